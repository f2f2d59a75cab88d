// Fuzz target: MergeExposures on two or three fuzzed files. The input is split into files at
// the byte sequence "MORVIKSPLIT"; the files go to a private temporary folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <omp.h>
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

// How one load ended: its result and planes, or the message of its error.
struct TOutcome {
    std::int32_t Result = -1;
    std::string Error;
    std::vector<unsigned char> Values;  // the output plane's bytes
};

TOutcome Merge(const std::vector<std::string>& names) {
    TOutcome outcome;
    morvik::TUniversalBmpBase<float> output;
    output.Allocate(2, 2, 3, 0, 0);
    float* previous = output.Data;
    try {
        outcome.Result = morvik::MergeExposures(names, output, 2.0f, 3.3f);
        if (outcome.Result != 0 && output.Data != previous) __builtin_trap();  // a refused load must not touch the output
    } catch (const morvik::EJpegError& e) {
        if (output.Data != previous) __builtin_trap();
        outcome.Error = e.what();
    } catch (const morvik::EPlaneTooLarge& e) {
        if (output.Data != previous) __builtin_trap();
        outcome.Error = e.what();
    }
    if (outcome.Result == 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(output.Data);
        outcome.Values.assign(bytes, bytes + output.ByteCount());
    }
    return outcome;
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
    // Once on one thread and once on sixteen, where pictures of a few hundred rows are decoded in
    // bands by several threads: the two loads must end alike, in the same bits or the same error.
    TOutcome outcomes[2];
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : 16);
        outcomes[run] = Merge(names);
    }
    omp_set_num_threads(omp_get_num_procs());
    if (outcomes[0].Result != outcomes[1].Result || outcomes[0].Error != outcomes[1].Error ||
        outcomes[0].Values != outcomes[1].Values)
        __builtin_trap();
    return 0;
}
