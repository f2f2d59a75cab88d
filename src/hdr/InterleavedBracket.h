// A bracket decoded into the memory of the radiance plane that it is merged into: row y of every
// frame lies in row y of the plane, frame i from byte 3 W i of that row, so that the merge of a row
// replaces the frames' samples it reads (NaturalMergeInterleaved) and no decoded picture needs
// memory of its own, nor the kernel's zeroing of it. A radiance row of 12 W bytes holds the
// samples of up to four frames.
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
// 12 W bytes apart) with its brightness key. Returns false, the plane and views then undefined,
// when a decoder raised an error or found the data damaged in a file's rows or above them (or
// memory ran out for a decoder): a decoding from the top decides what to report. The samples and
// keys are those of decoding each file whole, on any number of threads. With `fresh` given (a
// plane just allocated, not yet touched), each thread that is done with its rows first touches
// pages of it while the others still decode, so that its first writes later find them in place.
bool DecodeIntoRadianceRows(THeaders& headers, TUniversalBmpBase<float>& radiance, TSourceHdrBitmap* frames,
                            TUniversalBmpBase<float>* fresh = nullptr);

// The natural merge of `count` frames that DecodeIntoRadianceRows left in `radiance`, given in
// their ranks (darkest first: `ranks`, views into the plane), with relative exposures `exposures`:
// each row's samples are copied aside and the row is overwritten with their merge, as
// NaturalMergeRanks merges the same frames, and with `logLuminance` given (allocated here,
// W x H x 1, unless it is a compact plane of that size already, whose memory is then used) its
// log luminance. The views' samples are then gone. Identical planes on any number
// of threads.
void NaturalMergeInterleaved(const TSourceHdrBitmap* ranks, int count, const std::vector<double>& exposures,
                             const TResponseCurve& response, TUniversalBmpBase<float>& radiance,
                             TUniversalBmpBase<float>* logLuminance);

}  // namespace morvik
