#include "utils/dynamic_library/elf_needed.h"

#include <cstring>

namespace Kavo {
namespace {

constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPtDynamic = 2;
constexpr std::int64_t kDtNull = 0;
constexpr std::int64_t kDtNeeded = 1;
constexpr std::int64_t kDtStrtab = 5;
constexpr std::int64_t kDtStrsz = 10;
constexpr std::uint64_t kMaxNames = 1024;

template <typename T> bool read_at(const std::uint8_t* bytes, std::uint64_t size, std::uint64_t offset, T* out) {
    if (offset > size || size - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(out, bytes + offset, sizeof(T));
    return true;
}

struct Segment {
    std::uint64_t vaddr, offset, filesz;
};

} // namespace

bool elf_needed_libraries(const std::uint8_t* bytes, std::uint64_t size, std::vector<std::string>* names) {
    names->clear();
    if (bytes == nullptr || size < 64 || std::memcmp(bytes, "\x7f" "ELF", 4) != 0 || bytes[4] != 2 || bytes[5] != 1) {
        return false;
    }
    std::uint64_t phoff = 0;
    std::uint16_t phentsize = 0, phnum = 0;
    if (!read_at(bytes, size, 32, &phoff) || !read_at(bytes, size, 54, &phentsize) ||
        !read_at(bytes, size, 56, &phnum) || phentsize < 56) {
        return false;
    }
    std::vector<Segment> loads;
    std::uint64_t dynOffset = 0, dynSize = 0;
    bool haveDynamic = false;
    for (std::uint32_t i = 0; i < phnum; ++i) {
        const std::uint64_t at = phoff + static_cast<std::uint64_t>(i) * phentsize;
        if (at < phoff) {
            return false;
        }
        std::uint32_t type = 0;
        Segment segment{};
        if (!read_at(bytes, size, at, &type) || !read_at(bytes, size, at + 8, &segment.offset) ||
            !read_at(bytes, size, at + 16, &segment.vaddr) || !read_at(bytes, size, at + 32, &segment.filesz)) {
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
        if (!read_at(bytes, size, at, &tag) || !read_at(bytes, size, at + 8, &value)) {
            return false;
        }
        if (tag == kDtNull) {
            break;
        }
        if (tag == kDtNeeded && needed.size() < kMaxNames) {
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
            strOffset = segment.offset + (strtab - segment.vaddr);
            mapped = strOffset >= segment.offset;
            break;
        }
    }
    if (!mapped || strOffset > size) {
        return false;
    }
    const std::uint64_t tableEnd = strsz <= size - strOffset ? strOffset + strsz : size;
    for (std::uint64_t index : needed) {
        if (index >= tableEnd - strOffset) {
            continue;
        }
        const std::uint8_t* start = bytes + strOffset + index;
        const void* nul = std::memchr(start, 0, tableEnd - strOffset - index);
        if (nul == nullptr) {
            continue;
        }
        names->emplace_back(reinterpret_cast<const char*>(start), static_cast<const std::uint8_t*>(nul) - start);
    }
    return true;
}

} // namespace Kavo
