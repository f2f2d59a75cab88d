/*
 * Resamples a bracket of JPEG photographs so that each looks as if the camera had been shifted and
 * turned, and writes the results as new JPEG files. The first photograph fixes the size and,
 * through the placements, one margin for the whole bracket. Each output pixel is then traced back
 * through the inverse placement to a position in its photograph and interpolated there. Files are
 * handled one after another, so a failure at a later file leaves the earlier outputs on disk.
 */
#include "PlacedPhotos.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "hdr/JpegDecoder.h"
#include "output/ImageWriters.h"

namespace morvik {

namespace {
constexpr double Pi = 3.14159265358979323846;
}

// A turn by angle a moves a corner along a chord of 2 sin(a/2) times half the diagonal, and no
// pixel moves further; the shift is added as the worst case. For 4000 x 3000, a 1 degree turn and
// a shift of (3, 4), that is 43.6 + 5 = 48.6, which gives a margin of 50.
int PlacementMargin(int width, int height, const std::vector<TFramePlacement>& placements) {
    const double corner = 0.5 * std::hypot(double(width), double(height));
    double margin = 0;
    for (const TFramePlacement& p : placements)
        margin = std::max(margin, std::hypot(p.Dx, p.Dy) + 2.0 * std::sin(std::abs(p.RotateDegrees) * Pi / 360.0) * corner);
    // Without any movement the pictures keep their full size; otherwise one spare pixel is added
    // after rounding up.
    return margin == 0 ? 0 : int(std::ceil(margin)) + 1;
}

std::vector<std::string> WritePlacedPhotos(const std::vector<std::string>& inputs, const std::string& folder,
                                           int quality, const std::vector<TFramePlacement>& placements) {
    std::vector<std::string> paths;
    int width = -1, height = -1, margin = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        TUniversalBmpBase<unsigned char> photo;
        TJpegFileReader reader(inputs[k]);
        reader.CheckDecodable();
        reader.Decode(photo);
        if (width < 0) {
            width = photo.Width, height = photo.Height;
            margin = PlacementMargin(width, height, placements);
            if (width - 2 * margin < 1 || height - 2 * margin < 1)
                throw std::invalid_argument("the placements leave nothing of the pictures");
        } else if (photo.Width != width || photo.Height != height) {
            throw std::invalid_argument(inputs[k] + " is not of the first file's size");
        }
        const TFramePlacement p = k < placements.size() ? placements[k] : TFramePlacement{};
        const double c = std::cos(p.RotateDegrees * Pi / 180.0), s = std::sin(p.RotateDegrees * Pi / 180.0);
        const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
        TBitmap24 frame;
        frame.SetSize(width - 2 * margin, height - 2 * margin);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < frame.Height; ++y) {
            unsigned char* row = frame.ScanLine(y);
            for (int x = 0; x < frame.Width; ++x) {
                // Frame pixel q shows the photograph at centre + R^-1 (q - centre - d).
                const double fx = x + margin - cx - p.Dx, fy = y + margin - cy - p.Dy;
                const double sx = std::clamp(c * fx + s * fy + cx, 0.0, double(width - 1));
                const double sy = std::clamp(-s * fx + c * fy + cy, 0.0, double(height - 1));
                // Stopping x0 one short of the last column keeps x1 inside the picture. At the
                // right edge ax becomes 1 and the last column counts alone; a picture one pixel
                // wide uses column 0 twice.
                const int x0 = std::min(int(sx), width - 2 < 0 ? 0 : width - 2), y0 = std::min(int(sy), height - 2 < 0 ? 0 : height - 2);
                const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
                const double ax = sx - x0, ay = sy - y0;
                for (int ch = 0; ch < 3; ++ch) {
                    const double v = (1 - ay) * ((1 - ax) * photo.Pixel(x0, y0)[ch] + ax * photo.Pixel(x1, y0)[ch]) +
                                     ay * ((1 - ax) * photo.Pixel(x0, y1)[ch] + ax * photo.Pixel(x1, y1)[ch]);
                    row[3 * x + 2 - ch] = (unsigned char)std::clamp(std::floor(v + 0.5), 0.0, 255.0);  // B, G, R
                }
            }
        }
        paths.push_back((folder.empty() ? std::string(".") : folder) + "/" + SampleFileName(int(k)));
        WriteFileBytes(paths.back(), EncodeJpeg(frame, quality));
    }
    return paths;
}

}  // namespace morvik
