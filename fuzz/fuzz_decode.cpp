// Fuzz target: decoding one exposure the way the merge does.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "FuzzLimits.h"
#include "hdr/JpegDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!morvik::fuzz::DeclaredSizeIsSmall(data, size, 1u << 20)) return -1;  // not added to the corpus
    morvik::TUniversalBmpBase<unsigned char> rgb;
    try {
        morvik::DecodeJpegMemory(data, size, "fuzz.jpg", rgb);
    } catch (const morvik::EJpegError&) {
        return 0;  // a rejected file is the expected outcome for most inputs
    } catch (const morvik::EPlaneTooLarge&) {
        return 0;
    }
    if (rgb.Width > 0) {
        // Touch every byte so that ASan sees a buffer that is too small.
        volatile unsigned sum = 0;
        for (int y = 0; y < rgb.Height; ++y)
            for (int x = 0; x < 3 * rgb.Width; ++x) sum = sum + rgb.Row(y)[x];
    }
    return 0;
}
