// The "Load" button: reading and clamping the load settings, the names, failures, and the
// HDR file name operation.
#include <cstdio>

#include "WindowFixture.h"
#include "SampleScene.h"
#include "output/ImageWriters.h"
#include "pipeline/PreviewPipeline.h"

namespace {

// The names that the exposure fields hold at start, for a merge made without the window. They are
// relative, so both sides read from the current directory.
const std::vector<std::string> DefaultNames = {"img_exp_1.jpg", "img_exp_2.jpg", "img_exp_3.jpg"};

// Out-of-range settings are clamped silently: the window's planes equal a merge with the
// clamped values.
TEST_F(WindowTest, LoadClampsExposureStepAndCameraGamma) {
    WriteBracket();
    // Step and Gamma are typed into the fields; UsedStep and UsedGamma are what the merge has to
    // receive.
    struct Case {
        const char* Step;
        const char* Gamma;
        float UsedStep, UsedGamma;
    };
    // The first row is in range and passes through unchanged. The others each break one limit: a
    // step of 0.5 becomes 1.2 and 100 becomes 32, a gamma of 0 becomes 1 and 12 becomes 10.
    const Case cases[] = {
        {"2.0", "3.3", 2.0f, 3.3f}, {"0.5", "3.3", 1.2f, 3.3f}, {"100", "3.3", 32.0f, 3.3f},
        {"2.0", "0", 2.0f, 1.0f},   {"2.0", "12", 2.0f, 10.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Step) + " / " + c.Gamma);
        Window().ExpDiff->setText(c.Step);
        Window().InputGammaCorr->setText(c.Gamma);
        // The trace would otherwise still hold the previous round's entries, and the check for
        // exactly one filter and one render would fail.
        Window().Trace.clear();
        Window().ButtonOpenJpgs->click();
        ASSERT_EQ(BoxTexts(Boxes), std::vector<std::string>{});
        EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));

        morvik::TUniversalBmpBase<float> colour, intensity;
        // The reference merge gets the clamped numbers directly. Equal planes then show which
        // values the window used, though it reports nothing.
        ASSERT_EQ(morvik::LoadExposures(DefaultNames, c.UsedStep, c.UsedGamma, colour, intensity), 0);
        EXPECT_EQ(CopyOf(Window().ColourPlane), CopyOf(colour));
        EXPECT_EQ(CopyOf(Window().IntensityPlane), CopyOf(intensity));
    }
}

TEST_F(WindowTest, FailedLoadKeepsTheEarlierPicture) {
    Load();
    const TPlaneCopy colour = CopyOf(Window().ColourPlane);
    const TPlaneCopy intensity = CopyOf(Window().IntensityPlane);
    const TPictureCopy picture = CopyOf(Window().Image1->Picture);

    // An exposure of another size: the merge refuses it with its result code.
    morvik::TBitmap24 small;
    // 16 x 16 is still a valid JPEG, so the file decodes and the failure comes from comparing
    // sizes.
    small.SetSize(16, 16);
    morvik::WriteFileBytes("img_exp_2.jpg", morvik::EncodeJpeg(small));
    Window().ButtonOpenJpgs->click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, "Error loading JPG images");
    EXPECT_EQ(Boxes[0].Caption, "Error");
    // No error icon and no owner: a refused merge gets a plain message, unlike the exception
    // report for the missing file below.
    EXPECT_FALSE(Boxes[0].ErrorIcon);
    EXPECT_EQ(Boxes[0].Owner, nullptr);
    // Neither stage may run after a failed load, since either could touch what is on screen.
    EXPECT_EQ(Window().Trace, TTrace{});
    EXPECT_EQ(CopyOf(Window().ColourPlane), colour);
    EXPECT_EQ(CopyOf(Window().IntensityPlane), intensity);
    EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);

    // A missing file raises the decoder's error, which the exception report shows.
    Boxes.clear();
    // Replaces the first cause of failure by another; the rest of the bracket is still in place.
    std::remove("img_exp_2.jpg");
    Window().ButtonOpenJpgs->click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    EXPECT_NE(Boxes[0].Text.indexOf("img_exp_2.jpg"), -1) << Boxes[0].Text.toStdString();
    EXPECT_EQ(CopyOf(Window().IntensityPlane), intensity);
    EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);
}

// A name made of blanks is still a name; only empty fields are left out.
TEST_F(WindowTest, BlankNameCountsAsAFile) {
    WriteBracket();
    // Edit7 is empty at start and so left out; the blank makes it a fourth name, for which no file
    // exists.
    Window().Edit7->setText(" ");
    Window().ButtonOpenJpgs->click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    // No load has succeeded in this test, so a width of 0 means that the planes were not filled.
    EXPECT_EQ(Window().IntensityPlane.Width, 0);
}

// The bracket is written first, so the files are good and the setting is the one thing that can
// fail.
TEST_F(WindowTest, SettingThatIsNoNumberIsReportedBeforeAnythingIsLoaded) {
    WriteBracket();
    for (QLineEdit* field : {Window().ExpDiff, Window().InputGammaCorr}) {
        SCOPED_TRACE(field->objectName().toStdString());
        Boxes.clear();
        const QString good = field->text();
        field->setText("abc");
        Window().ButtonOpenJpgs->click();
        ASSERT_EQ(Boxes.size(), 1u);
        EXPECT_EQ(Boxes[0].Text, "'abc' is not a valid floating point value");
        // The exception report is captioned with the application's name, the merge's refusal with
        // "Error".
        EXPECT_EQ(Boxes[0].Caption, QCoreApplication::applicationName());
        EXPECT_TRUE(Boxes[0].ErrorIcon);
        EXPECT_EQ(Window().IntensityPlane.Width, 0);
        EXPECT_EQ(Window().Trace, TTrace{});
        // Puts the good text back, so that the next round fails because of its own field alone.
        field->setText(good);
    }
}

TEST_F(WindowTest, HdrFileNameOperationRecordsTheNameAndRerenders) {
    Window().ButtonOpenHDRClick();  // cancelled
    ASSERT_EQ(DialogRequests.size(), 1u);
    EXPECT_EQ(DialogRequests[0].Mode, morvik::platform::TFileDialogRequest::Open);
    EXPECT_EQ(DialogRequests[0].Filters, QStringList{"HDR files (*.hdr)"});
    EXPECT_TRUE(DialogRequests[0].FileMustExist);
    EXPECT_EQ(Window().Edit1->text(), "Q.hdr");

    // With nothing loaded there is nothing to re-render.
    DialogAnswer = QString("/photos/scene.hdr");
    Window().ButtonOpenHDRClick();
    EXPECT_EQ(Window().Edit1->text(), "/photos/scene.hdr");
    EXPECT_EQ(Window().Trace, TTrace{});

    Load();
    DialogAnswer = QString("/photos/other.hdr");
    Window().ButtonOpenHDRClick();
    EXPECT_EQ(Window().Edit1->text(), "/photos/other.hdr");
    // Exactly one filter and one render, in this order: the re-render goes through both stages
    // once.
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
}

}  // namespace
