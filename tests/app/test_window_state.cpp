// The window's state after construction, the erase-background hook of the picture area and
// the "Advanced options" switch.
#include <cmath>

#include <QCoreApplication>
#include <QImage>

#include "WindowFixture.h"
#include "filter/SmoothingKernels.h"
#include "platform/TScrollBox.h"

using namespace morvik::platform;

namespace {

// Paints `viewport` over a canvas filled with `underneath` and returns the colour at `at`: the
// viewport's fill where its background was erased, `underneath` where the erase was swallowed.
QColor PaintedColour(QWidget& viewport, QPoint at, QColor underneath) {
    QImage canvas(viewport.size(), QImage::Format_RGB32);
    canvas.fill(underneath);
    viewport.render(&canvas, QPoint(), QRegion(), QWidget::RenderFlags());
    return canvas.pixelColor(at);
}

TEST_F(WindowTest, FreshWindowHasEmptyPlanesClearFlagsAndSynchronisedParameters) {
    const TForm1& w = Window();
    for (const auto* plane : {&w.ColourPlane, &w.IntensityPlane, &w.ReferencePlane}) {
        EXPECT_EQ(plane->Width, 0);
        EXPECT_EQ(plane->Data, nullptr);
    }
    EXPECT_FALSE(SkipNextErase);
    EXPECT_FALSE(ParameterBusy);
    EXPECT_EQ(w.LastPsnr, 0.0);
    EXPECT_EQ(w.InputDynamicRange, 0.0f);

    const morvik::BilateralFilteredIntensity& f = w.FilterObject;
    EXPECT_EQ(f.RadiusFraction, 0.02f);
    EXPECT_EQ(f.IntensRadiusPerSpan, 0.0f);
    EXPECT_EQ(f.IntensRadius, float(66 * 0.02));
    EXPECT_EQ(f.Strength, 0.5f);
    EXPECT_EQ(f.Gamma, 1.0f);
    for (float factor : {f.RedDark, f.GreenDark, f.BlueDark, f.SaturationDark, f.RedBright, f.GreenBright,
                         f.BlueBright, f.SaturationBright})
        EXPECT_EQ(factor, 1.0f);
}

TEST(WindowConstruction, InstallsTheDefaultNeighbourWeight) {
    morvik::SpatialWeight = 0.5f;
    TForm1 window;
    EXPECT_EQ(morvik::SpatialWeight, 0.29f);
}

TEST_F(WindowTest, ArmedHookSwallowsExactlyOneEraseOfThePictureArea) {
    TScrollBox& box = *Window().FinalScrollBox;
    const int before = box.ErasesHandled();

    SkipNextErase = true;
    box.Perform(0x000F);  // any other message leaves the flag armed
    EXPECT_TRUE(SkipNextErase);
    box.Perform(WM_ERASEBKGND);
    EXPECT_FALSE(SkipNextErase);
    EXPECT_EQ(box.ErasesHandled(), before);
    box.Perform(WM_ERASEBKGND);
    EXPECT_EQ(box.ErasesHandled(), before + 1);
}

// Another window's erase is never dropped, and leaves the flag for the picture area. The other
// scroll boxes are real ones, painted for real while the hook is armed: one in a window of its
// own that exists before the form (so it is there when the form installs its hook) and one more
// inside the form itself. Then the picture area's own paint takes the flag.
TEST(WindowEraseHook, OtherScrollBoxesAlwaysEraseAndLeaveTheFlagForThePictureArea) {
    QWidget otherWindow;
    otherWindow.resize(120, 90);
    auto* outside = new TScrollBox(&otherWindow);
    outside->setGeometry(0, 0, 120, 90);
    outside->setColor(Qt::blue);
    otherWindow.show();

    TForm1 form;
    auto* inside = new TScrollBox(&form);
    inside->setGeometry(700, 650, 100, 80);
    inside->setColor(Qt::green);
    form.show();
    QCoreApplication::processEvents();

    SkipNextErase = true;
    for (TScrollBox* other : {outside, inside}) {
        const int erases = other->ErasesHandled();
        EXPECT_EQ(PaintedColour(*other->viewport(), QPoint(5, 5), Qt::red), other->Color());
        EXPECT_EQ(other->ErasesHandled(), erases + 1);
        EXPECT_EQ(other->Perform(WM_ERASEBKGND), 1);
        EXPECT_EQ(other->ErasesHandled(), erases + 2);
        EXPECT_TRUE(SkipNextErase);
    }

    TScrollBox& box = *form.FinalScrollBox;
    const int erases = box.ErasesHandled();
    EXPECT_EQ(PaintedColour(*box.viewport(), QPoint(300, 200), Qt::red), QColor(Qt::red));
    EXPECT_FALSE(SkipNextErase);
    EXPECT_EQ(box.ErasesHandled(), erases);
    SkipNextErase = false;
}

TEST_F(WindowTest, EveryPaintOfThePictureAreaErasesUnlessSwallowed) {
    TScrollBox& box = *Window().FinalScrollBox;
    QWidget& viewport = *box.viewport();
    const QPoint outsideImage(300, 200);  // Image1 covers only the top-left 65 x 65 pixels
    const auto paintOver = [&](QColor underneath) { return PaintedColour(viewport, outsideImage, underneath); };

    int erases = box.ErasesHandled();
    viewport.repaint();
    EXPECT_EQ(box.ErasesHandled(), ++erases);
    EXPECT_EQ(paintOver(Qt::red), QColor(192, 192, 192));
    EXPECT_EQ(box.ErasesHandled(), ++erases);

    // Swallowed: the paint leaves what was there before.
    SkipNextErase = true;
    EXPECT_EQ(paintOver(Qt::red), QColor(Qt::red));
    EXPECT_FALSE(SkipNextErase);
    EXPECT_EQ(box.ErasesHandled(), erases);
    EXPECT_EQ(paintOver(Qt::red), QColor(192, 192, 192));
}

TEST_F(WindowTest, AdvancedOptionsShowsAndHidesPanel1Only) {
    Window().CheckBox1->setChecked(true);
    EXPECT_TRUE(Window().Panel1->isVisibleTo(&Window()));
    EXPECT_FALSE(Window().Panel2->isVisibleTo(&Window()));
    EXPECT_FALSE(Window().GroupBoxMeter->isVisibleTo(&Window()));
    Window().CheckBox1->setChecked(false);
    EXPECT_FALSE(Window().Panel1->isVisibleTo(&Window()));
}

}  // namespace
