// "Remove ghosts" beside "Load": off in a new window; ticked, the load masks what moved between
// the frames, in either look, and the status beside the look switch says what; toggled after a
// load, the files are merged again.
#include <QCheckBox>
#include <QLabel>

#include "SampleScene.h"
#include "WindowFixture.h"
#include "pipeline/Controls.h"

namespace {

TEST_F(WindowTest, RemoveGhostsSitsBesideLoadUnticked) {
    const auto* box = Window().findChild<QCheckBox*>(morvik::DeghostSetting.Name);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box, Window().CheckDeghost);
    EXPECT_EQ(box->text().toStdString(), morvik::DeghostSetting.Caption);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(Window().Panel3->isAncestorOf(box));
    EXPECT_FALSE(box->toolTip().isEmpty());
}

TEST_F(WindowTest, RemoveGhostsReachesTheLoadInEitherLook) {
    const morvik::TMovingObject object = morvik::DefaultMovingObject(SceneWidth, SceneHeight);
    morvik::WriteSampleBracket(Path(""), SceneWidth, SceneHeight, 95, {}, &object);
    Window().ButtonOpenJpgs->click();
    ASSERT_TRUE(Boxes.empty());
    const std::vector<float> ghosted = Values(Window().IntensityPlane);
    EXPECT_EQ(Window().NaturalStatus->text().toStdString().find("ghosts"), std::string::npos);

    // Ticked after the load: merged again, with the ghosts removed.
    Window().Trace.clear();
    Window().CheckDeghost->setChecked(true);
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
    ASSERT_TRUE(Boxes.empty());
    const std::string said = Window().NaturalStatus->text().toStdString();
    EXPECT_EQ(said.rfind("ghosts: reference frame 1 of 3; masked frame 2 ", 0), 0u) << said;
    EXPECT_NE(Values(Window().IntensityPlane), ghosted);

    // With the alignment too, and in the natural look: both said.
    Window().CheckAlign->setChecked(true);
    Window().CheckNatural->setChecked(true);
    const std::string natural = Window().NaturalStatus->text().toStdString();
    EXPECT_NE(natural.find("; aligned: "), std::string::npos) << natural;
    EXPECT_NE(natural.find("; ghosts: reference frame 1 of 3"), std::string::npos) << natural;

    // Unticked: merged again as the frames are.
    Window().Trace.clear();
    Window().CheckDeghost->setChecked(false);
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
    EXPECT_EQ(Window().NaturalStatus->text().toStdString().find("ghosts"), std::string::npos);
}

}  // namespace
