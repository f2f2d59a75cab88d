#include "output/HdrExport.h"

#include <cerrno>
#include <system_error>

#include "output/FileReplacement.h"

namespace morvik {

namespace {

bool EndsInIgnoringCase(const std::string& name, const char* ending) {
    const std::string wanted(ending);
    if (name.size() < wanted.size()) return false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const char c = name[name.size() - wanted.size() + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != wanted[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<THdrFileFormat> HdrFileFormatOf(const std::string& name) {
    if (EndsInIgnoringCase(name, ".exr")) return THdrFileFormat::OpenExr;
    if (EndsInIgnoringCase(name, ".hdr")) return THdrFileFormat::Radiance;
    return std::nullopt;
}

TUninitialisedBytes EncodeHdrFile(const TFloatPlane& radiance, THdrFileFormat format) {
    return format == THdrFileFormat::OpenExr ? EncodeExr(radiance) : EncodeRgbe(radiance);
}

void ExportRadiance(const TFloatPlane& radiance, const std::string& fileName) {
    const std::optional<THdrFileFormat> format = HdrFileFormatOf(fileName);
    if (!format)
        throw EWriteError("Cannot write file " + fileName +
                          ": an HDR file's name ends in .exr (OpenEXR) or .hdr (Radiance RGBE)");

    // The target is looked at before the radiance is encoded, so that one that cannot be written
    // is refused without the encoding.
    TFileTarget target(fileName);
    int createError = EISDIR;
    if (target.IsFolder())
        throw EWriteError("Cannot create file " + fileName + ": " + std::generic_category().message(createError));
    // The file is written while it is encoded. What the encoder refuses is refused before the
    // store begins; a failure inside the encoder is named as the encoder's.
    try {
        if (*format == THdrFileFormat::OpenExr)
            CheckExrPlane(radiance);
        else
            CheckRgbePlane(radiance);
    } catch (const EWriteError& e) {
        throw EWriteError("Cannot write file " + fileName + ": " + e.what());
    }
    const bool stored = target.Store([&](TByteSink& sink) {
        try {
            if (*format == THdrFileFormat::OpenExr)
                WriteExr(radiance, sink);
            else
                WriteRgbe(radiance, sink);
        } catch (const EEncoderError& e) {
            throw EWriteError("Cannot write file " + fileName + ": " + e.what());
        }
    }, createError);
    if (!stored)
        throw EWriteError("Cannot create file " + fileName + ": " + std::generic_category().message(createError));
}

}  // namespace morvik
