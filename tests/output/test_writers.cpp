// The 24-bit picture, its BMP and JPEG writers, the replacement of the file and the save rule.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <omp.h>

#include "FileSizeLimit.h"
#include "SaverProcess.h"
#include "hdr/JpegFixtures.h"
#include "output/Bitmap24.h"
#include "output/BmpWriter.h"
#include "output/FileReplacement.h"
#include "output/ImageWriters.h"
#include "output/JpegWriter.h"
#include "output/PictureRows.h"
#include "planes/ThreadCount.h"
#include "planes/UniversalBmp.h"

namespace morvik {
namespace {

using test::ReadBytes;
using test::TFileSizeLimit;
using test::TTempDir;

std::uint32_t Get32(const std::vector<unsigned char>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint32_t Get16(const std::vector<unsigned char>& b, std::size_t at) { return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8; }

// A smooth colour gradient, stored B, G, R.
TBitmap24 Gradient(int width, int height) {
    TBitmap24 bitmap;
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        unsigned char* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x + 0] = static_cast<unsigned char>(40 + 150 * y / height);        // B
            row[3 * x + 1] = static_cast<unsigned char>(200 - 120 * x / width);        // G
            row[3 * x + 2] = static_cast<unsigned char>(30 + 180 * (x + y) / (width + height));  // R
        }
    }
    return bitmap;
}

using test::Nobody;
using test::RunAsRoot;

std::string FolderOfTest(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}


// Sized for overwriting, a bitmap keeps its buffer where it is large enough and takes a fresh one
// of the new size where it is not; the geometry is that of SetSize either way.
TEST(Bitmap24, SizedForOverwritingKeepsABufferLargeEnough) {
    struct TCase {
        int Width, Height;
        bool SameBuffer;
    };
    TBitmap24 bitmap;
    bitmap.SetSizeForOverwrite(1000, 800);
    for (const TCase& c : {TCase{1000, 800, true}, TCase{999, 700, true}, TCase{1001, 800, false}, TCase{3, 2, true}}) {
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        const unsigned char* before = bitmap.Bytes.data();
        bitmap.SetSizeForOverwrite(c.Width, c.Height);
        TBitmap24 reference;
        reference.SetSize(c.Width, c.Height);
        EXPECT_EQ(bitmap.Width, c.Width);
        EXPECT_EQ(bitmap.Height, c.Height);
        EXPECT_EQ(bitmap.Stride, reference.Stride);
        EXPECT_EQ(bitmap.Bytes.size(), reference.Bytes.size());
        EXPECT_EQ(bitmap.Bytes.data() == before, c.SameBuffer);
        std::memset(bitmap.Bytes.data(), 7, bitmap.Bytes.size());  // every byte is there to write
    }
}

TEST(Bitmap24, RowsArePaddedToWholeWords) {
    const int widths[][2] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {0, 0}};
    for (const auto& w : widths) {
        TBitmap24 bitmap;
        bitmap.SetSize(w[0], 3);
        EXPECT_EQ(bitmap.Stride, w[1]) << "width " << w[0];
        EXPECT_EQ(bitmap.Bytes.size(), std::size_t(w[1]) * 3);
    }
    TBitmap24 kept;
    kept.SetSize(7, 2);
    EXPECT_THROW(kept.SetSize(60000, 60000), EPlaneTooLarge);
    EXPECT_THROW(kept.SetSize(-1, 5), EPlaneTooLarge);
    EXPECT_EQ(kept.Width, 7);
    EXPECT_EQ(kept.Stride, 24);
}

TEST(ImageWriters, OnlyAnExactLowerCaseEndingSelectsBmp) {
    const std::pair<const char*, bool> names[] = {
        {"out.bmp", true},  {".bmp", true},     {"out.BMP", false}, {"out.Bmp", false},
        {"bmp", false},     {"out.jpg", false}, {"x.bmp.jpg", false}, {"", false},
    };
    for (const auto& [name, bmp] : names) EXPECT_EQ(HasBmpEnding(name), bmp) << name;
}

TEST(ImageWriters, BmpHeaderAndBottomUpPaddedRows) {
    TBitmap24 bitmap;
    bitmap.SetSize(3, 2);  // 9 bytes of pixels, 3 bytes of padding per row
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) bitmap.ScanLine(y)[i] = static_cast<unsigned char>(10 * y + i + 1);
    bitmap.ScanLine(0)[9] = 0xEE;  // padding bytes of the bitmap are not written out

    const std::vector<unsigned char> bmp = EncodeBmp(bitmap);
    ASSERT_EQ(bmp.size(), 54u + 2 * 12);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Get32(bmp, 2), bmp.size());  // file size
    EXPECT_EQ(Get32(bmp, 10), 54u);        // pixel offset
    EXPECT_EQ(Get32(bmp, 14), 40u);        // BITMAPINFOHEADER
    EXPECT_EQ(Get32(bmp, 18), 3u);         // width
    EXPECT_EQ(Get32(bmp, 22), 2u);         // positive height: bottom-up
    EXPECT_EQ(Get16(bmp, 26), 1u);         // planes
    EXPECT_EQ(Get16(bmp, 28), 24u);        // bits per pixel
    EXPECT_EQ(Get32(bmp, 30), 0u);         // uncompressed
    EXPECT_EQ(Get32(bmp, 34), 24u);        // pixel bytes

    // The first row in the file is the bottom row of the picture.
    const std::vector<unsigned char> bottom(bmp.begin() + 54, bmp.begin() + 66);
    const std::vector<unsigned char> top(bmp.begin() + 66, bmp.end());
    EXPECT_EQ(bottom, (std::vector<unsigned char>{11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0}));
    EXPECT_EQ(top, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
}

// libjpeg's own encoding of the whole bitmap in one pass, at quality 98 with the float DCT and
// colour sampled 2 x 2, with a restart marker every `restartRows` MCU rows (0: none).
std::vector<unsigned char> EncodeInOnePass(const TBitmap24& bitmap, int restartRows) {
    std::vector<unsigned char> rgb(std::size_t(bitmap.Width) * std::size_t(bitmap.Height) * 3);
    for (int y = 0; y < bitmap.Height; ++y)
        for (int x = 0; x < bitmap.Width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(std::size_t(y) * std::size_t(bitmap.Width) + std::size_t(x)) * 3 + std::size_t(c)] =
                    bitmap.ScanLine(y)[3 * x + 2 - c];
    return test::EncodeFixture(bitmap.Width, bitmap.Height, rgb, JCS_RGB, 98, JCS_YCbCr, {2, 2, restartRows, false, true});
}

// A picture of many bands (256 rows each), encoded band by band on several threads: the bytes
// are those of libjpeg encoding it in one pass with a restart marker after every band, on any
// number of threads, and it decodes to the very pixels of an encoding without restart markers.
TEST(ImageWriters, JpegBandsEncodedApartGiveTheOnePassStream) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{64, 257}, {100, 600}, {37, 1030}, {1000, 512}, {16, 2600}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TBitmap24 bitmap = Gradient(width, height);
        for (int y = 0; y < height; ++y)  // detail in every block
            for (int x = 0; x < width; ++x) bitmap.ScanLine(y)[3 * x + 1] ^= static_cast<unsigned char>((x * 7 + y * 13) % 64);
        const std::vector<unsigned char> onePass = EncodeInOnePass(bitmap, 16);
        for (const int threads : {1, 3, 16}) {
            omp_set_num_threads(threads);
            EXPECT_EQ(EncodeJpeg(bitmap), onePass) << threads << " threads";
        }
        omp_set_num_threads(omp_get_num_procs());
        const int restarts = (height + 255) / 256 - 1;
        int found = 0;
        for (std::size_t i = 0; i + 1 < onePass.size(); ++i)
            found += onePass[i] == 0xFF && onePass[i + 1] >= 0xD0 && onePass[i + 1] <= 0xD7;
        EXPECT_EQ(found, restarts);
        EXPECT_EQ(test::DecodeFixture(onePass).Rgb, test::DecodeFixture(EncodeInOnePass(bitmap, 0)).Rgb);
    }
}

// A picture whose rows are copied from `bitmap` as they are asked for, each row's requests
// counted in `drawn`.
TPictureRows RowsOf(const TBitmap24& bitmap, std::vector<std::atomic<int>>& drawn) {
    TPictureRows picture;
    picture.Width = bitmap.Width;
    picture.Height = bitmap.Height;
    picture.Draw = [&bitmap, &drawn](int first, int count, unsigned char* bgr, std::size_t stride) {
        for (int y = first; y < first + count; ++y) {
            std::memcpy(bgr + std::size_t(y - first) * stride, bitmap.ScanLine(y), std::size_t(bitmap.Width) * 3);
            ++drawn[std::size_t(y)];
        }
    };
    return picture;
}

// Rows drawn while they are encoded give the bitmap's stream, on one thread (one pass), on two,
// and where the last round of bands leaves threads idle (5 bands on 3 threads, 11 on 16, one band
// on 16), which draws those bands ahead; every row is drawn exactly once.
TEST(ImageWriters, RowsDrawnAsTheyAreEncodedGiveTheBitmapsStream) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{5, 3}, {100, 600}, {37, 1030}, {16, 2600}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        TBitmap24 bitmap = Gradient(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) bitmap.ScanLine(y)[3 * x + 2] ^= static_cast<unsigned char>((x * 5 + y * 11) % 64);
        const std::vector<unsigned char> expected = EncodeJpeg(bitmap);
        for (const int threads : {1, 2, 3, 16}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            std::vector<std::atomic<int>> drawn(static_cast<std::size_t>(height));
            const TPictureRows picture = RowsOf(bitmap, drawn);
            {
                const test::TThreadCount count(threads);
                EXPECT_EQ(EncodeJpeg(picture), expected);
            }
            for (int y = 0; y < height; ++y) ASSERT_EQ(drawn[std::size_t(y)].load(), 1) << "row " << y;
        }
    }
}

// The save rule for drawn rows writes the file that saving the bitmap writes, in both formats; a
// picture without pixels is refused as a bitmap without pixels is, and what drawing raises is
// passed on with an earlier file left whole.
TEST(ImageWriters, SavingDrawnRowsWritesTheBitmapsFile) {
    TTempDir dir;
    const TBitmap24 bitmap = Gradient(301, 700);  // rows padded, three bands
    std::vector<std::atomic<int>> drawn(700);
    const TPictureRows picture = RowsOf(bitmap, drawn);
    for (const char* name : {"a.bmp", "b.jpg"}) {
        ASSERT_TRUE(SavePicture(bitmap, dir.File(std::string("bitmap-") + name)));
        ASSERT_TRUE(SavePicture(picture, dir.File(name)));
        EXPECT_EQ(ReadBytes(dir.File(name)), ReadBytes(dir.File(std::string("bitmap-") + name))) << name;
    }
    TPictureRows empty;
    empty.Draw = [](int, int, unsigned char*, std::size_t) {};
    EXPECT_THROW(SavePicture(empty, dir.File("empty.jpg")), EWriteError);

    TPictureRows failing = picture;
    failing.Draw = [&picture](int first, int count, unsigned char* bgr, std::size_t stride) {
        if (first + count > 600) throw std::runtime_error("cannot draw");
        picture.Draw(first, count, bgr, stride);
    };
    for (const int threads : {1, 2}) {
        const test::TThreadCount count(threads);
        for (const char* name : {"a.bmp", "b.jpg"}) {
            const std::vector<unsigned char> before = ReadBytes(dir.File(name));
            EXPECT_THROW(SavePicture(failing, dir.File(name)), std::runtime_error) << name << ", " << threads;
            EXPECT_EQ(ReadBytes(dir.File(name)), before) << name << ", " << threads;
        }
    }
}

TEST(ImageWriters, JpegIsBaselineColourAtHighQuality) {
    const TBitmap24 bitmap = Gradient(64, 48);
    const std::vector<unsigned char> jpeg = EncodeJpeg(bitmap);
    EXPECT_NE(test::FindMarker(jpeg, 0xC0), std::string::npos);  // baseline frame
    EXPECT_EQ(test::FindMarker(jpeg, 0xC2), std::string::npos);  // no progressive frame

    // Quality 98 scales the standard tables down to steps between 1 and 5.
    const std::size_t dqt = test::FindMarker(jpeg, 0xDB);
    ASSERT_NE(dqt, std::string::npos);
    int largest = 0;
    for (int i = 0; i < 64; ++i) largest = std::max(largest, int(jpeg[dqt + 5 + std::size_t(i)]));
    EXPECT_GE(largest, 2);
    EXPECT_LE(largest, 5);

    const test::TDecodedFixture back = test::DecodeFixture(jpeg);
    EXPECT_EQ(back.Width, 64);
    EXPECT_EQ(back.Height, 48);
    EXPECT_EQ(back.Components, 3);
    EXPECT_FALSE(back.Progressive);
    int worst = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) {
                const int original = bitmap.ScanLine(y)[3 * x + (2 - c)];  // B, G, R against R, G, B
                const int decoded = back.Rgb[(std::size_t(y) * 64 + std::size_t(x)) * 3 + std::size_t(c)];
                worst = std::max(worst, std::abs(original - decoded));
            }
    EXPECT_LE(worst, 3);
}

TEST(ImageWriters, SaveChoosesTheFormatByTheExactEnding) {
    TTempDir dir;
    const TBitmap24 bitmap = Gradient(10, 6);
    ASSERT_TRUE(SavePicture(bitmap, dir.File("a.bmp")));
    EXPECT_EQ(ReadBytes(dir.File("a.bmp")), EncodeBmp(bitmap));
    for (const char* name : {"b.BMP", "c.jpg", "d"}) {
        ASSERT_TRUE(SavePicture(bitmap, dir.File(name))) << name;
        EXPECT_EQ(ReadBytes(dir.File(name)), EncodeJpeg(bitmap)) << name;
    }
}

TEST(ImageWriters, SavingOverALongerFileLeavesExactlyTheNewStream) {
    TTempDir dir;
    const TBitmap24 bitmap = Gradient(12, 8);
    const std::vector<unsigned char> junk(200000, 0x77);
    for (const char* name : {"old.jpg", "old.bmp"}) {
        const std::string path = dir.Write(name, junk);
        ::chmod(path.c_str(), 0640);
        ASSERT_TRUE(SavePicture(bitmap, path));
        const std::vector<unsigned char> expected = HasBmpEnding(name) ? EncodeBmp(bitmap) : EncodeJpeg(bitmap);
        EXPECT_EQ(ReadBytes(path), expected) << name;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
    }
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"old.bmp", "old.jpg"}));
}

TEST(ImageWriters, SavingThroughALinkReplacesTheLinkedFile) {
    TTempDir dir;
    const std::string target = dir.Write("real.jpg", std::vector<unsigned char>(5000, 1));
    const std::string link = dir.File("link.jpg");
    ASSERT_EQ(::symlink("real.jpg", link.c_str()), 0);
    const TBitmap24 bitmap = Gradient(8, 8);
    ASSERT_TRUE(SavePicture(bitmap, link));
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadBytes(target), EncodeJpeg(bitmap));
}

// Also a file with permission bits other than a new file's and, when root runs the tests, with
// another owner: the new file is given them and renamed over it, so the failure leaves it whole.
TEST(ImageWriters, FailedSaveLeavesTheEarlierFileWhole) {
    TTempDir dir;
    const TBitmap24 bitmap = Gradient(300, 200);  // both encodings are far above the limit
    const std::vector<unsigned char> earlier(1000, 0x42);
    for (const char* name : {"keep.bmp", "keep.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, earlier);
        ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
        ASSERT_EQ(RunAsRoot() ? ::chown(path.c_str(), Nobody, Nobody) : 0, 0);
        try {
            TFileSizeLimit limit(4096);
            SavePicture(bitmap, path);
            ADD_FAILURE() << "the save did not fail";
        } catch (const EWriteError& e) {
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_EQ(ReadBytes(path), earlier);
    }
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"keep.bmp", "keep.jpg"}));
}

TEST(ImageWriters, TargetsThatCannotBeWritten) {
    TTempDir dir;
    const TBitmap24 bitmap = Gradient(8, 8);

    // A directory of the target's name stays as it is: an error for BMP, a silent skip for JPEG.
    const std::string folderBmp = dir.File("folder.bmp");
    const std::string folderJpg = dir.File("folder.jpg");
    ::mkdir(folderBmp.c_str(), 0755);
    ::mkdir(folderJpg.c_str(), 0755);
    try {
        SavePicture(bitmap, folderBmp);
        ADD_FAILURE() << "BMP over a directory did not fail";
    } catch (const EWriteError& e) {
        EXPECT_NE(std::string(e.what()).find(folderBmp), std::string::npos) << e.what();
    }
    EXPECT_FALSE(SavePicture(bitmap, folderJpg));

    // A folder that does not exist: same rule.
    EXPECT_THROW(SavePicture(bitmap, dir.File("nowhere/x.bmp")), EWriteError);
    EXPECT_FALSE(SavePicture(bitmap, dir.File("nowhere/x.jpg")));

    // An existing target that cannot be opened for writing (a FIFO without a reader), in
    // either format, is refused and stays what it is.
    for (const char* name : {"pipe.bmp", "pipe.jpg"}) {
        const std::string fifo = dir.File(name);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        try {
            SavePicture(bitmap, fifo);
            ADD_FAILURE() << "saving into a FIFO without a reader did not fail: " << name;
        } catch (const EWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot open file " + fifo);
        }
        struct stat info {};
        ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << name;
    }

    struct stat info {};
    EXPECT_EQ(::stat(folderBmp.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(FolderEntries(dir.Path()),
              (std::vector<std::string>{"folder.bmp", "folder.jpg", "pipe.bmp", "pipe.jpg"}));
    EXPECT_TRUE(FolderEntries(folderJpg).empty());
}

std::vector<unsigned char> Encoded(const TBitmap24& bitmap, const std::string& name) {
    return HasBmpEnding(name) ? EncodeBmp(bitmap) : EncodeJpeg(bitmap);
}

struct stat StatOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) info.st_ino = 0;
    return info;
}

// Something that is not a plain file is written into, not replaced by a file: a FIFO with a
// reader gets the whole picture, far more than the pipe holds at once, and stays a FIFO.
TEST(ImageWriters, AFifoWithAReaderGetsThePicture) {
    TTempDir dir;
    const TBitmap24 bitmap = Gradient(300, 200);
    for (const char* name : {"pipe.bmp", "pipe.jpg"}) {
        SCOPED_TRACE(name);
        const std::string fifo = dir.File(name);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const std::vector<unsigned char> expected = Encoded(bitmap, name);
        std::vector<unsigned char> got;
        std::thread reading([&] {  // until all has come, or for ten seconds
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            unsigned char buffer[4096];
            while (got.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
                const ssize_t n = ::read(reader, buffer, sizeof buffer);
                if (n > 0)
                    got.insert(got.end(), buffer, buffer + n);
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        bool saved = false;
        try {
            saved = SavePicture(bitmap, fifo);
        } catch (const EWriteError& e) {
            ADD_FAILURE() << e.what();
        }
        reading.join();
        ::close(reader);
        EXPECT_TRUE(saved);
        EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes came through";
        EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
    }
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"pipe.bmp", "pipe.jpg"}));
}

// A file with a second name is written in place, so that both names keep showing one file.
TEST(ImageWriters, AFileWithTwoNamesStaysOneFile) {
    TTempDir dir;
    const TBitmap24 bitmap = Gradient(9, 7);
    for (const char* name : {"shot.bmp", "shot.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, std::vector<unsigned char>(3000, 5));
        const std::string other = dir.File(std::string("other-") + name);
        ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
        ASSERT_TRUE(SavePicture(bitmap, path));
        EXPECT_EQ(ReadBytes(other), Encoded(bitmap, name));
        EXPECT_EQ(StatOf(other).st_ino, StatOf(path).st_ino);
    }
}

// ---- Permissions ---------------------------------------------------------------------------
// A privileged process may write files that others may not, so the saves below run in a child
// process as an unprivileged user (uid and gid 65534) when the tests run as root, and as the
// test's own user otherwise.


// What SavePicture did in the child: "written", "skipped", or "error: " and the message. Empty,
// with the reason in `why`, when the child could not become the saving user or reach the file's
// folder.
std::optional<std::string> SaveAsSaver(const TBitmap24& bitmap, const std::string& fileName, std::string& why) {
    return test::RunAsSaver(FolderOfTest(fileName), [&]() -> std::string {
        try {
            return SavePicture(bitmap, fileName) ? "written" : "skipped";
        } catch (const EWriteError& e) {
            return std::string("error: ") + e.what();
        }
    }, why);
}

// Replacing an existing file, or writing one, as a user whom the file system holds to its
// permissions. An existing target that may not be written is refused in both formats; one that
// may be written is written in place when its folder takes no new file, and keeps its
// permissions either way.
TEST(ImageWriters, SavingHonoursThePermissionsOfTheFileAndItsFolder) {
    TTempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    // "open": a folder the saving user may write in; "locked": one it may only read.
    const std::string open = dir.File("open"), locked = dir.File("locked");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(locked.c_str(), RunAsRoot() ? 0755 : 0555), 0);
    ASSERT_EQ(RunAsRoot() ? ::chown(open.c_str(), Nobody, Nobody) : 0, 0);
    struct TUnlock {  // lets the temporary folder be removed when not running as root
        std::string Folder;
        ~TUnlock() { ::chmod(Folder.c_str(), 0755); }
    } unlock{locked};

    enum TOutcome { Written, Refused, NotCreated };
    struct TCase {
        const char* What;
        bool Locked;          // the folder is "locked"
        int Mode;             // the existing target's mode; -1: no target
        bool SaversOwn;       // the target belongs to the saving user
        TOutcome Outcome;
        bool InPlace;         // the written file is the one that was there
    };
    const TCase cases[] = {
        {"read-only file in an open folder", false, 0444, true, Refused, false},
        {"read-only file in a locked folder", true, 0444, true, Refused, false},
        {"writable file in a locked folder", true, 0640, true, Written, true},
        {"writable file in an open folder", false, 0640, true, Written, false},
        {"another user's writable file in an open folder", false, 0666, false, Written, true},
        {"no file in a locked folder", true, -1, true, NotCreated, false},
    };
    const TBitmap24 bitmap = Gradient(11, 5);
    const std::vector<unsigned char> earlier(700, 0x3C);
    for (const TCase& c : cases) {
        if (!c.SaversOwn && !RunAsRoot()) continue;  // only root can make another user's file
        for (const char* name : {"a.bmp", "a.jpg"}) {
            SCOPED_TRACE(std::string(c.What) + ", " + name);
            const std::string folder = c.Locked ? locked : open;
            const std::string path = folder + "/" + name;
            ::chmod(locked.c_str(), 0755);
            for (const std::string& f : {open, locked})
                for (const std::string& entry : FolderEntries(f)) std::filesystem::remove(f + "/" + entry);
            struct stat before {};
            if (c.Mode >= 0) {
                dir.Write(std::string(c.Locked ? "locked/" : "open/") + name, earlier);
                ASSERT_EQ(RunAsRoot() && c.SaversOwn ? ::chown(path.c_str(), Nobody, Nobody) : 0, 0);
                ASSERT_EQ(::chmod(path.c_str(), mode_t(c.Mode)), 0);
                before = StatOf(path);
            }
            if (!RunAsRoot()) ::chmod(locked.c_str(), 0555);

            std::string why;
            const std::optional<std::string> outcome = SaveAsSaver(bitmap, path, why);
            if (!outcome) GTEST_SKIP() << why;

            const std::vector<std::string> present = c.Mode >= 0 ? std::vector<std::string>{name} : std::vector<std::string>{};
            EXPECT_EQ(FolderEntries(folder), present) << "no temporary file is left behind";
            if (c.Outcome == Refused) {
                EXPECT_EQ(*outcome, "error: Cannot open file " + path);
                EXPECT_EQ(ReadBytes(path), earlier);
            } else if (c.Outcome == NotCreated) {
                if (HasBmpEnding(name)) {
                    EXPECT_EQ(outcome->rfind("error: Cannot create file " + path, 0), 0u) << *outcome;
                } else {
                    EXPECT_EQ(*outcome, "skipped");
                }
                continue;
            } else {
                EXPECT_EQ(*outcome, "written");
                EXPECT_EQ(ReadBytes(path), Encoded(bitmap, name));
            }
            const struct stat after = StatOf(path);
            EXPECT_EQ(after.st_mode & 07777, mode_t(c.Mode)) << "the file keeps its permissions";
            EXPECT_EQ(after.st_uid, before.st_uid) << "the file keeps its owner";
            EXPECT_EQ(after.st_gid, before.st_gid) << "the file keeps its group";
            if (c.InPlace) {
                EXPECT_EQ(after.st_ino, before.st_ino) << "the file is written in place";
            }
        }
    }
}

// A file that root replaces keeps its owner and group along with its permission bits.
TEST(ImageWriters, ReplacingAnotherUsersFileKeepsItsOwner) {
    if (!RunAsRoot()) GTEST_SKIP() << "only root can make a file that belongs to another user";
    TTempDir dir;
    const TBitmap24 bitmap = Gradient(6, 6);
    for (const char* name : {"theirs.bmp", "theirs.jpg"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Write(name, std::vector<unsigned char>(100, 9));
        ASSERT_EQ(::chown(path.c_str(), Nobody, Nobody), 0);
        ASSERT_EQ(::chmod(path.c_str(), 02640), 0);
        ASSERT_TRUE(SavePicture(bitmap, path));
        EXPECT_EQ(ReadBytes(path), Encoded(bitmap, name));
        const struct stat after = StatOf(path);
        EXPECT_EQ(after.st_uid, Nobody);
        EXPECT_EQ(after.st_gid, gid_t(Nobody));
        EXPECT_EQ(after.st_mode & 07777, 02640u);
    }
}

}  // namespace
}  // namespace morvik
