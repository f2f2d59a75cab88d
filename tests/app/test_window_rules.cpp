// The window's rules that need no window: which files may be chosen as exposures, the
// extension a saved name gets from the chosen file type, the load error's detail line and the
// zoom ladder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FileChoice.h"
#include "ZoomSteps.h"

namespace morvik::app {
namespace {

namespace fs = std::filesystem;

// Checks the plain functions that decide what the window accepts and shows, each called directly
// with small inputs. CheckExposureFiles looks at real files, so this fixture builds a folder of
// tiny ones holding little more than a header, makes it the current directory for the length of a
// test, and then goes back and deletes it. The remaining tests need no files: they give names,
// filter texts, picture sizes or zoom factors and compare the result with the expected text or
// number.
class ExposureChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two test processes that run at the same time out of each other's
        // folder. Tests in one process reuse the name, which works because TearDown removes the
        // folder after each of them.
        Folder = fs::temp_directory_path() / ("morvik-choice-" + std::to_string(::getpid()));
        fs::create_directories(Folder / "sub");
        // The good files share the first three bytes FF D8 FF and differ in the fourth (E0, DB,
        // E1), so a check that insisted on one fourth byte would fail here. short.jpg stops after
        // two bytes.
        Write("a.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10});
        Write("b.JPG", {0xFF, 0xD8, 0xFF, 0xDB});
        Write("c.jpeg", {0xFF, 0xD8, 0xFF, 0xE1});
        Write("d.jpg", {0xFF, 0xD8, 0xFF, 0xE0});
        Write("e.jpg", {0xFF, 0xD8, 0xFF, 0xE0});
        Write("png.jpg", {0x89, 'P', 'N', 'G'});
        Write("short.jpg", {0xFF, 0xD8});
        Write("empty.jpg", {});
        ASSERT_EQ(::mkfifo((Folder / "fifo.jpg").c_str(), 0600), 0);
        OldCurrent = fs::current_path();
        // The tests pass relative names such as "a.jpg", which resolve against the current
        // directory. The old one has to be saved before this step.
        fs::current_path(Folder);
    }
    void TearDown() override {
        // Leave the folder before deleting it, or the process would be left with a current
        // directory that no longer exists.
        fs::current_path(OldCurrent);
        fs::remove_all(Folder);
    }
    void Write(const std::string& name, const std::vector<unsigned char>& bytes) {
        std::ofstream out(Folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string Full(const std::string& name) const { return (Folder / name).string(); }
    static std::string Quoted(const std::string& name) {
        std::string quoted(1, '"');
        quoted.append(name).push_back('"');
        return quoted;
    }

    fs::path Folder, OldCurrent;
};

TEST_F(ExposureChoiceTest, OneToFourJpegsAreTakenWithTheirFullPathsInOrder) {
    const TExposureChoice one = CheckExposureFiles({"a.jpg"});
    EXPECT_TRUE(one.Accepted);
    EXPECT_EQ(one.Files, std::vector<std::string>{Full("a.jpg")});

    // The kind is told by the content, not by the name's ending.
    const TExposureChoice four = CheckExposureFiles({Full("d.jpg"), "b.JPG", "./c.jpeg", "sub/../a.jpg"});
    EXPECT_TRUE(four.Accepted) << four.Message;
    // The order is the one given, not sorted. Names come back absolute and without their dot
    // parts: "sub/../a.jpg" becomes the folder's a.jpg.
    EXPECT_EQ(four.Files, (std::vector<std::string>{Full("d.jpg"), Full("b.JPG"), Full("c.jpeg"), Full("a.jpg")}));
    EXPECT_TRUE(four.Message.empty());
}

TEST_F(ExposureChoiceTest, NothingChosenIsNoChoiceAndNoMessage) {
    const TExposureChoice none = CheckExposureFiles({});
    EXPECT_FALSE(none.Accepted);
    // An empty message is what tells this case from a refusal, which has one.
    EXPECT_TRUE(none.Message.empty());
    EXPECT_TRUE(none.Files.empty());
}

TEST_F(ExposureChoiceTest, EachRefusalIsOneMessageNamingTheCause) {
    struct TCase {
        std::vector<std::string> Names;
        std::string Expected;  // a part of the message
    };
    // In several rows the bad file follows a good one, so a check that stopped at the first file
    // would let them through.
    const TCase cases[] = {
        {{"a.jpg", "b.JPG", "c.jpeg", "d.jpg", "e.jpg"}, "Choose one to four exposures: 5 files were given."},
        {{"a.jpg", "sub"}, Quoted(Full("sub")) + " is a folder"},
        {{"missing.jpg"}, Quoted(Full("missing.jpg")) + " does not exist"},
        {{"a.jpg", "png.jpg"}, Quoted(Full("png.jpg")) + " is not a JPEG file."},
        {{"short.jpg"}, "is not a JPEG file."},
        {{"empty.jpg"}, "is not a JPEG file."},
        // Refused without being opened: opening a FIFO would wait for a writer.
        {{"a.jpg", "fifo.jpg"}, Quoted(Full("fifo.jpg")) + " is not a regular file."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        const TExposureChoice choice = CheckExposureFiles(c.Names);
        EXPECT_FALSE(choice.Accepted);
        EXPECT_NE(choice.Message.find(c.Expected), std::string::npos) << choice.Message;
        // One bad file refuses the whole choice: the good a.jpg beside it is not handed on either.
        EXPECT_TRUE(choice.Files.empty());
    }
}

TEST(SaveNameRule, ANameWithoutExtensionGetsTheChosenTypes) {
    struct TCase {
        const char* Name;
        const char* Suffix;
        const char* Expected;
    };
    // The suffix is given without its dot, and the function adds it. With an empty suffix nothing
    // is appended, not even a dot.
    const TCase cases[] = {
        {"/tmp/shot", "bmp", "/tmp/shot.bmp"},
        {"/tmp/shot", "jpg", "/tmp/shot.jpg"},
        {"shot", "bmp", "shot.bmp"},
        {"/tmp/shot.jpg", "bmp", "/tmp/shot.jpg"},   // an extension keeps the name as typed
        {"/tmp/shot.BMP", "jpg", "/tmp/shot.BMP"},
        {"/tmp/my.pictures/shot", "bmp", "/tmp/my.pictures/shot.bmp"},  // a dot in a folder is no extension
        {"/tmp/shot", "", "/tmp/shot"},
    };
    for (const TCase& c : cases) EXPECT_EQ(WithDefaultSuffix(c.Name, c.Suffix), c.Expected) << c.Name;

    EXPECT_EQ(SuffixOfFilter("Bitmaps (*.bmp)"), "bmp");
    EXPECT_EQ(SuffixOfFilter("JPEG (*.jpg)"), "jpg");
    // Where a filter lists several patterns, the first one gives the suffix.
    EXPECT_EQ(SuffixOfFilter("JPEG images (*.jpg *.jpeg)"), "jpg");
    EXPECT_EQ(SuffixOfFilter("All files (*)"), "");
    EXPECT_EQ(SuffixOfFilter(""), "");
}

TEST(LoadErrorDetail, NamesTheFileAndTheTwoSizes) {
    const std::vector<std::string> names = {"/p/img_exp_1.jpg", "/p/img_exp_2.jpg", "/p/img_exp_3.jpg"};
    // The last argument counts from 1: position 2 is names[1] with size 16 x 16, compared with the
    // first file's 240 x 160. The text shows file names without their folder.
    EXPECT_EQ(LoadErrorDetail(names, {{240, 160}, {16, 16}, {240, 160}}, 2),
              "\"img_exp_2.jpg\" is 16 x 16 pixels, but \"img_exp_1.jpg\" is 240 x 160.");
    // A size of 0 x 0 is reported as a missing picture, not as a difference in size. That also
    // gives the first file a message, though it has no earlier one to differ from.
    EXPECT_EQ(LoadErrorDetail(names, {{240, 160}, {240, 160}, {0, 0}}, 3), "\"img_exp_3.jpg\" holds no picture.");
    EXPECT_EQ(LoadErrorDetail(names, {{0, 0}, {240, 160}, {240, 160}}, 1), "\"img_exp_1.jpg\" holds no picture.");
    // No file to name: an empty list, or a position outside it.
    EXPECT_EQ(LoadErrorDetail({}, {}, 1), "");
    EXPECT_EQ(LoadErrorDetail(names, {{1, 1}, {1, 1}, {1, 1}}, 4), "");
}

TEST(ZoomLadder, StepsFromRungsAndFromBetweenThem) {
    EXPECT_EQ(ZoomInFrom(1.0), 1.5);
    // Doubles are compared exactly, so the ladder must hold the very value of 2.0 / 3; a rung
    // written as 0.667 would fail.
    EXPECT_EQ(ZoomOutFrom(1.0), 2.0 / 3);
    EXPECT_EQ(ZoomOutFrom(2.0 / 3), 0.5);
    EXPECT_EQ(ZoomInFrom(0.8), 1.0);   // a fitted picture between rungs
    EXPECT_EQ(ZoomOutFrom(0.8), 2.0 / 3);
    EXPECT_EQ(ZoomInFrom(16.0), 16.0);  // the ends hold
    EXPECT_EQ(ZoomOutFrom(1.0 / 16), 1.0 / 16);
    // Walks neighbouring pairs, so stepping in and stepping out must undo each other along the
    // whole ladder.
    for (std::size_t i = 0; i + 1 < ZoomLadder.size(); ++i) {
        EXPECT_EQ(ZoomInFrom(ZoomLadder[i]), ZoomLadder[i + 1]);
        EXPECT_EQ(ZoomOutFrom(ZoomLadder[i + 1]), ZoomLadder[i]);
    }
    EXPECT_EQ(ZoomedLength(240, 1.0), 240);
    EXPECT_EQ(ZoomedLength(160, 2.0 / 3), 107);
    EXPECT_EQ(ZoomedLength(3, 1.0 / 16), 1);
    EXPECT_EQ(ZoomedLength(0, 2.0), 0);
}

}  // namespace
}  // namespace morvik::app
