/*
 * Computes a fitted size and replaces both working planes with resampled or turned pixels, built
 * in a temporary whose buffer each plane then takes over.
 */
#include "pipeline/ViewOps.h"

#include <algorithm>

#include "resample/Resample.h"

namespace morvik {

bool SubsampleSize(int width, int height, int boxWidth, int boxHeight, int& newWidth, int& newHeight) {
    if (width < boxWidth && height < boxHeight) return false;
    if (width <= 0 || height <= 0) return false;
    // The tighter side wins: 4000 x 3000 in an 800 x 800 box gives min(800, 1066) x min(800, 600),
    // so 800 x 600.
    newWidth = std::min(boxWidth, int(std::int64_t(width) * boxHeight / height));
    newHeight = std::min(boxHeight, int(std::int64_t(height) * boxWidth / width));
    // A very flat picture can truncate to a zero side, as 10000 x 5 does in 800 x 600.
    return newWidth > 0 && newHeight > 0;
}

void SubsamplePlanes(TUniversalBmpBase<float>& colour, TUniversalBmpBase<float>& intensity, int newWidth,
                     int newHeight) {
    ResampleLanczos resampler;
    TUniversalBmpBase<float> temporary;
    temporary.Allocate(newWidth, newHeight, 3, 0, 0);
    resampler.Resample(colour, temporary);
    colour.TakeOver(temporary);
    // The temporary is a view of the new colour buffer now: Allocate gives it a fresh buffer
    // without freeing the one it handed on.
    temporary.Allocate(newWidth, newHeight, 1, 0, 0);
    resampler.Resample(intensity, temporary);
    intensity.TakeOver(temporary);
}

void TurnPlanes(TUniversalBmpBase<float>& colour, TUniversalBmpBase<float>& intensity, bool left) {
    TUniversalBmpBase<float> view, turned;
    for (TUniversalBmpBase<float>* plane : {&colour, &intensity}) {
        if (left)
            view.ViewRotatedLeft(*plane);
        else
            view.ViewRotatedRight(*plane);
        // The copy must precede TakeOver, which frees the buffer the view points into.
        turned.CopyFrom(view);
        plane->TakeOver(turned);
    }
}

}  // namespace morvik
