// The natural look's render made ready for rows drawn in any order: the scan of the whole picture
// done once, then any rows by any thread, as RenderNatural draws them into its bitmap (it is made
// of this). A caller that hands rows on as they are drawn, such as an encoder, needs no bitmap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "planes/UniversalBmp.h"
#include "tonemap/NaturalRenderRow.h"
#include "tonemap/NaturalToneMap.h"

namespace morvik {

class TNaturalRender {
public:
    // Scans the picture. The planes are kept by reference and must outlive the render; they must
    // be compact and of one size (std::invalid_argument otherwise, as ScanNatural raises).
    TNaturalRender(const TNaturalLook& look, const TUniversalBmpBase<float>& radiance,
                   const TUniversalBmpBase<float>& logLuminance, const TUniversalBmpBase<float>& base);

    std::int32_t Width() const { return Width_; }
    std::int32_t Height() const { return Height_; }

    // Rows [first, first + count) as B, G, R bytes, row first + i at bgr + i x stride (3 x width
    // bytes each; what lies beyond them is not touched). The codes are drawn straight from the
    // pixels; any thread may draw any rows.
    void Rows(std::int32_t first, std::int32_t count, unsigned char* bgr, std::size_t stride) const;

private:
    TNaturalRowConstants Constants_{};
    const float* Radiance_ = nullptr;
    const float* Log_ = nullptr;
    const float* Base_ = nullptr;
    std::int32_t Width_ = 0, Height_ = 0;
};

}  // namespace morvik
