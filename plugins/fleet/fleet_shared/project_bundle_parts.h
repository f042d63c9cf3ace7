#pragma once
// What the project bundle's files share, for them alone: the document's
// fixed text as project_document() writes it, the cap's errors, the byte
// array scanner (byte_array_scan.cpp), the strict reader
// (project_document_reader.cpp) and the streamed reader
// (project_bundle_stream.cpp). project_bundle.h is the interface.

#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fleet_shared/project_bundle.h"

namespace fleet_shared::bundle_detail {

// Bytes in one block from malloc, grown by realloc. Past the allocator's
// mapping threshold (at most 32 MiB) a grown block is remapped, not copied,
// so a document growing towards the cap never needs its old and its new
// block at once.
class GrowingBuffer {
public:
    GrowingBuffer() = default;
    GrowingBuffer(const GrowingBuffer&) = delete;
    GrowingBuffer& operator=(const GrowingBuffer&) = delete;
    ~GrowingBuffer() { std::free(data_); }

    char* data() { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    std::string_view view() const { return {data_, size_}; }
    void clear() { size_ = 0; }
    void set_size(std::size_t size) { size_ = size; }

    // False when the memory cannot be had.
    bool reserve(std::size_t wanted) {
        if (wanted <= capacity_)
            return true;
        void* grown = std::realloc(data_, wanted);
        if (grown == nullptr)
            return false;
        data_ = static_cast<char*>(grown);
        capacity_ = wanted;
        return true;
    }

    bool append(const char* bytes, std::size_t n) {
        if (size_ + n > capacity_ && !reserve(std::max(size_ + n, 2 * capacity_)))
            return false;
        std::memcpy(data_ + size_, bytes, n);
        size_ += n;
        return true;
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// What one received file costs besides its bytes: at least a block of the
// file system once it is written out, more than its entry in the list
// takes. Files are cheap to write ("[[],\"\"]," is 8 bytes) but not to hold,
// so they are counted against the cap too (131072 files under 512 MiB).
constexpr std::size_t kFileEntryCost = 4096;
static_assert(kFileEntryCost >= 2 * sizeof(std::pair<std::vector<std::uint8_t>, std::string>));

constexpr std::string_view kDocumentStart = "{\"remote_zirodava\":";
constexpr std::string_view kProjectMember = ",\"project\":";
constexpr std::string_view kFilesMember = ",\"other_files\":[";
constexpr std::string_view kDocumentEnd = "]}";

// Errors of a document or its files past the cap.
std::string held_too_much(std::size_t max_document);
std::string too_large(std::size_t max_document);

// --- byte_array_scan.cpp ---
constexpr std::size_t kBlock = 16;
// Bytes readable from each block's start: the block, and four from the
// start of each number in it.
constexpr std::size_t kBlockReach = kBlock + 3;
enum class Scan { Closed, Open, Bad };

// The compact form read sixteen bytes at a time (byte_array_scan.cpp).
Scan scan_compact(const char*& p, const char* limit, std::uint8_t*& o);
bool read_compact_bytes(std::string_view text, std::vector<std::uint8_t>& out, std::size_t& length);

// --- project_document_reader.cpp ---
// The whole document, strictly; `quick` reads compact byte arrays in one pass.
std::variant<Project, std::string> parse_document(std::string_view document, bool quick,
                                                 std::size_t max_document = kMaxProjectDocumentSize);

// --- project_bundle_stream.cpp ---
inline bool stopped(const BundleReading& reading) {
    return reading.stop != nullptr && reading.stop->load(std::memory_order_relaxed);
}
// Whether the bundle decompresses to more than `max_document` bytes (also
// true once the reading is stopped).
bool larger_than(ZSTD_DCtx* dctx, std::span<const std::uint8_t> bundle, const BundleReading& reading);
// The bundle read while it is decompressed, when its document has the form
// project_document() writes (or its damage, size, project text or stop is
// final); nothing when it has another form, which the caller then reads
// whole. Leaves `dctx` to be reset by the caller.
std::optional<std::variant<Project, std::string>> read_streamed(ZSTD_DCtx* dctx, std::span<const std::uint8_t> bundle,
                                                                const BundleReading& reading);

} // namespace fleet_shared::bundle_detail
