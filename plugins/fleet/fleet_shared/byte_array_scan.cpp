// The quick pass over byte arrays in the form every writer gives them:
// sixteen bytes at a time, each block's numbers from the positions of its
// separators.
#include "fleet_shared/project_bundle_parts.h"

#include <emmintrin.h>

namespace fleet_shared::bundle_detail {

namespace {

// Number of `c` in [p, end).
std::size_t count_of(const char* p, const char* end, char c) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
    std::size_t n = 0;
    for (; end - p >= 8; p += 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t x = w ^ pattern; // zero bytes where `c` is
        n += static_cast<std::size_t>(__builtin_popcountll(~(((x & kLow7) + kLow7) | x | kLow7)));
    }
    for (; p < end; ++p)
        n += *p == c;
    return n;
}

// The value of the first `digits` (1 to 3) bytes of `x`, each a digit's
// value (its character XOR '0'), the first in the lowest byte.
inline unsigned digits_value(std::uint32_t x, unsigned digits) {
    // As four digits with leading zeros; the pairs joined (in bytes 0 and
    // 2), then the two pairs.
    const std::uint32_t y = x << (8 * (4 - digits));
    const std::uint32_t pairs = (y * 10 + (y >> 8)) & 0x00FF00FFu;
    return (pairs * (1 + (100u << 16))) >> 16;
}

} // namespace

// Byte array elements in the form every writer gives them: decimal numbers
// from 0 to 255 without leading zeros, separated by commas, no white space.
// From `p` (a number's start) up to and with the array's `]` (Closed), or
// to the first block that would start at or past `limit` (Open), sixteen
// bytes at a time: each block's numbers come from the positions of its
// separators. Values go to `o`, one per number. Bad for any other form.
Scan scan_compact(const char*& p, const char* limit, std::uint8_t*& o) {
    while (p < limit) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const auto digit =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
        const auto comma = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
        const auto close = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(']'))));
        // The block up to and with the array's `]`: digits and separators only.
        const unsigned region = close != 0 ? ((close & (0u - close)) << 1) - 1 : 0xFFFFu;
        if (((digit | comma | close) & region) != region)
            return Scan::Bad;
        unsigned separators = (comma | close) & region;
        if (separators == 0)
            return Scan::Bad; // sixteen digits
        unsigned start = 0;
        do {
            const auto at = static_cast<unsigned>(__builtin_ctz(separators));
            separators &= separators - 1;
            const unsigned digits = at - start;
            std::uint32_t w;
            std::memcpy(&w, p + start, 4);
            const std::uint32_t x = w ^ 0x30303030u;
            if (digits - 1 > 2 || ((x & 0xFFu) == 0 && digits > 1))
                return Scan::Bad; // no number, four digits or more, or a leading zero
            const unsigned value = digits_value(x, digits);
            if (value > 255)
                return Scan::Bad;
            *o++ = static_cast<std::uint8_t>(value);
            start = at + 1;
        } while (separators != 0);
        p += start;
        if (close != 0)
            return Scan::Closed;
    }
    return Scan::Open;
}

// A byte array's elements in the compact form and its `]`, from `text`
// (right after the `[`); `length` is what they took. False for any other
// form, which the strict reader then reads (or refuses) as always.
bool read_compact_bytes(std::string_view text, std::vector<std::uint8_t>& out, std::size_t& length) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const auto* close = static_cast<const char*>(std::memchr(begin, ']', text.size()));
    if (close == nullptr)
        return false;
    if (close == begin) {
        out.clear();
        length = 1;
        return true;
    }
    const std::size_t commas = count_of(begin, close, ',');
    // Each element takes at least a digit and its separator.
    if (2 * (commas + 1) > static_cast<std::size_t>(close - begin) + 1)
        return false;
    // Every number read before the first `]` but the last ends in a comma.
    out.resize(commas + 1);
    std::uint8_t* o = out.data();
    const char* p = begin;
    Scan scan = Scan::Open;
    if (static_cast<std::size_t>(end - p) >= kBlockReach)
        scan = scan_compact(p, end - kBlockReach + 1, o);
    if (scan == Scan::Open) {
        // The last bytes of the text, copied before zeros.
        char tail[3 * kBlock] = {};
        const auto left = static_cast<std::size_t>(end - p);
        std::memcpy(tail, p, left);
        const char* q = tail;
        scan = scan_compact(q, tail + left, o);
        p += q - tail;
    }
    if (scan != Scan::Closed || o != out.data() + out.size())
        return false;
    length = static_cast<std::size_t>(p - begin);
    return true;
}

} // namespace fleet_shared::bundle_detail
