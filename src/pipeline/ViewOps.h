// Subsampling and turning the working planes.
#pragma once

#include "planes/UniversalBmp.h"

namespace morvik {

// The size a W x H picture is shrunk to so that it fits a boxWidth x boxHeight box, keeping
// its aspect ratio. Returns false when it already fits (W < boxWidth and H < boxHeight).
bool SubsampleSize(int width, int height, int boxWidth, int boxHeight, int& newWidth, int& newHeight);

// Resamples both working planes to newWidth x newHeight with the Lanczos resampler; each plane
// is replaced by handing over the temporary's buffer.
void SubsamplePlanes(TUniversalBmpBase<float>& colour, TUniversalBmpBase<float>& intensity, int newWidth,
                     int newHeight);

// Turns both working planes by 90 degrees: left is counter-clockwise, right clockwise.
void TurnPlanes(TUniversalBmpBase<float>& colour, TUniversalBmpBase<float>& intensity, bool left);

}  // namespace morvik
