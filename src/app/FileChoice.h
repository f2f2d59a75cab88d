// The rules of choosing files in the window that need no window: which exposures may be
// chosen (from the open dialog, a drop or the command line), the extension that a saved
// picture's name gets from the chosen file type, and the detail line of a refused load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvik::app {

// The most exposures the window holds: one per exposure field.
constexpr std::size_t MaxExposureFiles = 4;

struct TExposureChoice {
    // True: `Files` (full paths, in the order given) may go into the exposure fields.
    // False with a message: the choice is refused for that reason and nothing may change.
    // False without one: nothing was chosen (an empty list), nothing to say.
    bool Accepted = false;
    std::string Message;
    std::vector<std::string> Files;
};

// Checks a list of one to four names, relative ones against the current folder. Each must be
// a regular file that starts with a JPEG's start-of-image marker; a folder, a missing file, a
// device or other special file, and a file of another kind are refused, each with one message
// that names it. Special files are refused without being opened, so a FIFO cannot block.
TExposureChoice CheckExposureFiles(const std::vector<std::string>& names);

// A name whose last path component has no dot gets `.suffix` appended (`suffix` without the
// dot; empty: the name is kept); a name that has an extension is kept as it is.
std::string WithDefaultSuffix(const std::string& name, const std::string& suffix);

// The extension that a file dialog filter such as "Bitmaps (*.bmp)" stands for ("bmp"): that of
// its first pattern, empty when there is none.
std::string SuffixOfFilter(const std::string& filter);

// The second line of the "Error loading JPG images" box for a load whose merge refused the file
// at 1-based `position` of `names` (the merge's result), given the sizes the files' headers
// declare (`sizes[i]` for names[i]; width or height 0 where a header could not be read).
// Names the file and the two sizes that differ, or says that the picture is empty. Empty when
// there is no such file to name.
struct TPictureSize {
    int Width = 0, Height = 0;
};
std::string LoadErrorDetail(const std::vector<std::string>& names, const std::vector<TPictureSize>& sizes,
                            std::int32_t position);

}  // namespace morvik::app
