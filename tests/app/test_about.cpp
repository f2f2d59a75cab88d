// The About box and the picture's context menu that opens it.
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <jpeglib.h>  // for the version macros of jconfig.h

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "AboutBox.h"
#include "WindowFixture.h"
#include "about/ProgramVersion.h"
#include "platform/TImage.h"
#include "platform/TScrollBox.h"

using morvik::app::TAboutBox;

namespace {

#define JPEG_VERSION_TEXT_OF(x) #x
#define JPEG_VERSION_TEXT(x) JPEG_VERSION_TEXT_OF(x)

TEST(AboutBox, ShowsTheVersionTheLicenceAndTheLibraries) {
    TAboutBox box;
    const QString text = box.Text();
    EXPECT_TRUE(text.contains(QStringLiteral("Version " MORVIK_PROJECT_VERSION))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(morvik::VersionText()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("MIT licence"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<li>Qt ") + QString::fromLatin1(qVersion()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<li>libjpeg-turbo " JPEG_VERSION_TEXT(LIBJPEG_TURBO_VERSION) "</li>")))
        << text.toStdString();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About Morvik HDR"));
    int icons = 0;
    for (const QLabel* label : box.findChildren<QLabel*>())
        if (!label->pixmap().isNull() && label->pixmap().width() == 64) ++icons;
    EXPECT_EQ(icons, 1) << "the program's icon beside the text";
}

TEST(AboutBox, VersionTextOfTheWindow) {
    const std::string text = morvik::app::WindowVersionText();
    EXPECT_EQ(text.rfind(morvik::VersionLine("morvik-hdr") + "\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string("Built with Qt ") + qVersion() + ", libjpeg-turbo "), std::string::npos) << text;
}

// A right click on the picture opens its context menu; its one entry opens the About box over
// the window, without blocking it, and closing the box deletes it.
TEST_F(WindowTest, ThePicturesContextMenuOpensTheAboutBox) {
    auto& window = Window();
    QStringList entries;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* action : menu->actions()) entries << action->text();
        if (!menu->actions().isEmpty()) menu->actions().front()->trigger();
        menu->close();
    });
    const QPoint inside = window.Image1->rect().center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, inside, window.Image1->mapToGlobal(inside));
    QApplication::sendEvent(window.Image1, &click);

    EXPECT_EQ(entries, QStringList{QStringLiteral("About Morvik HDR…")});
    auto* box = window.findChild<TAboutBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isModal());
    QPointer<TAboutBox> watched(box);
    box->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

}  // namespace
