#include "modules/video_capture/genicam/genicam_zip.h"

#include <zlib.h>

#include <cstring>

namespace Kavo {

namespace {

constexpr u32 kEndOfCentralDirectory = 0x06054b50;
constexpr u32 kCentralDirectoryEntry = 0x02014b50;
constexpr u32 kLocalFileHeader = 0x04034b50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kCentralEntryBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;

u16 le16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
u32 le32(const u8* p) {
    return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
           (static_cast<u32>(p[3]) << 24);
}

ZipEntryResult failure(ZipError error, u32 entries = 0) {
    ZipEntryResult r;
    r.error = error;
    r.entryCount = entries;
    return r;
}

} // namespace

ZipEntryResult read_single_zip_entry(const u8* data, std::size_t size, std::size_t maxBytes) {
    if (data == nullptr || size < kEndRecordBytes) {
        return failure(ZipError::NotAZip);
    }
    // The end record sits in the last 22 + 65535 bytes (its comment is at most that long).
    std::size_t end = size - kEndRecordBytes + 1;
    const std::size_t lowest = size > kEndRecordBytes + 0xFFFF ? size - kEndRecordBytes - 0xFFFF : 0;
    const u8* record = nullptr;
    while (end-- > lowest) {
        if (le32(data + end) == kEndOfCentralDirectory) {
            record = data + end;
            break;
        }
    }
    if (record == nullptr) {
        return failure(ZipError::NotAZip);
    }
    const u32 entries = le16(record + 10);
    const u32 directoryOffset = le32(record + 16);
    if (entries != 1) {
        return failure(ZipError::EntryCount, entries);
    }
    if (directoryOffset > size || size - directoryOffset < kCentralEntryBytes ||
        le32(data + directoryOffset) != kCentralDirectoryEntry) {
        return failure(ZipError::Stat, entries);
    }
    const u8* central = data + directoryOffset;
    const u16 method = le16(central + 10);
    const u32 compressedSize = le32(central + 20);
    const u32 uncompressedSize = le32(central + 24);
    const u32 localOffset = le32(central + 42);
    if (uncompressedSize > maxBytes) {
        return failure(ZipError::TooLarge, entries);
    }
    if (localOffset > size || size - localOffset < kLocalHeaderBytes || le32(data + localOffset) != kLocalFileHeader) {
        return failure(ZipError::Stat, entries);
    }
    const u8* local = data + localOffset;
    const std::size_t start = localOffset + kLocalHeaderBytes + le16(local + 26) + le16(local + 28);
    if (start > size || size - start < compressedSize) {
        return failure(ZipError::Extract, entries);
    }
    ZipEntryResult result;
    result.entryCount = entries;
    result.bytes.resize(uncompressedSize);
    if (method == 0) {
        if (compressedSize != uncompressedSize) {
            return failure(ZipError::Extract, entries);
        }
        if (uncompressedSize > 0) {
            std::memcpy(result.bytes.data(), data + start, uncompressedSize);
        }
        return result;
    }
    if (method != 8) {
        return failure(ZipError::Extract, entries);
    }
    // Raw deflate into exactly the declared size: a stream that would write
    // more, or ends short, is refused.
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return failure(ZipError::Extract, entries);
    }
    stream.next_in = const_cast<Bytef*>(data + start);
    stream.avail_in = compressedSize;
    u8 none = 0; // zlib refuses a null output even when nothing is to be written
    stream.next_out = uncompressedSize > 0 ? result.bytes.data() : &none;
    stream.avail_out = uncompressedSize;
    const int status = inflate(&stream, Z_FINISH);
    const bool whole = status == Z_STREAM_END && stream.total_out == uncompressedSize;
    inflateEnd(&stream);
    if (!whole) {
        return failure(ZipError::Extract, entries);
    }
    return result;
}

} // namespace Kavo
