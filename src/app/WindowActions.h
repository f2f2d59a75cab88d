// The window's commands as actions with their standard shortcuts, and the context menu of the
// picture area that lists them. Each action calls the window's own handler (or changes the
// control the handler is bound to, so the handler runs as for a click); nothing is done twice.
//
// The shortcuts work anywhere in the window. The menu appears on a right click on the picture
// area; the window's layout is not changed by any of it.
#pragma once

#include <QObject>

class QAction;
class QMenu;
class TForm1;

namespace morvik::app {

class TPictureView;

class TWindowActions : public QObject {
    Q_OBJECT

public:
    TWindowActions(TForm1& form, TPictureView& view);

    QAction* OpenExposures = nullptr;  // Ctrl+O
    QAction* SaveImage = nullptr;      // Ctrl+S
    QAction* ExportHdr = nullptr;      // Ctrl+E, disabled until the window can export
    QAction* FitInWindow = nullptr;    // Ctrl+F, checkable, follows "FitInWindow"
    QAction* ZoomIn = nullptr;         // Ctrl++ (and Ctrl+=)
    QAction* ZoomOut = nullptr;        // Ctrl+-
    QAction* ActualSize = nullptr;     // Ctrl+0, 100 %
    QAction* SubsampleToFit = nullptr;
    QAction* TurnLeft = nullptr;       // Ctrl+L
    QAction* TurnRight = nullptr;      // Ctrl+R
    QAction* ShowSettings = nullptr;   // checkable, shows Panel2
    QAction* ShowDeveloperTools = nullptr;  // checkable, shows GroupBoxMeter
    QAction* Quit = nullptr;           // Ctrl+Q

    // The context menu of the picture area (a View submenu holds the view commands). Others
    // may add their entries to it.
    QMenu* Menu = nullptr;
    QMenu* ViewMenu = nullptr;

private:
    QAction* Add(const QString& text, const QKeySequence& shortcut);
    TForm1& Form;
};

}  // namespace morvik::app
