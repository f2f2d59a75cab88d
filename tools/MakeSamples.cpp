// morvik-make-samples: writes a bracket of three JPEG exposures of a synthetic
// high-dynamic-range scene, img_exp_1.jpg (darkest) to img_exp_3.jpg, two EV apart.
//
//   morvik-make-samples [--size WxH] [--quality Q] [--out DIR]
//
// Defaults: 1600x1067, quality 95, the current directory. The files load with the window's
// default settings (exposure step 2, camera gamma 3.3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "SampleScene.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to, "usage: morvik-make-samples [--size WxH] [--quality Q] [--out DIR]\n"
                     "  --size WxH    picture size in pixels (default 1600x1067)\n"
                     "  --quality Q   JPEG quality 1..100 (default 95)\n"
                     "  --out DIR     folder for img_exp_1.jpg .. img_exp_3.jpg (default .)\n");
}

bool ParseInt(const std::string& text, long low, long high, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    value = int(v);
    return true;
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
        const auto paths = morvik::WriteSampleBracket(folder, width, height, quality);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto& path : paths) std::printf("%s\n", path.c_str());
        std::printf("%d x %d, quality %d, %.2f s\n", width, height, quality, seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvik-make-samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
