#include "hdr/TransformedCover.h"

#include <algorithm>
#include <cmath>

namespace morvik {

namespace {

constexpr double Slack = 1e-9;  // pixels: a bound that is a whole number up to rounding counts as one

}  // namespace

TCoveredArea TransformedCoveredArea(const std::vector<TFrameTransform>& transforms, std::int32_t width,
                                    std::int32_t height) {
    std::vector<std::int32_t> lefts(static_cast<std::size_t>(std::max(height, 0))),
        rights(static_cast<std::size_t>(std::max(height, 0)));
    std::vector<TFrameMapping> mappings;
    for (const TFrameTransform& t : transforms) mappings.emplace_back(t, width, height);
    for (std::int32_t y = 0; y < height; ++y) {
        double low = 0.0, high = double(width - 1);
        for (const TFrameMapping& m : mappings) {
            // q = (Cos px + a, Sin px + b) along row y.
            const double a = m.Cx - m.Cos * m.Cx - m.Sin * (y - m.Cy) + m.Dx;
            const double b = m.Cy - m.Sin * m.Cx + m.Cos * (y - m.Cy) + m.Dy;
            low = std::max(low, -a / m.Cos);
            high = std::min(high, (double(width - 1) - a) / m.Cos);
            if (m.Sin > 0) {
                low = std::max(low, -b / m.Sin);
                high = std::min(high, (double(height - 1) - b) / m.Sin);
            } else if (m.Sin < 0) {
                low = std::max(low, (double(height - 1) - b) / m.Sin);
                high = std::min(high, -b / m.Sin);
            } else if (b < -Slack || b > double(height - 1) + Slack) {
                low = 1.0, high = 0.0;  // the row lies outside this frame
            }
        }
        lefts[std::size_t(y)] = std::int32_t(std::ceil(low - Slack));
        rights[std::size_t(y)] = std::int32_t(std::floor(high + Slack));
    }
    // Each band is bounded by its top row's width, which prunes the pairs once a large rectangle
    // is known: for a bracket that moved a little, nearly all of them.
    TCoveredArea best;
    std::int64_t bestArea = 0;
    for (std::int32_t top = 0; top < height; ++top) {
        const std::int64_t topWidth = std::int64_t(rights[std::size_t(top)]) - lefts[std::size_t(top)] + 1;
        if (topWidth <= 0 || topWidth * (height - top) <= bestArea) continue;
        for (std::int32_t bottom = height - 1; bottom >= top; --bottom) {
            if (topWidth * (bottom - top + 1) <= bestArea) break;
            const std::int32_t left = std::max(lefts[std::size_t(top)], lefts[std::size_t(bottom)]);
            const std::int32_t right = std::min(rights[std::size_t(top)], rights[std::size_t(bottom)]);
            if (left > right) continue;
            const std::int64_t area = std::int64_t(right - left + 1) * (bottom - top + 1);
            if (area > bestArea) {
                bestArea = area;
                best.Left = left, best.Top = top, best.Width = right - left + 1, best.Height = bottom - top + 1;
            }
        }
    }
    return best;
}

}  // namespace morvik
