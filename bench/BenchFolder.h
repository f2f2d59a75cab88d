// A fresh folder under the temporary directory for a benchmark's files.
#pragma once

#include <stdlib.h>  // mkdtemp

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace morvik::bench {

// Makes the folder; a benchmark that cannot have one ends with a message.
inline std::string MakeBenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvik-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// Removes the folder with everything in it.
inline void RemoveBenchFolder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace morvik::bench
