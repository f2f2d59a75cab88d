// EXIF blocks written byte by byte from the EXIF/TIFF layout, and JPEG files that carry them, for
// the metadata tests. Written here rather than with the EXIF library so that the reader is held to
// the format and not to the library's own writer, and so that a test can store what no correct
// writer would (a negative exposure time, a zero denominator, a value of the wrong type).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace morvik::test {

enum : std::uint16_t {
    TiffShort = 3,
    TiffLong = 4,
    TiffRational = 5,
    TiffSRational = 10,
    TiffAscii = 2,
};

enum : std::uint16_t {
    TagExposureTime = 0x829a,
    TagFNumber = 0x829d,
    TagExifIfd = 0x8769,
    TagIso = 0x8827,
    TagIsoSpeed = 0x8833,
    TagDateTimeOriginal = 0x9003,
    TagSubSecTimeOriginal = 0x9291,
    TagModel = 0x0110,
};

// One directory entry: its value bytes already in the block's byte order.
struct TExifEntry {
    std::uint16_t Tag = 0, Type = 0;
    std::uint32_t Count = 0;
    std::vector<unsigned char> Value;
};

class TExifBlock {
public:
    explicit TExifBlock(bool bigEndian = false) : Big_(bigEndian) {}

    // Entries of the EXIF directory (the camera settings live there).
    TExifBlock& Rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
        Exif_.push_back({tag, TiffRational, 1, Bytes32(num, den)});
        return *this;
    }
    TExifBlock& SRational(std::uint16_t tag, std::int32_t num, std::int32_t den) {
        Exif_.push_back({tag, TiffSRational, 1, Bytes32(std::uint32_t(num), std::uint32_t(den))});
        return *this;
    }
    TExifBlock& Short(std::uint16_t tag, std::uint16_t value) {
        Exif_.push_back({tag, TiffShort, 1, Put16(value)});
        return *this;
    }
    TExifBlock& Long(std::uint16_t tag, std::uint32_t value) {
        std::vector<unsigned char> v = Put32(value);
        Exif_.push_back({tag, TiffLong, 1, v});
        return *this;
    }
    TExifBlock& Ascii(std::uint16_t tag, const std::string& text) {
        std::vector<unsigned char> v(text.begin(), text.end());
        v.push_back(0);
        Exif_.push_back({tag, TiffAscii, std::uint32_t(v.size()), v});
        return *this;
    }
    // An ASCII entry of the first directory (IFD0), where the camera's model is.
    TExifBlock& Ifd0Ascii(std::uint16_t tag, const std::string& text) {
        std::vector<unsigned char> v(text.begin(), text.end());
        v.push_back(0);
        Ifd0_.push_back({tag, TiffAscii, std::uint32_t(v.size()), v});
        return *this;
    }

    // "Exif\0\0", then the TIFF header, IFD0 (its entries and the pointer to the EXIF directory),
    // the EXIF directory and the values that do not fit in an entry.
    std::vector<unsigned char> Bytes() const {
        std::vector<TExifEntry> ifd0 = Ifd0_;
        ifd0.push_back({TagExifIfd, TiffLong, 1, {}});  // offset filled in below
        const std::uint32_t ifd0At = 8;
        const std::uint32_t exifAt = ifd0At + 2 + 12 * std::uint32_t(ifd0.size()) + 4;
        std::uint32_t dataAt = exifAt + 2 + 12 * std::uint32_t(Exif_.size()) + 4;
        ifd0.back().Value = Put32(exifAt);

        std::vector<unsigned char> tiff;
        if (Big_) tiff = {'M', 'M'};
        else tiff = {'I', 'I'};
        Append(tiff, Put16(42));
        Append(tiff, Put32(ifd0At));
        std::vector<unsigned char> data;
        auto directory = [&](const std::vector<TExifEntry>& entries) {
            Append(tiff, Put16(std::uint16_t(entries.size())));
            for (const TExifEntry& e : entries) {
                Append(tiff, Put16(e.Tag));
                Append(tiff, Put16(e.Type));
                Append(tiff, Put32(e.Count));
                if (e.Value.size() <= 4) {
                    std::vector<unsigned char> inPlace = e.Value;
                    inPlace.resize(4, 0);
                    Append(tiff, inPlace);
                } else {
                    Append(tiff, Put32(dataAt + std::uint32_t(data.size())));
                    Append(data, e.Value);
                    if (data.size() % 2) data.push_back(0);
                }
            }
            Append(tiff, Put32(0));  // no next directory
        };
        directory(ifd0);
        directory(Exif_);
        Append(tiff, data);
        static constexpr unsigned char header[6] = {'E', 'x', 'i', 'f', 0, 0};
        std::vector<unsigned char> block(sizeof header + tiff.size());
        std::copy(header, header + sizeof header, block.begin());
        std::copy(tiff.begin(), tiff.end(), block.begin() + std::ptrdiff_t(sizeof header));
        return block;
    }

private:
    static void Append(std::vector<unsigned char>& to, const std::vector<unsigned char>& from) {
        to.insert(to.end(), from.begin(), from.end());
    }
    std::vector<unsigned char> Put16(std::uint16_t v) const {
        if (Big_) return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    }
    std::vector<unsigned char> Put32(std::uint32_t v) const {
        std::vector<unsigned char> hi = Put16(std::uint16_t(v >> 16)), lo = Put16(std::uint16_t(v));
        std::vector<unsigned char> out = Big_ ? hi : lo;
        Append(out, Big_ ? lo : hi);
        return out;
    }
    std::vector<unsigned char> Bytes32(std::uint32_t a, std::uint32_t b) const {
        std::vector<unsigned char> out = Put32(a);
        Append(out, Put32(b));
        return out;
    }

    bool Big_;
    std::vector<TExifEntry> Ifd0_, Exif_;
};

// The usual camera block: exposure time num/den s, f-number fnum10 / 10, ISO.
inline TExifBlock CameraBlock(std::uint32_t num, std::uint32_t den, std::uint32_t fnum10, std::uint16_t iso) {
    TExifBlock block;
    block.Rational(TagExposureTime, num, den).Rational(TagFNumber, fnum10, 10).Short(TagIso, iso);
    return block;
}

// A marker segment FF `code`, length, payload.
inline std::vector<unsigned char> Segment(unsigned char code, const std::vector<unsigned char>& payload) {
    const std::size_t length = payload.size() + 2;
    std::vector<unsigned char> s = {0xFF, code, static_cast<unsigned char>(length >> 8),
                                    static_cast<unsigned char>(length)};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
}

// `jpeg` with segments inserted after its first segment (SOI, or SOI and JFIF APP0 when the file
// starts with them), where a camera puts its EXIF segment.
inline std::vector<unsigned char> WithSegments(const std::vector<unsigned char>& jpeg,
                                               const std::vector<std::vector<unsigned char>>& segments) {
    std::size_t at = 2;
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at = 4 + ((std::size_t(jpeg[4]) << 8) | jpeg[5]);
    std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(at));
    for (const std::vector<unsigned char>& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(at), jpeg.end());
    return out;
}

inline std::vector<unsigned char> WithExif(const std::vector<unsigned char>& jpeg, const TExifBlock& block) {
    return WithSegments(jpeg, {Segment(0xE1, block.Bytes())});
}

}  // namespace morvik::test
