// Writes the seed corpora of the fuzz targets: small valid JPEGs of each kind the decoder
// meets (baseline 4:4:4 / 4:2:2 / 4:2:0, greyscale, progressive, restart markers, CMYK),
// pairs and triples of them for the merge, valid reference files and typical command lines.
//   morvik-make-fuzz-corpus OUTDIR      (creates OUTDIR/decode, merge, reference, cli_args)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "ExifFixtures.h"

namespace fs = std::filesystem;

namespace {

// Recipe for one seed picture. The component count has to agree with the colour space, since both
// are handed to libjpeg as they stand. The sampling factors take effect only for three components,
// and a restartRows of 0 writes no restart markers.
struct Kind {
    const char* name;
    int width, height;
    J_COLOR_SPACE space;
    int components;
    int hSample, vSample;  // luma sampling factors (chroma stays 1 x 1)
    bool progressive;
    int restartRows;
};

// Draws a synthetic picture and compresses it in memory, so the corpus needs no image files of its
// own. Equal arguments draw the same pixels; the seed only shifts the brightness, which lets one
// Kind yield the different exposures of a bracket.
std::vector<unsigned char> Encode(const Kind& k, int seed) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Null and 0 make jpeg_mem_dest allocate the buffer itself and replace it as the data grows.
    // Both variables must outlive the compression, because libjpeg stores the final pointer and
    // length in them when it finishes.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(k.width);
    c.image_height = JDIMENSION(k.height);
    c.input_components = k.components;
    c.in_color_space = k.space;
    // The defaults depend on in_color_space, so that is set before this call. They also reset
    // sampling, scan script and restart interval, so the choices of the Kind have to come after
    // it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    // For RGB input the defaults convert to YCbCr, so component 0 is luma here. Grey and CMYK keep
    // the default factors.
    if (k.components == 3) {
        c.comp_info[0].h_samp_factor = k.hSample;
        c.comp_info[0].v_samp_factor = k.vSample;
    }
    if (k.progressive) jpeg_simple_progression(&c);
    c.restart_in_rows = k.restartRows;
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(std::size_t(k.width) * std::size_t(k.components));
    for (int y = 0; y < k.height; ++y) {
        // A gradient with a different slope per channel, plus a checkerboard of 4 x 4 cells that
        // adds 90, gives smooth areas and hard edges alike. The mask wraps the sum into a byte: x
        // = 19, y = 17, channel 2, seed 2 gives 95 + 85 + 80 + 0 = 260, stored as 4.
        for (int x = 0; x < k.width; ++x)
            for (int ch = 0; ch < k.components; ++ch)
                row[std::size_t(x * k.components + ch)] =
                    static_cast<unsigned char>((x * (3 + ch) + y * 5 + seed * 40 + (x / 4 + y / 4) % 2 * 90) & 0xFF);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // The length is final only after jpeg_finish_compress. The copy is taken before the buffer is
    // released, and that release is the caller's task because jpeg_destroy_compress does not free
    // it.
    std::vector<unsigned char> out(buffer, buffer + size);
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

// Replaces a file of the same name, so a second run refreshes the corpus. The folder has to exist
// already, as a stream does not create one.
void Write(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Builds a reference file: width and height as 32-bit little-endian integers, then w * h
// little-endian floats. A 3 x 2 plane takes 8 + 4 * 6 = 32 bytes, the size the reference target
// checks a loaded file against.
std::vector<unsigned char> Reference(std::int32_t w, std::int32_t h) {
    std::vector<unsigned char> bytes(8 + 4 * std::size_t(w) * std::size_t(h));
    for (int i = 0; i < 4; ++i) {
        // Shifting fixes the byte order whatever the host's is: a width of 3 becomes 03 00 00 00.
        bytes[std::size_t(i)] = static_cast<unsigned char>(std::uint32_t(w) >> (8 * i));
        bytes[std::size_t(4 + i)] = static_cast<unsigned char>(std::uint32_t(h) >> (8 * i));
    }
    for (std::size_t i = 0; i < std::size_t(w) * std::size_t(h); ++i) {
        // The values climb from -2.0 to 2.0 in steps of 0.25 and start again at every 17th
        // element, so both signs and zero occur in a long enough plane. Each one is exact in a
        // float.
        const float v = -2.0f + 0.25f * float(i % 17);
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        for (int b = 0; b < 4; ++b) bytes[8 + 4 * i + std::size_t(b)] = static_cast<unsigned char>(bits >> (8 * b));
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    // Creates the folders before the first Write. Folders that already exist are accepted.
    for (const char* sub : {"decode", "merge", "reference", "cli_args", "exif"}) fs::create_directories(root / sub);

    // Later code picks entries by position (0, 2 and 3), so a new kind belongs at the end. The
    // sizes 20 x 18 and 17 x 9 leave partly filled blocks at the edges. The 32 x 32 picture has
    // two rows of 16-pixel MCUs, hence one restart marker between them.
    const Kind kinds[] = {
        {"baseline_444", 16, 16, JCS_RGB, 3, 1, 1, false, 0},  {"baseline_422", 24, 16, JCS_RGB, 3, 2, 1, false, 0},
        {"baseline_420", 20, 18, JCS_RGB, 3, 2, 2, false, 0},  {"grey", 17, 9, JCS_GRAYSCALE, 1, 1, 1, false, 0},
        {"progressive", 24, 24, JCS_RGB, 3, 2, 2, true, 0},    {"restart", 32, 32, JCS_RGB, 3, 2, 2, false, 1},
        {"cmyk", 8, 8, JCS_CMYK, 4, 1, 1, false, 0},
    };
    std::vector<std::vector<unsigned char>> files;
    for (const Kind& k : kinds) {
        files.push_back(Encode(k, 0));
        Write(root / "decode" / (std::string(k.name) + ".jpg"), files.back());
    }
    // Damaged data, which the decoder refuses, and a harmless warning, which it lets pass: a file
    // cut inside its scan, and one whose JFIF segment gives a revision libjpeg does not know.
    {
        std::vector<unsigned char> cut = files[2];
        cut.resize(cut.size() * 2 / 3);
        Write(root / "decode" / "cut_in_the_scan.jpg", cut);
        std::vector<unsigned char> revision = files[2];
        // The offset is 2 + 2 + 2 + 5 = 11. It holds because libjpeg writes the JFIF segment
        // directly after SOI for YCbCr output.
        revision[11] = 2;  // SOI, APP0 marker and length, "JFIF\0": then the major revision
        Write(root / "decode" / "jfif_revision_2.jpg", revision);
    }
    // Merge inputs: exposures of one size joined by the split marker.
    const std::string split = "MORVIKSPLIT";
    // The files are encoded again with seeds 0, 1 and 2, since the list above holds only seed 0.
    const Kind same = kinds[2];
    for (int n = 2; n <= 3; ++n) {
        std::vector<unsigned char> joined;
        for (int i = 0; i < n; ++i) {
            // The marker goes only between files. One in front would make the merge target see an
            // empty first file.
            if (i) joined.insert(joined.end(), split.begin(), split.end());
            const auto one = Encode(same, i);
            joined.insert(joined.end(), one.begin(), one.end());
        }
        Write(root / "merge" / ("bracket_" + std::to_string(n) + ".bin"), joined);
    }
    // A bracket tall enough for the load to decode its files in bands of rows on many threads, and
    // the same with its middle file cut in the lower half of its scan.
    for (const bool cut : {false, true}) {
        const Kind tall = {"tall_420", 320, 256, JCS_RGB, 3, 2, 2, false, 0};
        std::vector<unsigned char> joined;
        for (int i = 0; i < 3; ++i) {
            if (i) joined.insert(joined.end(), split.begin(), split.end());
            auto one = Encode(tall, i);
            // Only the second file loses its last quarter, so the damage sits between two whole
            // exposures.
            if (cut && i == 1) one.resize(one.size() * 3 / 4);
            joined.insert(joined.end(), one.begin(), one.end());
        }
        Write(root / "merge" / (cut ? "bracket_banded_cut.bin" : "bracket_banded.bin"), joined);
    }
    // A 16 x 16 colour picture followed by a 17 x 9 grey one, so the two exposures disagree in
    // size.
    std::vector<unsigned char> mixed = files[0];
    mixed.insert(mixed.end(), split.begin(), split.end());
    mixed.insert(mixed.end(), files[3].begin(), files[3].end());
    Write(root / "merge" / "mixed_sizes.bin", mixed);

    Write(root / "reference" / "small.raw", Reference(3, 2));
    Write(root / "reference" / "row.raw", Reference(16, 1));

    const std::vector<std::string> commandLines[] = {
        {"-o", "out.jpg", "a.jpg", "b.jpg", "c.jpg"},
        {"--step", "1.5", "--camera-gamma", "2.2", "--display-gamma", "1.8", "-o", "x.bmp", "a.jpg"},
        {"--step", "auto", "-o", "x.bmp", "a.jpg", "b.jpg"},
        {"--bar", "TrackBarStrength=70", "--bar", "TrackBarGamma=-10", "--mantiuk", "-o", "y.jpg", "a.jpg", "b.jpg"},
        {"--exact", "--save-reference", "r.raw", "--psnr", "r.raw", "--times", "a.jpg"},
        {"--help"},
    };
    int index = 0;
    for (const auto& args : commandLines) {
        std::vector<unsigned char> bytes;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Arguments are separated by one zero byte, with none at the end: a single argument is
            // stored as its bare text.
            if (i) bytes.push_back(0);
            bytes.insert(bytes.end(), args[i].begin(), args[i].end());
        }
        Write(root / "cli_args" / ("args_" + std::to_string(index++) + ".bin"), bytes);
    }

    // JPEGs with EXIF segments in both byte orders, beside an XMP segment, and with the values
    // that count as missing.
    namespace t = morvik::test;
    // XMP uses the same marker, 0xE1, as EXIF, so a reader cannot go by the marker alone.
    const std::string xmpText = "http://ns.adobe.com/xap/1.0/";
    const std::vector<unsigned char> xmp = t::Segment(0xE1, std::vector<unsigned char>(xmpText.begin(), xmpText.end()));
    // The segments are listed in the order they are passed on, which puts the XMP one ahead of the
    // EXIF one in the second entry. There 65535 is the most a 16-bit ISO can hold, and the real
    // 102400 stands in the long tag. The last entry has a negative time, a zero denominator and an
    // ISO of 0.
    const std::vector<std::pair<const char*, std::vector<std::vector<unsigned char>>>> exif = {
        {"camera_le", {t::Segment(0xE1, t::TExifBlock(false)
                                            .Ifd0Ascii(t::TagModel, "camera")
                                            .Rational(t::TagExposureTime, 1, 45)
                                            .Rational(t::TagFNumber, 18, 10)
                                            .Short(t::TagIso, 100)
                                            .Ascii(t::TagDateTimeOriginal, "2024:05:17 18:04:33")
                                            .Ascii(t::TagSubSecTimeOriginal, "25")
                                            .Bytes())}},
        {"camera_be_after_xmp", {xmp, t::Segment(0xE1, t::TExifBlock(true)
                                                           .Rational(t::TagExposureTime, 2, 1)
                                                           .Rational(t::TagFNumber, 80, 10)
                                                           .Short(t::TagIso, 65535)
                                                           .Long(t::TagIsoSpeed, 102400)
                                                           .Bytes())}},
        {"odd_values", {t::Segment(0xE1, t::TExifBlock()
                                             .SRational(t::TagExposureTime, -1, 100)
                                             .Rational(t::TagFNumber, 1, 0)
                                             .Short(t::TagIso, 0)
                                             .Bytes())}},
    };
    // All of these share the baseline_444 picture, so they differ only in their metadata.
    for (const auto& [name, segments] : exif)
        Write(root / "exif" / (std::string(name) + ".jpg"), t::WithSegments(files[0], segments));
    return 0;
}
