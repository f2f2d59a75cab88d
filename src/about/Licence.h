// The licence under which Morvik HDR is distributed (the full text is the LICENSE file at the top
// of the source tree, installed as share/doc/morvik-hdr/copyright).
#pragma once

namespace morvik {

inline constexpr const char* LicenceName = "MIT";
inline constexpr const char* CopyrightLine = "Copyright (c) 2026 the Morvik HDR authors";

}  // namespace morvik
