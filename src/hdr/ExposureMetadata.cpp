#include "hdr/ExposureMetadata.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <libexif/exif-data.h>

#include "hdr/ExposureFile.h"
#include "hdr/JpegDecoder.h"

namespace morvik {

namespace {

// Reads `size` bytes at `offset`; false when the file ends first or the read fails.
bool ReadAt(int fd, std::int64_t offset, unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, off_t(offset + std::int64_t(done)));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        done += std::size_t(got);
    }
    return true;
}

constexpr unsigned char ExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// Follows the markers from the start of the file to the first start of scan (or end of image) and
// returns the payload of the first APP1 segment that begins with the EXIF header; empty, with
// `problem` set, when there is none. Every segment before it is skipped by its length, unread.
std::vector<unsigned char> FindExifSegment(int fd, std::int64_t length, std::string& problem) {
    unsigned char head[4];
    if (length < 4 || !ReadAt(fd, 0, head, 2) || head[0] != 0xFF || head[1] != 0xD8) {
        problem = "not a JPEG file";
        return {};
    }
    std::int64_t at = 2;
    // A header holds a few dozen segments at most; the bound keeps a file of nothing but tiny
    // segments from being walked for long.
    for (int segments = 0; segments < 4096; ++segments) {
        if (!ReadAt(fd, at, head, 2) || head[0] != 0xFF) break;
        const unsigned char code = head[1];
        if (code == 0xFF) {  // a fill byte before the marker
            ++at;
            continue;
        }
        at += 2;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;  // markers without a length
        if (code == 0xDA || code == 0xD9) {
            problem = "no EXIF data";
            return {};
        }
        if (!ReadAt(fd, at, head, 2)) break;
        const std::int64_t size = (std::int64_t(head[0]) << 8) | head[1];
        if (size < 2 || at + size > length) break;
        if (code == 0xE1 && size - 2 >= std::int64_t(sizeof ExifHeader)) {
            std::vector<unsigned char> payload(std::size_t(size - 2));
            if (!ReadAt(fd, at + 2, payload.data(), payload.size())) break;
            if (std::memcmp(payload.data(), ExifHeader, sizeof ExifHeader) == 0) return payload;
        }
        at += size;
    }
    problem = "the JPEG headers are damaged";
    return {};
}

// An ExifData that is released on every way out.
struct TExifData {
    ExifData* Data;
    TExifData() : Data(exif_data_new()) {
        if (Data == nullptr) throw std::bad_alloc();
    }
    ~TExifData() { exif_data_unref(Data); }
    TExifData(const TExifData&) = delete;
    TExifData& operator=(const TExifData&) = delete;
};

// The entry of `tag`, looked for in the EXIF IFD first (where the camera should put it), then in
// the others (where some writers put it).
ExifEntry* FindEntry(ExifData* data, ExifTag tag) {
    if (ExifEntry* e = exif_content_get_entry(data->ifd[EXIF_IFD_EXIF], tag)) return e;
    for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd)
        if (ifd != EXIF_IFD_EXIF)
            if (ExifEntry* e = exif_content_get_entry(data->ifd[ifd], tag)) return e;
    return nullptr;
}

// The first value of an entry of any numeric type this reader knows, rationals divided out.
TExifNumber NumberOf(ExifData* data, ExifTag tag) {
    TExifNumber n;
    const ExifEntry* e = FindEntry(data, tag);
    if (e == nullptr || e->components < 1 || e->data == nullptr) return n;
    const unsigned itemSize = exif_format_get_size(e->format);
    if (itemSize == 0 || e->size < itemSize) return n;
    const ExifByteOrder order = exif_data_get_byte_order(data);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    n.Present = true;
    switch (e->format) {
    case EXIF_FORMAT_RATIONAL: {
        const ExifRational r = exif_get_rational(e->data, order);
        n.Value = r.denominator == 0 ? nan : double(r.numerator) / double(r.denominator);
        break;
    }
    case EXIF_FORMAT_SRATIONAL: {
        const ExifSRational r = exif_get_srational(e->data, order);
        n.Value = r.denominator == 0 ? nan : double(r.numerator) / double(r.denominator);
        break;
    }
    case EXIF_FORMAT_SHORT: n.Value = exif_get_short(e->data, order); break;
    case EXIF_FORMAT_SSHORT: n.Value = exif_get_sshort(e->data, order); break;
    case EXIF_FORMAT_LONG: n.Value = exif_get_long(e->data, order); break;
    case EXIF_FORMAT_SLONG: n.Value = exif_get_slong(e->data, order); break;
    default: n.Present = false; break;
    }
    return n;
}

// An ASCII entry up to its first NUL, without trailing blanks.
std::string TextOf(ExifData* data, ExifTag tag) {
    const ExifEntry* e = FindEntry(data, tag);
    if (e == nullptr || e->format != EXIF_FORMAT_ASCII || e->data == nullptr) return {};
    std::string text(reinterpret_cast<const char*>(e->data), e->size);
    text.resize(std::strlen(text.c_str()));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool HasEntries(ExifData* data) {
    for (int ifd = 0; ifd < EXIF_IFD_COUNT; ++ifd)
        if (data->ifd[ifd] != nullptr && data->ifd[ifd]->count > 0) return true;
    return false;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

bool Digits(const std::string& text, std::size_t from, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

TExposureMetadata ParseExifBlock(const unsigned char* block, std::size_t size) {
    TExposureMetadata m;
    if (block == nullptr || size < sizeof ExifHeader || std::memcmp(block, ExifHeader, sizeof ExifHeader) != 0) {
        m.Problem = "no EXIF data";
        return m;
    }
    TExifData exif;
    // Read what the file holds, as it holds it: no entries made up for those the EXIF standard
    // asks for, none dropped for being unknown.
    exif_data_unset_option(exif.Data, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_unset_option(exif.Data, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_load_data(exif.Data, block, unsigned(std::min<std::size_t>(size, 0xFFFF)));
    if (!HasEntries(exif.Data)) {
        m.Problem = "the EXIF data cannot be read";
        return m;
    }
    m.HasExif = true;
    m.ExposureTime = NumberOf(exif.Data, EXIF_TAG_EXPOSURE_TIME);
    m.FNumber = NumberOf(exif.Data, EXIF_TAG_FNUMBER);
    m.Iso = NumberOf(exif.Data, EXIF_TAG_ISO_SPEED_RATINGS);
    if (m.Iso.Present && m.Iso.Value == 65535.0) {
        for (ExifTag finer : {EXIF_TAG_ISO_SPEED, EXIF_TAG_RECOMMENDED_EXPOSURE_INDEX}) {
            const TExifNumber n = NumberOf(exif.Data, finer);
            if (n.Present && n.Value > 65535.0) {
                m.Iso = n;
                break;
            }
        }
    }
    m.DateTimeOriginal = TextOf(exif.Data, EXIF_TAG_DATE_TIME_ORIGINAL);
    m.SubSecTimeOriginal = TextOf(exif.Data, EXIF_TAG_SUB_SEC_TIME_ORIGINAL);
    return m;
}

TExposureMetadata ReadExposureMetadata(const std::string& fileName) {
    TExposureMetadata m;
    std::vector<unsigned char> segment;
    try {
        std::int64_t length = 0;
        const TFileHandle file = OpenExposure(fileName, length);
        segment = FindExifSegment(file.Fd, length, m.Problem);
    } catch (const EJpegError& e) {
        m.Problem = e.what();
        return m;
    }
    if (segment.empty()) return m;
    return ParseExifBlock(segment.data(), segment.size());
}

bool CaptureSeconds(const TExposureMetadata& m, double& seconds) {
    const std::string& t = m.DateTimeOriginal;
    int year, month, day, hour, minute, second;
    if (t.size() < 19 || t[4] != ':' || t[7] != ':' || t[10] != ' ' || t[13] != ':' || t[16] != ':') return false;
    if (!Digits(t, 0, 4, year) || !Digits(t, 5, 2, month) || !Digits(t, 8, 2, day) || !Digits(t, 11, 2, hour) ||
        !Digits(t, 14, 2, minute) || !Digits(t, 17, 2, second))
        return false;
    static constexpr int MonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > MonthDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 60)
        return false;
    double fraction = 0, scale = 0.1;
    const std::string& sub = m.SubSecTimeOriginal;
    bool digitsOnly = !sub.empty();
    for (char c : sub) digitsOnly = digitsOnly && c >= '0' && c <= '9';
    if (digitsOnly)
        for (char c : sub) {
            fraction += (c - '0') * scale;
            scale /= 10;
        }
    seconds = double(DaysFromCivil(year, unsigned(month), unsigned(day))) * 86400.0 + hour * 3600.0 + minute * 60.0 +
              second + fraction;
    return true;
}

}  // namespace morvik
