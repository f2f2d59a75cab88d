// Fuzz target: MergeExposures on two or three fuzzed files. The input is split into files at
// the byte sequence "MORVIKSPLIT"; the files go to a private temporary folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "FuzzLimits.h"
#include "hdr/JpegDecoder.h"
#include "hdr/MergeExposures.h"

namespace {

std::string TempFolder() {
    static std::string folder = [] {
        char pattern[] = "/tmp/morvik_fuzz_merge_XXXXXX";
        const char* made = ::mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::string_view Split = "MORVIKSPLIT";
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (parts.size() < 2) {
        const std::size_t at = input.find(Split, start);
        if (at == std::string_view::npos) break;
        parts.push_back(input.substr(start, at - start));
        start = at + Split.size();
    }
    parts.push_back(input.substr(start));
    if (parts.size() < 2) parts.push_back(parts[0]);  // at least two exposures

    for (const std::string_view part : parts)
        if (!morvik::fuzz::DeclaredSizeIsSmall(reinterpret_cast<const unsigned char*>(part.data()), part.size(),
                                               1u << 18))
            return -1;

    std::vector<std::string> names;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        names.push_back(TempFolder() + "/exposure_" + std::to_string(i) + ".jpg");
        std::FILE* f = std::fopen(names.back().c_str(), "wb");
        if (!f) return 0;
        std::fwrite(parts[i].data(), 1, parts[i].size(), f);
        std::fclose(f);
    }
    morvik::TUniversalBmpBase<float> output;
    output.Allocate(2, 2, 3, 0, 0);
    float* previous = output.Data;
    try {
        const std::int32_t result = morvik::MergeExposures(names, output, 2.0f, 3.3f);
        if (result != 0 && output.Data != previous) __builtin_trap();  // a refused load must not touch the output
    } catch (const morvik::EJpegError&) {
        if (output.Data != previous) __builtin_trap();
    } catch (const morvik::EPlaneTooLarge&) {
        if (output.Data != previous) __builtin_trap();
    }
    return 0;
}
