// "Align exposures" beside "Load": off in a new window; ticked, the load aligns a handheld bracket
// and crops it, in either look, and the status beside the look switch says by how much; toggled
// after a load, the files are merged again.
#include <QCheckBox>
#include <QLabel>

#include "SampleScene.h"
#include "WindowFixture.h"
#include "pipeline/Controls.h"

namespace {

TEST_F(WindowTest, AlignExposuresSitsBesideLoadUnticked) {
    const auto* box = Window().findChild<QCheckBox*>(morvik::AlignSetting.Name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box, Window().CheckAlign);
    EXPECT_EQ(box->text().toStdString(), morvik::AlignSetting.Caption);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(Window().Panel3->isAncestorOf(box));
    EXPECT_FALSE(box->toolTip().isEmpty());
}

TEST_F(WindowTest, AlignedLoadCropsAndSaysSoInEitherLook) {
    morvik::WriteSampleBracket(Path(""), SceneWidth, SceneHeight, 95,
                               {{3.0, -2.0, 0.0}, {0.0, 0.0, 0.0}, {-5.0, 4.0, 0.0}});
    const std::string said = "aligned: frame 1 (+3, -2), frame 3 (-5, +4); cropped 8 x 6 pixels";
    Window().CheckAlign->setChecked(true);
    Window().ButtonOpenJpgs->click();
    ASSERT_TRUE(Boxes.empty());
    EXPECT_EQ(Window().IntensityPlane.Width, SceneWidth - 8);
    EXPECT_EQ(Window().IntensityPlane.Height, SceneHeight - 6);
    EXPECT_EQ(Window().Image1->Picture.Width, SceneWidth - 8);
    EXPECT_EQ(Window().NaturalStatus->text().toStdString(), said);

    Window().CheckNatural->setChecked(true);
    EXPECT_EQ(Window().IntensityPlane.Width, SceneWidth - 8);
    const std::string natural = Window().NaturalStatus->text().toStdString();
    EXPECT_NE(natural.find("; " + said), std::string::npos) << natural;

    // Unticked after the load: merged again as the frames are.
    Window().Trace.clear();
    Window().CheckAlign->setChecked(false);
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
    EXPECT_EQ(Window().IntensityPlane.Width, SceneWidth);
    EXPECT_EQ(Window().NaturalStatus->text().toStdString().find("aligned"), std::string::npos);
}

// Frames so far apart that less than half the picture would remain: refused with a message
// saying so, the picture of the previous load kept.
TEST_F(WindowTest, AlignmentLeavingLessThanHalfIsRefusedAndThePictureStays) {
    morvik::WriteSampleBracket(Path(""), 480, 320, 95);
    Window().ButtonOpenJpgs->click();
    ASSERT_TRUE(Boxes.empty());
    ASSERT_EQ(Window().IntensityPlane.Width, 480);
    const std::vector<float> before = Values(Window().IntensityPlane);

    morvik::WriteSampleBracket(Path(""), 480, 320, 95, {{-60.0, -60.0, 0.0}, {0.0, 0.0, 0.0}, {60.0, 60.0, 0.0}});
    Window().CheckAlign->setChecked(true);  // merges the files again, aligned: refused
    ASSERT_EQ(Boxes.size(), 1u);
    const std::string text = Boxes[0].Text.toStdString();
    EXPECT_NE(text.find("less than half the picture"), std::string::npos) << text;
    EXPECT_EQ(Window().IntensityPlane.Width, 480);
    EXPECT_EQ(Values(Window().IntensityPlane), before);
}

}  // namespace
