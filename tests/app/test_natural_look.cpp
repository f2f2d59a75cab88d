// The look switch of the window: the "Natural look" check box beside the load settings, off in a
// new window; toggled after a load it renders the other look at once, and back again the
// specified look's very bytes.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include "WindowFixture.h"
#include "pipeline/Controls.h"

namespace {

std::string TextOf(const QLineEdit* edit) { return edit->text().toStdString(); }

TEST_F(WindowTest, NaturalLookSwitchSitsInTheExposurePanelUnticked) {
    const auto* box = Window().findChild<QCheckBox*>(morvik::LookSetting.Name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box, Window().CheckNatural);
    EXPECT_EQ(box->text().toStdString(), morvik::LookSetting.Caption);
    EXPECT_EQ(box->text(), "Natural look");
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(Window().Panel3->isAncestorOf(box));
    EXPECT_EQ(Window().NaturalStatus->text(), "");
    EXPECT_TRUE(Window().Panel3->isAncestorOf(Window().NaturalStatus));
}

// "Calibrate response" beside it, ticked in a new window; in the natural look toggling it merges
// again with the other response at once, and it changes nothing in the specified look.
TEST_F(WindowTest, CalibrateResponseSwitchesTheNaturalLooksResponse) {
    const auto* box = Window().findChild<QCheckBox*>(morvik::ResponseSetting.Name);
    ASSERT_EQ(box, Window().CheckCalibrate);
    EXPECT_EQ(box->text().toStdString(), morvik::ResponseSetting.Caption);
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(Window().Panel3->isAncestorOf(box));

    Load();
    const TPictureCopy specified = CopyOf(Window().Image1->Picture);
    Window().CheckCalibrate->setChecked(false);
    EXPECT_EQ(Window().Trace, TTrace{});
    EXPECT_EQ(CopyOf(Window().Image1->Picture), specified);

    Window().CheckNatural->setChecked(true);
    EXPECT_EQ(Window().NaturalReport.Response.Status, morvik::TResponseStatus::CameraGamma);
    const TPictureCopy gamma = CopyOf(Window().Image1->Picture);
    Window().Trace.clear();
    Window().CheckCalibrate->setChecked(true);
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
    EXPECT_EQ(Window().NaturalReport.Response.Status, morvik::TResponseStatus::Calibrated);
    EXPECT_NE(CopyOf(Window().Image1->Picture), gamma);
    const std::string status = Window().NaturalStatus->text().toStdString();
    EXPECT_NE(status.find("response: calibrated"), std::string::npos) << status;
}

TEST_F(WindowTest, TogglingAfterALoadRendersTheOtherLookAndBack) {
    Load();
    const TPictureCopy specified = CopyOf(Window().Image1->Picture);
    const TPlaneCopy specifiedColour = CopyOf(Window().ColourPlane);

    Window().CheckNatural->setChecked(true);
    // At once, without "Auto preview": the planes merged again, the base made, the picture drawn.
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
    EXPECT_EQ(Window().PlanesLook, morvik::TLook::Natural);
    const TPictureCopy natural = CopyOf(Window().Image1->Picture);
    EXPECT_EQ(natural.Width, SceneWidth);
    EXPECT_EQ(natural.Height, SceneHeight);
    EXPECT_NE(natural, specified);
    EXPECT_NE(CopyOf(Window().ColourPlane), specifiedColour);
    const std::string status = Window().NaturalStatus->text().toStdString();
    EXPECT_NE(status.find("exposures: step"), std::string::npos) << status;
    EXPECT_NE(status.find("response: calibrated"), std::string::npos) << status;
    // The texts beside the bars say what the bars set in this look.
    EXPECT_EQ(TextOf(Window().TxtGamma), "x2.20");
    EXPECT_EQ(TextOf(Window().TxtIntensRadius), "1.32 EV");
    EXPECT_TRUE(Boxes.empty());

    Window().Trace.clear();
    Window().CheckNatural->setChecked(false);
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
    EXPECT_EQ(CopyOf(Window().Image1->Picture), specified);
    EXPECT_EQ(CopyOf(Window().ColourPlane), specifiedColour);
    EXPECT_EQ(TextOf(Window().TxtGamma), "1.00");
    EXPECT_EQ(Window().NaturalStatus->text(), "");
}

TEST_F(WindowTest, NaturalLookFollowsItsBars) {
    Window().CheckNatural->setChecked(true);
    EXPECT_TRUE(Window().Trace.empty());  // nothing loaded: nothing to render
    Load();
    const TPictureCopy start = CopyOf(Window().Image1->Picture);
    Window().CheckBoxAutoPreview->setChecked(true);
    // The radius bar sets the base's spatial sigma for real: the filter runs again.
    Window().TrackBarRadius->setValue(60);
    EXPECT_EQ(Window().Trace, (TTrace{"filter armed", "render armed"}));
    EXPECT_EQ(TextOf(Window().TxtRadius), "6.0%");
    const TPictureCopy wider = CopyOf(Window().Image1->Picture);
    EXPECT_NE(wider, start);
    Window().Trace.clear();
    Window().TrackBarGamma->setValue(-50);  // detail as it is
    EXPECT_EQ(Window().Trace, (TTrace{"render armed"}));
    EXPECT_EQ(TextOf(Window().TxtGamma), "x1.00");
    EXPECT_NE(CopyOf(Window().Image1->Picture), wider);
}

TEST_F(WindowTest, OneFrameLoadInTheNaturalLookFallsBackToTheCameraGamma) {
    WriteBracket();
    Window().Edit5->setText("");
    Window().Edit6->setText("");
    Window().CheckNatural->setChecked(true);
    Window().ButtonOpenJpgs->click();
    EXPECT_EQ(BoxTexts(Boxes), std::vector<std::string>{});
    EXPECT_EQ(Window().IntensityPlane.Width, SceneWidth);
    EXPECT_EQ(Window().Image1->Picture.Width, SceneWidth);
    const std::string status = Window().NaturalStatus->text().toStdString();
    EXPECT_NE(status.find("one exposure cannot be calibrated, camera gamma used"), std::string::npos) << status;
}

}  // namespace

namespace {

// The view operations work on the natural look's planes as on the specified look's.
TEST_F(WindowTest, NaturalLookTurnsAndSubsamples) {
    Window().CheckNatural->setChecked(true);
    Load();
    Window().ButtonTurnLeftClick();
    EXPECT_EQ(Window().Image1->Picture.Width, SceneHeight);
    EXPECT_EQ(Window().Image1->Picture.Height, SceneWidth);
    Window().SubsampleToFit(SceneHeight / 2, SceneWidth / 2);
    EXPECT_EQ(Window().Image1->Picture.Width, SceneHeight / 2);
    EXPECT_EQ(Window().PlanesLook, morvik::TLook::Natural);
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render", "filter", "render"}));
}

}  // namespace
