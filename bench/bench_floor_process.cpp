// The floor of the whole command-line run: a process that makes the libjpeg calls the program
// makes and nothing else. It reads the exposures, decodes them as the load does (one file per
// thread, or in the load's bands of rows where the threads allow it, into buffers backed by huge
// pages), encodes a picture of the result's size (the middle exposure's decoded pixels) at
// quality 98 as the JPEG writer does (float DCT, bands of whole MCU rows encoded at once and
// joined by restart markers), and writes the stream to a file. No merge, no filter, no tone map.
//
//   bench_floor_process -o OUT.jpg IN1.jpg IN2.jpg IN3.jpg      (threads: OMP_NUM_THREADS)
//
// bench/whole_run.sh times it beside morvik-hdr-cli on the same files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <omp.h>

#include "core/HugePages.h"
#include "hdr/BandPlan.h"

using namespace morvik;

namespace {

std::vector<unsigned char> ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary | std::ios::ate);
    if (!in) {
        std::fprintf(stderr, "bench_floor_process: cannot read %s\n", name.c_str());
        std::exit(1);
    }
    std::vector<unsigned char> bytes(std::size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// A decompressor on `bytes` with the load's output settings, started.
struct TDecoder {
    jpeg_decompress_struct Info{};
    jpeg_error_mgr Errors{};

    explicit TDecoder(const std::vector<unsigned char>& bytes) {
        Info.err = jpeg_std_error(&Errors);
        jpeg_create_decompress(&Info);
        jpeg_mem_src(&Info, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&Info, TRUE);
        Info.out_color_space = JCS_RGB;
        Info.scale_num = 1;
        Info.scale_denom = 1;
        Info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&Info);
    }
    ~TDecoder() { jpeg_destroy_decompress(&Info); }
};

// Rows [first, end) of `bytes` into `picture` (width x height x 3), 16 rows a call.
void DecodeRows(const std::vector<unsigned char>& bytes, unsigned char* picture, int first, int end) {
    TDecoder d(bytes);
    const std::size_t stride = std::size_t(d.Info.output_width) * 3;
    if (first > 0) jpeg_skip_scanlines(&d.Info, JDIMENSION(first));
    JSAMPROW rows[16];
    while (d.Info.output_scanline < JDIMENSION(end)) {
        const JDIMENSION at = d.Info.output_scanline;
        const int count = std::min<int>(16, end - int(at));
        for (int i = 0; i < count; ++i) rows[i] = picture + stride * (at + JDIMENSION(i));
        jpeg_read_scanlines(&d.Info, rows, JDIMENSION(count));
    }
    if (end == int(d.Info.output_height))
        jpeg_finish_decompress(&d.Info);
    else
        jpeg_abort_decompress(&d.Info);
}

// The JPEG writer's bands: 16 MCU rows of 16 pixels, fewer where a restart interval would
// exceed 65535 MCUs.
int McusPerRow(int width) { return (width + 15) / 16; }
int McuRowsPerBand(int width) { return std::clamp(65535 / McusPerRow(width), 1, 16); }

// Rows [first, first + rows) of the RGB picture as a JPEG of its own, at quality 98.
std::vector<unsigned char> EncodeRows(const unsigned char* picture, int width, int first, int rows,
                                      unsigned restartInterval) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(rows);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 98, TRUE);
    info.dct_method = JDCT_FLOAT;
    info.restart_interval = restartInterval;
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t(width) * 3;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(picture) + stride * (std::size_t(first) + info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Where the frame header, the scan header and the scan's data of a stream start.
void Layout(const std::vector<unsigned char>& s, std::size_t& frame, std::size_t& scan, std::size_t& data) {
    std::size_t at = 2;
    while (at + 4 <= s.size() && s[at] == 0xFF) {
        const std::size_t length = std::size_t(s[at + 2]) << 8 | s[at + 3];
        if (s[at + 1] == 0xC0) frame = at;
        if (s[at + 1] == 0xDA) {
            scan = at;
            data = at + 2 + length;
            return;
        }
        at += 2 + length;
    }
    std::fprintf(stderr, "bench_floor_process: unexpected stream layout\n");
    std::exit(1);
}

// The picture as the JPEG writer encodes it: one band per thread at a time, joined.
std::vector<unsigned char> Encode(const unsigned char* picture, int width, int height) {
    const int bandRows = McuRowsPerBand(width) * 16;
    const int bands = (height + bandRows - 1) / bandRows;
    const unsigned restartInterval = unsigned(McuRowsPerBand(width) * McusPerRow(width));
    if (bands == 1 || omp_get_max_threads() == 1) return EncodeRows(picture, width, 0, height, restartInterval);
    std::vector<std::vector<unsigned char>> parts(static_cast<std::size_t>(bands));
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < bands; ++b)
        parts[std::size_t(b)] = EncodeRows(picture, width, b * bandRows, std::min(bandRows, height - b * bandRows), 0);
    std::size_t frame = 0, scan = 0, data = 0;
    Layout(parts[0], frame, scan, data);
    std::vector<unsigned char> out(parts[0].begin(), parts[0].begin() + std::ptrdiff_t(scan));
    out[frame + 5] = static_cast<unsigned char>(height >> 8);
    out[frame + 6] = static_cast<unsigned char>(height);
    const unsigned char restart[6] = {0xFF, 0xDD, 0x00, 0x04, static_cast<unsigned char>(restartInterval >> 8),
                                      static_cast<unsigned char>(restartInterval)};
    out.insert(out.end(), restart, restart + 6);
    out.insert(out.end(), parts[0].begin() + std::ptrdiff_t(scan), parts[0].begin() + std::ptrdiff_t(data));
    for (int b = 0; b < bands; ++b) {
        const std::vector<unsigned char>& p = parts[std::size_t(b)];
        std::size_t f = 0, s = 0, d = 0;
        Layout(p, f, s, d);
        out.insert(out.end(), p.begin() + std::ptrdiff_t(d), p.end() - 2);
        if (b + 1 < bands) {
            out.push_back(0xFF);
            out.push_back(static_cast<unsigned char>(0xD0 + b % 8));
        }
    }
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string output;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc)
            output = argv[++i];
        else
            names.push_back(arg);
    }
    if (output.empty() || names.empty()) {
        std::fprintf(stderr, "usage: bench_floor_process -o OUT.jpg IN.jpg...\n");
        return 2;
    }
    const int files = int(names.size());
    const int threads = omp_get_max_threads();

    // The files read and their sizes taken, one file per thread.
    std::vector<std::vector<unsigned char>> bytes(names.size());
    int width = 0, height = 0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min(threads, files))
    for (int i = 0; i < files; ++i) bytes[std::size_t(i)] = ReadFile(names[std::size_t(i)]);
    {
        jpeg_decompress_struct info{};
        jpeg_error_mgr errors{};
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes[0].data(), static_cast<unsigned long>(bytes[0].size()));
        jpeg_read_header(&info, TRUE);
        width = int(info.image_width);
        height = int(info.image_height);
        jpeg_destroy_decompress(&info);
    }
    const std::size_t size = std::size_t(width) * std::size_t(height) * 3;
    std::vector<std::unique_ptr<unsigned char[]>> pictures(names.size());
    for (auto& picture : pictures) {
        picture.reset(new unsigned char[size]);
        AdviseHugePages(picture.get(), size);
    }

    // Decoded as the load decodes them: in its bands of rows, one task per band and file.
    const std::vector<std::int32_t> starts = DecodeBandStarts(height, threads, files, files);
    const int tasks = (int(starts.size()) - 1) * files;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min(threads, tasks))
    for (int t = 0; t < tasks; ++t) {
        const int band = t / files, file = t % files;
        DecodeRows(bytes[std::size_t(file)], pictures[std::size_t(file)].get(), starts[std::size_t(band)],
                   starts[std::size_t(band) + 1]);
    }

    const std::vector<unsigned char> stream = Encode(pictures[std::size_t(files / 2)].get(), width, height);
    FILE* out = std::fopen(output.c_str(), "wb");
    if (out == nullptr || std::fwrite(stream.data(), 1, stream.size(), out) != stream.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "bench_floor_process: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
