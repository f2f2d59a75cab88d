// The window and the command line are two shells over one pipeline: for the same exposures and
// settings they must produce the same picture, byte for byte, and the same saved files.
#include <QCoreApplication>
#include <QSlider>

#include <sstream>

#include "WindowFixture.h"
#include "cli/CliMain.h"
#include "output/ImageWriters.h"

namespace {

// Runs the command line; it may say nothing on standard error but `expectedErr`.
int RunCli(const std::vector<std::string>& args, const std::string& expectedErr = "") {
    std::ostringstream out, err;
    const int status = morvik::cli::RunCli(args, out, err);
    EXPECT_EQ(err.str(), expectedErr);
    return status;
}

// The sample exposures carry no EXIF data: the natural look says that it used the step.
std::string StepFallbackLine(const char* ratios) {
    return std::string("morvik-hdr-cli: exposures: step, ratios ") + ratios +
           " (img_exp_3.jpg: no exposure metadata (no EXIF data), and 2 more files without)\n";
}

std::vector<std::string> Exposures() { return {"img_exp_3.jpg", "img_exp_1.jpg", "img_exp_2.jpg"}; }

TEST_F(WindowTest, LoadShowsExactlyWhatTheCommandLineWrites) {
    Load();
    ASSERT_EQ(RunCli([] {
                  auto args = Exposures();
                  args.insert(args.end(), {"-o", "cli.bmp"});
                  return args;
              }()),
              0);
    EXPECT_EQ(ReadFile("cli.bmp"), morvik::EncodeBmp(Window().Image1->Picture));

    // Saving the picture from the window writes the same JPEG bytes as the command line.
    DialogAnswer = QString::fromStdString(Path("window.jpg"));
    Window().ButtonSave->click();
    auto args = Exposures();
    args.insert(args.end(), {"-o", "cli.jpg"});
    ASSERT_EQ(RunCli(args), 0);
    const std::vector<unsigned char> saved = ReadFile("window.jpg");
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(ReadFile("cli.jpg"), saved);
}

TEST_F(WindowTest, SettingsAndTrackBarsAgreeWithTheCommandLine) {
    WriteBracket();
    Window().ExpDiff->setText("1.5");
    Window().InputGammaCorr->setText("2.5");
    Window().DisplGammaCorr->setText("1.8");
    Window().CheckBoxTripleEMA->setChecked(true);
    Window().CheckBoxLanczosSquares->setChecked(true);
    Window().MantiukColorCorrect->setChecked(true);
    Window().ButtonOpenJpgs->click();
    ASSERT_EQ(BoxTexts(Boxes), std::vector<std::string>{});
    // Moves with "Auto preview" ticked, as the command line's --bar stands for.
    Window().CheckBoxAutoPreview->setChecked(true);
    Window().TrackBarStrength->setValue(80);
    Window().TrackBarGamma->setValue(-12);
    Window().TrackBarRL->setValue(70);
    Window().TrackBarSD->setValue(30);
    QCoreApplication::processEvents();

    auto args = Exposures();
    args.insert(args.end(), {"--step", "1.5", "--camera-gamma", "2.5", "--display-gamma", "1.8", "--triple-ema",
                             "--lanczos", "--mantiuk", "--bar", "TrackBarStrength=80", "--bar", "TrackBarGamma=-12",
                             "--bar", "TrackBarRL=70", "--bar", "TrackBarSD=30", "-o", "cli.bmp"});
    ASSERT_EQ(RunCli(args), 0);
    EXPECT_EQ(ReadFile("cli.bmp"), morvik::EncodeBmp(Window().Image1->Picture));
}

}  // namespace

// The natural look through both shells: "Natural look" ticked before "Load", and --look natural.
TEST_F(WindowTest, NaturalLookShowsExactlyWhatTheCommandLineWrites) {
    WriteBracket();
    Window().CheckNatural->setChecked(true);
    Window().ButtonOpenJpgs->click();
    ASSERT_EQ(BoxTexts(Boxes), std::vector<std::string>{});
    auto args = Exposures();
    args.insert(args.end(), {"--look", "natural", "-o", "cli.bmp"});
    ASSERT_EQ(RunCli(args, StepFallbackLine("2.00 2.00")), 0);
    EXPECT_EQ(ReadFile("cli.bmp"), morvik::EncodeBmp(Window().Image1->Picture));

    // Settings, every kind of bar (the filter's two set the base's sigmas in this look), and the
    // look switched on after the load.
    Window().CheckNatural->setChecked(false);
    Window().ExpDiff->setText("1.5");
    Window().InputGammaCorr->setText("2.5");
    Window().ButtonOpenJpgs->click();
    Window().CheckBoxAutoPreview->setChecked(true);
    Window().TrackBarRadius->setValue(45);
    Window().TrackBarIntensRadius->setValue(40);
    Window().TrackBarStrength->setValue(80);
    Window().TrackBarGamma->setValue(-12);
    Window().TrackBarRL->setValue(70);
    Window().TrackBarSD->setValue(30);
    QCoreApplication::processEvents();
    Window().CheckNatural->setChecked(true);
    ASSERT_EQ(BoxTexts(Boxes), std::vector<std::string>{});

    args = Exposures();
    args.insert(args.end(), {"--look", "natural", "--step", "1.5", "--camera-gamma", "2.5", "--bar",
                             "TrackBarRadius=45", "--bar", "TrackBarIntensRadius=40", "--bar", "TrackBarStrength=80",
                             "--bar", "TrackBarGamma=-12", "--bar", "TrackBarRL=70", "--bar", "TrackBarSD=30", "-o",
                             "cli.bmp"});
    ASSERT_EQ(RunCli(args, StepFallbackLine("1.50 1.50")), 0);
    EXPECT_EQ(ReadFile("cli.bmp"), morvik::EncodeBmp(Window().Image1->Picture));
}
