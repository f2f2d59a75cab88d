// The bad-input table through the window's "Load" and "Save image": the message the user sees,
// and the picture and planes on screen left as they were.
#include <sys/stat.h>

#include <filesystem>

#include <QCoreApplication>

#include "BadExposures.h"
#include "WindowFixture.h"
#include "output/ImageWriters.h"

namespace {

using morvik::test::BadExposures;
using morvik::test::TBadExposure;
using morvik::test::TTempDir;

TEST_F(WindowTest, EveryBadExposureIsReportedAndKeepsThePictureOnScreen) {
    Load();
    const TPlaneCopy colour = CopyOf(Window().ColourPlane);
    const TPlaneCopy intensity = CopyOf(Window().IntensityPlane);
    const TPictureCopy picture = CopyOf(Window().Image1->Picture);
    for (const TBadExposure& bad : BadExposures) {
        SCOPED_TRACE(bad.Name);
        TTempDir dir;
        const std::string badFile = bad.Make(dir);
        Boxes.clear();
        Window().Edit4->setText(QString::fromStdString(badFile));
        Window().ButtonOpenJpgs->click();
        ASSERT_EQ(Boxes.size(), 1u);
        const std::string text = Boxes[0].Text.toStdString();
        EXPECT_TRUE(Boxes[0].ErrorIcon);
        EXPECT_NE(text.find(badFile), std::string::npos) << text;
        EXPECT_NE(text.find(bad.Problem), std::string::npos) << text;
        EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        EXPECT_EQ(Window().Trace, TTrace{});
        EXPECT_EQ(CopyOf(Window().ColourPlane), colour);
        EXPECT_EQ(CopyOf(Window().IntensityPlane), intensity);
        EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);
    }
}

TEST_F(WindowTest, ExposuresOfAnotherSizeSecondOrFourth) {
    Load();
    const TPlaneCopy intensity = CopyOf(Window().IntensityPlane);
    const TPictureCopy picture = CopyOf(Window().Image1->Picture);
    morvik::TBitmap24 small;
    small.SetSize(SceneWidth - 1, SceneHeight);
    morvik::WriteFileBytes("other.jpg", morvik::EncodeJpeg(small));
    for (QLineEdit* field : {Window().Edit5, Window().Edit7}) {
        SCOPED_TRACE(field->objectName().toStdString());
        Boxes.clear();
        const QString before = field->text();
        field->setText("other.jpg");
        Window().ButtonOpenJpgs->click();
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, "Error loading JPG images");
        EXPECT_EQ(CopyOf(Window().IntensityPlane), intensity);
        EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);
        field->setText(before);
    }
}

// The table names its FIFO as the first exposure; as a later one it is refused at once too.
TEST_F(WindowTest, FifoAsALaterExposureIsRefusedWithoutWaiting) {
    Load();
    const TPlaneCopy intensity = CopyOf(Window().IntensityPlane);
    const TPictureCopy picture = CopyOf(Window().Image1->Picture);
    for (QLineEdit* field : {Window().Edit5, Window().Edit7}) {
        SCOPED_TRACE(field->objectName().toStdString());
        TTempDir dir;
        const std::string fifo = dir.Fifo("fifo.jpg");
        Boxes.clear();
        const QString before = field->text();
        field->setText(QString::fromStdString(fifo));
        Window().ButtonOpenJpgs->click();
        dir.EndFifoWatches();
        ASSERT_EQ(Boxes.size(), 1u);
        const std::string text = Boxes[0].Text.toStdString();
        EXPECT_NE(text.find("\"" + fifo + "\": it is not a regular file"), std::string::npos) << text;
        EXPECT_EQ(CopyOf(Window().IntensityPlane), intensity);
        EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);
        field->setText(before);
    }
}

TEST_F(WindowTest, SettingsThatAreNoNumbersLeaveThePictureOnScreen) {
    Load();
    const TPlaneCopy intensity = CopyOf(Window().IntensityPlane);
    const TPictureCopy picture = CopyOf(Window().Image1->Picture);
    for (QLineEdit* field : {Window().ExpDiff, Window().InputGammaCorr, Window().DisplGammaCorr}) {
        SCOPED_TRACE(field->objectName().toStdString());
        Boxes.clear();
        const QString good = field->text();
        field->setText("2,2,2");
        Window().ButtonOpenJpgs->click();
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, "'2,2,2' is not a valid floating point value");
        // The display gamma is read by the filter stage after the load has replaced the planes
        // (with the same picture here); the render does not run, so the screen keeps its picture.
        EXPECT_EQ(CopyOf(Window().IntensityPlane), intensity);
        EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);
        field->setText(good);
    }
}

TEST_F(WindowTest, SaveTargetsThatCannotBeWritten) {
    Load();
    const TPictureCopy picture = CopyOf(Window().Image1->Picture);
    std::filesystem::create_directory("folder.jpg");
    std::filesystem::create_directory("folder.bmp");

    // A JPEG target that cannot be created: nothing is written and nothing is said.
    Boxes.clear();
    DialogAnswer = QString::fromStdString(Path("folder.jpg"));
    Window().ButtonSave->click();  // through the connection, as a user would
    EXPECT_TRUE(Boxes.empty());
    EXPECT_TRUE(std::filesystem::is_directory("folder.jpg"));

    // A BMP target that cannot be written: the error names the file.
    DialogAnswer = QString::fromStdString(Path("folder.bmp"));
    Window().ButtonSave->click();  // through the connection, as a user would
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].Text.indexOf("folder.bmp"), -1) << Boxes[0].Text.toStdString();
    EXPECT_TRUE(std::filesystem::is_directory("folder.bmp"));

    // A target in a folder that does not exist.
    Boxes.clear();
    DialogAnswer = QString::fromStdString(Path("missing/out.bmp"));
    Window().ButtonSave->click();  // through the connection, as a user would
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].Text.indexOf("out.bmp"), -1) << Boxes[0].Text.toStdString();

    // A target that exists but cannot be opened for writing (a FIFO without a reader), in
    // either format: refused through the error report, and left what it was.
    for (const char* name : {"pipe.bmp", "pipe.jpg"}) {
        SCOPED_TRACE(name);
        const std::string fifo = Path(name);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        Boxes.clear();
        DialogAnswer = QString::fromStdString(fifo);
        Window().ButtonSave->click();
        EXPECT_EQ(BoxTexts(Boxes), std::vector<std::string>{"Cannot open file " + fifo});
        EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
    }
    EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);
}

}  // namespace
