/*
 * Copies window state to and from one QSettings object; Restore and Store share the key constants
 * below, so a value is read back under the name it was written with.
 */
#include "SettingsStore.h"

#include <QSettings>

#include "TForm1.h"

namespace morvik::app {
namespace {

const QString GeometryKey = QStringLiteral("window/geometry");
const QString ExposureFolderKey = QStringLiteral("folders/exposures");
const QString SaveFolderKey = QStringLiteral("folders/save");
const QString NaturalLookKey = QStringLiteral("look/natural");
const QString CalibrateKey = QStringLiteral("look/calibrate-response");

}  // namespace

TSettingsStore::TSettingsStore()
    : FSettings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Morvik"),
                                            QStringLiteral("morvik-hdr"))) {}

// Defined here, where QSettings is a complete type, because unique_ptr needs that to delete it.
TSettingsStore::~TSettingsStore() = default;

void TSettingsStore::Restore(TForm1& form) const {
    if (FSettings->contains(GeometryKey)) form.restoreGeometry(FSettings->value(GeometryKey).toByteArray());
    // An absent key would read as an empty string, or as false for the boxes, and overwrite the
    // window's own value.
    if (FSettings->contains(ExposureFolderKey)) form.ExposureFolder = FSettings->value(ExposureFolderKey).toString();
    if (FSettings->contains(SaveFolderKey)) form.SaveFolder = FSettings->value(SaveFolderKey).toString();
    // A changed state runs the box's toggled handler, which merges nothing while no picture is
    // loaded.
    if (FSettings->contains(CalibrateKey)) form.CheckCalibrate->setChecked(FSettings->value(CalibrateKey).toBool());
    if (FSettings->contains(NaturalLookKey)) form.CheckNatural->setChecked(FSettings->value(NaturalLookKey).toBool());
}

void TSettingsStore::Store(const TForm1& form) {
    FSettings->setValue(GeometryKey, form.saveGeometry());
    // An empty folder is skipped, so one stored by an earlier run survives.
    if (!form.ExposureFolder.isEmpty()) FSettings->setValue(ExposureFolderKey, form.ExposureFolder);
    if (!form.SaveFolder.isEmpty()) FSettings->setValue(SaveFolderKey, form.SaveFolder);
    FSettings->setValue(NaturalLookKey, form.CheckNatural->isChecked());
    FSettings->setValue(CalibrateKey, form.CheckCalibrate->isChecked());
    // Writes the changes out now rather than when FSettings is destroyed.
    FSettings->sync();
}

}  // namespace morvik::app
