/*
 * Builds the window's commands as actions and binds each one through BindHandler, so that an
 * exception in a command ends in the error box. The constructor does it all in one pass: Add
 * creates an action and registers it on the form, a binding follows, and the finished actions are
 * then listed in the context menu. It uses the form's fit check box and scroll box while it runs,
 * so both must exist before it.
 */
#include "WindowActions.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QMenu>

#include "PictureView.h"
#include "TForm1.h"
#include "platform/ExceptionReport.h"

namespace morvik::app {

// The form is the action's parent and so deletes it. An empty shortcut leaves the action without a
// key.
QAction* TWindowActions::Add(const QString& text, const QKeySequence& shortcut) {
    auto* action = new QAction(text, &Form);
    if (!shortcut.isEmpty()) action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    action->setShortcutVisibleInContextMenu(true);
    // Having the form as parent does not make the shortcut work; the action must also be added to
    // a widget.
    Form.addAction(action);
    return action;
}

TWindowActions::TWindowActions(TForm1& form, TPictureView& view) : QObject(&form), Form(form) {
    using morvik::platform::BindHandler;
    // The signal's argument is dropped, so checkable commands read isChecked, which already holds
    // the new state when triggered arrives.
    const auto run = [this](QAction* action, auto handler) {
        BindHandler(action, &QAction::triggered, &Form, handler);
    };

    OpenExposures = Add(QStringLiteral("Open exposures..."), QKeySequence::Open);
    run(OpenExposures, [this] { Form.OpenExposuresClick(); });

    SaveImage = Add(QStringLiteral("Save image..."), QKeySequence::Save);
    run(SaveImage, [this] { Form.ButtonSaveClick(); });

    ExportHdr = Add(QStringLiteral("Export HDR..."), QKeySequence(Qt::CTRL | Qt::Key_E));
    ExportHdr->setToolTip(QStringLiteral("Save the merged radiance as OpenEXR or Radiance RGBE"));
    run(ExportHdr, [this] { Form.ExportHdrClick(); });

    FitInWindow = Add(QStringLiteral("Fit in window"), QKeySequence(Qt::CTRL | Qt::Key_F));
    FitInWindow->setCheckable(true);
    FitInWindow->setChecked(Form.CheckBoxFit->isChecked());
    // The check box is the fit state; its handler runs when it changes.
    run(FitInWindow, [this] { Form.CheckBoxFit->setChecked(FitInWindow->isChecked()); });
    // setChecked does not emit triggered, so this way back cannot loop. Choosing the command while
    // off turns the action on, then the box; the box's toggled(true) finds the action already on
    // and ends there.
    connect(Form.CheckBoxFit, &QAbstractButton::toggled, FitInWindow, &QAction::setChecked);

    ZoomIn = Add(QStringLiteral("Zoom in"), QKeySequence::ZoomIn);
    ZoomIn->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    // The lambda outlives the constructor, but it refers to the view object itself, which
    // therefore has to live as long as the action can fire.
    run(ZoomIn, [&view] { view.ZoomIn(); });
    ZoomOut = Add(QStringLiteral("Zoom out"), QKeySequence::ZoomOut);
    run(ZoomOut, [&view] { view.ZoomOut(); });
    ActualSize = Add(QStringLiteral("Actual size (100 %)"), QKeySequence(Qt::CTRL | Qt::Key_0));
    run(ActualSize, [&view] { view.ActualSize(); });

    SubsampleToFit = Add(QStringLiteral("Subsample to fit"), QKeySequence());
    run(SubsampleToFit, [this] { Form.ButtonSubsampleClick(); });
    TurnLeft = Add(QStringLiteral("Turn left"), QKeySequence(Qt::CTRL | Qt::Key_L));
    run(TurnLeft, [this] { Form.ButtonTurnLeftClick(); });
    TurnRight = Add(QStringLiteral("Turn right"), QKeySequence(Qt::CTRL | Qt::Key_R));
    run(TurnRight, [this] { Form.ButtonTurnRightClick(); });

    ShowSettings = Add(QStringLiteral("Show settings"), QKeySequence());
    ShowSettings->setCheckable(true);
    run(ShowSettings, [this] {
        Form.Panel2->setVisible(ShowSettings->isChecked());
        if (Form.Panel2->isVisible()) Form.Panel2->raise();
    });
    ShowDeveloperTools = Add(QStringLiteral("Show developer's tools"), QKeySequence());
    ShowDeveloperTools->setCheckable(true);
    run(ShowDeveloperTools, [this] {
        Form.GroupBoxMeter->setVisible(ShowDeveloperTools->isChecked());
        if (Form.GroupBoxMeter->isVisible()) Form.GroupBoxMeter->raise();
    });

    Quit = Add(QStringLiteral("Quit"), QKeySequence::Quit);
    Quit->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Q)});
    run(Quit, [this] { Form.close(); });

    Menu = new QMenu(Form.FinalScrollBox);
    // Menus hide tooltips by default; without this the one on ExportHdr would not show here.
    Menu->setToolTipsVisible(true);
    Menu->addAction(OpenExposures);
    Menu->addAction(SaveImage);
    Menu->addAction(ExportHdr);
    Menu->addSeparator();
    ViewMenu = Menu->addMenu(QStringLiteral("View"));
    ViewMenu->addAction(FitInWindow);
    ViewMenu->addAction(ZoomIn);
    ViewMenu->addAction(ZoomOut);
    ViewMenu->addAction(ActualSize);
    ViewMenu->addSeparator();
    ViewMenu->addAction(SubsampleToFit);
    ViewMenu->addAction(TurnLeft);
    ViewMenu->addAction(TurnRight);
    Menu->addSeparator();
    Menu->addAction(ShowSettings);
    Menu->addAction(ShowDeveloperTools);
    Menu->addSeparator();
    Menu->addAction(Quit);

    // With the default policy the box would not emit the signal connected below.
    Form.FinalScrollBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Form.FinalScrollBox, &QWidget::customContextMenuRequested, Menu,
            [this] { Menu->popup(QCursor::pos()); });
}

}  // namespace morvik::app
