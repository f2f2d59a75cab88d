// morvik-make-samples: writes a bracket of three JPEG exposures of a synthetic
// high-dynamic-range scene, img_exp_1.jpg (darkest) to img_exp_3.jpg, two EV apart.
//
//   morvik-make-samples [--size WxH] [--quality Q] [--out DIR] [--shift DX,DY]... [--rotate DEG]...
//
// --shift and --rotate place the frames as a handheld camera would: the n-th option of each kind
// is for the n-th frame (darkest first), frames without one stay where they are. A shift moves
// the frame's picture DX pixels right and DY down (fractions allowed); a rotation turns it DEG
// degrees clockwise about its centre. The placements are printed, so the ground truth of an
// alignment is known.
//
// Defaults: 1600x1067, quality 95, the current directory. The files load with the window's
// default settings (exposure step 2, camera gamma 3.3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "SampleScene.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to, "usage: morvik-make-samples [--size WxH] [--quality Q] [--out DIR]\n"
                     "  --size WxH    picture size in pixels (default 1600x1067)\n"
                     "  --quality Q   JPEG quality 1..100 (default 95)\n"
                     "  --out DIR     folder for img_exp_1.jpg .. img_exp_3.jpg (default .)\n"
                     "  --shift DX,DY move the next frame DX pixels right, DY down (once per frame)\n"
                     "  --rotate DEG  turn the next frame DEG degrees clockwise about its centre (once per frame)\n");
}

bool ParseInt(const std::string& text, long low, long high, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    value = int(v);
    return true;
}

bool ParseDouble(const std::string& text, double low, double high, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(v >= low && v <= high)) return false;
    value = v;
    return true;
}

bool ParseShift(const std::string& text, double& dx, double& dy) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    return ParseDouble(text.substr(0, comma), -10000.0, 10000.0, dx) &&
           ParseDouble(text.substr(comma + 1), -10000.0, 10000.0, dy);
}

bool ParseSize(const std::string& text, int& width, int& height) {
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    return ParseInt(text.substr(0, x), 1, 65500, width) && ParseInt(text.substr(x + 1), 1, 65500, height);
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1600, height = 1067, quality = 95;
    std::string folder = ".";
    std::vector<morvik::TFramePlacement> placements(morvik::SampleExposureCount);
    int shifts = 0, rotations = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--size" && hasValue) {
            if (!ParseSize(argv[++i], width, height)) {
                std::fprintf(stderr, "morvik-make-samples: bad size \"%s\" (expected WxH, 1 to 65500 each)\n", argv[i]);
                return 2;
            }
        } else if (arg == "--quality" && hasValue) {
            if (!ParseInt(argv[++i], 1, 100, quality)) {
                std::fprintf(stderr, "morvik-make-samples: bad quality \"%s\" (expected 1 to 100)\n", argv[i]);
                return 2;
            }
        } else if (arg == "--shift" && hasValue) {
            if (shifts == morvik::SampleExposureCount) {
                std::fprintf(stderr, "morvik-make-samples: more than %d --shift options\n", morvik::SampleExposureCount);
                return 2;
            }
            morvik::TFramePlacement& p = placements[std::size_t(shifts++)];
            if (!ParseShift(argv[++i], p.Dx, p.Dy)) {
                std::fprintf(stderr, "morvik-make-samples: bad shift \"%s\" (expected DX,DY in pixels)\n", argv[i]);
                return 2;
            }
        } else if (arg == "--rotate" && hasValue) {
            if (rotations == morvik::SampleExposureCount) {
                std::fprintf(stderr, "morvik-make-samples: more than %d --rotate options\n", morvik::SampleExposureCount);
                return 2;
            }
            if (!ParseDouble(argv[++i], -45.0, 45.0, placements[std::size_t(rotations++)].RotateDegrees)) {
                std::fprintf(stderr, "morvik-make-samples: bad rotation \"%s\" (expected -45 to 45 degrees)\n", argv[i]);
                return 2;
            }
        } else if (arg == "--out" && hasValue) {
            folder = argv[++i];
        } else {
            std::fprintf(stderr, "morvik-make-samples: unexpected argument \"%s\"\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    try {
        std::filesystem::create_directories(folder);
        const auto start = std::chrono::steady_clock::now();
        const auto paths = morvik::WriteSampleBracket(folder, width, height, quality, placements);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const morvik::TFramePlacement& p = placements[k];
            if (shifts + rotations == 0)
                std::printf("%s\n", paths[k].c_str());
            else
                std::printf("%s  shift (%g, %g), rotation %g deg\n", paths[k].c_str(), p.Dx, p.Dy, p.RotateDegrees);
        }
        std::printf("%d x %d, quality %d, %.2f s\n", width, height, quality, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvik-make-samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
