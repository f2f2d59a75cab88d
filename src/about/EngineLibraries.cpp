#include "about/EngineLibraries.h"

#include <cstdio>

#include <OpenEXR/OpenEXRConfig.h>
#include <jpeglib.h>  // and through it jconfig.h, which holds the version macros

#define MORVIK_TEXT_OF(x) #x
#define MORVIK_EXPANDED_TEXT_OF(x) MORVIK_TEXT_OF(x)

namespace morvik {

std::vector<TLibraryVersion> EngineLibraries() {
    std::vector<TLibraryVersion> libraries;
#ifdef LIBJPEG_TURBO_VERSION
    libraries.push_back({"libjpeg-turbo", MORVIK_EXPANDED_TEXT_OF(LIBJPEG_TURBO_VERSION)});
#else
    // A plain libjpeg states only the version of its interface (62 for 6b, 80 for 8...).
    libraries.push_back({"libjpeg", "API " MORVIK_EXPANDED_TEXT_OF(JPEG_LIB_VERSION)});
#endif
    // libexif has no version macro: CMake passes the version pkg-config gives.
    libraries.push_back({"libexif", MORVIK_LIBEXIF_VERSION});
    libraries.push_back({"OpenEXR", OPENEXR_VERSION_STRING});
    return libraries;
}

std::string LibrariesText(const std::vector<TLibraryVersion>& libraries) {
    std::string text;
    for (const TLibraryVersion& library : libraries) {
        if (!text.empty()) text += ", ";
        text += library.Name + " " + library.Version;
    }
    return text;
}

}  // namespace morvik
