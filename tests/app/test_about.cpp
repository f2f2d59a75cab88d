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
#include "WindowActions.h"
#include "WindowFixture.h"
#include "about/ProgramVersion.h"
#include "platform/TImage.h"
#include "platform/TScrollBox.h"

using morvik::app::TAboutBox;

namespace {

// The # operator takes its argument unexpanded, so the outer macro exists to expand
// LIBJPEG_TURBO_VERSION first. With the inner macro alone, the text would be the macro's name
// instead of its value.
#define JPEG_VERSION_TEXT_OF(x) #x
#define JPEG_VERSION_TEXT(x) JPEG_VERSION_TEXT_OF(x)

TEST(AboutBox, ShowsTheVersionTheLicenceAndTheLibraries) {
    TAboutBox box;
    const QString text = box.Text();
    // The literals are joined by the preprocessor, so MORVIK_PROJECT_VERSION has to be a string
    // literal itself.
    EXPECT_TRUE(text.contains(QStringLiteral("Version " MORVIK_PROJECT_VERSION))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(morvik::VersionText()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("MIT licence"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<li>Qt ") + QString::fromLatin1(qVersion()))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<li>libjpeg-turbo " JPEG_VERSION_TEXT(LIBJPEG_TURBO_VERSION) "</li>")))
        << text.toStdString();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About Morvik HDR"));
    int icons = 0;
    // A label that holds text has a null pixmap and is passed over.
    for (const QLabel* label : box.findChildren<QLabel*>())
        if (!label->pixmap().isNull() && label->pixmap().width() == 64) ++icons;
    EXPECT_EQ(icons, 1) << "the program's icon beside the text";
}

TEST(AboutBox, VersionTextOfTheWindow) {
    const std::string text = morvik::app::WindowVersionText();
    // rfind with position 0 can match at the very start only, which makes this a "starts with"
    // test.
    EXPECT_EQ(text.rfind(morvik::VersionLine("morvik-hdr") + "\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string("Built with Qt ") + qVersion() + ", libjpeg-turbo "), std::string::npos) << text;
}

// The picture's context menu ends with the entry that opens the About box over the window,
// without blocking it; closing the box deletes it.
TEST_F(WindowTest, ThePicturesContextMenuOpensTheAboutBox) {
    auto& window = Window();
    ASSERT_NE(window.Actions, nullptr);
    // back() on an empty list is undefined, hence the fatal check first.
    ASSERT_FALSE(window.Actions->Menu->actions().isEmpty());
    QAction* about = window.Actions->Menu->actions().back();
    EXPECT_EQ(about->text(), QStringLiteral("About Morvik HDR…"));
    // trigger() runs the connected slot before it returns; a box with its own blocking event loop
    // would hold the test here.
    about->trigger();

    auto* box = window.findChild<TAboutBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->isModal());
    // After the deletion `box` dangles, while the QPointer turns null by itself.
    QPointer<TAboutBox> watched(box);
    box->close();
    // A deferred deletion waits for an event loop, and none runs here, so the event is delivered
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
}

}  // namespace
