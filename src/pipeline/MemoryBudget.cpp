#include "pipeline/MemoryBudget.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "planes/UniversalBmp.h"

namespace morvik {

std::int64_t LoadPeakBytes(std::int64_t width, std::int64_t height, int exposures) {
    const std::int64_t pixels = width * height;
    const std::int64_t merging = 3 * std::int64_t(exposures) + 12 + 4;
    const std::int64_t showing = 12 + 4 + 4 + 12 + 3;
    return pixels * std::max(merging, showing);
}

std::int64_t AvailableMemoryBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream in(line.substr(13));
        std::int64_t kib = -1;
        in >> kib;
        return kib < 0 ? -1 : kib * 1024;
    }
    return -1;
}

namespace {

std::string GiB(std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", double(bytes) / double(1 << 30));
    return text;
}

}  // namespace

void CheckLoadFits(const std::string& fileName, std::int64_t width, std::int64_t height, int exposures,
                   std::int64_t available) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
    // The radiance plane, 3 floats a pixel, is the largest plane a load makes.
    if (CompactPlaneBytes(width, height, 3, sizeof(float)) < 0)
        throw ELoadTooLarge("Cannot load \"" + fileName + "\": a picture of " + size +
                            " is larger than the 2 GiB its radiance plane may take");
    const std::int64_t need = LoadPeakBytes(width, height, exposures);
    if (available >= 0 && need > available)
        throw ELoadTooLarge("Cannot load \"" + fileName + "\": " + std::to_string(exposures) + " exposures of " + size +
                            " need about " + GiB(need) + " of memory, but only " + GiB(available) + " are free");
}

}  // namespace morvik
