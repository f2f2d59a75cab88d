// morvik-hdr-cli --batch: the brackets found in a folder, the pictures written for them (the bytes
// of the single-bracket command), skipping, failures, shards and the options' bad values.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "ExifFixtures.h"
#include "JpegFixtures.h"
#include "ProgramRun.h"
#include "cli/Batch.h"
#include "cli/BatchPlan.h"
#include "cli/BracketGrouping.h"
#include "cli/CliMain.h"
#include "cli/CliOptions.h"

using namespace morvik;
using namespace morvik::cli;
using namespace morvik::test;
namespace fs = std::filesystem;

namespace {

// Tests the batch mode at two levels. The planning functions (option parsing, grouping frames into
// brackets, dividing brackets among shards, dealing cores to workers) are called directly with
// tables of numbers. The Batch fixture then generates small exposures in a temporary folder, runs
// the whole command in the test process and compares the pictures byte for byte with those of the
// single-bracket command, which serves as the reference. A picture is named after the first file
// of its bracket, and messages number the brackets from 1. The case that depends on folder
// permissions runs the program in a child process instead.
struct TRun {
    int Status = -1;
    std::string Out, Err;
};

TRun Cli(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    TRun run;
    run.Status = RunCli(args, out, err);
    run.Out = out.str();
    run.Err = err.str();
    return run;
}

// Counts newline characters, so text after the last newline is not a line. The progress bar test
// relies on this.
std::size_t LineCount(const std::string& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')); }

TEST(BatchOptions, ValuesAndBadValues) {
    TCliOptions o;
    // An empty result means the options were accepted; otherwise the text is the message for the
    // user.
    ASSERT_EQ(ParseCliOptions({"--batch", "in", "--out", "out", "--group", "3", "--format", "bmp", "--overwrite",
                               "--shard", "2/5", "--jobs", "4", "--progress", "lines", "--step", "auto"},
                              o),
              "");
    EXPECT_EQ(o.Batch.InDir, "in");
    EXPECT_EQ(o.Batch.OutDir, "out");
    EXPECT_EQ(o.Batch.Group, 3);
    EXPECT_TRUE(o.Batch.Bmp && o.Batch.Overwrite && o.StepAuto);
    EXPECT_EQ(o.Batch.ShardIndex, 2);
    EXPECT_EQ(o.Batch.ShardCount, 5);
    EXPECT_EQ(o.Batch.Jobs, 4);
    EXPECT_EQ(o.Batch.Progress, TProgressStyle::Lines);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A complete and valid batch command. Each case appends its words to it, so the message can
    // only be about what was added.
    const std::vector<std::string> base = {"--batch", "in", "--out", "out"};
    // A shard I/N needs 1 <= I <= N, so 0/3 and 4/3 lie just outside and 1/0 leaves no possible I.
    // "+2" and "1/3x" show that a value must match in full: a sign or a trailing letter is
    // refused, not skipped.
    const Case cases[] = {
        {{"--group", "0"}, "'0' is not a bracket size for --group (1 to 4 files)"},
        {{"--group", "5"}, "'5' is not a bracket size for --group (1 to 4 files)"},
        {{"--group", "+2"}, "'+2' is not a bracket size for --group (1 to 4 files)"},
        {{"--shard", "0/3"}, "'0/3' is not a shard for --shard (I/N, 1 <= I <= N)"},
        {{"--shard", "4/3"}, "'4/3' is not a shard for --shard (I/N, 1 <= I <= N)"},
        {{"--shard", "1/0"}, "'1/0' is not a shard for --shard (I/N, 1 <= I <= N)"},
        {{"--shard", "2"}, "'2' is not a shard for --shard (I/N, 1 <= I <= N)"},
        {{"--shard", "1/3x"}, "'1/3x' is not a shard for --shard (I/N, 1 <= I <= N)"},
        {{"--format", "png"}, "'png' is not a format for --format (jpg|bmp)"},
        {{"--hdr-ext", "tiff"}, "'tiff' is not an HDR format for --hdr-ext (exr|hdr)"},
        {{"--jobs", "0"}, "'0' is not a number of jobs for --jobs (1 to 4096)"},
        {{"--progress", "fancy"}, "'fancy' is not a progress style for --progress (bar|lines)"},
        {{"--jobs"}, "option --jobs needs a value"},
        {{"a.jpg"}, "--batch takes its exposures from in, not from the command line (got a.jpg)"},
        {{"-o", "x.jpg"}, "-o names one picture; with --batch the pictures go to --out OUT_DIR"},
        {{"--psnr", "r.raw"}, "--save-reference and --psnr take one bracket, not --batch"},
        {{"--step", "x"}, "'x' is not a valid number for --step"},
        {{"--bar", "TrackBarRadius=30"}, "'TrackBarRadius' is not a tone-mapping track bar (see --help)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TRun run = Cli(args);
        EXPECT_EQ(run.Status, 2) << c.message;
        // The whole error text is compared, so a second line would fail the test. The folders "in"
        // and "out" are not created here: the options have to be judged before the folders are
        // looked at.
        EXPECT_EQ(run.Err, "morvik-hdr-cli: " + c.message + "\n");
    }
    // The batch's own options need --batch, and --batch needs --out.
    EXPECT_EQ(Cli({"--batch", "in"}).Err, "morvik-hdr-cli: --batch needs --out OUT_DIR\n");
    // A batch option without --batch is an error, not something silently ignored.
    EXPECT_EQ(Cli({"a.jpg", "-o", "x.jpg", "--overwrite"}).Status, 2);
    EXPECT_NE(Cli({"a.jpg", "-o", "x.jpg", "--group", "3"}).Err.find("go with --batch IN_DIR"), std::string::npos);

    const std::string usage = CliUsage();
    EXPECT_NE(usage.find("I counted from 1"), std::string::npos);
    EXPECT_NE(usage.find("  --batch IN_DIR  "), std::string::npos);
}

// Builds the timing of one frame. A negative time, the default, stands for a frame without capture
// time: the flag is then false. The default exposure of 0.01 s is short enough to hardly matter
// when gaps are measured.
TFrameTiming Frame(double ev, double at = -1, double exposure = 0.01) {
    TFrameTiming frame;
    frame.HasExposure = true;
    frame.Ev = ev;
    frame.ExposureSeconds = exposure;
    frame.HasCaptureTime = at >= 0;
    frame.CaptureSeconds = at;
    return frame;
}

TEST(BracketGrouping, ByMetadata) {
    using TGroups = std::vector<std::vector<std::size_t>>;
    const TFrameTiming none;  // no exposure data
    struct Case {
        const char* what;
        std::vector<TFrameTiming> frames;
        TGroups brackets;
        std::vector<std::size_t> left;
    };
    // In the gap case the frame at 101 ends at 101.01, and 105 is 3.99 s later, so a new bracket
    // starts; from 105.01 to 108 is 2.99 s, so that one goes on. In the long exposure case the
    // frame at 101 lasts until 131, and 133 is only 2 s after it. Where the middle frame has no
    // time, the 400 s between its neighbours are not held against them. An EV of 0.1 counts as a
    // repeat of 0, being less than 1/6 away.
    const Case cases[] = {
        {"the first exposure comes again",
         {Frame(0, 10), Frame(-2, 10), Frame(2, 11), Frame(0, 11), Frame(-2, 11), Frame(2, 12)},
         {{0, 1, 2}, {3, 4, 5}},
         {}},
        {"any exposure of the bracket comes again (within 1/6 EV)",
         {Frame(-2), Frame(0), Frame(2), Frame(0.1), Frame(2.5)},
         {{0, 1, 2}, {3, 4}},
         {}},
        {"at most four frames", {Frame(-3), Frame(-1), Frame(1), Frame(3), Frame(5)}, {{0, 1, 2, 3}, {4}}, {}},
        {"a gap of more than 3 s after the exposure ended",
         {Frame(-2, 100), Frame(0, 101), Frame(2, 105), Frame(4, 108)},
         {{0, 1}, {2, 3}},
         {}},
        {"a long exposure is no gap", {Frame(-2, 100, 0.5), Frame(4, 101, 30), Frame(6, 133)}, {{0, 1, 2}}, {}},
        {"no capture time: only the exposures decide", {Frame(-2, 100), Frame(0), Frame(2, 500)}, {{0, 1, 2}}, {}},
        {"files without exposure data end the bracket and are left out",
         {Frame(-2), Frame(0), none, Frame(2), none, none},
         {{0, 1}, {3}},
         {2, 4, 5}},
    };
    for (const Case& c : cases) {
        const TGrouping grouping = GroupByMetadata(c.frames);
        EXPECT_EQ(grouping.Brackets, c.brackets) << c.what;
        // The positions of frames without exposure data are reported separately, so that they are
        // not lost without a word.
        EXPECT_EQ(grouping.WithoutMetadata, c.left) << c.what;
    }
    // The last bracket takes what remains: 7 files in threes give 3, 3 and 1.
    EXPECT_EQ(GroupByCount(7, 3).Brackets, (TGroups{{0, 1, 2}, {3, 4, 5}, {6}}));
    EXPECT_EQ(GroupByCount(0, 3).Brackets, TGroups{});
}

TEST(BracketGrouping, FrameTimingFromExif) {
    const std::vector<unsigned char> block =
        CameraBlock(1, 100, 40, 400).Ascii(TagDateTimeOriginal, "2026:12:24 10:00:05").Bytes();
    const TExposureMetadata metadata = ParseExifBlock(block.data(), block.size());
    const TFrameTiming timing = FrameTimingOf(metadata);
    ASSERT_TRUE(timing.HasExposure);
    // The aperture 40 means f/4, so the expected value is log2(0.01 * 400 / 16) = log2(0.25) = -2.
    // A longer exposure or a higher ISO raises it.
    EXPECT_NEAR(timing.Ev, std::log2(0.01 * 400 / 16), 1e-12);
    EXPECT_DOUBLE_EQ(timing.ExposureSeconds, 0.01);
    ASSERT_TRUE(timing.HasCaptureTime);
    double seconds = 0;
    // The test does not fix where the seconds start counting. It asks that FrameTimingOf passes on
    // the very number CaptureSeconds gives.
    ASSERT_TRUE(CaptureSeconds(metadata, seconds));
    EXPECT_EQ(timing.CaptureSeconds, seconds);
    // Metadata without content yields a frame without exposure, the kind the grouping leaves out.
    EXPECT_FALSE(FrameTimingOf(TExposureMetadata{}).HasExposure);
}

TEST(BatchShards, EveryBracketExactlyOnce) {
    // The pairs include no brackets at all and more shards than brackets, such as 12 brackets in
    // 13 shards, where at least one shard has nothing to do.
    for (std::size_t brackets : {0u, 1u, 7u, 12u})
        for (int count : {1, 2, 3, 5, 13}) {
            std::vector<int> seen(brackets, 0);
            for (int index = 1; index <= count; ++index) {
                const std::vector<std::size_t> taken = ShardBrackets(brackets, index, count);
                for (std::size_t k : taken) {
                    // An assertion that ends the test, because k is used as an index into seen
                    // just below.
                    ASSERT_LT(k, brackets);
                    // Bracket k belongs to shard k % count + 1: of 7 brackets in 3 shards the
                    // first takes 0, 3 and 6. Shards can therefore run on separate machines
                    // without talking to each other, as long as they see the same list.
                    EXPECT_EQ(int(k % std::size_t(count)), index - 1);
                    ++seen[k];
                }
            }
            // A 0 here would be a bracket no shard takes, a 2 one that two shards would both
            // write.
            for (std::size_t k = 0; k < brackets; ++k) EXPECT_EQ(seen[k], 1) << k << " of " << brackets;
        }
}

TEST(BatchPlan, WorkersAndTheirThreads) {
    struct Case {
        std::size_t brackets;
        int cores, jobs;
        std::vector<int> threads;
    };
    // Each row gives brackets, cores and jobs, where 0 jobs leaves the number of workers to the
    // plan, and then the threads of each worker. For 20 brackets on 15 cores, five workers with 3
    // threads finish in four full rounds. When the cores do not divide evenly the first workers
    // get one more: 15 over 4 is 4, 4, 4, 3. A worker has at least one thread, even with 8 jobs on
    // 4 cores, and a batch without brackets still gets one worker.
    const Case cases[] = {
        {20, 15, 0, {3, 3, 3, 3, 3}},  // four even rounds rather than 15 and then 5 on one core each
        {1000, 15, 0, std::vector<int>(15, 1)},
        {3, 15, 0, {5, 5, 5}},
        {1, 15, 0, {15}},
        {0, 15, 0, {15}},
        {7, 1, 0, {1}},
        {20, 15, 4, {4, 4, 4, 3}},  // the cores dealt out
        {2, 15, 6, {8, 7}},         // no more workers than brackets
        {50, 4, 8, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlanBatch(c.brackets, c.cores, c.jobs).Threads, c.threads)
            << c.brackets << " brackets, " << c.cores << " cores, jobs " << c.jobs;
    // No more workers than memory holds brackets, given --jobs or not.
    EXPECT_EQ(PlanBatch(1000, 15, 0, 4).Threads, (std::vector<int>{5, 5, 5}));  // 3 of 4 use the cores best
    // The fourth argument is the number of brackets memory can hold. With 1 a single worker gets
    // all 15 cores; with 2 it overrules the 10 jobs asked for; 100 changes nothing.
    EXPECT_EQ(PlanBatch(1000, 15, 0, 1).Threads, (std::vector<int>{15}));
    EXPECT_EQ(PlanBatch(1000, 15, 10, 2).Threads, (std::vector<int>{8, 7}));
    EXPECT_EQ(PlanBatch(20, 15, 0, 100).Threads, (std::vector<int>{3, 3, 3, 3, 3}));
}

// A folder of small exposures: levels of brightness of one scene, with or without EXIF.
class Batch : public ::testing::Test {
protected:
    TTempDir dir;
    std::string in, out;

    void SetUp() override {
        in = dir.File("in");
        // Only the input folder is created below. The batch has to make the output folder itself.
        out = dir.File("out");
        fs::create_directories(in);
    }

    // Draws a dark left half and a brighter right half with a fine pattern of 0 to 22 on top, then
    // adds the level to all of it. Two levels therefore look like one scene exposed differently.
    // At 110, the highest level used here, the brightest value is 80 + 110 + 22 = 212, so nothing
    // is cut off at 255.
    static std::vector<unsigned char> Exposure(int level, int width = 48) {
        const int w = width, h = 32;
        std::vector<unsigned char> p(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    p[(std::size_t(y) * w + x) * 3 + c] = static_cast<unsigned char>(
                        std::min(255, (x < w / 2 ? 15 : 80) + level + (x * 3 + y * 5 + c * 7) % 23));
        return EncodeFixture(w, h, p, JCS_RGB, 95);
    }
    // An exposure of 1/den s at f/4 ISO 100 taken at 10:00:<second>.
    std::string WithMetadata(const std::string& name, int level, std::uint32_t den, int second) {
        char when[32];
        // The text is 19 characters plus the terminating zero, well within the buffer. The second
        // is padded to two digits, as the EXIF date form requires.
        std::snprintf(when, sizeof when, "2026:12:24 10:00:%02d", second);
        return dir.Write("in/" + name,
                         WithExif(Exposure(level), CameraBlock(1, den, 40, 100).Ascii(TagDateTimeOriginal, when)));
    }
    std::string Plain(const std::string& name, int level) { return dir.Write("in/" + name, Exposure(level)); }

    TRun BatchRun(std::vector<std::string> extra) {
        // The progress style is fixed to lines, so the error text does not depend on whether the
        // test runs on a terminal.
        std::vector<std::string> args = {"--batch", in, "--out", out, "--progress", "lines"};
        args.insert(args.end(), extra.begin(), extra.end());
        return Cli(args);
    }
    // What the single-bracket command writes for these files with these options.
    std::vector<unsigned char> Single(const std::vector<std::string>& files, std::vector<std::string> extra,
                                      const std::string& ending = ".jpg", std::string* notes = nullptr) {
        std::vector<std::string> args = files;
        const std::string target = dir.File("single" + ending);
        // Remove the picture of an earlier call first. Otherwise a run that wrote nothing would
        // hand back old bytes, and the comparison could pass.
        std::remove(target.c_str());
        args.insert(args.end(), {"-o", target});
        args.insert(args.end(), extra.begin(), extra.end());
        const TRun run = Cli(args);
        EXPECT_EQ(run.Status, 0) << run.Err;
        // Standard error of a successful run holds its notes, which one test compares with those
        // of the batch.
        if (notes) *notes = run.Err;
        return ReadBytes(target);
    }
    // Lists whatever is in the folder, so a leftover temporary file would show up as an unexpected
    // name. The iterator throws if the folder does not exist, so calling this also proves that it
    // was made.
    std::set<std::string> Outputs(const std::string& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }
};

// Three brackets told apart by their EXIF data (a repeated exposure, then a pause of 20 s); every
// picture has the bytes the single command writes for its files with the same options.
TEST_F(Batch, GroupsByExifAndWritesWhatTheSingleCommandWrites) {
    // The a files are 1/100, 1/40 and 1/16 s. b1 comes in the same second as a3 but is 1/100 s
    // again, and this repeat starts the second bracket.
    const std::string a1 = WithMetadata("a1.jpg", 0, 100, 0), a2 = WithMetadata("a2.jpg", 50, 40, 0),
                      a3 = WithMetadata("a3.jpg", 110, 16, 1);
    const std::string b1 = WithMetadata("b1.jpg", 0, 100, 1), b2 = WithMetadata("b2.jpg", 110, 16, 2);
    // The exposures 1/25 and 1/10 s do not repeat any in the b bracket; 1/25 and 1/16 s are 0.64
    // EV apart. Only the pause from second 2 to second 22 separates these files from it.
    const std::string c1 = WithMetadata("c1.jpg", 50, 25, 22), c2 = WithMetadata("c2.jpg", 110, 10, 22);
    const std::vector<std::vector<std::string>> options = {
        {},
        {"--look", "natural", "--bar", "TrackBarRadius=70", "--format", "bmp"},
        {"--step", "auto", "--bar", "TrackBarStrength=80", "--mantiuk", "--jobs", "2"},
    };
    for (const std::vector<std::string>& extra : options) {
        // Start each pass without the pictures of the last one, since the batch skips a bracket
        // whose output exists.
        fs::remove_all(out);
        const TRun run = BatchRun(extra);
        ASSERT_EQ(run.Status, 0) << run.Err;
        const bool bmp = std::find(extra.begin(), extra.end(), "bmp") != extra.end();
        const std::string ending = bmp ? ".bmp" : ".jpg";
        EXPECT_EQ(Outputs(out), (std::set<std::string>{"a1" + ending, "b1" + ending, "c1" + ending}));
        std::vector<std::string> single = extra;
        // --format and --jobs belong to the batch, so they are taken out of the single command's
        // words, each together with its value. The single command gets its picture type from the
        // ending of the target instead.
        if (auto at = std::find(single.begin(), single.end(), "--format"); at != single.end()) single.erase(at, at + 2);
        if (auto at = std::find(single.begin(), single.end(), "--jobs"); at != single.end()) single.erase(at, at + 2);
        const std::vector<unsigned char> a = ReadBytes(out + "/a1" + ending);
        // Without this, two empty results would count as equal and the comparison below would
        // prove nothing.
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(a, Single({a1, a2, a3}, single, ending));
        std::string notes;
        EXPECT_EQ(ReadBytes(out + "/b1" + ending), Single({b1, b2}, single, ending, &notes));
        EXPECT_EQ(ReadBytes(out + "/c1" + ending), Single({c1, c2}, single, ending));
        // A line for each bracket, and what the single command says on standard error, under the
        // bracket's name (the natural look's fallback, here).
        const std::string prefix = "morvik-hdr-cli: ";
        std::istringstream noteLines(notes);
        std::size_t noteCount = 0;
        for (std::string line; std::getline(noteLines, line); ++noteCount) {
            // rfind with position 0 looks at the start of the text only, so this asks whether the
            // line begins with the prefix. The prefix is then cut off, because the batch puts the
            // bracket's number and files between it and the message.
            ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
            EXPECT_NE(run.Err.find(prefix + "[2/3] b1.jpg b2.jpg: " + line.substr(prefix.size()) + "\n"),
                      std::string::npos)
                << run.Err;
        }
        // The pass that writes BMP is also the one with --look natural, so it is the one that must
        // produce a note. The count also ensures that the loop above has really compared something
        // there.
        EXPECT_EQ(noteCount, bmp ? 1u : 0u) << notes;
        // Each of the 3 brackets has its done line and the same number of notes: 3 lines in all
        // without notes, 6 with one each.
        EXPECT_EQ(LineCount(run.Err), 3u * (1 + noteCount)) << run.Err;
        EXPECT_NE(run.Err.find("morvik-hdr-cli: [2/3] b1.jpg b2.jpg -> " + out + "/b1" + ending + ": done in "),
                  std::string::npos)
            << run.Err;
        // Only the beginning is compared, because the time taken follows and differs from run to
        // run.
        EXPECT_EQ(run.Out.rfind("batch: 3 brackets: 3 done, 0 skipped, 0 failed in ", 0), 0u) << run.Out;
    }
}

// --hdr-ext writes each bracket's radiance beside its picture, the file --hdr writes for it alone.
TEST_F(Batch, HdrExtWritesWhatHdrWritesForEachBracket) {
    const std::string a1 = WithMetadata("a1.jpg", 0, 100, 0), a2 = WithMetadata("a2.jpg", 110, 16, 1);
    const TRun run = BatchRun({"--hdr-ext", "hdr"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    // The radiance file takes the picture's name with the chosen extension, and nothing else may
    // be left in the folder.
    EXPECT_EQ(Outputs(out), (std::set<std::string>{"a1.jpg", "a1.hdr"}));
    const std::string single = dir.File("single.hdr");
    ASSERT_EQ(Cli({a1, a2, "--hdr", single}).Status, 0);
    const std::vector<unsigned char> batchHdr = ReadBytes(out + "/a1.hdr");
    ASSERT_FALSE(batchHdr.empty());
    EXPECT_EQ(batchHdr, ReadBytes(single));
    // Asking for the radiance must not change the picture: it is compared with a single run that
    // does not write one.
    EXPECT_EQ(ReadBytes(out + "/a1.jpg"), Single({a1, a2}, {}));
}

// --group N brackets files by count whatever their metadata; without it, files without
// exposure data are left out in one line and the batch succeeds.
TEST_F(Batch, GroupsByCountOrLeavesFilesWithoutMetadataOut) {
    std::vector<std::string> files;
    // Brightness repeats after three files (0, 50, 100, 0, 50), but the files carry no EXIF data,
    // so only --group can form brackets from them.
    for (int k = 0; k < 5; ++k) files.push_back(Plain("p" + std::to_string(k) + ".jpg", (k % 3) * 50));
    TRun run = BatchRun({});
    EXPECT_EQ(run.Status, 0);
    // Five files make one line, which names just the first of them. Leaving them out is not a
    // failure, hence status 0.
    EXPECT_EQ(run.Err,
              "morvik-hdr-cli: 5 files without exposure data left out (p0.jpg, ...); --group N makes brackets of N "
              "files by name\n");
    EXPECT_EQ(run.Out.rfind("batch: 0 brackets: 0 done, 0 skipped, 0 failed, 5 files left out in ", 0), 0u)
        << run.Out;
    EXPECT_TRUE(Outputs(out).empty());

    run = BatchRun({"--group", "3"});
    ASSERT_EQ(run.Status, 0) << run.Err;
    // Files are taken in order of name, three at a time, so the brackets start at p0 and p3, and
    // the second has only two files.
    EXPECT_EQ(Outputs(out), (std::set<std::string>{"p0.jpg", "p3.jpg"}));
    EXPECT_EQ(ReadBytes(out + "/p0.jpg"), Single({files[0], files[1], files[2]}, {}));
    EXPECT_EQ(ReadBytes(out + "/p3.jpg"), Single({files[3], files[4]}, {}));
}

TEST_F(Batch, SkipsExistingOutputsUnlessOverwrite) {
    for (int k = 0; k < 4; ++k) Plain("s" + std::to_string(k) + ".jpg", (k % 2) * 80);
    ASSERT_EQ(BatchRun({"--group", "2"}).Status, 0);
    const std::vector<unsigned char> written = ReadBytes(out + "/s0.jpg");
    const std::vector<unsigned char> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    // Known bytes that are no picture take the place of the first output, so any rewrite would be
    // noticed. With s2.jpg removed, the second bracket has work to do while the first has none.
    dir.Write("out/s0.jpg", earlier);
    fs::remove(out + "/s2.jpg");

    TRun run = BatchRun({"--group", "2"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_NE(run.Err.find("morvik-hdr-cli: [1/2] s0.jpg s1.jpg: skipped, " + out + "/s0.jpg exists\n"),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Out.rfind("batch: 2 brackets: 1 done, 1 skipped, 0 failed in ", 0), 0u) << run.Out;
    // Skipping goes by the existence of the file and not by its content, so even this text is left
    // alone.
    EXPECT_EQ(ReadBytes(out + "/s0.jpg"), earlier);
    EXPECT_FALSE(ReadBytes(out + "/s2.jpg").empty());

    run = BatchRun({"--group", "2", "--overwrite"});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out.rfind("batch: 2 brackets: 2 done, 0 skipped, 0 failed in ", 0), 0u) << run.Out;
    // --overwrite replaces the text with exactly the bytes of the first run, so the result does
    // not depend on what was there before.
    EXPECT_EQ(ReadBytes(out + "/s0.jpg"), written);
}

// A damaged file and a frame of another size: their brackets fail in one line each, the others
// are written, the summary counts them and the status is 1.
TEST_F(Batch, ADamagedBracketFailsAlone) {
    Plain("a1.jpg", 0);
    Plain("a2.jpg", 80);
    std::vector<unsigned char> damaged = Exposure(0);
    // Half of a real JPEG: its beginning is intact, and the damage shows only when the rest is
    // read.
    damaged.resize(damaged.size() / 2);
    dir.Write("in/b1.jpg", damaged);
    Plain("b2.jpg", 80);
    Plain("c1.jpg", 0);
    // 40 pixels wide against the 48 of c1.jpg, so each file is fine alone but the two cannot be
    // merged.
    dir.Write("in/c2.jpg", Exposure(80, 40));
    Plain("d1.jpg", 0);
    Plain("d2.jpg", 80);
    const TRun run = BatchRun({"--group", "2", "--jobs", "3"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(Outputs(out), (std::set<std::string>{"a1.jpg", "d1.jpg"}));
    // One line for each bracket, two done and two failed. With three workers the order in which
    // brackets finish is not fixed, so the checks search for the lines and do not count on their
    // position.
    EXPECT_EQ(LineCount(run.Err), 4u) << run.Err;
    const std::size_t b = run.Err.find("morvik-hdr-cli: [2/4] b1.jpg b2.jpg: failed: ");
    ASSERT_NE(b, std::string::npos) << run.Err;
    // The line's beginning, up to and including "failed: ", is 45 characters and already lists
    // b1.jpg as a file of the bracket. Searching from 40 characters on skips that mention, so the
    // name must appear in the message itself.
    EXPECT_NE(run.Err.find("b1.jpg", b + 40), std::string::npos) << "the line names the damaged file";
    EXPECT_NE(run.Err.find("morvik-hdr-cli: [3/4] c1.jpg c2.jpg: failed: Error loading JPG images: "),
              std::string::npos)
        << run.Err;
    EXPECT_EQ(run.Out.rfind("batch: 4 brackets: 2 done, 0 skipped, 2 failed in ", 0), 0u) << run.Out;
}

// Two brackets that would write one picture (a.jpeg and a.jpg): the second fails, in every run.
TEST_F(Batch, OneOutputForTwoBracketsFailsTheSecond) {
    // a.jpeg sorts before a.jpg and becomes bracket 1. Both would be saved as a.jpg.
    Plain("a.jpeg", 0);
    Plain("a.jpg", 80);
    // In the second run a.jpg exists already. Bracket 2 must still fail and not be reported as
    // skipped, or the clash would go unnoticed from then on.
    for (int run = 0; run < 2; ++run) {
        const TRun second = BatchRun({"--group", "1"});
        EXPECT_EQ(second.Status, 1);
        EXPECT_NE(second.Err.find("morvik-hdr-cli: [2/2] a.jpg: failed: its output " + out + "/a.jpg is bracket 1's\n"),
                  std::string::npos)
            << second.Err;
    }
    // The picture is the one made from a.jpeg, so the failed bracket has not replaced it.
    EXPECT_EQ(ReadBytes(out + "/a.jpg"), Single({in + "/a.jpeg"}, {}));
}

// An output folder that cannot be made or written, or that is the exposures' own, stops the batch
// in one line before any work.
TEST_F(Batch, UnwritableOutputFolderStopsBeforeAnyWork) {
    Plain("a1.jpg", 0);
    Plain("a2.jpg", 80);
    // An ordinary file stands where a folder is needed: first as the parent of the output folder,
    // then as the output folder itself.
    const std::string file = dir.Write("file", {'x'});
    TRun run = Cli({"--batch", in, "--out", file + "/sub", "--group", "2"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err.rfind("morvik-hdr-cli: " + file + "/sub: cannot make the output folder", 0), 0u) << run.Err;
    EXPECT_EQ(LineCount(run.Err), 1u) << run.Err;
    // The batch stopped before it began, so there is no summary either.
    EXPECT_EQ(run.Out, "");
    run = Cli({"--batch", in, "--out", file, "--group", "2"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(LineCount(run.Err), 1u) << run.Err;
    // The added "/." spells the same folder differently, so comparing the two texts would not be
    // enough. Pictures take the name of a bracket's first file, so with --overwrite the batch
    // would replace a1.jpg, an exposure, by its own result.
    run = Cli({"--batch", in, "--out", in + "/.", "--group", "2", "--overwrite"});
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Err, "morvik-hdr-cli: --out " + in + "/. is the folder of the exposures; give another one\n");
    // The exposures are still there and no file has been added to their folder.
    EXPECT_EQ(Outputs(in), (std::set<std::string>{"a1.jpg", "a2.jpg"}));
    run = Cli({"--batch", dir.File("missing"), "--out", out});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err.rfind("morvik-hdr-cli: " + dir.File("missing") + ": cannot read the folder: ", 0), 0u)
        << run.Err;

    // A folder that exists but takes no new file, as a user the permissions hold.
    const std::string locked = dir.File("locked");
    // The child may run as a user who does not own these files. The modes set below let it reach
    // and read the exposures, so that the locked folder is the only obstacle.
    fs::create_directories(locked);
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(in.c_str(), 0755);
    for (const char* name : {"a1.jpg", "a2.jpg"}) ::chmod((in + "/" + name).c_str(), 0644);
    ::chmod(locked.c_str(), 0555);
    const TProgramRun program =
        RunProgramUnprivileged({"--batch", in, "--out", locked, "--group", "2", "--progress", "lines"});
    ::chmod(locked.c_str(), 0755);
    // The folder's mode has been restored by now, so the test can end here, skipped, and the
    // temporary folder can still be cleared away.
    if (!program.Ran) GTEST_SKIP() << program.Why;
    EXPECT_EQ(program.Status, 1);
    EXPECT_EQ(program.Error, "morvik-hdr-cli: " + locked + ": cannot write in the output folder: Permission denied\n");
    // Refusing the folder must leave no file behind in it.
    EXPECT_TRUE(Outputs(locked).empty());
}

// Shards 1/3, 2/3 and 3/3 into one folder: every bracket written exactly once, by the shard
// that takes it.
TEST_F(Batch, ShardsShareTheFolder) {
    for (int k = 0; k < 7; ++k) Plain("f" + std::to_string(k) + ".jpg", (k % 2) * 80);
    std::multiset<std::string> all;
    for (int index = 1; index <= 3; ++index) {
        // Each shard gets a folder of its own, so that what it wrote can be told from the work of
        // the others.
        const std::string shardOut = dir.File("out" + std::to_string(index));
        const TRun run = Cli({"--batch", in, "--out", shardOut, "--group", "1", "--shard",
                              std::to_string(index) + "/3", "--progress", "lines"});
        ASSERT_EQ(run.Status, 0) << run.Err;
        std::set<std::string> expected;
        // The same rule as in ShardBrackets, with 7 files: shard 1 has f0, f3 and f6, shard 2 has
        // f1 and f4, shard 3 has f2 and f5.
        for (int k = index - 1; k < 7; k += 3) expected.insert("f" + std::to_string(k) + ".jpg");
        EXPECT_EQ(Outputs(shardOut), expected);
        EXPECT_EQ(run.Out.rfind("batch shard " + std::to_string(index) + "/3: " + std::to_string(expected.size()) +
                                    " of 7 brackets: ",
                                0),
                  0u)
            << run.Out;
        for (const std::string& name : Outputs(shardOut)) all.insert(name);
    }
    // The multiset keeps duplicates and the set does not. Seven in both means that no picture is
    // missing and none was made twice.
    EXPECT_EQ(all.size(), 7u);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 7u);
}

// On a terminal: a bar redrawn in place, the failures above it, no line for the brackets done.
TEST_F(Batch, ProgressBar) {
    Plain("a1.jpg", 0);
    // Just the first three bytes of a JPEG: enough to look like one, but with no picture to load,
    // so this bracket fails.
    dir.Write("in/b1.jpg", {0xFF, 0xD8, 0xFF});
    const TRun run = Cli({"--batch", in, "--out", out, "--group", "1", "--progress", "bar"});
    EXPECT_EQ(run.Status, 1);
    // The bar is drawn once before any bracket is finished. It has 30 cells, empty here and full
    // in the next check, where the failed bracket counts towards 2/2 as well.
    EXPECT_NE(run.Err.find("\r[------------------------------] 0/2 brackets, 0:00"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("[##############################] 2/2 brackets, 1 failed, "), std::string::npos)
        << run.Err;
    // The carriage return and the erase sequence clear the bar from the line before the failure is
    // written, so no remains of it stand behind the message.
    EXPECT_NE(run.Err.find("\r\033[Kmorvik-hdr-cli: [2/2] b1.jpg: failed: "), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("done in"), std::string::npos) << run.Err;
    // Redrawing the bar adds no newline, so the failure is the only line counted.
    EXPECT_EQ(LineCount(run.Err), 1u) << run.Err;
}

}  // namespace
