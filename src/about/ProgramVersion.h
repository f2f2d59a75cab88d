// The version of Morvik HDR: the project's release number, and for a build from a git checkout
// the revision it was configured from.
#pragma once

#include <string>
#include <string_view>

namespace morvik {

// The release number set in the project's CMakeLists.txt, e.g. "0.1".
std::string_view ProjectVersion();

// `git describe --always --dirty --tags` of the source tree when it was configured, e.g.
// "f25ff8f" or "v0.1-3-gf25ff8f-dirty"; empty for a tree that is not a git checkout.
std::string_view SourceRevision();

// The release number followed by the revision: "0.1 (git f25ff8f)", or "0.1" alone.
std::string VersionText();

// What a program's --version prints first: "morvik-hdr-cli 0.1 (git f25ff8f)".
std::string VersionLine(std::string_view program);

}  // namespace morvik
