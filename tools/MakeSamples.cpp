// morvik-make-samples: writes a bracket of three JPEG exposures of a synthetic
// high-dynamic-range scene, img_exp_1.jpg (darkest) to img_exp_3.jpg, two EV apart.
//
//   morvik-make-samples [--size WxH] [--quality Q] [--out DIR] [--shift DX,DY]... [--rotate DEG]...
//                       [--from DIR] [--moving-object] [--paste-into DIR]
//
// --shift and --rotate place the frames as a handheld camera would: the n-th option of each kind
// is for the n-th frame (darkest first), frames without one stay where they are. A shift moves
// the frame's picture DX pixels right and DY down (fractions allowed); a rotation turns it DEG
// degrees clockwise about its centre. The placements are printed, so the ground truth of an
// alignment is known.
//
// --from DIR places photographs instead: DIR's img_exp_1.jpg, img_exp_2.jpg ... (as many as there
// are) are turned and moved as above, read between pixels by bilinear interpolation, and all cut
// by one margin on every side, so that no frame shows anything from beyond its photograph; the
// margin is printed. --size is then not used.
//
// --moving-object puts a bright disc in front of the scene at another place in each frame
// (TMovingObject): the ghost a merge makes of it is known, since the same command without the
// option renders the ground truth, the scene without it. Its places are printed.
// --paste-into DIR pastes such a disc, grey and brighter in each brighter frame, into a bracket of
// photographs DIR/img_exp_1.jpg, img_exp_2.jpg, ... (darkest first) instead, and writes the frames
// with it into --out: a real bracket with a moving object.
//
// Defaults: 1600x1067, quality 95, the current directory. The files load with the window's
// default settings (exposure step 2, camera gamma 3.3).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "PlacedPhotos.h"
#include "SampleScene.h"
#include "hdr/JpegDecoder.h"
#include "hdr/MergeExposures.h"
#include "output/FileReplacement.h"
#include "output/JpegWriter.h"

namespace {

void Usage(std::FILE* to) {
    std::fprintf(to, "usage: morvik-make-samples [--size WxH] [--quality Q] [--out DIR]\n"
                     "  --size WxH    picture size in pixels (default 1600x1067)\n"
                     "  --quality Q   JPEG quality 1..100 (default 95)\n"
                     "  --out DIR     folder for img_exp_1.jpg .. img_exp_3.jpg (default .)\n"
                     "  --shift DX,DY move the next frame DX pixels right, DY down (once per frame)\n"
                     "  --rotate DEG  turn the next frame DEG degrees clockwise about its centre (once per frame)\n"
                     "  --from DIR    place the photographs DIR/img_exp_1.jpg ... instead of rendering the scene\n"
                     "  --moving-object  a bright disc at another place in each frame (the same command\n"
                     "                without it gives the ground truth)\n"
                     "  --paste-into DIR  paste a moving disc into DIR/img_exp_1.jpg ... instead, written to --out\n");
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

void PrintObject(const morvik::TMovingObject& object) {
    std::printf("moving object: disc of radius %g at", object.Radius);
    for (std::size_t k = 0; k < object.Centres.size(); ++k)
        std::printf("%s (%g, %g)", k == 0 ? "" : ",", object.Centres[k].X, object.Centres[k].Y);
    std::printf("\n");
}

// The frames DIR/img_exp_1.jpg ... with a grey disc pasted at a place of its own in each: value
// 70 in the first frame and 60 more in each later one (at most 255), as a lit object brightens
// with the exposure.
int PasteInto(const std::string& in, const std::string& out, int quality) {
    std::vector<std::string> names;
    for (int k = 0; std::filesystem::exists(in + "/" + morvik::SampleFileName(k)); ++k)
        names.push_back(in + "/" + morvik::SampleFileName(k));
    if (names.empty()) {
        std::fprintf(stderr, "morvik-make-samples: no %s in %s\n", morvik::SampleFileName(0).c_str(), in.c_str());
        return 1;
    }
    std::vector<morvik::TSourceHdrBitmap> frames(names.size());
    if (morvik::LoadExposures(names, frames.data()) != 0) {
        std::fprintf(stderr, "morvik-make-samples: the files in %s are not one bracket\n", in.c_str());
        return 1;
    }
    const int width = frames[0].Pixels.Width, height = frames[0].Pixels.Height;
    morvik::TMovingObject object;
    object.Radius = 0.06 * height;
    const int count = int(names.size());
    for (int k = 0; k < count; ++k)
        object.Centres.push_back({(0.2 + 0.6 * (count == 1 ? 0.5 : double(k) / (count - 1))) * width, 0.75 * height});
    std::filesystem::create_directories(out);
    for (int k = 0; k < count; ++k) {
        morvik::TBitmap24 picture;
        picture.SetSize(width, height);
        const unsigned char grey = static_cast<unsigned char>(std::min(255, 70 + 60 * k));
        const morvik::TMovingObject::TCentre& c = object.Centres[std::size_t(k)];
        for (int y = 0; y < height; ++y) {
            unsigned char* row = picture.ScanLine(y);
            for (int x = 0; x < width; ++x) {
                const unsigned char* v = frames[std::size_t(k)].Pixels.Pixel(x, y);
                const bool inside = std::hypot(x + 0.5 - c.X, y + 0.5 - c.Y) < object.Radius;
                for (int ch = 0; ch < 3; ++ch) row[3 * x + 2 - ch] = inside ? grey : v[ch];  // B, G, R
            }
        }
        const std::string path = out + "/" + morvik::SampleFileName(k);
        morvik::WriteFileBytes(path, morvik::EncodeJpeg(picture, quality));
        std::printf("%s\n", path.c_str());
    }
    PrintObject(object);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1600, height = 1067, quality = 95;
    std::string folder = ".", from;
    // Room for the options of as many frames as any bracket has; the count is checked below.
    constexpr int MaxFrames = 64;
    std::vector<morvik::TFramePlacement> placements(MaxFrames);
    int shifts = 0, rotations = 0;
    bool movingObject = false;
    std::string pasteInto;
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
            if (shifts == MaxFrames) {
                std::fprintf(stderr, "morvik-make-samples: more than %d --shift options\n", MaxFrames);
                return 2;
            }
            morvik::TFramePlacement& p = placements[std::size_t(shifts++)];
            if (!ParseShift(argv[++i], p.Dx, p.Dy)) {
                std::fprintf(stderr, "morvik-make-samples: bad shift \"%s\" (expected DX,DY in pixels)\n", argv[i]);
                return 2;
            }
        } else if (arg == "--rotate" && hasValue) {
            if (rotations == MaxFrames) {
                std::fprintf(stderr, "morvik-make-samples: more than %d --rotate options\n", MaxFrames);
                return 2;
            }
            if (!ParseDouble(argv[++i], -45.0, 45.0, placements[std::size_t(rotations++)].RotateDegrees)) {
                std::fprintf(stderr, "morvik-make-samples: bad rotation \"%s\" (expected -45 to 45 degrees)\n", argv[i]);
                return 2;
            }
        } else if (arg == "--moving-object") {
            movingObject = true;
        } else if (arg == "--paste-into" && hasValue) {
            pasteInto = argv[++i];
        } else if (arg == "--out" && hasValue) {
            folder = argv[++i];
        } else if (arg == "--from" && hasValue) {
            from = argv[++i];
        } else {
            std::fprintf(stderr, "morvik-make-samples: unexpected argument \"%s\"\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    std::vector<std::string> inputs;
    for (int k = 0; !from.empty() && std::filesystem::exists(from + "/" + morvik::SampleFileName(k)); ++k)
        inputs.push_back(from + "/" + morvik::SampleFileName(k));
    if (!from.empty() && inputs.empty()) {
        std::fprintf(stderr, "morvik-make-samples: no %s in \"%s\"\n", morvik::SampleFileName(0).c_str(), from.c_str());
        return 2;
    }
    const int frames = from.empty() ? morvik::SampleExposureCount : int(inputs.size());
    if (std::max(shifts, rotations) > frames) {
        std::fprintf(stderr, "morvik-make-samples: more --shift or --rotate options than the %d frames\n", frames);
        return 2;
    }
    placements.resize(std::size_t(frames));
    try {
        if (!pasteInto.empty()) return PasteInto(pasteInto, folder, quality);
        std::filesystem::create_directories(folder);
        const auto start = std::chrono::steady_clock::now();
        const morvik::TMovingObject object = morvik::DefaultMovingObject(width, height);
        const auto paths = from.empty() ? morvik::WriteSampleBracket(folder, width, height, quality, placements,
                                                                     movingObject ? &object : nullptr)
                                        : morvik::WritePlacedPhotos(inputs, folder, quality, placements);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (std::size_t k = 0; k < paths.size(); ++k) {
            const morvik::TFramePlacement& p = placements[k];
            if (shifts + rotations == 0)
                std::printf("%s\n", paths[k].c_str());
            else
                std::printf("%s  shift (%g, %g), rotation %g deg\n", paths[k].c_str(), p.Dx, p.Dy, p.RotateDegrees);
        }
        if (from.empty()) {
            if (movingObject) PrintObject(object);
            std::printf("%d x %d, quality %d, %.2f s\n", width, height, quality, seconds);
        } else {
            morvik::TJpegInfo info;
            if (morvik::ReadJpegInfo(inputs[0], info)) {
                const int margin = morvik::PlacementMargin(int(info.Width), int(info.Height), placements);
                std::printf("%d x %d cut by %d pixels on each side to %d x %d, quality %d, %.2f s\n", int(info.Width),
                            int(info.Height), margin, int(info.Width) - 2 * margin, int(info.Height) - 2 * margin,
                            quality, seconds);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "morvik-make-samples: %s\n", e.what());
        return 1;
    }
    return 0;
}
