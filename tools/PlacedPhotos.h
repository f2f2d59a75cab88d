// Photographs of a bracket placed as a handheld camera would have placed them: each frame turned
// about the picture's centre and moved (TFramePlacement, as for the sample scene), read between
// pixels by bilinear interpolation, then every frame cut by the same margin on all four sides so
// that no frame shows anything from beyond its photograph. The cut is symmetric, so the centre
// stays the centre and the placements keep their meaning on the smaller pictures.
#pragma once

#include <string>
#include <vector>

#include "SampleScene.h"

namespace morvik {

// The margin, in pixels on each side, that a width x height bracket so placed loses.
int PlacementMargin(int width, int height, const std::vector<TFramePlacement>& placements);

// Reads the JPEG files `inputs` (all of one size), places frame k by placements[k] (frames
// beyond the list stay where they are) and writes them as img_exp_1.jpg ... of the given quality
// into `folder`. Returns the paths written. Throws EJpegError for a file that cannot be read,
// std::invalid_argument for files of different sizes or a margin that leaves nothing, EWriteError
// when a file cannot be written.
std::vector<std::string> WritePlacedPhotos(const std::vector<std::string>& inputs, const std::string& folder,
                                           int quality, const std::vector<TFramePlacement>& placements);

}  // namespace morvik
