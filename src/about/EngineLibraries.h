// The libraries the engine is built with, and their versions, for --version and the About box.
#pragma once

#include <string>
#include <vector>

namespace morvik {

struct TLibraryVersion {
    std::string Name;     // "libjpeg-turbo"
    std::string Version;  // "2.1.5"
};

// In a fixed order. The versions are those of the headers the engine was compiled against.
std::vector<TLibraryVersion> EngineLibraries();

// "libjpeg-turbo 2.1.5, ..." for a list of libraries.
std::string LibrariesText(const std::vector<TLibraryVersion>& libraries);

}  // namespace morvik
