// A bracket decoded into the memory of the radiance plane that it is merged into: row y of every
// frame lies in row y of the plane, so that the merge of a row replaces the frames' samples it
// reads (NaturalMergeInterleaved) and no decoded picture needs memory of its own, nor the kernel's
// zeroing of it. A radiance row of 12 W bytes holds the samples of up to four frames, in its last
// quarters: of n frames, frame i from byte 3 W (4 - n + i). The merge writes the row from its
// start, and a sample far enough to the right of where the merge writes is still there when the
// merge reads it; that holds for more of a frame the further right the frame lies.
#pragma once

#include <vector>

#include "hdr/ExposureHeaders.h"
#include "hdr/ExposureOrder.h"
#include "hdr/ResponseCurve.h"
#include "planes/UniversalBmp.h"

namespace morvik {

constexpr int InterleavedMostFrames = 4;

// Decodes the files of `headers` (all usable, at most InterleavedMostFrames of them) into
// `radiance` (allocated here, W x H x 3 floats, compact) on all threads, each thread decoding its
// share of the rows (ShareDecoding), and sets frames[i] to a view of file i's samples there (rows
// 12 W bytes apart, as laid out above) with its brightness key. Returns false, the plane and views then undefined,
// when a decoder raised an error or found the data damaged in a file's rows or above them (or
// memory ran out for a decoder): a decoding from the top decides what to report. The samples and
// keys are those of decoding each file whole, on any number of threads.
bool DecodeIntoRadianceRows(THeaders& headers, TUniversalBmpBase<float>& radiance, TSourceHdrBitmap* frames);

// The natural merge of `count` frames that DecodeIntoRadianceRows left in `radiance`, given in
// their ranks (darkest first: `ranks`, views into the plane), with relative exposures `exposures`:
// each row is overwritten with the merge of its samples, as NaturalMergeRanks merges the same
// frames, and with `logLuminance` given (allocated here, W x H x 1) its log luminance. Of each
// frame's samples in a row, those that the merge would overwrite before it reads them are copied
// aside first, the others are read where they lie (for the views of any layout within the row).
// The views' samples are then gone. Identical planes on any number of threads.
void NaturalMergeInterleaved(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                             const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                             TUniversalBmpBase<float>* logLuminance);

}  // namespace morvik
