/*
 * Builds the About dialog and the plain text for the command line from one list of libraries, so
 * the two agree. The list starts with Qt and goes on with the engine's own libraries. The dialog
 * turns it into escaped rich text inside a single label, which is also where Text() reads it back.
 * The menu action creates a new dialog each time it is triggered.
 */
#include "AboutBox.h"

#include <QAction>
#include <QMenu>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

#include "about/Licence.h"
#include "about/ProgramVersion.h"

// The icons of Icons.qrc live in a static library, whose resources are registered only when asked.
static void RegisterIcons() { Q_INIT_RESOURCE(Icons); }

namespace morvik::app {

std::vector<TLibraryVersion> WindowLibraries() {
    std::vector<TLibraryVersion> libraries;
    std::string qt = qVersion();
    // qVersion() names the Qt loaded at run time and QT_VERSION_STR the headers compiled against.
    // They can differ with a shared Qt, and only then are both shown.
    if (qt != QT_VERSION_STR) qt += std::string(" (built with ") + QT_VERSION_STR + ")";
    libraries.push_back({"Qt", qt});
    for (const TLibraryVersion& library : EngineLibraries()) libraries.push_back(library);
    return libraries;
}

std::string WindowVersionText() {
    return VersionLine("morvik-hdr") + "\n" + "Built with " + LibrariesText(WindowLibraries()) + ".\n\n" +
           CopyrightLine + ". " + LicenceName + " licence.\n";
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Morvik HDR"));
    // Passing the dialog installs this layout on it. The nested row gets its owner from addLayout,
    // so neither needs deleting.
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    // The icon as the desktop's icon theme has it, else the program's own copy.
    RegisterIcons();
    // Both sizes go into one icon, so Qt can choose the better one for the screen's pixel density.
    // They have to be added before fromTheme, which takes this icon as its fallback.
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/" MORVIK_APP_ID "-64.png"));
    icon.addFile(QStringLiteral(":/icons/" MORVIK_APP_ID "-128.png"));
    icon = QIcon::fromTheme(QStringLiteral(MORVIK_APP_ID), icon);
    auto* picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);
    row->addWidget(picture);

    QString libraries;
    // Names and versions are escaped because the label reads them as markup. The finished list is
    // therefore inserted below without escaping it again.
    for (const TLibraryVersion& library : WindowLibraries())
        libraries += QStringLiteral("<li>%1 %2</li>")
                         .arg(QString::fromStdString(library.Name).toHtmlEscaped(),
                              QString::fromStdString(library.Version).toHtmlEscaped());
    Label = new QLabel(this);
    Label->setTextFormat(Qt::RichText);
    Label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label->setWordWrap(true);
    Label->setMinimumWidth(360);
    // All four texts go to a single arg call, so a percent sign within one of them is not taken
    // for a placeholder.
    Label->setText(QStringLiteral("<h3>Morvik HDR</h3>"
                                  "<p>Version %1</p>"
                                  "<p>Merges bracketed JPEG exposures into a high-dynamic-range image, "
                                  "smooths its luminance with a bilateral grid and tone-maps it.</p>"
                                  "<p>%2.<br>Distributed under the %3 licence.</p>"
                                  "<p>Libraries:</p><ul>%4</ul>")
                       .arg(QString::fromStdString(VersionText()).toHtmlEscaped(),
                            QString::fromUtf8(CopyrightLine).replace(QStringLiteral("(c)"), QStringLiteral("©")),
                            QString::fromUtf8(LicenceName), libraries));
    row->addWidget(Label, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so a click arrives as rejected and not as accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString TAboutBox::Text() const { return Label->text(); }

void AddAboutAction(QMenu* menu, QWidget* window) {
    menu->addSeparator();
    auto* action = menu->addAction(QStringLiteral("About Morvik HDR…"));
    // The window is the connection's context object: the connection ends with it, so the captured
    // pointer is not used after the window is gone.
    QObject::connect(action, &QAction::triggered, window, [window] {
        auto* box = new TAboutBox(window);
        // open() returns at once, so the box must live on the heap and outlast this function.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

}  // namespace morvik::app
