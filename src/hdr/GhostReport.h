// What a load's ghost removal (GhostMask.h) did, for the front ends to say.
#pragma once

#include <string>
#include <vector>

namespace morvik {

struct TGhostReport {
    bool Done = false;
    int Reference = 0;                 // rank of the reference, 0 the darkest
    std::vector<double> MaskedShare;   // per rank, darkest first: share of the picture masked out
    double Seconds = 0;                // finding the masks (the merge with them not included)
};

// "ghosts: reference frame 2 of 3; masked frame 1 3.2 %, frame 3 0.8 %" (frames counted from 1,
// darkest first; the reference only when something of it was masked, where it was clipped).
std::string GhostText(const TGhostReport& report);

}  // namespace morvik
