// The EXIF reader: values read back from blocks written by hand, the segments it looks at and
// those it does not, and files it cannot use.
#include <cmath>

#include <gtest/gtest.h>

#include "ExifFixtures.h"
#include "JpegFixtures.h"
#include "hdr/ExposureMetadata.h"

using namespace morvik;
using namespace morvik::test;

namespace {

// A picture with no EXIF data of its own, so whatever metadata a test reads back comes from the
// segments it added. The tests splice hand-built blocks or damage into these bytes, write them to
// a temporary directory and read the file by its path; only the capture time table fills the
// metadata structure directly, without a file.
std::vector<unsigned char> SmallJpeg() { return EncodeFixture(16, 8, FlatPixels(16, 8, 90, 120, 150)); }

TEST(ExposureMetadata, ValuesReadBackInBothByteOrders) {
    // The same values go through both byte orders, so a reader that assumed one of them would fail
    // in the other round.
    for (bool big : {false, true}) {
        TExifBlock block(big);
        block.Ifd0Ascii(TagModel, "Test camera")
            .Rational(TagExposureTime, 1, 45)
            .Rational(TagFNumber, 18, 10)
            .Short(TagIso, 100)
            .Ascii(TagDateTimeOriginal, "2024:05:17 18:04:33")
            .Ascii(TagSubSecTimeOriginal, "25");
        TTempDir dir;
        const TExposureMetadata m = ReadExposureMetadata(dir.Write("a.jpg", WithExif(SmallJpeg(), block)));
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        ASSERT_TRUE(m.HasExif) << m.Problem;
        // Presence is asserted first because the values below mean something only for fields that
        // were found.
        ASSERT_TRUE(m.ExposureTime.Present && m.FNumber.Present && m.Iso.Present);
        // Exact comparison works as long as the reader makes one double division of numerator by
        // denominator; multiplying by a rounded reciprocal could miss the last bit.
        EXPECT_EQ(m.ExposureTime.Value, 1.0 / 45.0);
        EXPECT_EQ(m.FNumber.Value, 1.8);
        EXPECT_EQ(m.Iso.Value, 100.0);
        EXPECT_EQ(m.DateTimeOriginal, "2024:05:17 18:04:33");
        EXPECT_EQ(m.SubSecTimeOriginal, "25");
        double seconds = 0;
        ASSERT_TRUE(CaptureSeconds(m, seconds));
        // The sub-second text "25" adds 0.25, which a double holds exactly at this size, so no
        // tolerance is needed.
        EXPECT_EQ(seconds, 1715969073.25);  // 2024-05-17 18:04:33.25 counted from 1970
    }
}

// What a file holds is handed on as it is: the rule of the bracket judges it.
TEST(ExposureMetadata, OddValuesAreReportedAsStored) {
    struct Case {
        const char* what;
        TExifBlock block;
        bool timePresent;
        double time;  // NaN: not a number
        bool isoPresent;
        double iso;
    };
    const double nan = std::nan("");
    // Presence depends on the stored type, not on whether the value is sensible: 0/1 and 1/0 are
    // both present, as 0 and NaN, while a time stored as text counts as absent although the block
    // is still accepted as EXIF. A 16-bit ISO ends at 65535, so when the longer speed tag is there
    // too, its 102400 is expected instead; without that tag 65535 is reported unchanged.
    const Case cases[] = {
        {"zero time", CameraBlock(0, 1, 28, 200), true, 0.0, true, 200},
        {"zero denominator", CameraBlock(1, 0, 28, 200), true, nan, true, 200},
        {"negative time (signed rational)",
         TExifBlock().SRational(TagExposureTime, -1, 100).Rational(TagFNumber, 28, 10).Short(TagIso, 200), true, -0.01,
         true, 200},
        {"two hours", CameraBlock(7200, 1, 28, 200), true, 7200, true, 200},
        {"time as ASCII", TExifBlock().Ascii(TagExposureTime, "1/100").Rational(TagFNumber, 28, 10), false, 0, false,
         0},
        {"ISO as a long", TExifBlock().Rational(TagExposureTime, 1, 100).Long(TagIso, 400), true, 0.01, true, 400},
        {"ISO beyond 16 bits",
         CameraBlock(1, 8000, 14, 65535).Long(TagIsoSpeed, 102400), true, 1.0 / 8000, true, 102400},
        {"ISO 65535 and nothing finer", CameraBlock(1, 8000, 14, 65535), true, 1.0 / 8000, true, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTempDir dir;
        const TExposureMetadata m = ReadExposureMetadata(dir.Write("a.jpg", WithExif(SmallJpeg(), c.block)));
        ASSERT_TRUE(m.HasExif) << m.Problem;
        EXPECT_EQ(m.ExposureTime.Present, c.timePresent);
        // NaN compares unequal even to itself, so the zero denominator needs its own check; the
        // equality below would fail for a correct result.
        if (c.timePresent && std::isnan(c.time)) {
            EXPECT_TRUE(std::isnan(m.ExposureTime.Value));
        } else if (c.timePresent) {
            EXPECT_EQ(m.ExposureTime.Value, c.time);
        }
        EXPECT_EQ(m.Iso.Present, c.isoPresent);
        if (c.isoPresent) {
            EXPECT_EQ(m.Iso.Value, c.iso);
        }
    }
}

// The reader follows the markers: it skips other APP1 segments (XMP) and anything before, stops
// at the start of scan, and needs nothing of the picture data.
TEST(ExposureMetadata, SegmentsThatAreAndAreNotRead) {
    const std::vector<unsigned char> jpeg = SmallJpeg();
    const std::vector<unsigned char> exif = Segment(0xE1, CameraBlock(1, 60, 40, 800).Bytes());
    const std::string xmpText = "http://ns.adobe.com/xap/1.0/";
    // XMP shares marker 0xE1 with EXIF, so only the identifier at the start of the payload tells
    // the two apart.
    const std::vector<unsigned char> xmp = Segment(0xE1, std::vector<unsigned char>(xmpText.begin(), xmpText.end()));
    // With 300 bytes of payload the segment length is 302, or 0x012E, so skipping it correctly
    // needs both length bytes.
    const std::vector<unsigned char> comment = Segment(0xFE, std::vector<unsigned char>(300, 'c'));
    TTempDir dir;

    TExposureMetadata m = ReadExposureMetadata(dir.Write("after-xmp.jpg", WithSegments(jpeg, {xmp, comment, exif})));
    ASSERT_TRUE(m.HasExif) << m.Problem;
    EXPECT_EQ(m.Iso.Value, 800.0);

    // The file cut just after the start-of-scan header: the picture data is not needed.
    std::vector<unsigned char> cut = WithSegments(jpeg, {exif});
    const std::size_t scan = FindMarker(cut, 0xDA);
    // The length after the marker is big-endian and counts its own two bytes but not the marker's
    // two, hence the added 2. For a scan of three components the length is 12, and the file keeps
    // scan + 14 bytes.
    cut.resize(scan + 2 + ((std::size_t(cut[scan + 2]) << 8) | cut[scan + 3]));
    m = ReadExposureMetadata(dir.Write("cut.jpg", cut));
    ASSERT_TRUE(m.HasExif) << m.Problem;
    EXPECT_EQ(m.ExposureTime.Value, 1.0 / 60.0);

    // An EXIF segment after the start of scan is not looked for.
    std::vector<unsigned char> late = jpeg;
    // This lands behind the end-of-image marker, so a search through all the bytes would find it,
    // but a walk that ends at the start of scan does not.
    late.insert(late.end(), exif.begin(), exif.end());
    m = ReadExposureMetadata(dir.Write("late.jpg", late));
    EXPECT_FALSE(m.HasExif);
    EXPECT_EQ(m.Problem, "no EXIF data");
}

TEST(ExposureMetadata, FilesWithoutUsableMetadata) {
    TTempDir dir;
    const std::vector<unsigned char> jpeg = SmallJpeg();
    std::vector<unsigned char> damaged = WithExif(jpeg, CameraBlock(1, 60, 40, 800));
    // Offsets 0 to 3 hold the start-of-image and APP0 markers, so this is the high byte of the
    // APP0 length, which becomes at least 0xFF00, or 65280. The valid EXIF block behind it must
    // not be reported.
    damaged[4] = 0xFF;  // the APP0 segment claims more bytes than the file holds
    // The identifier is right, but "XX" stands where TIFF data has "II" or "MM". The segment is
    // therefore recognised as EXIF and fails later, with a different message from a file that has
    // none.
    std::vector<unsigned char> notTiff = Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 0, 0});
    struct Case {
        std::string path;
        const char* problemPart;
    };
    // The files are created while this table is built, so the directory must outlive the loop.
    // Opening a FIFO for reading normally blocks until a writer appears; a reader that did so
    // would hang here instead of failing.
    const Case cases[] = {
        {dir.Write("plain.jpg", jpeg), "no EXIF data"},
        {dir.Write("text.jpg", {'h', 'e', 'l', 'l', 'o'}), "not a JPEG file"},
        {dir.Write("empty.jpg", {}), "not a JPEG file"},
        {dir.Write("damaged.jpg", damaged), "the JPEG headers are damaged"},
        {dir.Write("not-tiff.jpg", WithSegments(jpeg, {notTiff})), "the EXIF data cannot be read"},
        {dir.File("missing.jpg"), "Cannot open file"},
        {dir.Path(), "it is a directory"},
        {dir.Fifo("fifo.jpg"), "it is not a regular file"},
    };
    for (const Case& c : cases) {
        // Failures come back in Problem rather than as exceptions, even for a path that cannot be
        // opened.
        const TExposureMetadata m = ReadExposureMetadata(c.path);
        EXPECT_FALSE(m.HasExif) << c.path;
        EXPECT_NE(m.Problem.find(c.problemPart), std::string::npos) << c.path << ": " << m.Problem;
    }
}

TEST(ExposureMetadata, CaptureSecondsOfTheTexts) {
    struct Case {
        const char* date;
        const char* subSec;
        bool valid;
        double seconds;
    };
    // The sub-second text is a decimal fraction, so "5" means 0.5, not five of some fixed unit.
    // Both 29 February rows are needed: 2000 is a leap year although it is divisible by 100, and
    // 2023 is not one.
    const Case cases[] = {
        {"1970:01:01 00:00:00", "", true, 0},
        {"2000:02:29 12:00:00", "", true, 951825600},
        {"2024:05:17 18:04:33", "5", true, 1715969073.5},
        {"2024:05:17 18:04:33", "x1", true, 1715969073},  // a fraction that is not digits is left out
        {"2023:02:29 12:00:00", "", false, 0},            // not a leap year
        {"0000:00:00 00:00:00", "", false, 0},            // a camera without a clock
        {"    :  :     :  :  ", "", false, 0},
        {"2024-05-17 18:04:33", "", false, 0},
        {"", "", false, 0},
    };
    for (const Case& c : cases) {
        TExposureMetadata m;
        m.DateTimeOriginal = c.date;
        m.SubSecTimeOriginal = c.subSec;
        // Starting from -1 shows that the 1970 row really stores its 0; with 0 here, a function
        // that left the output alone would pass.
        double seconds = -1;
        EXPECT_EQ(CaptureSeconds(m, seconds), c.valid) << c.date;
        // For refused texts only the return value is checked, so nothing is promised about the
        // output.
        if (c.valid) {
            EXPECT_EQ(seconds, c.seconds) << c.date;
        }
    }
}

}  // namespace
