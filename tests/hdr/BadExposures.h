// The table of bad exposure files that every way into the load is tested with: the merge, the
// command line and the window's "Load". Each row makes one bad file in a temporary folder, from
// a small valid file where it is a damaged JPEG.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "JpegFixtures.h"

namespace morvik::test {

// A 32 x 24 picture with detail in every block, so that its entropy-coded data is long.
inline std::vector<unsigned char> TexturedPixels(int width, int height) {
    std::vector<unsigned char> p(std::size_t(width) * std::size_t(height) * 3);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<unsigned char>((i * 37 + i / 7) % 251);
    return p;
}

inline std::vector<unsigned char> Textured() { return EncodeFixture(32, 24, TexturedPixels(32, 24), JCS_RGB, 90, JCS_YCbCr); }

inline std::size_t EntropyStart(const std::vector<unsigned char>& jpeg) {
    const std::size_t sos = FindMarker(jpeg, 0xDA);
    return sos + 2 + (std::size_t(jpeg[sos + 2]) << 8 | jpeg[sos + 3]);
}

// Sets the frame size that the SOF0 header declares.
inline std::vector<unsigned char> WithDeclaredSize(std::vector<unsigned char> jpeg, int width, int height) {
    const std::size_t sof = FindMarker(jpeg, 0xC0);
    jpeg[sof + 5] = static_cast<unsigned char>(height >> 8);
    jpeg[sof + 6] = static_cast<unsigned char>(height);
    jpeg[sof + 7] = static_cast<unsigned char>(width >> 8);
    jpeg[sof + 8] = static_cast<unsigned char>(width);
    return jpeg;
}

inline std::vector<unsigned char> Cut(const std::vector<unsigned char>& jpeg, std::size_t length) {
    return std::vector<unsigned char>(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(length));
}

struct TBadExposure {
    const char* Name;
    // What the one-line message says is wrong (besides naming the file).
    const char* Problem;
    // Makes the bad file in `dir` and returns its path.
    std::function<std::string(const TTempDir& dir)> Make;
};

inline std::string WriteTo(const TTempDir& dir, const std::vector<unsigned char>& bytes) { return dir.Write("bad.jpg", bytes); }

inline std::vector<unsigned char> CmykFixture(J_COLOR_SPACE stored) {
    std::vector<unsigned char> cmyk(8 * 8 * 4, 100);
    return EncodeFixture(8, 8, cmyk, JCS_CMYK, 90, stored);
}

// Overwrites entropy-coded data with a marker that has no business there.
inline std::vector<unsigned char> WithStrayMarker(unsigned char code) {
    std::vector<unsigned char> jpeg = Textured();
    const std::size_t at = EntropyStart(jpeg) + 10;
    jpeg[at] = 0xFF;
    jpeg[at + 1] = code;
    return jpeg;
}

// `count` bytes of the entropy-coded data from `at` on overwritten with noise (of a fixed seed)
// that holds no 0xFF, so that no marker is made up: only decoding the data can tell.
inline std::vector<unsigned char> WithNoiseInTheScan(std::vector<unsigned char> jpeg, std::size_t at, std::size_t count) {
    std::mt19937 random(11);
    for (std::size_t i = at; i < at + count; ++i) jpeg[i] = static_cast<unsigned char>(random() % 255);
    return jpeg;
}

// The end of the entropy-coded data (where the EOI marker starts) of a file of one scan.
inline std::size_t EntropyEnd(const std::vector<unsigned char>& jpeg) { return jpeg.size() - 2; }

// `count` bytes of noise (as above) between the entropy-coded data and the EOI marker, where
// only reading on to the end of the file finds them.
inline std::vector<unsigned char> WithNoiseBeforeTheEnd(std::vector<unsigned char> jpeg, std::size_t count) {
    const std::vector<unsigned char> noise = WithNoiseInTheScan(std::vector<unsigned char>(count), 0, count);
    jpeg.insert(jpeg.begin() + std::ptrdiff_t(EntropyEnd(jpeg)), noise.begin(), noise.end());
    return jpeg;
}

// What a decoder says of data that is corrupt or ends early.
inline constexpr const char* Damaged = "the JPEG data is damaged or incomplete";
inline constexpr const char* EndsEarly = "the JPEG data is damaged or incomplete (Premature end of JPEG file)";

inline const TBadExposure BadExposures[] = {
    {"missing file", "No such file or directory", [](const TTempDir& dir) { return dir.File("no-such.jpg"); }},
    {"directory", "it is a directory",
     [](const TTempDir& dir) {
         const std::string path = dir.File("folder.jpg");
         ::mkdir(path.c_str(), 0755);
         return path;
     }},
    {"zero bytes", "the file is empty", [](const TTempDir& dir) { return WriteTo(dir, {}); }},
    {"random bytes", "Not a JPEG file",
     [](const TTempDir& dir) {
         std::mt19937 random(7);
         std::vector<unsigned char> bytes(3000);
         for (auto& b : bytes) b = static_cast<unsigned char>(random());
         return WriteTo(dir, bytes);
     }},
    {"FIFO", "it is not a regular file", [](const TTempDir& dir) { return dir.Fifo("fifo.jpg"); }},
    {"only the start marker", EndsEarly, [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), 2)); }},
    {"cut inside the quantisation table", EndsEarly,
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), FindMarker(Textured(), 0xDB) + 30)); }},
    {"cut inside the frame header", EndsEarly,
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), FindMarker(Textured(), 0xC0) + 8)); }},
    {"cut before the scan", EndsEarly,
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), FindMarker(Textured(), 0xDA))); }},
    {"cut inside the scan header", EndsEarly,
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), FindMarker(Textured(), 0xDA) + 5)); }},
    {"cut in the first bytes of the scan", EndsEarly,
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), EntropyStart(Textured()) + 16)); }},
    {"cut in the middle of the scan", EndsEarly,
     [](const TTempDir& dir) {
         const std::vector<unsigned char> jpeg = Textured();
         return WriteTo(dir, Cut(jpeg, (EntropyStart(jpeg) + EntropyEnd(jpeg)) / 2));
     }},
    {"cut in the last bytes of the scan", EndsEarly,
     [](const TTempDir& dir) { return WriteTo(dir, Cut(Textured(), EntropyEnd(Textured()) - 8)); }},
    {"200 bytes of the scan overwritten", Damaged,
     [](const TTempDir& dir) {
         const std::vector<unsigned char> jpeg = Textured();
         return WriteTo(dir, WithNoiseInTheScan(jpeg, (EntropyStart(jpeg) + EntropyEnd(jpeg)) / 2 - 100, 200));
     }},
    {"bytes between the scan and the end marker", Damaged,
     [](const TTempDir& dir) { return WriteTo(dir, WithNoiseBeforeTheEnd(Textured(), 16)); }},
    {"second frame header inside the entropy data", Damaged, [](const TTempDir& dir) { return WriteTo(dir, WithStrayMarker(0xC0)); }},
    {"start marker inside the entropy data", Damaged, [](const TTempDir& dir) { return WriteTo(dir, WithStrayMarker(0xD8)); }},
    {"CMYK", "CMYK colour cannot be converted to RGB", [](const TTempDir& dir) { return WriteTo(dir, CmykFixture(JCS_CMYK)); }},
    {"YCCK", "YCCK colour cannot be converted to RGB", [](const TTempDir& dir) { return WriteTo(dir, CmykFixture(JCS_YCCK)); }},
    {"12-bit samples", "Unsupported JPEG data precision 12",
     [](const TTempDir& dir) {
         std::vector<unsigned char> jpeg = Textured();
         jpeg[FindMarker(jpeg, 0xC0) + 4] = 12;  // the frame header's sample precision
         return WriteTo(dir, jpeg);
     }},
    {"declares 65500 x 65500", "larger than the 2 GiB",
     [](const TTempDir& dir) {
         return WriteTo(dir, WithDeclaredSize(EncodeFixture(8, 8, FlatPixels(8, 8, 9, 9, 9)), 65500, 65500));
     }},
};

}  // namespace morvik::test
