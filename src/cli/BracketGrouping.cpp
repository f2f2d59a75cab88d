/*
 * Lists a folder's JPEG files in name order and splits such a list into brackets, held as indices
 * into it. GroupByCount cuts the list by number alone, while GroupByMetadata works on one
 * TFrameTiming per file, which FrameTimingOf derives from the file's metadata.
 */
#include "cli/BracketGrouping.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "pipeline/BracketExposures.h"

namespace morvik::cli {

TFrameTiming FrameTimingOf(const TExposureMetadata& metadata) {
    TFrameTiming timing;
    const TBracketExposures exposures = BracketExposuresOf({std::string()}, {metadata});
    const TFrameExposure& frame = exposures.Frames.front();
    if (frame.Valid && frame.Relative > 0 && std::isfinite(frame.Relative)) {
        timing.HasExposure = true;
        timing.Ev = std::log2(frame.Relative);
        timing.ExposureSeconds = frame.Time;
    }
    timing.HasCaptureTime = CaptureSeconds(metadata, timing.CaptureSeconds);
    return timing;
}

TGrouping GroupByMetadata(const std::vector<TFrameTiming>& frames) {
    TGrouping grouping;
    std::vector<std::size_t> current;
    auto close = [&] {
        if (!current.empty()) grouping.Brackets.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const TFrameTiming& frame = frames[i];
        // Also ends the open bracket, so the files on either side of this one are not joined.
        if (!frame.HasExposure) {
            close();
            grouping.WithoutMetadata.push_back(i);
            continue;
        }
        if (!current.empty()) {
            const TFrameTiming& previous = frames[current.back()];
            const bool full = current.size() >= MostFramesPerBracket;
            // Compared with every frame of the bracket, not just the last: Ev 0, -2, 2, 0 starts a
            // new bracket at the fourth.
            const bool repeated = std::any_of(current.begin(), current.end(), [&](std::size_t k) {
                return std::fabs(frames[k].Ev - frame.Ev) < SameExposureEv;
            });
            // Measured from the end of the previous exposure: a 2 s frame taken at 10 s leaves a
            // gap of 2 s to one taken at 14 s, not 4.
            const bool late = frame.HasCaptureTime && previous.HasCaptureTime &&
                              frame.CaptureSeconds - (previous.CaptureSeconds + previous.ExposureSeconds) >
                                  BracketGapSeconds;
            if (full || repeated || late) close();
        }
        current.push_back(i);
    }
    close();
    return grouping;
}

// `size` must be at least 1, or `start` never moves on. The last bracket may be short: 5 files by
// 2 give 2, 2 and 1.
TGrouping GroupByCount(std::size_t files, std::size_t size) {
    TGrouping grouping;
    for (std::size_t start = 0; start < files; start += size) {
        std::vector<std::size_t> bracket;
        for (std::size_t i = start; i < std::min(files, start + size); ++i) bracket.push_back(i);
        grouping.Brackets.push_back(bracket);
    }
    return grouping;
}

bool ListJpegFiles(const std::string& folder, std::vector<std::string>& files, std::string& problem) {
    namespace fs = std::filesystem;
    files.clear();
    std::error_code error;
    fs::directory_iterator it(folder, error), end;
    if (error) {
        problem = folder + ": cannot read the folder: " + error.message();
        return false;
    }
    std::vector<std::pair<std::string, std::string>> found;  // name, path
    for (; it != end; it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (extension != ".jpg" && extension != ".jpeg") continue;
        // A separate error code, so that one entry that cannot be examined is passed over rather
        // than failing the whole folder.
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        found.emplace_back(name, it->path().string());
    }
    // A failed increment turns `it` into the end iterator, so the loop can stop without reaching
    // its own test.
    if (error) {
        problem = folder + ": cannot read the folder: " + error.message();
        return false;
    }
    // Directory iteration has no set order. Names compare character by character, so IMG_10.jpg
    // comes before IMG_9.jpg.
    std::sort(found.begin(), found.end());
    for (auto& entry : found) files.push_back(std::move(entry.second));
    return true;
}

}  // namespace morvik::cli
