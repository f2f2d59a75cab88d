/*
 * Checks the raw file that stores a reference plane: width and height as 32-bit little-endian
 * integers, then the float values. Planes are saved and read back bit for bit, and hand-made files
 * with bad headers or lengths are offered to the loader. Failures are reported by a false result,
 * and a refused load must leave the plane's buffer, size and values alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "output/ReferenceFile.h"

using namespace morvik;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture for each test, so the directory is created and removed around
// every one and no file carries over.
class ReferenceFileTest : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / ("morvik_ref_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // The byte count is independent of the header, which lets a caller make files too short or too
    // long for their size. The stream closes on return, so the data is on file before the path is
    // used.
    std::string WriteRaw(const std::string& name, std::int32_t w, std::int32_t h, std::size_t valueBytes) {
        const std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&w), 4);  // this machine is little-endian
        out.write(reinterpret_cast<const char*>(&h), 4);
        const std::string values(valueBytes, '\x3f');
        out.write(values.data(), std::streamsize(values.size()));
        return path;
    }
};

TEST_F(ReferenceFileTest, RoundTripIsBitIdenticalAndExactlySized) {
    TUniversalBmpBase<float> plane;
    plane.Allocate(7, 5, 1, 0, 0);
    for (int i = 0; i < 35; ++i) plane.Data[i] = -3.25f + 0.37f * float(i) + 1e-7f * float(i * i);
    const std::string path = (dir / "bilateral.raw").string();
    ASSERT_TRUE(SaveReferenceFile(path, plane));
    EXPECT_EQ(fs::file_size(path), 8u + 4u * 35u);

    TUniversalBmpBase<float> loaded;
    ASSERT_TRUE(LoadReferenceFile(path, loaded));
    EXPECT_EQ(loaded.Width, 7);
    EXPECT_EQ(loaded.Height, 5);
    EXPECT_EQ(loaded.Channels, 1);
    EXPECT_EQ(std::memcmp(loaded.Data, plane.Data, 35 * 4), 0);

    // Saving a smaller reference over it leaves exactly the new length.
    TUniversalBmpBase<float> small;
    // The new file needs 8 + 4 * 2 = 16 bytes where the old one had 148, so leftovers of the old
    // contents would show in the size.
    small.Allocate(2, 1, 1, 0, 0);
    small.Data[0] = small.Data[1] = 1.0f;
    ASSERT_TRUE(SaveReferenceFile(path, small));
    EXPECT_EQ(fs::file_size(path), 16u);
}

TEST_F(ReferenceFileTest, MalformedHeadersAreRefusedWithoutTouchingThePlane) {
    struct Case {
        const char* what;
        std::int32_t w, h;
        std::size_t valueBytes;
    };
    // A 4 by 4 plane needs 64 bytes of values, so 63 is one short. 65536 * 65536 is 2^32, which
    // wraps to 0 in 32-bit arithmetic, so the size check must not be done in that width.
    const Case cases[] = {
        {"zero width", 0, 4, 64},
        {"zero height", 4, 0, 64},
        {"negative width", -4, 4, 64},
        {"negative height", 4, -1, 64},
        {"beyond the 32-bit data model", 65536, 65536, 64},
        {"shorter than its header promises", 4, 4, 63},
        {"only part of a header", 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string path = WriteRaw("bad.raw", c.w, c.h, c.valueBytes);
        // Six bytes hold the whole width but just half of the height.
        if (std::string(c.what) == "only part of a header") fs::resize_file(path, 6);
        TUniversalBmpBase<float> plane;
        plane.Allocate(3, 3, 1, 0, 0);
        float* before = plane.Data;
        plane.Data[4] = 9.0f;
        EXPECT_FALSE(LoadReferenceFile(path, plane)) << c.what;
        EXPECT_EQ(plane.Data, before) << c.what;
        EXPECT_EQ(plane.Width, 3) << c.what;
        EXPECT_EQ(plane.Data[4], 9.0f) << c.what;
    }
    TUniversalBmpBase<float> plane;
    EXPECT_FALSE(LoadReferenceFile((dir / "missing.raw").string(), plane));
    EXPECT_FALSE(LoadReferenceFile("", plane));
    EXPECT_FALSE(LoadReferenceFile(dir.string(), plane));  // a directory
    EXPECT_EQ(plane.Width, 0);

    // A file longer than its header promises is read for the promised values.
    const std::string longer = WriteRaw("long.raw", 2, 2, 20);
    // Four values take 16 of the 20 bytes; the extra 4 are ignored.
    EXPECT_TRUE(LoadReferenceFile(longer, plane));
    EXPECT_EQ(plane.Width, 2);
}

TEST_F(ReferenceFileTest, UnwritableTargetFailsSilently) {
    TUniversalBmpBase<float> plane;
    plane.Allocate(1, 1, 1, 0, 0);
    plane.Data[0] = 1;
    // The parent directories do not exist and saving does not create them; the caller gets false,
    // not an exception.
    EXPECT_FALSE(SaveReferenceFile((dir / "no" / "such" / "dir.raw").string(), plane));
    TUniversalBmpBase<float> empty;
    // An empty plane is refused without leaving a file behind, not even one with a bare header.
    EXPECT_FALSE(SaveReferenceFile((dir / "empty.raw").string(), empty));
    EXPECT_FALSE(fs::exists(dir / "empty.raw"));
}

}  // namespace
