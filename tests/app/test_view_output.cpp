// Saving, turning, subsampling and fitting the picture, and the developer tools, all through
// the window.
#include <cstdint>
#include <cstring>

#include <QCoreApplication>

#include "WindowFixture.h"
#include "output/ImageWriters.h"
#include "pipeline/PreviewPipeline.h"
#include "platform/Anchors.h"
#include "platform/TImage.h"
#include "platform/TScrollBox.h"

using namespace morvik::platform;

namespace {

TEST_F(WindowTest, SaveWritesThePictureInTheFormatItsNameEndsIn) {
    Window().ButtonSaveClick();  // nothing rendered yet: no dialog
    EXPECT_TRUE(DialogRequests.empty());

    Load();
    const morvik::TBitmap24& picture = Window().Image1->Picture;
    // Encoding over this file without truncating it would leave old bytes at the end, and the
    // comparison with the expected JPEG would fail.
    WriteFile("shot.jpg", std::vector<unsigned char>(2000000, 7));  // a larger file is replaced whole
    const std::pair<const char*, std::vector<unsigned char>> cases[] = {
        {"shot.bmp", morvik::EncodeBmp(picture)},
        {"shot.jpg", morvik::EncodeJpeg(picture)},
        {"shot.BMP", morvik::EncodeJpeg(picture)},  // only ".bmp" exactly selects a bitmap
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        DialogRequests.clear();
        DialogAnswer = QString::fromStdString(Path(name));
        Window().ButtonSaveClick();
        // Exactly one dialog per save, asserted before the first request is read.
        ASSERT_EQ(DialogRequests.size(), 1u);
        const TFileDialogRequest& request = DialogRequests[0];
        EXPECT_EQ(request.Mode, TFileDialogRequest::Save);
        EXPECT_EQ(request.FileName, "Image.jpg");
        EXPECT_EQ(request.Filters, (QStringList{"JPEG (*.jpg)", "Bitmaps (*.bmp)"}));
        EXPECT_FALSE(request.OverwritePrompt);
        EXPECT_EQ(ReadFile(Path(name)), expected);
    }

    // Without an answer the dialog counts as cancelled, and the suggested name must not be written
    // all the same.
    DialogAnswer.reset();
    Window().ButtonSaveClick();
    EXPECT_TRUE(ReadFile(Path("Image.jpg")).empty());

    // This button writes to a fixed name and needs no dialog answer; none is set at this point.
    Window().Button10Click();
    EXPECT_EQ(ReadFile("out.bmp"), morvik::EncodeBmp(picture));
}

// In the fit view the picture is shown scaled, but saved at its own size.
TEST_F(WindowTest, FitViewLeavesMarginsFollowsTheBoxAndSavesAtFullSize) {
    Load();
    TImage& image = *Window().Image1;
    TScrollBox& box = *Window().FinalScrollBox;
    Window().CheckBoxFit->setChecked(true);
    // The image is 19 pixels smaller than its scroll box in both directions.
    EXPECT_EQ(image.size(), box.size() - QSize(19, 19));
    EXPECT_TRUE(image.Stretch());
    EXPECT_EQ(image.Anchors, akLeft | akTop | akRight | akBottom);

    // A render sets the control to the picture's size in the normal view; in the fit view it must
    // leave the fitted size alone.
    Window().ButtonUpdatePreview->click();
    EXPECT_EQ(image.size(), box.size() - QSize(19, 19));
    // All four anchors are set, so the image grows with the box: 1034 x 632 for the box gives 1015
    // x 613 for the image.
    Window().resize(Window().width() + 100, Window().height() + 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(box.size(), QSize(934 + 100, 582 + 50));
    EXPECT_EQ(image.size(), box.size() - QSize(19, 19));

    // The file is encoded from the picture itself, which keeps the scene's width while the control
    // shows it enlarged.
    Window().Button10Click();
    EXPECT_EQ(ReadFile("out.bmp"), morvik::EncodeBmp(image.Picture));
    EXPECT_EQ(image.Picture.Width, SceneWidth);

    Window().CheckBoxFit->setChecked(false);
    EXPECT_EQ(image.size(), QSize(SceneWidth, SceneHeight));
    EXPECT_FALSE(image.Stretch());
    EXPECT_EQ(image.Anchors, akLeft | akTop);
    // Back in the normal view only the left and top anchors remain, so shrinking the window must
    // not shrink the image.
    Window().resize(Window().width() - 100, Window().height() - 50);
    QCoreApplication::processEvents();
    EXPECT_EQ(image.size(), QSize(SceneWidth, SceneHeight));
}

TEST_F(WindowTest, TurningFourTimesOrBackAndForthRestoresThePicture) {
    Load();
    const TPlaneCopy colour = CopyOf(Window().ColourPlane);
    const TPictureCopy picture = CopyOf(Window().Image1->Picture);

    Window().ButtonTurnLeftClick();
    // A turn changes the planes and not just the picture, so the filter has to run again before
    // the render.
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
    EXPECT_EQ(Window().Image1->Picture.Width, SceneHeight);
    EXPECT_EQ(Window().Image1->Picture.Height, SceneWidth);
    EXPECT_EQ(Window().Image1->size(), QSize(SceneHeight, SceneWidth));
    EXPECT_NE(CopyOf(Window().ColourPlane), colour);
    // Three more turns make four, a full circle. Plane and picture must match exactly, which works
    // because a quarter turn moves pixels without interpolating.
    for (int i = 0; i < 3; ++i) Window().ButtonTurnLeftClick();
    EXPECT_EQ(CopyOf(Window().ColourPlane), colour);
    EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);

    Window().ButtonTurnLeftClick();
    Window().ButtonTurnRightClick();
    EXPECT_EQ(CopyOf(Window().ColourPlane), colour);
    EXPECT_EQ(CopyOf(Window().Image1->Picture), picture);
}

// The window keeps the render's tile bounds from one render to the next: after slider moves, a
// turn and a load of other exposures its picture is still the one a render without them makes.
TEST_F(WindowTest, RendersKeepingTileBoundsShowWhatAFreshRenderShows) {
    Load();
    TTracingForm& w = Window();
    // Renders the window's current planes into a new bitmap without any kept bounds and compares
    // it with the picture shown. An ASSERT in here leaves only the lambda, so later steps still
    // run after a mismatch; the step's name tells them apart.
    const auto expectFresh = [&w](const char* step) {
        morvik::TBitmap24 fresh;
        morvik::RenderPreview(w.FilterObject, w.ColourPlane, w.IntensityPlane, w.MantiukColorCorrect->isChecked(),
                              fresh);
        const morvik::TBitmap24& shown = w.Image1->Picture;
        ASSERT_EQ(shown.Width, fresh.Width) << step;
        ASSERT_EQ(shown.Height, fresh.Height) << step;
        // Rows are compared one at a time over their Width * 3 pixel bytes, so the result does not
        // depend on how either bitmap lays out its rows.
        for (int y = 0; y < fresh.Height; ++y)
            ASSERT_EQ(std::memcmp(shown.ScanLine(y), fresh.ScanLine(y), std::size_t(fresh.Width) * 3), 0)
                << step << ", row " << y;
        // The window must really be holding bounds at this point; otherwise the comparison would
        // say nothing about reusing them.
        EXPECT_TRUE(w.RenderTiles.Holds()) << step;
    };
    w.CheckBoxAutoPreview->setChecked(true);
    // Moving strength renders without filtering, the case in which bounds from the render before
    // can be used again.
    w.TrackBarStrength->setValue(w.TrackBarStrength->value() + 7);
    QCoreApplication::processEvents();
    expectFresh("strength move");
    w.ButtonTurnLeftClick();
    expectFresh("turn");
    w.TrackBarGamma->setValue(w.TrackBarGamma->value() - 4);
    QCoreApplication::processEvents();
    expectFresh("gamma move after the turn");
    // Other exposures of the same size: the planes' buffers may come back at the old addresses.
    WriteBracket(SceneHeight, SceneWidth);  // the scene drawn upright at the turned size
    w.ButtonOpenJpgs->click();
    ASSERT_EQ(BoxTexts(Boxes), std::vector<std::string>{});
    expectFresh("second load");
    // A reference file read into the filtered plane in place, over the fast filter's values.
    w.ButtonExactBilateral->click();
    expectFresh("exact reference");
    // The exact result is saved now, while it is still the reference, so that it can be loaded
    // over the fast filter's output further down.
    w.ButtonRefFileSave->click();
    w.ButtonUpdatePreview->click();
    expectFresh("fast filter again");
    // The plane keeps its buffer, so only its version tells the kept bounds apart.
    const std::uint64_t fast = w.FilterObject.FilteredVersion();
    w.ButtonRefFileLoad->click();
    // The version has to change whenever the plane's values do, even with the same buffer and
    // size, or bounds of the fast output would be applied to the reference.
    EXPECT_NE(w.FilterObject.FilteredVersion(), fast);
    expectFresh("reference file loaded");
}

TEST_F(WindowTest, SubsamplingShrinksBothPlanesToFitTheBox) {
    Load();
    // The scene fits the picture area as it is.
    Window().ButtonSubsampleClick();
    // A picture that already fits is left as it is, without even a filter or render run.
    EXPECT_EQ(Window().Trace, TTrace{});
    EXPECT_EQ(Window().ColourPlane.Width, SceneWidth);

    // 240 x 160 into 120 x 100: one factor for both directions, 120 x 80.
    Window().SubsampleToFit(120, 100);
    // The width needs a factor of 240 / 120 = 2 and the height 160 / 100 = 1.6. The larger one is
    // used for both, which keeps the proportions and leaves the result lower than the box.
    EXPECT_EQ(Window().Trace, (TTrace{"filter", "render"}));
    // Both planes must end at the same size, because the render combines them pixel by pixel.
    for (const auto* plane : {&Window().ColourPlane, &Window().IntensityPlane}) {
        EXPECT_EQ(plane->Width, 120);
        EXPECT_EQ(plane->Height, 80);
    }
    EXPECT_EQ(Window().Image1->Picture.Width, 120);
    EXPECT_EQ(Window().Image1->size(), QSize(120, 80));
}

TEST_F(WindowTest, ExactReferenceIsStoredAndRoundTripsThroughItsFile) {
    Window().ButtonExactBilateral->click();  // nothing loaded: nothing happens
    EXPECT_EQ(Window().ReferencePlane.Width, 0);
    EXPECT_TRUE(Window().Edit2->text().isEmpty());

    Load();
    Window().ButtonExactBilateral->click();
    // The exact run fills the filtered plane itself and goes straight to the render; the fast
    // filter's stage would overwrite it.
    EXPECT_EQ(Window().Trace, TTrace{"render"});
    EXPECT_EQ(CopyOf(Window().ReferencePlane), CopyOf(Window().FilterObject.Filtered));
    EXPECT_FALSE(Window().Edit2->text().isEmpty());
    const TPlaneCopy reference = CopyOf(Window().ReferencePlane);

    // The next bilateral stage compares the fast filter with the reference.
    Window().ButtonUpdatePreview->click();
    // The fast filter only approximates the exact one, so its output differs and the PSNR is
    // finite and positive.
    EXPECT_NE(CopyOf(Window().FilterObject.Filtered), reference);
    EXPECT_GT(Window().LastPsnr, 0.0);
    EXPECT_EQ(Window().EditPSNR->text().toStdString(), morvik::FormatPsnr(Window().LastPsnr));

    Window().ButtonRefFileSave->click();
    // The file is a header of two 32-bit numbers, width and height, followed by one 4-byte value
    // per pixel: 8 + 4 * 240 * 160 = 153608 bytes.
    EXPECT_EQ(ReadFile("bilateral.raw").size(), 8u + 4u * SceneWidth * SceneHeight);
    // The plane is emptied first, so that the comparison below can pass only with values read from
    // the file.
    Window().ReferencePlane.Release();
    Window().Trace.clear();
    Window().ButtonRefFileLoad->click();
    EXPECT_EQ(CopyOf(Window().ReferencePlane), reference);
    EXPECT_EQ(CopyOf(Window().FilterObject.Filtered), reference);
    // Loading renders but does not filter, since the stage would replace the values just loaded.
    EXPECT_EQ(Window().Trace, TTrace{"render"});
}

// Builds a reference file with a header and zero values. The number of values is independent of
// the size in the header, so a file can promise more than it holds; 3, 2 and 6 give a consistent
// file of 32 bytes.
std::vector<unsigned char> ReferenceFile(std::int32_t width, std::int32_t height, std::size_t values) {
    std::vector<unsigned char> bytes(8 + 4 * values, 0);
    std::memcpy(bytes.data(), &width, 4);
    std::memcpy(bytes.data() + 4, &height, 4);
    return bytes;
}

TEST_F(WindowTest, MalformedOrMismatchedReferenceLeavesThePreviewAlone) {
    Load();
    Window().ButtonExactBilateral->click();
    // After this the filtered plane holds the fast output and differs from the reference, so a
    // load that wrongly copied the reference into it would show.
    Window().ButtonUpdatePreview->click();
    const TPlaneCopy reference = CopyOf(Window().ReferencePlane);
    const TPlaneCopy filtered = CopyOf(Window().FilterObject.Filtered);
    const QString psnr = Window().EditPSNR->text();

    // The cases cover sizes that are not positive, 10 values where the scene needs 38400, and 6
    // bytes, which end inside the 8-byte header.
    const std::pair<const char*, std::vector<unsigned char>> malformed[] = {
        {"negative width", ReferenceFile(-1, SceneHeight, 0)},
        {"zero height", ReferenceFile(SceneWidth, 0, 0)},
        {"too short", ReferenceFile(SceneWidth, SceneHeight, 10)},
        {"header only", std::vector<unsigned char>(6, 0)},
    };
    for (const auto& [what, bytes] : malformed) {
        SCOPED_TRACE(what);
        WriteFile("bilateral.raw", bytes);
        Window().Trace.clear();
        Window().ButtonRefFileLoad->click();
        // A rejected file must leave the old reference whole, so it has to be checked before the
        // plane is changed.
        EXPECT_EQ(CopyOf(Window().ReferencePlane), reference);
        EXPECT_EQ(CopyOf(Window().FilterObject.Filtered), filtered);
        EXPECT_EQ(Window().Trace, TTrace{});
    }

    // A well-formed reference of another size is kept, but neither shown nor compared.
    WriteFile("bilateral.raw", ReferenceFile(3, 2, 6));
    Window().ButtonRefFileLoad->click();
    EXPECT_EQ(Window().ReferencePlane.Width, 3);
    EXPECT_EQ(CopyOf(Window().FilterObject.Filtered), filtered);
    EXPECT_EQ(Window().Trace, TTrace{});
    // With sizes that differ there is nothing to compare: the result is 0 and the PSNR text shown
    // before stays.
    EXPECT_EQ(Window().ComputePsnr(), 0.0);
    EXPECT_EQ(Window().EditPSNR->text(), psnr);
    // Neither a malformed nor a mismatched file is reported in a message box; the load simply has
    // no effect on the preview.
    EXPECT_TRUE(BoxTexts(Boxes).empty());
}

// Three bytes per pixel, all zero. The caller keeps x and y inside the picture.
bool IsBlack(const morvik::TBitmap24& p, int x, int y) {
    const unsigned char* px = p.ScanLine(y) + 3 * x;
    return px[0] == 0 && px[1] == 0 && px[2] == 0;
}

TEST_F(WindowTest, DifferenceViewDrawsTheLegendWithItsLabel) {
    Load();
    Window().ButtonExactBilateral->click();
    // Right after the exact run the planes are identical: the PSNR's division fails.
    Window().ButtonshowDiff->click();
    EXPECT_EQ(BoxTexts(Boxes), std::vector<std::string>{"Floating point division by zero"});

    Window().ButtonUpdatePreview->click();
    Window().ButtonshowDiff->click();
    // The one box is still the earlier division error, so the second click went through without
    // another.
    EXPECT_EQ(Boxes.size(), 1u);
    const morvik::TBitmap24& p = Window().Image1->Picture;
    const int w = p.Width, h = p.Height;
    // The frame is 130 columns by 42 rows, placed from the right and bottom edges. In the 240 x
    // 160 scene it spans columns 64 to 193 and rows 109 to 150.
    for (int x = w - 176; x <= w - 47; ++x) {
        EXPECT_TRUE(IsBlack(p, x, h - 51)) << x;
        EXPECT_TRUE(IsBlack(p, x, h - 10)) << x;
    }
    for (int y = h - 51; y <= h - 10; ++y) {
        EXPECT_TRUE(IsBlack(p, w - 176, y)) << y;
        EXPECT_TRUE(IsBlack(p, w - 47, y)) << y;
    }
    // The label: black text on white from column w - 45 and row h - 38 on.
    int white = 0, dark = 0;
    for (int y = h - 38; y < h - 26; ++y)
        for (int x = w - 45; x < w - 15; ++x) {
            const unsigned char* px = p.ScanLine(y) + 3 * x;
            if (px[0] == 255 && px[1] == 255 && px[2] == 255) ++white;
            // Any dark grey counts, not just pure black, because smoothed text may contain few
            // fully black pixels or none.
            if (px[0] < 128 && px[0] == px[1] && px[1] == px[2]) ++dark;
        }
    // Only the presence of both colours is asked for, since the exact counts depend on the font.
    EXPECT_GT(white, 0);
    EXPECT_GT(dark, 0);
    // Column w - 46 lies between the frame's right edge at w - 47 and the label's first column at
    // w - 45.
    const unsigned char* left = p.ScanLine(h - 38) + 3 * (w - 46);
    EXPECT_TRUE(left[0] == left[1] && left[1] == left[2]);  // grey picture up to the frame
}

TEST_F(WindowTest, RawViewShowsTheFilterOutputInGrey) {
    // Before any load the filtered plane is empty, and the button must leave the picture empty
    // too.
    Window().Button8->click();  // no filter output yet
    EXPECT_TRUE(Window().Image1->Picture.Empty());

    Load();
    Window().Button8->click();
    const morvik::TBitmap24& p = Window().Image1->Picture;
    ASSERT_EQ(p.Width, SceneWidth);
    EXPECT_EQ(Window().Image1->size(), QSize(SceneWidth, SceneHeight));
    // Both start at the opposite end of the range, so the first pixel already replaces them.
    int lowest = 255, highest = 0;
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x) {
            const unsigned char* px = p.ScanLine(y) + 3 * x;
            ASSERT_TRUE(px[0] == px[1] && px[1] == px[2]) << x << "," << y;
            lowest = std::min<int>(lowest, px[0]);
            highest = std::max<int>(highest, px[0]);
        }
    // The view spreads the filter's values over the whole grey scale: the smallest becomes 0 and
    // the largest 255, whatever the plane's own range is.
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 255);
}

}  // namespace
