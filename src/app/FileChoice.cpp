/*
 * Holds the rules for choosing files as functions on plain strings, without Qt, so a window can
 * share them between its ways of input. One group decides whether a list of names can be a
 * bracket, testing each file's type, readability and first bytes, and stops at the first refusal.
 * The others complete a file name from a dialog filter and word the reason for a failed load. They
 * share no state.
 */
#include "FileChoice.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace morvik::app {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Every JPEG starts with the start-of-image marker FF D8, and the marker of its first segment
// follows (FF).
bool StartsLikeJpeg(const fs::path& path) {
    // A file shorter than three bytes fails the read and so does not count as a JPEG.
    std::ifstream in(path, std::ios::binary);
    unsigned char head[3] = {};
    if (!in.read(reinterpret_cast<char*>(head), 3)) return false;
    return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// Why the file cannot be an exposure, or an empty text when it can.
std::string Refusal(const fs::path& path) {
    // The error_code overload reports failure without throwing, and status follows symbolic links,
    // so a link is judged by its target.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    const std::string name = Quoted(path.string());
    if (error || status.type() == fs::file_type::not_found) return "The file " + name + " does not exist.";
    if (status.type() == fs::file_type::directory) return name + " is a folder. Choose the JPEG files in it.";
    if (status.type() != fs::file_type::regular) return name + " is not a regular file.";
    // Opened only once the file is known to be regular, since opening a pipe could block. Testing
    // this before the content gives an unreadable file its own message.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) return "The file " + name + " cannot be read.";
    if (!StartsLikeJpeg(path)) return name + " is not a JPEG file.";
    return {};
}

}  // namespace

// All or nothing: either every name is accepted, in the given order, or Files is empty. An empty
// list is not accepted but carries no message, which lets the caller stay silent.
TExposureChoice CheckExposureFiles(const std::vector<std::string>& names) {
    TExposureChoice choice;
    if (names.empty()) return choice;
    if (names.size() > MaxExposureFiles) {
        choice.Message = "Choose one to four exposures: " + std::to_string(names.size()) + " files were given.";
        return choice;
    }
    for (const std::string& name : names) {
        std::error_code error;
        fs::path path = fs::absolute(fs::path(name), error);
        if (error) path = fs::path(name);
        // This works on the text alone: "/a/../b.jpg" becomes "/b.jpg".
        path = path.lexically_normal();
        const std::string refusal = Refusal(path);
        if (!refusal.empty()) {
            choice.Message = refusal;
            choice.Files.clear();
            return choice;
        }
        choice.Files.push_back(path.string());
    }
    choice.Accepted = true;
    return choice;
}

// Only the part after the last slash counts: "/a.b/out" with "jpg" gives "/a.b/out.jpg". A name
// with a dot anywhere in that part, or one ending in a slash, is returned unchanged.
std::string WithDefaultSuffix(const std::string& name, const std::string& suffix) {
    if (suffix.empty()) return name;
    const std::size_t slash = name.find_last_of('/');
    const std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
    if (last.empty() || last.find('.') != std::string::npos) return name;
    return name + "." + suffix;
}

// Takes the first pattern only: "Images (*.jpg *.jpeg)" gives "jpg". Both "(*)" and "(*.*)" give
// an empty text, for which WithDefaultSuffix adds nothing.
std::string SuffixOfFilter(const std::string& filter) {
    const std::size_t star = filter.find("*.");
    if (star == std::string::npos) return {};
    const std::size_t begin = star + 2;
    std::size_t end = begin;
    while (end < filter.size() && filter[end] != ' ' && filter[end] != ')' && filter[end] != ';' && filter[end] != '*')
        ++end;
    return filter.substr(begin, end - begin);
}

std::string LoadErrorDetail(const std::vector<std::string>& names, const std::vector<TPictureSize>& sizes,
                            std::int32_t position) {
    // The position counts from 1. One outside the list, or sizes that do not pair up with the
    // names, yields no detail.
    if (position < 1 || std::size_t(position) > names.size() || sizes.size() != names.size()) return {};
    const std::size_t i = std::size_t(position) - 1;
    const auto text = [](const TPictureSize& size) {
        return std::to_string(size.Width) + " x " + std::to_string(size.Height);
    };
    const std::string name = Quoted(fs::path(names[i]).filename().string());
    // The first file is the one the others are compared with, so position 1 has no size mismatch
    // to report. With sizes 20 x 18 and 17 x 9, position 2 passes this line and names both sizes.
    if (sizes[i].Width <= 0 || sizes[i].Height <= 0 || i == 0) return name + " holds no picture.";
    return name + " is " + text(sizes[i]) + " pixels, but " + Quoted(fs::path(names[0]).filename().string()) +
           " is " + text(sizes[0]) + ".";
}

}  // namespace morvik::app
