// The bad-input table end to end through the command line: the one line the user sees, the
// exit status, and that nothing is written.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "cli/CliMain.h"
#include "hdr/BadExposures.h"

using namespace morvik;
using namespace morvik::test;
namespace fs = std::filesystem;

namespace {

// Calls the command line in the test process with one unusable input or target at a time, and
// checks the exit status, the error text and the folder afterwards. The bad exposures come from
// the BadExposures table, FIFOs are tried in each of three positions, and a last table covers
// sizes, option values, reference files and save targets. In that table a value that is not a
// number gives status 2 and trouble with a file gives status 1. Each case works in a temporary
// folder of its own, so what one leaves behind cannot affect the next.
struct TRun {
    int Status;
    std::string Error;
};

// Standard output is collected to keep it out of the test's own output and then dropped; the
// checks need the status and the error text.
TRun RunCli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = cli::RunCli(args, out, err);
    return {status, err.str()};
}

TEST(CliBadInputs, EveryBadExposureIsOneLineNamingTheFileAndWritesNothing) {
    for (const TBadExposure& bad : BadExposures) {
        SCOPED_TRACE(bad.Name);
        TTempDir dir;
        const std::string badFile = bad.Make(dir);
        const std::string good = dir.Write("good.jpg", EncodeFixture(8, 8, FlatPixels(8, 8, 90, 90, 90)));
        const std::string target = dir.File("out.bmp");
        // A good exposure follows the bad one, so the run must fail although one of its files
        // could be loaded.
        const TRun run = RunCli({badFile, good, "-o", target});
        EXPECT_EQ(run.Status, 1);
        EXPECT_NE(run.Error.find(badFile), std::string::npos) << run.Error;
        EXPECT_NE(run.Error.find(bad.Problem), std::string::npos) << run.Error;
        // The first newline must be the last character, which means exactly one line, properly
        // ended. On an empty text both sides would be npos and agree, so the searches above are
        // needed to show that there is a message.
        EXPECT_EQ(run.Error.find('\n'), run.Error.size() - 1) << run.Error;
        EXPECT_FALSE(fs::exists(target));
    }
}

}  // namespace

namespace {

// A bracket of three good exposures of one size and one of another size, in a folder.
struct TBracket {
    // Members are initialised in the order they are declared, so Dir must stay ahead of the
    // strings below, whose initialisers write files into it.
    TTempDir Dir;
    std::string A = Dir.Write("a.jpg", EncodeFixture(16, 12, FlatPixels(16, 12, 40, 50, 60)));
    std::string B = Dir.Write("b.jpg", EncodeFixture(16, 12, FlatPixels(16, 12, 90, 100, 110)));
    std::string C = Dir.Write("c.jpg", EncodeFixture(16, 12, FlatPixels(16, 12, 160, 170, 180)));
    // One column narrower than the others, the smallest difference in width there can be.
    std::string Other = Dir.Write("other.jpg", EncodeFixture(15, 12, FlatPixels(15, 12, 90, 100, 110)));

    // Writes width and height as two 4-byte integers, then valueBytes zero bytes. The header and
    // the length are set independently so that they can contradict each other: 16 x 12 pixels at 4
    // bytes each need 768 bytes, and 767 is one short.
    std::string Reference(std::int32_t w, std::int32_t h, std::size_t valueBytes) const {
        std::vector<unsigned char> bytes(8 + valueBytes, 0);
        std::memcpy(bytes.data(), &w, 4);  // this machine is little-endian
        std::memcpy(bytes.data() + 4, &h, 4);
        return Dir.Write("ref.raw", bytes);
    }
};

// The header of the first file is read before the load, the other files by it: a FIFO is refused
// at once wherever it is named (a reader that still waited on it would be let go by the FIFO's
// watch after a few seconds, and the test would fail).
TEST(CliBadInputs, FifoInAnyPositionIsRefusedWithoutWaiting) {
    for (const std::size_t position : {0, 1, 2}) {
        SCOPED_TRACE(position);
        // A new bracket for each position, so neither the FIFO nor an output of the previous pass
        // is still there.
        TBracket bracket;
        std::vector<std::string> args = {bracket.A, bracket.B, bracket.C};
        const std::string fifo = bracket.Dir.Fifo("fifo.jpg");
        // The FIFO takes the place of a good exposure, so the count stays at three and the number
        // of files cannot be the reason for the refusal.
        args[position] = fifo;
        args.insert(args.end(), {"-o", bracket.Dir.File("out.bmp")});
        const TRun run = RunCli(args);
        bracket.Dir.EndFifoWatches();
        EXPECT_EQ(run.Status, 1);
        EXPECT_NE(run.Error.find("\"" + fifo + "\": it is not a regular file"), std::string::npos) << run.Error;
        EXPECT_EQ(run.Error.find('\n'), run.Error.size() - 1) << run.Error;
        EXPECT_FALSE(fs::exists(bracket.Dir.File("out.bmp")));
    }
}

TEST(CliBadInputs, OtherUnusableInputsAndTargets) {
    struct TCase {
        const char* What;
        // A function rather than a ready list, because the paths exist only once the case has its
        // bracket. It also lets a case create a reference file or a folder just before the run.
        std::function<std::vector<std::string>(const TBracket&)> Args;
        int Status;
        const char* Problem;
    };
    // The 4 x 4 reference has its full 64 bytes, so it can be read and is refused only by the
    // comparison with the picture. The one of 1 << 20 by 1 << 20 claims 2^40 pixels in a file with
    // 64 bytes of values, and must be refused by its header or length.
    const TCase cases[] = {
        {"second exposure of another size",
         [](const TBracket& b) { return std::vector<std::string>{b.A, b.Other, b.C, "-o", b.Dir.File("out.bmp")}; }, 1,
         "Error loading JPG images"},
        {"fourth exposure of another size",
         [](const TBracket& b) { return std::vector<std::string>{b.A, b.B, b.C, b.Other, "-o", b.Dir.File("out.bmp")}; },
         1, "Error loading JPG images"},
        {"exposure step not a number",
         [](const TBracket& b) { return std::vector<std::string>{b.A, "--step", "2,0x", "-o", b.Dir.File("out.bmp")}; },
         2, "is not a valid number for --step"},
        {"camera gamma not a number",
         [](const TBracket& b) {
             return std::vector<std::string>{b.A, "--camera-gamma", "abc", "-o", b.Dir.File("out.bmp")};
         },
         2, "is not a valid number for --camera-gamma"},
        {"display gamma not a number",
         [](const TBracket& b) {
             // An empty word is still a value: it is refused as not being a number, and does not
             // fall back to a default gamma.
             return std::vector<std::string>{b.A, "--display-gamma", "", "-o", b.Dir.File("out.bmp")};
         },
         2, "is not a valid number for --display-gamma"},
        {"reference with a negative width",
         [](const TBracket& b) { return std::vector<std::string>{b.A, "--psnr", b.Reference(-16, 12, 768)}; }, 1,
         "not a readable reference file"},
        {"reference with a zero height",
         [](const TBracket& b) { return std::vector<std::string>{b.A, "--psnr", b.Reference(16, 0, 768)}; }, 1,
         "not a readable reference file"},
        {"reference beyond the data model",
         [](const TBracket& b) { return std::vector<std::string>{b.A, "--psnr", b.Reference(1 << 20, 1 << 20, 64)}; }, 1,
         "not a readable reference file"},
        {"reference shorter than its header",
         [](const TBracket& b) { return std::vector<std::string>{b.A, "--psnr", b.Reference(16, 12, 767)}; }, 1,
         "not a readable reference file"},
        {"reference of another size",
         [](const TBracket& b) { return std::vector<std::string>{b.A, "--psnr", b.Reference(4, 4, 64)}; }, 1,
         "reference is 4 x 4, the picture 16 x 12"},
        {"save target in a missing folder",
         [](const TBracket& b) { return std::vector<std::string>{b.A, "-o", b.Dir.File("no/such/out.jpg")}; }, 1,
         "cannot create the file"},
        {"BMP target that is a directory",
         [](const TBracket& b) {
             // The target's name is already taken by a folder when the run starts, so the picture
             // cannot be saved under it.
             std::filesystem::create_directory(b.Dir.File("folder.bmp"));
             return std::vector<std::string>{b.A, "-o", b.Dir.File("folder.bmp")};
         },
         1, "folder.bmp"},
        {"JPEG target that is a directory",
         [](const TBracket& b) {
             std::filesystem::create_directory(b.Dir.File("folder.jpg"));
             return std::vector<std::string>{b.A, "-o", b.Dir.File("folder.jpg")};
         },
         1, "folder.jpg: cannot create the file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Built anew for each case, so the listing at the end shows what this run alone left
        // behind.
        TBracket bracket;
        const TRun run = RunCli(c.Args(bracket));
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_NE(run.Error.find(c.Problem), std::string::npos) << run.Error;
        EXPECT_EQ(run.Error.find('\n'), run.Error.size() - 1) << run.Error;
        // Cases that name another target, or none, pass this check easily; for them the listing
        // below is the one that counts.
        EXPECT_FALSE(fs::exists(bracket.Dir.File("out.bmp")));
        // Nothing but the fixtures (and the folders a case made) is left in the folder.
        for (const auto& entry : fs::directory_iterator(bracket.Dir.Path()))
            EXPECT_TRUE(entry.is_directory() || entry.path().extension() == ".jpg" || entry.path().extension() == ".raw")
                << entry.path();
    }
}

}  // namespace
