// Small JPEG files made on the spot for the decoder and merge tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

namespace morvik::test {

// Encodes `pixels` (width x height x components bytes, row 0 on top) with libjpeg at the given
// quality and no chroma subsampling. `space` is the colour space of the samples given:
// JCS_RGB (3), JCS_GRAYSCALE (1) or JCS_CMYK (4); `stored` the one written to the file (by
// default RGB for RGB samples, libjpeg's default otherwise).
// How a fixture is laid out in the file beyond its colour space and quality: the sampling
// factors of the first component (1 x 1 for all: no subsampling), restart markers every so many
// MCU rows (0: none), progressive scans, the DCT.
struct TFixtureLayout {
    int HSample = 1, VSample = 1;
    int RestartRows = 0;
    bool Progressive = false;
    bool FloatDct = false;  // libjpeg's float DCT instead of its default
};

inline std::vector<unsigned char> EncodeFixture(int width, int height, const std::vector<unsigned char>& pixels,
                                                J_COLOR_SPACE space = JCS_RGB, int quality = 100,
                                                J_COLOR_SPACE stored = JCS_UNKNOWN,
                                                const TFixtureLayout& layout = TFixtureLayout{}) {
    const int components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    if (pixels.size() != std::size_t(width) * std::size_t(height) * std::size_t(components))
        throw std::invalid_argument("fixture pixel count does not match its size");
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);  // fixtures are well formed: libjpeg's exit is fine here
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = components;
    info.in_color_space = space;
    jpeg_set_defaults(&info);
    // RGB is stored as RGB unless asked otherwise: without the colour conversion, quality 100
    // gives the samples back exactly.
    if (stored == JCS_UNKNOWN && space == JCS_RGB) stored = JCS_RGB;
    if (stored != JCS_UNKNOWN) jpeg_set_colorspace(&info, stored);
    jpeg_set_quality(&info, quality, TRUE);
    for (int c = 0; c < info.num_components; ++c) {
        info.comp_info[c].h_samp_factor = c == 0 ? layout.HSample : 1;
        info.comp_info[c].v_samp_factor = c == 0 ? layout.VSample : 1;
    }
    info.restart_in_rows = layout.RestartRows;
    if (layout.FloatDct) info.dct_method = JDCT_FLOAT;
    if (layout.Progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(pixels.data()) +
                       std::size_t(info.next_scanline) * std::size_t(width) * std::size_t(components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<unsigned char> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// What libjpeg itself reads back from a stream.
struct TDecodedFixture {
    int Width = 0, Height = 0, Components = 0;
    bool Progressive = false;
    J_COLOR_SPACE Space = JCS_UNKNOWN;
    std::vector<unsigned char> Rgb;  // R, G, B per pixel
};

inline TDecodedFixture DecodeFixture(const std::vector<unsigned char>& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    TDecodedFixture out;
    out.Width = int(info.image_width);
    out.Height = int(info.image_height);
    out.Components = info.num_components;
    out.Progressive = info.progressive_mode != 0;
    out.Space = info.jpeg_color_space;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.Rgb.resize(std::size_t(out.Width) * std::size_t(out.Height) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.Rgb.data() + std::size_t(info.output_scanline) * std::size_t(out.Width) * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

// A picture of one flat colour, which JPEG reproduces exactly at quality 100.
inline std::vector<unsigned char> FlatPixels(int width, int height, unsigned char r, unsigned char g,
                                             unsigned char b) {
    std::vector<unsigned char> p(std::size_t(width) * std::size_t(height) * 3);
    for (std::size_t i = 0; i < p.size(); i += 3) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
    }
    return p;
}

// Offset of the first marker FF `code` in a JPEG stream, or npos.
inline std::size_t FindMarker(const std::vector<unsigned char>& jpeg, unsigned char code) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    return std::string::npos;
}

// Watches a FIFO that nobody should wait on: should a reader still block on it, the watch
// opens and closes the writing end after `deadline`, again and again until it ends, so that the
// reader gets an end of file and goes on. A test that went wrong that way then fails (see
// Released) instead of hanging.
class TFifoWatch {
public:
    TFifoWatch(std::string path, std::chrono::milliseconds deadline)
        : Path_(std::move(path)), Deadline_(deadline), Thread_([this] { Watch(); }) {}
    ~TFifoWatch() { Stop(); }
    TFifoWatch(const TFifoWatch&) = delete;
    TFifoWatch& operator=(const TFifoWatch&) = delete;

    // Ends the watch (waiting for it).
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(Lock_);
            Stop_ = true;
        }
        Changed_.notify_all();
        if (Thread_.joinable()) Thread_.join();
    }

    const std::string& Path() const { return Path_; }
    // Whether a reader was found waiting on the FIFO after the deadline.
    bool Released() const { return Released_; }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(Lock_);
        if (Changed_.wait_for(lock, Deadline_, [&] { return Stop_; })) return;
        while (!Stop_) {
            // Opening the writing end without blocking succeeds only while a reader has it open.
            const int fd = ::open(Path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                Released_ = true;
                ::close(fd);
            }
            Changed_.wait_for(lock, std::chrono::milliseconds(10), [&] { return Stop_; });
        }
    }

    const std::string Path_;
    const std::chrono::milliseconds Deadline_;
    std::mutex Lock_;
    std::condition_variable Changed_;
    bool Stop_ = false;
    std::atomic<bool> Released_{false};
    std::thread Thread_;  // last: starts when everything it uses is there
};

// A fresh folder for one test's files, removed with everything in it afterwards.
class TTempDir {
public:
    TTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "morvik-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        Path_ = pattern;
    }
    ~TTempDir() {
        EndFifoWatches();
        std::error_code ignored;
        std::filesystem::permissions(Path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(Path_, ignored);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return Path_; }
    std::string File(const std::string& name) const { return Path_ + "/" + name; }

    // Writes `bytes` to the named file in this folder and returns its path.
    std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) const {
        const std::string path = File(name);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) throw std::runtime_error("cannot write fixture " + path);
        return path;
    }

    // Makes a FIFO of that name in this folder and returns its path. Nothing may wait on it: a
    // reader still waiting after a few seconds is let go with an end of file, and the test then
    // fails when the FIFO's watch ends (at EndFifoWatches or with the folder).
    std::string Fifo(const std::string& name) const {
        const std::string path = File(name);
        if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make FIFO " + path);
        Watches_.push_back(std::make_unique<TFifoWatch>(path, std::chrono::seconds(10)));
        return path;
    }

    // Ends the FIFO watches: a test failure for each FIFO that a reader had to be let go from.
    void EndFifoWatches() const {
        for (std::unique_ptr<TFifoWatch>& watch : Watches_) {
            const std::string path = watch->Path();
            watch->Stop();
            if (watch->Released()) ADD_FAILURE() << "a reader waited on the FIFO " << path;
        }
        Watches_.clear();
    }

private:
    std::string Path_;
    mutable std::vector<std::unique_ptr<TFifoWatch>> Watches_;
};

inline std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace morvik::test
