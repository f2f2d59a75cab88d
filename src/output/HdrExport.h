// Saving the radiance plane as an HDR file: the name's ending chooses OpenEXR or Radiance RGBE.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "output/ExrWriter.h"
#include "output/RgbeWriter.h"
#include "output/WriteError.h"
#include "planes/UniversalBmp.h"

namespace morvik {

enum class THdrFileFormat { OpenExr, Radiance };

// ".exr" at the end of the name (in any mix of cases) asks for OpenEXR, ".hdr" for Radiance
// RGBE; any other name for neither.
std::optional<THdrFileFormat> HdrFileFormatOf(const std::string& name);

// The file's bytes in that format.
TUninitialisedBytes EncodeHdrFile(const TFloatPlane& radiance, THdrFileFormat format);

// Writes the radiance plane (3 float channels R, G, B of relative radiance) to `fileName` in the
// format its ending asks for, as the picture saves write: a new file beside the target renamed
// over it, so that a failure leaves an earlier file as it was, and a replaced file keeps its
// owner, group and permission bits. Every failure raises EWriteError:
//   "Cannot write file NAME: ..." for a name that ends in neither .exr nor .hdr (nothing is
//       looked at), for a plane without pixels or an encoder's failure, and for a failed write;
//   "Cannot open file NAME" for an existing target that cannot be opened for writing (it is
//       refused before anything is encoded, and left as it is);
//   "Cannot create file NAME: ..." for a folder of that name, or a target that does not exist
//       and cannot be made.
void ExportRadiance(const TFloatPlane& radiance, const std::string& fileName);

}  // namespace morvik
