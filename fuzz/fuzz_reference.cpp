// Fuzz target: loading a reference file as the developer tools do.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "output/ReferenceFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string name = "/tmp/morvik_fuzz_reference_" + std::to_string(::getpid()) + ".raw";
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    morvik::TUniversalBmpBase<float> plane;
    plane.Allocate(1, 1, 1, 0, 0);
    plane.Data[0] = 1.0f;
    if (morvik::LoadReferenceFile(name, plane)) {
        // A loaded reference is exactly what the file promised: 8 + 4 W H bytes at most.
        if (8 + 4 * std::size_t(plane.Width) * std::size_t(plane.Height) > size) __builtin_trap();
        volatile float sum = 0;
        for (std::size_t i = 0; i < plane.ElementCount(); ++i) sum = sum + plane.Data[i];
    } else if (plane.Width != 1 || plane.Data[0] != 1.0f) {
        __builtin_trap();  // a refused file leaves the reference alone
    }
    return 0;
}
