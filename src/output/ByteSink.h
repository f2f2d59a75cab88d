// Where an encoder puts a file's bytes as it makes them: appended in order, and now and then an
// earlier stretch written again (a table near the start whose entries are known only at the end).
// A file's target takes them as they come, so that writing the file overlaps making it; a buffer
// in memory takes them for a caller that wants the whole file.
#pragma once

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "core/HugePages.h"
#include "planes/UninitialisedAllocator.h"

namespace morvik {

class TByteSink {
public:
    virtual ~TByteSink() = default;
    // Adds `size` bytes at the end.
    virtual void Append(const unsigned char* bytes, std::size_t size) = 0;
    // Writes `size` bytes again from `position`; the stretch lies inside what is there
    // (position + size <= Size()).
    virtual void Rewrite(std::size_t position, const unsigned char* bytes, std::size_t size) = 0;
    // How many bytes have been appended.
    virtual std::size_t Size() const = 0;
};

// The bytes kept in memory.
class TMemorySink final : public TByteSink {
public:
    // Room for `expected` bytes is set aside at once (its pages are only taken as they are
    // written); the buffer grows past it if it must.
    explicit TMemorySink(std::size_t expected = 0) {
        Bytes.reserve(expected);
        AdviseHugePages(Bytes.data(), Bytes.capacity());
    }
    void Append(const unsigned char* bytes, std::size_t size) override {
        if (size == 0) return;
        const std::size_t end = Bytes.size();
        Bytes.resize(end + size);
        std::memcpy(Bytes.data() + end, bytes, size);
    }
    void Rewrite(std::size_t position, const unsigned char* bytes, std::size_t size) override {
        if (position > Bytes.size() || size > Bytes.size() - position)
            throw std::logic_error("a rewrite past the end of the bytes");
        if (size != 0) std::memcpy(Bytes.data() + position, bytes, size);
    }
    std::size_t Size() const override { return Bytes.size(); }

    TUninitialisedBytes Bytes;
};

}  // namespace morvik
