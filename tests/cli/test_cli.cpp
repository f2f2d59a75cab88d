#include <gtest/gtest.h>

#include <algorithm>
#include <OpenEXR/OpenEXRConfig.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>  // before jpeglib.h, which needs FILE
#include <jpeglib.h>  // for the version macros of jconfig.h

#include "cli/CliMain.h"
#include "cli/CliOptions.h"
#include "SampleScene.h"
#include "output/ImageWriters.h"
#include "ProgramRun.h"

using namespace morvik;
using namespace morvik::cli;
using morvik::test::RunProgramUnprivileged;
using morvik::test::TProgramRun;
namespace fs = std::filesystem;

namespace {

#define JPEG_VERSION_TEXT_OF(x) #x
#define JPEG_VERSION_TEXT(x) JPEG_VERSION_TEXT_OF(x)

TEST(CliOptions, UsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* messagePart;
    };
    const Case cases[] = {
        {{}, "no exposure"},
        {{"-o", "x.bmp"}, "no exposure"},
        {{"a.jpg"}, "nothing to do"},
        {{"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "-o", "x.bmp"}, "at most 4"},
        {{"a.jpg", "-o"}, "needs a value"},
        {{"a.jpg", "-o", "x.bmp", "--step", "two"}, "'two' is not a valid number for --step"},
        {{"a.jpg", "-o", "x.bmp", "--camera-gamma", "3,3"}, "--camera-gamma"},
        {{"a.jpg", "-o", "x.bmp", "--display-gamma", ""}, "--display-gamma"},
        {{"a.jpg", "-o", "x.bmp", "--bar", "TrackBarStrength"}, "NAME=POSITION"},
        {{"a.jpg", "-o", "x.bmp", "--bar", "TrackBarRadius=30"}, "not a tone-mapping track bar"},
        {{"a.jpg", "-o", "x.bmp", "--bar", "TrackBarStrength=101"}, "runs from 0 to 100"},
        {{"a.jpg", "-o", "x.bmp", "--bar", "TrackBarGamma=x"}, "not a whole number"},
        {{"a.jpg", "-o", "x.bmp", "--frobnicate"}, "unknown option"},
        {{"a.jpg", "-o", "x.bmp", "--look", "Natural"}, "'Natural' is not a look for --look (specified|natural)"},
        {{"a.jpg", "-o", "x.bmp", "--look"}, "needs a value"},
        {{"a.jpg", "--hdr", "x.tif"}, "'x.tif' is not an HDR file name for --hdr (it ends in .exr or .hdr)"},
        {{"a.jpg", "--hdr"}, "needs a value"},
        {{"a.jpg", "-o", "x.bmp", "--response", "linear"},
         "'linear' is not a response for --response (gamma|calibrated)"},
        {{"a.jpg", "-o", "x.bmp", "--look", "natural", "--look", "specified", "--bar", "TrackBarRadius=30"},
         "not a tone-mapping track bar"},
        // Found by fuzzing: an argument holding a line break must not break the message.
        {{"a.jpg", "-o", "x.bmp", "--\n+\xf6\xff\xff\xff\x19,"}, "unknown option --\\x0a+"},
        {{"a.jpg", "-o", "x.bmp", "--step", "1\r\n"}, "'1\\x0d\\x0a' is not a valid number"},
    };
    for (const Case& c : cases) {
        TCliOptions options;
        const std::string error = ParseCliOptions(c.args, options);
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << "got: " << error;
        std::ostringstream out, err;
        EXPECT_EQ(RunCli(c.args, out, err), 2) << c.messagePart;
        EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << "one line: " << err.str();
    }
}

TEST(CliOptions, ValuesAndOrder) {
    TCliOptions o;
    ASSERT_EQ(ParseCliOptions({"b.jpg", "--step", "1.5", "--camera-gamma", "2", "--display-gamma", "1e0", "a.jpg",
                               "--triple-ema", "--lanczos", "--mantiuk", "--bar", "TrackBarGamma=-20", "--bar",
                               "TrackBarSD=0", "-o", "out.jpg", "--times"},
                              o),
              "");
    EXPECT_EQ(o.Exposures, (std::vector<std::string>{"b.jpg", "a.jpg"}));
    EXPECT_EQ(o.Step, 1.5);
    EXPECT_EQ(o.CameraGamma, 2.0);
    EXPECT_EQ(o.DisplayGamma, 1.0);
    EXPECT_TRUE(o.TripleEma && o.Lanczos && o.Mantiuk && o.Times);
    ASSERT_EQ(o.Bars.size(), 2u);
    EXPECT_EQ(o.Bars[0].Name, "TrackBarGamma");
    EXPECT_EQ(o.Bars[0].Position, -20);
    EXPECT_EQ(o.Output, "out.jpg");

    TCliOptions aligned;
    ASSERT_EQ(ParseCliOptions({"x.jpg", "--align", "-o", "y.bmp"}, aligned), "");
    EXPECT_TRUE(aligned.Align);

    TCliOptions deghosted;
    ASSERT_EQ(ParseCliOptions({"x.jpg", "--deghost", "-o", "y.bmp"}, deghosted), "");
    EXPECT_TRUE(deghosted.Deghost);
    EXPECT_FALSE(deghosted.Align);

    TCliOptions defaults;
    ASSERT_EQ(ParseCliOptions({"x.jpg", "-o", "y.bmp"}, defaults), "");
    EXPECT_FALSE(defaults.Align);
    EXPECT_FALSE(defaults.Deghost);
    EXPECT_EQ(defaults.Step, 2.0);
    EXPECT_EQ(defaults.CameraGamma, 3.3);
    EXPECT_EQ(defaults.DisplayGamma, 2.2);

    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"--help"}, out, err), 0);
    EXPECT_NE(out.str().find("--bar NAME=POS"), std::string::npos);
    EXPECT_NE(out.str().find("TrackBarSL (0 .. 100, starts at 50)"), std::string::npos);
    EXPECT_NE(out.str().find("  --align "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(std::string("\"") + AlignSetting.Caption + "\" check box"), std::string::npos);
    EXPECT_NE(out.str().find("  --deghost "), std::string::npos) << out.str();
    EXPECT_NE(out.str().find(std::string("\"") + DeghostSetting.Caption + "\" check box"), std::string::npos);
}

// --version names the program and its version on its first line (as help2man and users read
// it), then the libraries it was built with and the licence. Like --help it needs no exposure and
// wins over the rest of a valid command line; an invalid one stays an error.
TEST(CliOptions, Version) {
    const std::string program = "morvik-hdr-cli " MORVIK_PROJECT_VERSION;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"a.jpg", "--version", "-o", "x.jpg"}}) {
        std::ostringstream out, err;
        EXPECT_EQ(RunCli(args, out, err), 0);
        EXPECT_EQ(err.str(), "");
        const std::string text = out.str();
        const std::string first = text.substr(0, text.find('\n'));
        EXPECT_TRUE(first == program || first.rfind(program + " (git ", 0) == 0) << first;
        EXPECT_NE(text.find("Built with libjpeg-turbo " JPEG_VERSION_TEXT(LIBJPEG_TURBO_VERSION) ", libexif "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(", OpenEXR " OPENEXR_VERSION_STRING ".\n"), std::string::npos) << text;
        EXPECT_NE(text.find("MIT licence"), std::string::npos) << text;
    }
    std::ostringstream out, err;
    EXPECT_EQ(RunCli({"--version", "--frobnicate"}, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(CliUsage().find("\n  --version  "), std::string::npos);
}

// The settings part of --help is written from the settings table; its text stays as users know
// it, the first description wrapped at the text's width.
TEST(CliOptions, HelpOfTheTypedFields) {
    const std::string usage = CliUsage();
    EXPECT_NE(usage.find("Load and filter settings (the window's fields and check boxes):\n"
                         "  --step X                 exposure step between neighbouring exposures, default 2.0,\n"
                         "                           clamped to 1.2 .. 32\n"
                         "  --camera-gamma X         camera gamma correction, default 3.3, clamped to 1 .. 10\n"
                         "  --display-gamma X        display gamma correction, default 2.2, clamped to 1 .. 3\n"
                         "  --triple-ema  "),
              std::string::npos)
        << usage;
}

class CliRun : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("morvik_cli_" + std::to_string(::getpid()));
    std::string a, b, c, narrow;

    void SetUp() override {
        fs::create_directories(dir);
        // Three exposures of a small scene with an edge, two steps apart in brightness.
        auto exposure = [&](const char* name, int w, int h, int level) {
            TBitmap24 bitmap;
            bitmap.SetSize(w, h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    unsigned char* p = bitmap.ScanLine(y) + 3 * x;
                    const int base = (x < w / 2 ? 20 : 90) + level + (x * 3 + y * 5) % 17;
                    p[0] = static_cast<unsigned char>(std::min(255, base));
                    p[1] = static_cast<unsigned char>(std::min(255, base + 10));
                    p[2] = static_cast<unsigned char>(std::min(255, base + 30));
                }
            const std::string path = (dir / name).string();
            WriteFileBytes(path, EncodeJpeg(bitmap));
            return path;
        };
        a = exposure("a.jpg", 64, 48, 0);
        b = exposure("b.jpg", 64, 48, 60);
        c = exposure("c.jpg", 64, 48, 120);
        narrow = exposure("narrow.jpg", 63, 48, 60);
    }
    void TearDown() override { fs::remove_all(dir); }

    int Run(std::vector<std::string> args, std::string* errText = nullptr) {
        std::ostringstream out, err;
        const int status = RunCli(args, out, err);
        if (errText) *errText = err.str();
        return status;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(CliRun, WritesBmpAndJpegAndOrderDoesNotMatter) {
    const std::string bmp1 = (dir / "one.bmp").string(), bmp2 = (dir / "two.bmp").string();
    ASSERT_EQ(Run({a, b, c, "-o", bmp1}), 0);
    ASSERT_EQ(Run({c, a, b, "-o", bmp2}), 0);
    const std::string first = Read(bmp1);
    EXPECT_EQ(first.substr(0, 2), "BM");
    EXPECT_EQ(first, Read(bmp2));

    const std::string jpg = (dir / "out.BMP").string();  // not exactly ".bmp": JPEG data
    ASSERT_EQ(Run({a, b, c, "-o", jpg}), 0);
    EXPECT_EQ(Read(jpg).substr(0, 2), "\xFF\xD8");

    // A bar moved away from its start changes the picture; moving it to where it stands does not.
    const std::string moved = (dir / "moved.bmp").string(), same = (dir / "same.bmp").string();
    ASSERT_EQ(Run({a, b, c, "-o", moved, "--bar", "TrackBarStrength=90"}), 0);
    ASSERT_EQ(Run({a, b, c, "-o", same, "--bar", "TrackBarSD=50"}), 0);
    EXPECT_NE(Read(moved), first);
    EXPECT_EQ(Read(same), first);
}

// The natural look: a picture of its own; the filter's bars take part; a one-frame bracket
// cannot calibrate a response, says so in one line and is still written.
TEST_F(CliRun, NaturalLook) {
    const std::string specified = (dir / "specified.bmp").string(), natural = (dir / "natural.bmp").string();
    std::string err;
    ASSERT_EQ(Run({a, b, c, "-o", specified, "--look", "specified"}, &err), 0);
    EXPECT_EQ(err, "");
    ASSERT_EQ(Run({a, b, c, "-o", natural, "--look", "natural"}, &err), 0);
    EXPECT_EQ(Read(natural).substr(0, 2), "BM");
    EXPECT_NE(Read(natural), Read(specified));
    // Without --look: the specified look's bytes.
    const std::string plain = (dir / "plain.bmp").string();
    ASSERT_EQ(Run({a, b, c, "-o", plain}), 0);
    EXPECT_EQ(Read(plain), Read(specified));

    const std::string wider = (dir / "wider.bmp").string();
    ASSERT_EQ(Run({a, b, c, "--bar", "TrackBarRadius=80", "--look", "natural", "-o", wider}), 0);
    EXPECT_NE(Read(wider), Read(natural));

    // The camera-gamma response asked for: no fallback to speak of.
    const std::string gamma = (dir / "gamma.bmp").string();
    ASSERT_EQ(Run({a, b, c, "--look", "natural", "--response", "gamma", "-o", gamma}, &err), 0);
    EXPECT_EQ(err.find("response"), std::string::npos) << err;
    EXPECT_EQ(Read(gamma).substr(0, 2), "BM");

    const std::string one = (dir / "one.bmp").string();
    ASSERT_EQ(Run({b, "--look", "natural", "-o", one}, &err), 0);
    EXPECT_EQ(err, "morvik-hdr-cli: response: one exposure cannot be calibrated, camera gamma used\n");
    EXPECT_EQ(Read(one).substr(0, 2), "BM");
}

// --align on a handheld bracket made with known shifts: one line on standard error says them and
// the crop, in either look, and the picture has the cropped size; without it nothing is said and
// the picture keeps its size.
TEST_F(CliRun, AlignSaysShiftsAndCropInEitherLook) {
    const std::vector<std::string> names = WriteSampleBracket(
        dir.string(), 240, 160, 95, {{3.0, -2.0, 0.0}, {0.0, 0.0, 0.0}, {-5.0, 4.0, 0.0}});
    const std::string line = "morvik-hdr-cli: aligned: frame 1 (+3, -2), frame 3 (-5, +4); cropped 8 x 6 pixels\n";
    const std::string out = (dir / "aligned.bmp").string();
    const auto widthOf = [](const std::string& bmp) {
        const std::string bytes = Read(bmp);
        return bytes.size() < 26 ? -1 : int(std::uint8_t(bytes[18])) | int(std::uint8_t(bytes[19])) << 8;
    };
    for (const char* look : {"specified", "natural"}) {
        std::string err;
        ASSERT_EQ(Run({names[0], names[1], names[2], "--look", look, "--align", "-o", out}, &err), 0) << err;
        // The natural look adds its own line: the files carry no exposure metadata.
        EXPECT_EQ(err.substr(0, line.size()), line) << look;
        EXPECT_EQ(widthOf(out), 232) << look;
        ASSERT_EQ(Run({names[0], names[1], names[2], "--look", look, "-o", out}, &err), 0) << err;
        EXPECT_EQ(err.find("aligned"), std::string::npos) << look;
        EXPECT_EQ(widthOf(out), 240) << look;
    }
    // The radiance written with --hdr is the aligned one in either look (the specified look merges
    // the files again as the natural look does, aligned too), and differs from the unaligned one.
    const std::string natural = (dir / "natural.hdr").string(), specified = (dir / "specified.hdr").string(),
                      plain = (dir / "plain.hdr").string();
    ASSERT_EQ(Run({names[0], names[1], names[2], "--look", "natural", "--align", "--hdr", natural}), 0);
    ASSERT_EQ(Run({names[0], names[1], names[2], "--align", "--hdr", specified}), 0);
    ASSERT_EQ(Run({names[0], names[1], names[2], "--hdr", plain}), 0);
    EXPECT_EQ(Read(natural), Read(specified));
    EXPECT_NE(Read(natural), Read(plain));
    EXPECT_NE(Read(natural).find("-Y 154 +X 232"), std::string::npos);
}

// --align on a bracket turned and moved by fractions of a pixel says the turn too; on one whose
// frame moved beyond the search's reach it says, in one line, that the bracket was not aligned,
// and the picture keeps its size.
TEST_F(CliRun, AlignSaysTurnsAndWhatItCouldNotAlign) {
    const auto widthOf = [](const std::string& bmp) {
        const std::string bytes = Read(bmp);
        return bytes.size() < 26 ? -1 : int(std::uint8_t(bytes[18])) | int(std::uint8_t(bytes[19])) << 8;
    };
    const std::filesystem::path turned = dir / "turned", far = dir / "far";
    std::filesystem::create_directories(turned);
    std::filesystem::create_directories(far);
    const std::vector<std::string> t = WriteSampleBracket(turned.string(), 640, 427, 95, {{4.3, -2.6, 0.8}, {}, {}});
    const std::vector<std::string> f = WriteSampleBracket(far.string(), 800, 533, 95, {{}, {}, {150.0, 20.0, 0.0}});
    const std::string out = (dir / "out.bmp").string();
    std::string err;
    ASSERT_EQ(Run({t[0], t[1], t[2], "--align", "-o", out}, &err), 0) << err;
    EXPECT_EQ(err.rfind("morvik-hdr-cli: aligned: frame 1 (+4.", 0), 0u) << err;
    EXPECT_NE(err.find("\xc2\xb0), frame 3 (+0, +0); cropped "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    ASSERT_EQ(Run({f[0], f[1], f[2], "--align", "-o", out}, &err), 0) << err;
    EXPECT_EQ(err, "morvik-hdr-cli: not aligned: frame 3 is shifted beyond the search range of 127 pixels; "
                   "merged as it is\n");
    EXPECT_EQ(widthOf(out), 800);
}

// --deghost on a bracket with a moving object: one line on standard error says the reference and
// what was masked, after the alignment's line when --align is given too, in either look; the
// picture differs from the one with the ghosts, and --hdr writes the deghosted radiance.
TEST_F(CliRun, DeghostSaysWhatItMaskedInEitherLook) {
    TMovingObject object = DefaultMovingObject(240, 160);
    const std::vector<std::string> names = WriteSampleBracket(dir.string(), 240, 160, 95, {}, &object);
    const std::string ghosted = (dir / "ghosted.bmp").string(), deghosted = (dir / "deghosted.bmp").string();
    for (const char* look : {"specified", "natural"}) {
        std::string err;
        ASSERT_EQ(Run({names[0], names[1], names[2], "--look", look, "-o", ghosted}, &err), 0) << err;
        EXPECT_EQ(err.find("ghosts"), std::string::npos) << look;
        ASSERT_EQ(Run({names[0], names[1], names[2], "--look", look, "--deghost", "-o", deghosted}, &err), 0) << err;
        EXPECT_EQ(err.rfind("morvik-hdr-cli: ghosts: reference frame 1 of 3; masked frame 2 ", 0), 0u) << err;
        EXPECT_NE(Read(ghosted), Read(deghosted)) << look;
        ASSERT_EQ(Run({names[0], names[1], names[2], "--look", look, "--align", "--deghost", "-o", deghosted}, &err), 0);
        EXPECT_EQ(err.rfind("morvik-hdr-cli: aligned: ", 0), 0u) << err;
        EXPECT_NE(err.find("\nmorvik-hdr-cli: ghosts: reference frame 1 of 3"), std::string::npos) << err;
    }
    const std::string natural = (dir / "natural.hdr").string(), specified = (dir / "specified.hdr").string(),
                      plain = (dir / "plain.hdr").string();
    ASSERT_EQ(Run({names[0], names[1], names[2], "--look", "natural", "--deghost", "--hdr", natural}), 0);
    ASSERT_EQ(Run({names[0], names[1], names[2], "--deghost", "--hdr", specified}), 0);
    ASSERT_EQ(Run({names[0], names[1], names[2], "--hdr", plain}), 0);
    EXPECT_EQ(Read(natural), Read(specified));
    EXPECT_NE(Read(natural), Read(plain));
}

// --hdr writes the natural merge's radiance whichever look renders the picture: the same file from
// both looks, in the format its name asks for.
TEST_F(CliRun, HdrExportWritesTheNaturalRadianceInEitherLook) {
    const std::string exr = (dir / "natural.exr").string(), hdr = (dir / "specified.hdr").string(),
                      exr2 = (dir / "specified.exr").string();
    std::string err;
    ASSERT_EQ(Run({a, b, c, "--look", "natural", "--hdr", exr}, &err), 0) << err;
    ASSERT_EQ(Run({a, b, c, "--hdr", exr2, "-o", (dir / "p.bmp").string()}, &err), 0) << err;
    ASSERT_EQ(Run({a, b, c, "--hdr", hdr}, &err), 0) << err;
    const std::string exrBytes = Read(exr);
    ASSERT_GT(exrBytes.size(), 4u);
    EXPECT_EQ(exrBytes.substr(0, 4), std::string("\x76\x2f\x31\x01", 4));
    EXPECT_TRUE(exrBytes == Read(exr2)) << "the two looks exported different radiance";
    EXPECT_EQ(Read(hdr).substr(0, 11), "#?RADIANCE\n");
    // A name the format cannot be told from is refused before anything runs.
    EXPECT_EQ(Run({a, b, c, "--hdr", (dir / "x.png").string()}, &err), 2);
}

TEST_F(CliRun, InputErrorsNameTheFileAndWriteNothing) {
    const std::string target = (dir / "never.bmp").string();
    std::string err;
    EXPECT_EQ(Run({a, (dir / "missing.jpg").string(), "-o", target}, &err), 1);
    EXPECT_NE(err.find("missing.jpg"), std::string::npos) << err;
    EXPECT_EQ(Run({a, narrow, "-o", target}, &err), 1);
    EXPECT_NE(err.find("Error loading JPG images"), std::string::npos) << err;
    EXPECT_NE(err.find("narrow.jpg"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(CliRun, ReferenceAndPsnr) {
    const std::string ref = (dir / "ref.raw").string();
    ASSERT_EQ(Run({a, b, c, "--exact", "--save-reference", ref}), 0);
    EXPECT_EQ(fs::file_size(ref), 8u + 4u * 64u * 48u);
    std::ostringstream out, err;
    ASSERT_EQ(RunCli({a, b, c, "--psnr", ref}, out, err), 0) << err.str();
    EXPECT_EQ(out.str().rfind("PSNR: ", 0), 0u) << out.str();
    // The exact filter against its own output: identical planes, the arithmetic error.
    std::string errText;
    EXPECT_EQ(Run({a, b, c, "--exact", "--psnr", ref}, &errText), 1);
    EXPECT_NE(errText.find("Floating point division by zero"), std::string::npos) << errText;
    EXPECT_EQ(Run({a, b, c, "--psnr", (dir / "nope.raw").string()}, &errText), 1);
}

// A read-only target is refused with one line and left as it was; a writable one in a folder
// that takes no new file is written in place and keeps its permissions; in both formats.
TEST_F(CliRun, SavingHonoursThePermissionsOfTheFileAndItsFolder) {
    const bool root = ::geteuid() == 0;
    ::chmod(dir.c_str(), 0755);  // the other user must reach the exposures and read them
    for (const std::string& input : {a, b, c}) ::chmod(input.c_str(), 0644);
    const fs::path open = dir / "open", locked = dir / "locked";
    fs::create_directories(open);
    fs::create_directories(locked);
    ::chmod(open.c_str(), 0755);
    ::chmod(locked.c_str(), root ? 0755 : 0555);
    ASSERT_EQ(root ? ::chown(open.c_str(), 65534, 65534) : 0, 0);
    const std::string earlier(600, 'x');
    for (const char* name : {"out.bmp", "out.jpg"}) {
        for (const bool inLockedFolder : {false, true}) {
            const fs::path target = (inLockedFolder ? locked : open) / name;
            const mode_t mode = inLockedFolder ? 0640 : 0444;
            SCOPED_TRACE(target.string());
            ::chmod(locked.c_str(), 0755);
            {
                std::ofstream(target, std::ios::binary) << earlier;
            }
            ::chmod(target.c_str(), mode);
            ASSERT_EQ(root ? ::chown(target.c_str(), 65534, 65534) : 0, 0);
            if (!root) ::chmod(locked.c_str(), 0555);

            const TProgramRun run = RunProgramUnprivileged({a, b, c, "-o", target.string()});
            ::chmod(locked.c_str(), 0755);
            if (!run.Ran) GTEST_SKIP() << run.Why;
            struct stat info {};
            ASSERT_EQ(::stat(target.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode);
            if (inLockedFolder) {
                EXPECT_EQ(run.Status, 0) << run.Error;
                EXPECT_EQ(Read(target).substr(0, 2), HasBmpEnding(name) ? "BM" : "\xFF\xD8");
            } else {
                EXPECT_EQ(run.Status, 1);
                EXPECT_EQ(run.Error, "morvik-hdr-cli: Cannot open file " + target.string() + "\n");
                EXPECT_TRUE(Read(target) == earlier) << "the refused file was changed";
            }
        }
    }
}

}  // namespace
