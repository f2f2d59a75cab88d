// The main window of Morvik HDR: its controls, its working state and every event handler.
//
// The window is a thin shell: each handler reads its controls, calls the engine function that
// does the work (the same one the command line calls) and shows the result. It computes nothing
// of the picture itself.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QRect>
#include <QSize>
#include <QWidget>

#include "filter/BilateralFilteredIntensity.h"
#include "hdr/NaturalMerge.h"
#include "pipeline/Controls.h"
#include "tonemap/NaturalToneMap.h"
#include "tonemap/ToneMapTileCache.h"
#include "planes/UniversalBmp.h"
#include "platform/Messages.h"
#include "ui_TForm1.h"

class QLineEdit;
class QSlider;
class QDropEvent;
class QMimeData;

namespace morvik::app {
class TPictureView;
class TWindowActions;
}  // namespace morvik::app

// Armed by the automatic preview paths just before they render; the hook of FinalScrollBox
// consumes it by swallowing the next erase-background message, so the new preview is drawn over
// the old one without the background flashing in between.
extern bool SkipNextErase;

// The guard of the twelve track-bar handlers: set while one of them applies its change and lets
// the window process the messages that queued up meanwhile, which keeps the other handlers out.
extern bool ParameterBusy;

// The platform form: the window with all its controls and their layout properties, as laid out
// in TForm1.ui, plus the layout behaviour Qt has no property for (anchored containers, the
// track bars' ranges from the track-bar table). Constructed before, and destroyed after, the
// working state of TForm1.
class TForm1Controls : public QWidget, public Ui_TForm1 {
public:
    explicit TForm1Controls(QWidget* parent = nullptr);

    // The track bars and the read-only fields beside them (nullptr where a bar shows no text),
    // in the order of morvik::TrackBars.
    std::array<QSlider*, 12> TrackBarControls{};
    std::array<QLineEdit*, 12> TrackBarTexts{};

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The scroll box grows with the window on all sides; Panel3 keeps to the bottom edge and
    // grows in width. Both are placed from their designed geometry and the window's growth.
    QSize DesignedClientSize;
    QRect DesignedScrollBox;
    QRect DesignedPanel3;
};

class TForm1 : public TForm1Controls {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- Working state, in this order after the controls ---------------------------------
    morvik::BilateralFilteredIntensity FilterObject;
    morvik::TToneMapTileCache RenderTiles;            // the render's tile bounds, kept between renders
    morvik::TUniversalBmpBase<float> ColourPlane;     // R, G, B colour ratios after a load
    morvik::TUniversalBmpBase<float> IntensityPlane;  // log2 luminance; Width != 0: a picture is loaded
    morvik::TUniversalBmpBase<float> ReferencePlane;  // exact bilateral reference of the developer tools
    double LastPsnr = 0;                              // decibels of the last PSNR report
    float InputDynamicRange = 0;                      // brightest / darkest linear luminance

    // ---- The look -------------------------------------------------------------------------
    // In the natural look ColourPlane holds relative radiance (R, G, B) and IntensityPlane its
    // log2 luminance; PlanesLook says which look the planes were loaded in. The planes of one
    // look only are held: switching looks merges the loaded files again.
    morvik::TLook PlanesLook = morvik::TLook::Specified;
    std::vector<std::string> LoadedNames;  // the files and settings of the last successful load
    float LoadedStep = 0, LoadedCameraGamma = 0;
    morvik::TResponseKind LoadedResponse = morvik::TResponseKind::Calibrated;  // of the last natural load
    morvik::TNaturalMergeReport NaturalReport;  // what the last natural load used
    bool LoadedAlign = false;                    // whether the last load aligned the frames
    morvik::TAlignReport AlignReport;            // what it did then
    bool LoadedDeghost = false;                  // whether the last load removed ghosts
    morvik::TGhostReport GhostReport;            // what it found then
    // Where each track bar stood when its change handler last applied it (a dropped change
    // leaves it), in the order of morvik::TrackBars: the natural look is built from these.
    morvik::TBarPositions AppliedPositions = morvik::StartPositions();

    morvik::TLook ChosenLook() const;  // the state of CheckNatural
    morvik::TResponseKind ChosenResponse() const;  // the state of CheckCalibrate
    bool ChosenAlign() const;                      // the state of CheckAlign
    bool ChosenDeghost() const;                    // the state of CheckDeghost
    // Ticked or not, the loaded files are merged again, aligned or as they are.
    void CheckAlignClick();
    // Ticked or not, the loaded files are merged again, with ghosts removed or not.
    void CheckDeghostClick();
    void MergeLoadedAgain();
    morvik::TNaturalLook NaturalLook() const;
    void CheckNaturalClick();
    // Ticked or not, the natural look's picture is merged again with the other response.
    void CheckCalibrateClick();

    // ---- Lifecycle ------------------------------------------------------------------------
    void FormCreate();  // installs SubClassWndProc2 on FinalScrollBox
    void FormShow();    // the default neighbour weight of the three-tap smoothing
    void SubClassWndProc2(morvik::platform::TMessage& message);
    void CheckBox1Click();

    // ---- Preview pipeline -----------------------------------------------------------------
    virtual void Button9Click();  // bilateral stage
    virtual void Button4Click();  // render stage
    double ComputePsnr();         // the reference's range, or 0 when nothing was compared
    void ButtonUpdatePreviewClick();
    void AutoPreviewRender();
    void AutoPreviewRefilter();

    void TrackBarRadiusChange();
    void TrackBarIntensRadiusChange();
    void TrackBarStrengthChange();
    void TrackBarGammaChange();
    void TrackBarRDChange();
    void TrackBarGDChange();
    void TrackBarBDChange();
    void TrackBarSDChange();
    void TrackBarRLChange();
    void TrackBarGLChange();
    void TrackBarBLChange();
    void TrackBarSLChange();

    void Button11Click();  // reset dark adjust
    void Button12Click();  // reset bright adjust
    void MantiukColorCorrectClick();

    // ---- Load flow ------------------------------------------------------------------------
    void ButtonOpenJpgsClick();
    void ButtonOpenHDRClick();
    void Button2Click();

    // ---- View operations and saving -------------------------------------------------------
    void CheckBoxFitClick();
    void ButtonSubsampleClick();
    void SubsampleToFit(int boxWidth, int boxHeight);
    void ButtonTurnLeftClick();
    void ButtonTurnRightClick();
    void ButtonSaveClick();
    // Ctrl+E: the natural merge's radiance of the loaded files as OpenEXR or Radiance RGBE (the
    // planes' own in the natural look; in the specified look the files are merged again for it).
    void ExportHdrClick();
    // The save dialog with these filters, opening in SaveFolder: the name typed and the extension
    // of the filter chosen (`defaultSuffix` when it names none); nothing when cancelled.
    struct TSaveChoice {
        std::string Name, Suffix;
    };
    std::optional<TSaveChoice> ChooseSaveFile(const QStringList& filters, const QString& defaultSuffix);
    void Button10Click();

    // ---- Developer tools ------------------------------------------------------------------
    void ButtonExactBilateralClick();
    void ButtonRefFileSaveClick();
    void ButtonRefFileLoadClick();
    void DrawDifference(double range);
    void ButtonshowDiffClick();
    void Button8Click();

    // ---- Choosing exposures, commands and zoom (beside the laid-out controls) -------------
    // Ctrl+O: the multi-select JPEG dialog, opening in ExposureFolder.
    void OpenExposuresClick();
    // The rules for one to four JPEG files from the dialog, a drop or the command line: on
    // success the files' full paths fill Edit4 ... Edit7 (the rest emptied) and true is
    // returned; otherwise one message says why and nothing changes.
    bool OpenExposureFiles(const QStringList& files);
    // Files named on the window's command line: chosen as above, then loaded as by "Load".
    void OpenFromCommandLine(const QStringList& files);
    QString ExposureFolder;  // where the exposure dialog opens; empty: the current folder
    QString SaveFolder;      // where the save dialog opens; empty: the current folder
    morvik::app::TPictureView* View = nullptr;
    morvik::app::TWindowActions* Actions = nullptr;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void DropFiles(const QMimeData& data);

    void BindHandlers();
    void PaintTrackBars();
    // The guard protocol around the own work of the track bar `name`.
    void TrackBarChange(std::string_view name);
    // Loads `names` into the planes in `look`, recording what was loaded; the merge's result.
    std::int32_t LoadPlanes(morvik::TLook look, const std::vector<std::string>& names, float step, float gamma);
    void ShowLoadError(const std::vector<std::string>& names, std::int32_t result);
    void AutoPreview(bool refilter);

    // FinalScrollBox's window procedure from before FormCreate replaced it.
    morvik::platform::TWndMethod OldScrollBoxWndProc;
};
