// The track-bar handlers and their guard, the automatic preview paths, the reset buttons, the
// Mantiuk switch and the bilateral stage as the window runs it.
#include <cmath>
#include <regex>
#include <stdexcept>

#include <QLineEdit>
#include <QSlider>

#include "WindowFixture.h"
#include "pipeline/Controls.h"
#include "pipeline/PreviewPipeline.h"
#include "platform/TScrollBox.h"

namespace {

using B = morvik::BilateralFilteredIntensity;

// Drives the window's bars, buttons and check boxes through their real signals and reads back
// three things: the fields of FilterObject, the texts beside the controls and Trace, the list of
// filter and render runs. A bar movement first stores its parameter; with a picture loaded and
// "Auto preview" ticked it then renders, for two of the bars after filtering again. Load() leaves
// Trace empty, so a test that loads first sees just the runs it causes itself. ParameterBusy and
// SkipNextErase live outside the window, and the tests check that handlers leave them false.
QSlider* Bar(TForm1& window, const char* name) { return window.findChild<QSlider*>(name); }

// The whole text has to match: "0.012" passes, while ".012", "0.12" and "0,012" do not.
bool IsSeconds(const QString& text) { return std::regex_match(text.toStdString(), std::regex("[0-9]+\\.[0-9]{3}")); }

// Moves a bar by one step, so that it fires its change handler.
void Nudge(QSlider* bar) { bar->setValue(bar->value() < bar->maximum() ? bar->value() + 1 : bar->value() - 1); }

// No picture is loaded here, so each setValue runs just the handler's mapping from position to
// parameter and text.
TEST_F(WindowTest, BarsWithTextsShowThePositionsMapping) {
    struct Case {
        const char* Bar;
        int Position;
        const char* TextField;
        const char* Text;
        // A pointer to member lets each row name the FilterObject field that its bar must set.
        float B::*Field;
        float Value;
    };
    // The gamma bar is exponential and falls as the position rises: 10 gives 1.03^-10, about 0.744
    // and shown as "0.74", and -50 gives about 4.38. The radius bar is linear, 250 * 0.001 = 0.25.
    // The powers are taken in double and narrowed once, because the fields are compared for exact
    // equality.
    const Case cases[] = {
        {"TrackBarRadius", 250, "TxtRadius", "25.0%", &B::RadiusFraction, 0.25f},
        {"TrackBarIntensRadius", 1, "TxtIntensRadius", "0.02 EV", &B::IntensRadius, 0.02f},
        {"TrackBarStrength", 0, "TxtStrength", "0%", &B::Strength, 0.0f},
        {"TrackBarStrength", 100, "TxtStrength", "100%", &B::Strength, 1.0f},
        {"TrackBarGamma", 10, "TxtGamma", "0.74", &B::Gamma, float(std::pow(1.03, -10.0))},
        {"TrackBarGamma", -50, "TxtGamma", "4.38", &B::Gamma, float(std::pow(1.03, 50.0))},
        {"TrackBarGamma", 50, "TxtGamma", "0.23", &B::Gamma, float(std::pow(1.03, -50.0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Bar) + " at " + std::to_string(c.Position));
        // A slider signals only a real change of value, so a row repeating the position where its
        // bar already stands would test nothing.
        Bar(Window(), c.Bar)->setValue(c.Position);
        EXPECT_EQ(Window().findChild<QLineEdit*>(c.TextField)->text().toStdString(), c.Text);
        EXPECT_EQ(Window().FilterObject.*(c.Field), c.Value);
    }
}

// Each colour bar sets its own factor and no other: position 100 doubles, 0 removes.
TEST_F(WindowTest, EachColourBarSetsItsOwnFactor) {
    // The table is used twice, for the bar to move and for the fields to check, so a bar wired to
    // a neighbour's factor fails on both fields.
    const std::pair<const char*, float B::*> bars[] = {
        {"TrackBarRD", &B::RedDark},   {"TrackBarGD", &B::GreenDark},   {"TrackBarBD", &B::BlueDark},
        {"TrackBarSD", &B::SaturationDark}, {"TrackBarRL", &B::RedBright}, {"TrackBarGL", &B::GreenBright},
        {"TrackBarBL", &B::BlueBright}, {"TrackBarSL", &B::SaturationBright},
    };
    for (const auto& [name, field] : bars) {
        SCOPED_TRACE(name);
        // The order matters. The bars start at 50, where setting 50 would signal nothing, and
        // ending at 50 puts the factor back to 1.0 before the next bar is tried.
        for (int position : {100, 0, 50}) {
            Bar(Window(), name)->setValue(position);
            for (const auto& [otherName, other] : bars)
                EXPECT_EQ(Window().FilterObject.*other, other == field ? float(position * 0.02) : 1.0f) << otherName;
        }
    }
}

TEST_F(WindowTest, WithoutAPictureBarsOnlyUpdateTheirParameters) {
    Window().CheckBoxAutoPreview->setChecked(true);
    // The bilateral stage writes its running time into Edit2, so the marker text survives only if
    // the stage did not get that far.
    Window().Edit2->setText("kept");
    for (const morvik::TTrackBarInfo& info : morvik::TrackBars) {
        SCOPED_TRACE(info.Name);
        const float strengthBefore = Window().FilterObject.Strength;
        // One step from wherever the bar stands is enough to fire its handler; a bar at its
        // maximum steps down instead.
        Nudge(Bar(Window(), info.Name));
        EXPECT_EQ(Window().Trace, TTrace{});
        // A skip armed without a render to use it up would swallow some later erase.
        EXPECT_FALSE(SkipNextErase);
        EXPECT_FALSE(ParameterBusy);
        // Strength stands for the other parameters here: its field must follow the bar even though
        // nothing is rendered.
        if (std::string(info.Name) == "TrackBarStrength") {
            EXPECT_NE(Window().FilterObject.Strength, strengthBefore);
        }
    }
    // The update button, too, has to do nothing without planes: no trace, no time and no input
    // range.
    Window().ButtonUpdatePreview->click();
    EXPECT_EQ(Window().Trace, TTrace{});
    EXPECT_EQ(Window().Edit2->text(), "kept");
    EXPECT_TRUE(Window().SrcRange->text().isEmpty());
}

TEST_F(WindowTest, EachBarTakesItsPreviewPathWhenAutoPreviewIsTicked) {
    Load();
    Window().CheckBoxAutoPreview->setChecked(true);
    const TTrace refilter{"filter armed", "render armed"};
    const TTrace render{"render armed"};
    // Trace is cleared for each bar, so every comparison sees the runs of a single movement.
    for (const morvik::TTrackBarInfo& info : morvik::TrackBars) {
        SCOPED_TRACE(info.Name);
        Window().Trace.clear();
        Nudge(Bar(Window(), info.Name));
        const std::string name = info.Name;
        // The two radius bars feed the filter itself, so its output has to be made again. The
        // others take effect at render time and reuse the filtered plane.
        EXPECT_EQ(Window().Trace, name == "TrackBarRadius" || name == "TrackBarIntensRadius" ? refilter : render);
        EXPECT_FALSE(ParameterBusy);
    }
    // The update button and the load do not arm the erase skip.
    Window().Trace.clear();
    Window().ButtonUpdatePreview->click();
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
}

TEST_F(WindowTest, ChangesWithoutAutoPreviewReachTheNextRender) {
    Load();
    const TPictureCopy shown = CopyOf(Window().Image1->Picture);
    float strengthSeen = -1, gammaSeen = -1;
    // The hook is set after the load, so it records the parameters of the next render only.
    Window().BeforeRender = [&] {
        strengthSeen = Window().FilterObject.Strength;
        gammaSeen = Window().FilterObject.Gamma;
    };
    // With the preview off the movement stores 0.8 and draws nothing. Ticking the box afterwards
    // does not catch up either; the picture waits for the next change.
    Window().TrackBarStrength->setValue(80);
    Window().CheckBoxAutoPreview->setChecked(true);
    EXPECT_EQ(Window().Trace, TTrace{});
    EXPECT_EQ(CopyOf(Window().Image1->Picture), shown);

    // The gamma movement starts the one render, which must pick up the strength stored earlier as
    // well as the new gamma.
    Window().TrackBarGamma->setValue(10);
    EXPECT_EQ(Window().Trace, TTrace{"render armed"});
    EXPECT_EQ(strengthSeen, 0.8f);
    EXPECT_EQ(gammaSeen, float(std::pow(1.03, -10.0)));
    EXPECT_NE(CopyOf(Window().Image1->Picture), shown);
}

// A bar movement that arrives while another bar's handler lets the window process messages
// is dropped: the bar moves, its parameter does not, until it moves again.
TEST_F(WindowTest, ChangeArrivingWhileAHandlerIsBusyIsDropped) {
    // The queued call waits until messages are processed. That happens inside the radius bar's
    // handler, while ParameterBusy is set.
    QMetaObject::invokeMethod(
        &Window(), [this] { Window().TrackBarStrength->setValue(80); }, Qt::QueuedConnection);
    Window().TrackBarRadius->setValue(100);
    EXPECT_EQ(Window().TrackBarStrength->value(), 80);
    // 0.5 and "50%" are the starting strength: the slider went to 80, but its handler returned
    // without storing anything.
    EXPECT_EQ(Window().FilterObject.Strength, 0.5f);
    EXPECT_EQ(Window().TxtStrength->text(), "50%");
    EXPECT_EQ(Window().FilterObject.RadiusFraction, float(100 * 0.001));
    EXPECT_FALSE(ParameterBusy);

    // Setting 80 again would signal nothing, since the slider already stands there, so one step
    // further is needed to get the parameter back in line.
    Window().TrackBarStrength->setValue(81);
    EXPECT_EQ(Window().FilterObject.Strength, 0.81f);
}

TEST_F(WindowTest, AFailingRenderIsReportedAndLeavesTheGuardClear) {
    Load();
    Window().CheckBoxAutoPreview->setChecked(true);
    Window().BeforeRender = [] { throw std::runtime_error("render failed"); };
    Window().TrackBarStrength->setValue(70);
    // The assertion stops the test before Boxes[0] is read from an empty list.
    ASSERT_EQ(BoxTexts(Boxes), std::vector<std::string>{"render failed"});
    EXPECT_TRUE(Boxes[0].ErrorIcon);
    EXPECT_EQ(Boxes[0].Caption, QCoreApplication::applicationName());
    EXPECT_FALSE(ParameterBusy);

    Window().BeforeRender = nullptr;
    Window().Trace.clear();
    // If the exception had left ParameterBusy set, this movement would be dropped and gamma would
    // keep its old value.
    Window().TrackBarGamma->setValue(-10);
    EXPECT_EQ(Window().FilterObject.Gamma, float(std::pow(1.03, 10.0)));
    EXPECT_EQ(Window().Trace, TTrace{"render armed"});
}

TEST_F(WindowTest, AnAutomaticRenderSwallowsOneEraseAndAnUpdateErases) {
    Load();
    Window().CheckBoxAutoPreview->setChecked(true);
    // Paints still pending from the load are handled first, so they do not count among the erases
    // below.
    QCoreApplication::processEvents();
    morvik::platform::TScrollBox& box = *Window().FinalScrollBox;

    const int erases = box.ErasesHandled();
    Window().TrackBarStrength->setValue(60);  // renders, then paints while processing messages
    // The flag is used up by the paint inside the handler, so it covers one erase and is clear
    // again on return.
    EXPECT_FALSE(SkipNextErase);
    EXPECT_EQ(box.ErasesHandled(), erases);

    Window().ButtonUpdatePreview->click();
    QCoreApplication::processEvents();
    EXPECT_GT(box.ErasesHandled(), erases);
}

TEST_F(WindowTest, ResetButtonsMoveTheirFourBarsToTheMiddle) {
    Load();
    Window().CheckBoxAutoPreview->setChecked(true);
    // Two dark bars leave the middle and two stay there. The bright bar at 0 shows that the first
    // button keeps to its own group.
    Window().TrackBarRD->setValue(10);
    Window().TrackBarGD->setValue(20);
    Window().TrackBarSL->setValue(0);
    Window().Trace.clear();

    // SaturationDark holds the 0.1 the bilateral stage installed; its bar stands at 50 already,
    // so the reset leaves it alone.
    ASSERT_EQ(Window().FilterObject.SaturationDark, 0.1f);
    Window().Button11->click();
    // Only the red and green bars move, so there are two renders; the two already at 50 signal
    // nothing.
    EXPECT_EQ(Window().Trace, (TTrace{"render armed", "render armed"}));
    for (QSlider* bar : {Window().TrackBarRD, Window().TrackBarGD, Window().TrackBarBD, Window().TrackBarSD})
        EXPECT_EQ(bar->value(), 50);
    EXPECT_EQ(Window().FilterObject.RedDark, 1.0f);
    EXPECT_EQ(Window().FilterObject.GreenDark, 1.0f);
    EXPECT_EQ(Window().FilterObject.SaturationDark, 0.1f);
    EXPECT_EQ(Window().TrackBarSL->value(), 0);

    // Every bright bar away from the middle: each of the four moves and renders once.
    for (QSlider* bar : {Window().TrackBarRL, Window().TrackBarGL, Window().TrackBarBL}) bar->setValue(90);
    Window().Trace.clear();
    Window().Button12->click();
    // Red, green and blue come back from 90 and saturation from 0, so all four signal and each
    // renders for itself.
    EXPECT_EQ(Window().Trace, TTrace(4, "render armed"));
    for (QSlider* bar : {Window().TrackBarRL, Window().TrackBarGL, Window().TrackBarBL, Window().TrackBarSL})
        EXPECT_EQ(bar->value(), 50);
    const B& f = Window().FilterObject;
    for (float factor : {f.RedBright, f.GreenBright, f.BlueBright, f.SaturationBright}) EXPECT_EQ(factor, 1.0f);
}

TEST_F(WindowTest, MantiukSwitchRendersOnlyWithAutoPreviewAndIgnoresTheGuard) {
    Load();
    Window().MantiukColorCorrect->setChecked(true);
    EXPECT_EQ(Window().Trace, TTrace{});

    Window().CheckBoxAutoPreview->setChecked(true);
    // The flag is set by hand as if a bar's handler were running. A bar would drop its change now,
    // but the switch still renders. It is cleared again before the checks because it outlives this
    // window.
    ParameterBusy = true;
    Window().MantiukColorCorrect->setChecked(false);
    ParameterBusy = false;
    EXPECT_EQ(Window().Trace, TTrace{"render armed"});
}

TEST_F(WindowTest, StageInstallsItsFixedParametersAndTheClampedDisplayGamma) {
    Load();
    // The entered gamma is held between 1 and 3 and then inverted: "0.5" becomes 1 and gives 1.0,
    // "5" becomes 3 and gives 1/3, and "2.2" passes through as 1/2.2.
    const std::pair<const char*, float> cases[] = {
        {"0.5", 1.0f}, {"5", float(1.0 / 3.0)}, {"2.2", float(1.0 / 2.2)}, {"3", float(1.0 / 3.0)}};
    for (const auto& [text, gamma] : cases) {
        SCOPED_TRACE(text);
        Window().DisplGammaCorr->setText(text);
        // The bar first stores 0.25, then the stage overwrites it with its fixed 0.04. The text
        // keeps showing the bar's 25.0%, so text and parameter differ after an update.
        Window().TrackBarRadius->setValue(250);
        Window().ButtonUpdatePreview->click();
        const B& f = Window().FilterObject;
        EXPECT_EQ(f.Gamma, gamma);
        EXPECT_EQ(f.RadiusFraction, 0.04f);
        EXPECT_EQ(f.IntensRadiusPerSpan, 0.0f);
        EXPECT_EQ(f.IntensRadius, 0.02f);
        EXPECT_EQ(f.SaturationDark, 0.1f);
        EXPECT_EQ(f.SaturationBright, 1.0f);
        EXPECT_EQ(Window().TxtRadius->text(), "25.0%");
        EXPECT_TRUE(IsSeconds(Window().Edit2->text())) << Window().Edit2->text().toStdString();
        EXPECT_TRUE(IsSeconds(Window().Edit3->text())) << Window().Edit3->text().toStdString();
    }

    // The expected texts are worked out again from the intensity plane with the pipeline's own
    // functions, so this checks that the window shows what they return.
    const morvik::TInputRange range = morvik::InputRangeOf(morvik::MeasureLogRange(Window().IntensityPlane));
    const morvik::TInputRangeTexts texts = morvik::FormatInputRange(range);
    EXPECT_EQ(Window().SrcRangeFrom->text().toStdString(), texts.From);
    EXPECT_EQ(Window().SrcRangeTo->text().toStdString(), texts.To);
    EXPECT_EQ(Window().SrcRange->text().toStdString(), texts.Range);
    EXPECT_EQ(Window().InputDynamicRange, range.Ratio);
    EXPECT_GE(Window().SrcRangeFrom->text().toDouble(), 0.01);
}

TEST_F(WindowTest, DisplayGammaThatIsNoNumberStopsTheStageBeforeTheFilter) {
    Load();
    Window().Edit2->setText("kept");
    Window().SrcRange->clear();
    Window().DisplGammaCorr->setText("abc");
    Window().ButtonUpdatePreview->click();
    EXPECT_EQ(BoxTexts(Boxes), std::vector<std::string>{"'abc' is not a valid floating point value"});
    // The stage enters itself in the trace before it reads the gamma text. The exception then
    // leaves the click handler, so no render follows.
    EXPECT_EQ(Window().Trace, TTrace{"filter"});
    EXPECT_EQ(Window().Edit2->text(), "kept");
    // The input range is written before the gamma is read and so appears despite the error, while
    // the time in Edit2 would come after the filter.
    EXPECT_FALSE(Window().SrcRange->text().isEmpty());
}

}  // namespace
