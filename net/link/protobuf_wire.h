#pragma once
// The Protocol Buffers wire format, read: the one reader of the stream's
// feedback and statistics messages, whether the LLTP layer decodes them
// whole or the link reads which frame a feedback answers. Both must accept
// and refuse the same bytes for their structure, so both read them here.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace net::link::wire {

enum WireType : std::uint32_t {
    kVarint = 0,
    kFixed64 = 1,
    kLengthDelimited = 2,
    kStartGroup = 3,
    kEndGroup = 4,
    kFixed32 = 5,
};
// libprotobuf's default recursion limit, which bounds nested groups too.
constexpr std::size_t kMaxGroupDepth = 100;
// The largest field number a key may name.
constexpr std::uint64_t kMaxFieldNumber = 0x1FFFFFFF;

// Reads values from `n` bytes at `p` in order; every step returns false
// (leaving the reader where it failed) on bytes that are not a valid value:
// a varint running past the end or beyond 64 bits, a key of field number 0,
// beyond kMaxFieldNumber or of wire type 6 or 7, a fixed value or a length
// past the end, a group left open or closed by another field's end.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}

    bool done() const { return p_ == end_; }
    // A base-128 varint of at most 10 bytes, whose value fits 64 bits.
    bool varint(std::uint64_t* out) {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 70; shift += 7) {
            if (p_ == end_) {
                return false;
            }
            const std::uint8_t b = *p_++;
            if (shift == 63 && b > 1) {
                return false; // beyond 64 bits
            }
            v |= std::uint64_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) {
                *out = v;
                return true;
            }
        }
        return false;
    }
    // A key with a valid field number and wire type.
    bool key(std::uint32_t* field, std::uint32_t* type) {
        std::uint64_t k;
        if (!varint(&k)) {
            return false;
        }
        *type = static_cast<std::uint32_t>(k & 7);
        const std::uint64_t f = k >> 3;
        if (f == 0 || f > kMaxFieldNumber || *type > kFixed32) {
            return false;
        }
        *field = static_cast<std::uint32_t>(f);
        return true;
    }
    bool fixed32(float* out) {
        if (end_ - p_ < 4) {
            return false;
        }
        const std::uint32_t bits = std::uint32_t{p_[0]} | (std::uint32_t{p_[1]} << 8) |
                                   (std::uint32_t{p_[2]} << 16) | (std::uint32_t{p_[3]} << 24);
        std::memcpy(out, &bits, 4);
        p_ += 4;
        return true;
    }
    bool bytes(const std::uint8_t** start, std::size_t* len) {
        std::uint64_t n;
        if (!varint(&n) || n > static_cast<std::uint64_t>(end_ - p_)) {
            return false;
        }
        *start = p_;
        *len = static_cast<std::size_t>(n);
        p_ += n;
        return true;
    }
    // Skips a value of a field outside the schema, of any wire type, as
    // libprotobuf does: a group (start tag 3) runs to the end tag (4) of its
    // own field number, skipping what it holds; groups nest at most
    // kMaxGroupDepth deep. A lone end tag is a failure.
    bool skip(std::uint32_t field, std::uint32_t type) {
        if (type == kEndGroup) {
            return false;
        }
        if (type != kStartGroup) {
            return skip_value(type);
        }
        // The field numbers of the open groups, innermost last.
        std::uint32_t open[kMaxGroupDepth];
        std::size_t depth = 0;
        open[depth++] = field;
        while (depth > 0) {
            std::uint32_t inner_field;
            std::uint32_t inner_type;
            if (!key(&inner_field, &inner_type)) {
                return false;
            }
            if (inner_type == kEndGroup) {
                if (open[depth - 1] != inner_field) {
                    return false;
                }
                --depth;
            } else if (inner_type == kStartGroup) {
                if (depth == kMaxGroupDepth) {
                    return false;
                }
                open[depth++] = inner_field;
            } else if (!skip_value(inner_type)) {
                return false;
            }
        }
        return true;
    }

private:
    bool skip_value(std::uint32_t type) {
        std::uint64_t v;
        const std::uint8_t* s;
        std::size_t n;
        switch (type) {
        case kVarint:
            return varint(&v);
        case kFixed64:
            if (end_ - p_ < 8) {
                return false;
            }
            p_ += 8;
            return true;
        case kLengthDelimited:
            return bytes(&s, &n);
        case kFixed32:
            if (end_ - p_ < 4) {
                return false;
            }
            p_ += 4;
            return true;
        default:
            return false;
        }
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

} // namespace net::link::wire
