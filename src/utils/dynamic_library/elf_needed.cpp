/*
 * Lists the library names an ELF file asks the loader for by walking its tables, without loading
 * it. Both entry points wrap their input, a memory block or an open file, in a Source and pass it
 * to needed_libraries. There the program headers lead to the dynamic section, whose entries give
 * name offsets and the string table's address, and the loadable segments turn that address into a
 * file offset. Source checks each read against the size, so a damaged offset ends in false or a
 * skipped name. Names are added only in the last step, so false leaves the list empty.
 */
#include "utils/dynamic_library/elf_needed.h"

#include <algorithm>
#include <cstring>

#include "platform/fs.h"
#include "platform/positioned_file.h"

namespace Kavo {
namespace {

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::int64_t kDtNull = 0;
constexpr std::int64_t kDtNeeded = 1;
constexpr std::int64_t kDtStrtab = 5;
constexpr std::int64_t kDtStrsz = 10;
// Entries past this count are passed over; the file is not refused for them.
constexpr std::uint64_t kMaxNames = 1024;
// A needed name longer than a path can be names no file: it is skipped.
constexpr std::uint64_t kMaxNameLength = 4096;

// The bytes of an ELF file: in memory, or read from a file at offsets, so that
// a plug-in of tens of megabytes (debug information) costs a few small reads.
class Source {
public:
    // Source owns neither the bytes nor the descriptor: they must stay valid while it reads, and
    // closing the descriptor is left to the caller.
    Source(const std::uint8_t* bytes, std::uint64_t size) : bytes_(bytes), size_(size) {}
    Source(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const { return size_; }
    bool read(std::uint64_t offset, void* dst, std::size_t count) const {
        // Subtracting avoids offset + count, which could wrap for a damaged offset. With size 100,
        // offset 96 and count 8, only 4 bytes remain, so the read is refused.
        if (offset > size_ || size_ - offset < count) {
            return false;
        }
        if (bytes_ != nullptr) {
            std::memcpy(dst, bytes_ + offset, count);
            return true;
        }
        if (fd_ < 0 || count > kWindow) {
            return false;
        }
        // Reads are small and mostly in order: through a window of the file.
        if (offset < windowStart_ || offset + count > windowStart_ + window_.size()) {
            // The window starts at the wanted offset and is cut at the file's end. Since count is
            // at most kWindow and fits the file, the new window holds the whole request.
            const std::uint64_t length = std::min<std::uint64_t>(kWindow, size_ - offset);
            window_.resize(static_cast<std::size_t>(length));
            if (platform::file_read_at(fd_, offset, window_.data(), window_.size()) != 0) {
                // Emptied so that the next read goes to the file again and is not served from a
                // failed fill.
                window_.clear();
                return false;
            }
            windowStart_ = offset;
        }
        std::memcpy(dst, window_.data() + (offset - windowStart_), count);
        return true;
    }

private:
    static constexpr std::size_t kWindow = 64 * 1024;
    const std::uint8_t* bytes_ = nullptr;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    // Changed by the const read, so one Source must not be read from two threads at once.
    mutable std::vector<std::uint8_t> window_;
    mutable std::uint64_t windowStart_ = 0;
};

// Copies the bytes as they lie, so T must be trivially copyable and the host little-endian like
// the accepted files.
template <typename T> bool read_at(const Source& source, std::uint64_t offset, T* out) {
    return source.read(offset, out, sizeof(T));
}

// The zero-terminated text at [at, end); false when it does not end by end or
// within kMaxNameLength.
bool read_name(const Source& source, std::uint64_t at, std::uint64_t end, std::string* name) {
    name->clear();
    char chunk[256];
    while (at < end && name->size() <= kMaxNameLength) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, end - at));
        if (!source.read(at, chunk, count)) {
            return false;
        }
        const void* nul = std::memchr(chunk, 0, count);
        if (nul != nullptr) {
            name->append(chunk, static_cast<const char*>(nul) - chunk);
            // After 16 full chunks the name has 4096 characters, so in the next one only a zero in
            // first place still passes.
            return name->size() <= kMaxNameLength;
        }
        name->append(chunk, count);
        at += count;
    }
    return false;
}

struct Segment {
    std::uint64_t vaddr, offset, filesz;
};

bool needed_libraries(const Source& source, std::vector<std::string>* names) {
    names->clear();
    const std::uint64_t size = source.size();
    std::uint8_t ident[6] = {};
    // Accepts 64-bit little-endian files only. The literal is split because E is a hex digit and
    // would otherwise join the \x7f escape.
    if (size < 64 || !source.read(0, ident, sizeof ident) || std::memcmp(ident, "\x7f" "ELF", 4) != 0 ||
        ident[4] != 2 || ident[5] != 1) {
        return false;
    }
    std::uint64_t phoff = 0;
    std::uint16_t phentsize = 0, phnum = 0;
    if (!read_at(source, 32, &phoff) || !read_at(source, 54, &phentsize) ||
        !read_at(source, 56, &phnum) || phentsize < 56) {
        return false;
    }
    std::vector<Segment> loads;
    std::uint64_t dynOffset = 0, dynSize = 0;
    bool haveDynamic = false;
    for (std::uint32_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + static_cast<std::uint64_t>(i) * phentsize;
        // A sum below phoff means the 64-bit addition wrapped.
        if (at < phoff) {
            return false;
        }
        std::uint32_t type = 0;
        Segment segment{};
        if (!read_at(source, at, &type) || !read_at(source, at + 8, &segment.offset) ||
            !read_at(source, at + 16, &segment.vaddr) || !read_at(source, at + 32, &segment.filesz)) {
            return false;
        }
        if (type == kPtLoad) {
            loads.push_back(segment);
        } else if (type == kPtDynamic) {
            dynOffset = segment.offset;
            dynSize = segment.filesz;
            haveDynamic = true;
        }
    }
    if (!haveDynamic || dynOffset > size || dynSize > size - dynOffset) {
        return false;
    }
    std::uint64_t strtab = 0, strsz = 0;
    std::vector<std::uint64_t> needed;
    for (std::uint64_t at = dynOffset; at + 16 <= dynOffset + dynSize; at += 16) {
        std::int64_t tag = 0;
        std::uint64_t value = 0;
        if (!read_at(source, at, &tag) || !read_at(source, at + 8, &value)) {
            return false;
        }
        if (tag == kDtNull) {
            break;
        }
        if (tag == kDtNeeded && needed.size() < kMaxNames) {
            // The value is an offset into the string table, whose address may come in a later
            // entry, so names are read after the loop.
            needed.push_back(value);
        } else if (tag == kDtStrtab) {
            strtab = value;
        } else if (tag == kDtStrsz) {
            strsz = value;
        }
    }
    // The string table's address to a file offset, through the segment holding it.
    std::uint64_t strOffset = 0;
    bool mapped = false;
    for (const Segment& segment : loads) {
        if (strtab >= segment.vaddr && strtab - segment.vaddr < segment.filesz) {
            // For example, strtab 0x1400 in a segment with vaddr 0x1000 and offset 0x200 lies at
            // file offset 0x600.
            strOffset = segment.offset + (strtab - segment.vaddr);
            mapped = strOffset >= segment.offset;
            break;
        }
    }
    if (!mapped || strOffset > size) {
        return false;
    }
    // A table size running past the file is cut to the file's end; without a size entry the table
    // counts as empty and no name is listed.
    const std::uint64_t tableEnd = strsz <= size - strOffset ? strOffset + strsz : size;
    std::string name;
    for (std::uint64_t index : needed) {
        if (index >= tableEnd - strOffset) {
            continue;
        }
        if (read_name(source, strOffset + index, tableEnd, &name)) {
            names->push_back(name);
        }
    }
    return true;
}
} // namespace

bool elf_needed_libraries(const std::uint8_t* bytes, std::uint64_t size, std::vector<std::string>* names) {
    if (bytes == nullptr) {
        names->clear();
        return false;
    }
    return needed_libraries(Source(bytes, size), names);
}

bool elf_needed_libraries_of_file(const char* path, std::vector<std::string>* names) {
    names->clear();
    // Only a regular file: a pipe put where a library was expected would
    // hold the read, a device never end it.
    int fd = -1;
    std::uint64_t size = 0;
    if (platform::open_regular_file_descriptor(path, &fd, &size) != 0) {
        return false;
    }
    const bool ok = needed_libraries(Source(fd, size), names);
    platform::file_close(fd);
    return ok;
}

} // namespace Kavo
