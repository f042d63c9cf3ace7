#include "cbor/cbor_writer.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace cbor {

namespace {

// The half-precision bits of `f` when it has an exact half form.
bool half_of(float f, std::uint16_t& half) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    const std::uint32_t mantissa = bits & 0x7FFFFF;
    if (exponent == 0xFF) { // infinity (NaN is handled by the caller)
        half = static_cast<std::uint16_t>(sign | 0x7C00);
        return mantissa == 0;
    }
    if (exponent == 0 && mantissa == 0) {
        half = sign;
        return true;
    }
    if (exponent == 0)
        return false; // single-precision subnormals are far below the half range
    const int e = static_cast<int>(exponent) - 127;
    if (e >= -14 && e <= 15) {
        if ((mantissa & 0x1FFF) != 0)
            return false;
        half = static_cast<std::uint16_t>(sign | ((e + 15) << 10) | (mantissa >> 13));
        return true;
    }
    if (e < -14 && e >= -24) {
        const std::uint32_t full = 0x800000 | mantissa;
        const int shift = 13 + (-14 - e);
        if ((full & ((std::uint32_t{1} << shift) - 1)) != 0)
            return false;
        half = static_cast<std::uint16_t>(sign | (full >> shift));
        return true;
    }
    return false;
}


// Bytes of 24 and more take two CBOR bytes (0x18, value) in an array of
// integers; smaller ones one. The expansion runs eight input bytes at a
// time through a shuffle table indexed by which of them are wide, where
// the processor has SSSE3, else one byte at a time.
constexpr std::size_t kExpandSlack = 16;

struct ExpandStep {
    alignas(16) std::uint8_t shuffle[16]; // source byte per output byte, 0x80 for a prefix
    alignas(16) std::uint8_t prefix[16];  // 0x18 where a prefix goes
    std::uint8_t length;                  // output bytes for the eight inputs
};

const ExpandStep* expand_steps() {
    static const auto* steps = [] {
        auto* table = new ExpandStep[256];
        for (unsigned mask = 0; mask < 256; ++mask) {
            ExpandStep& step = table[mask];
            std::memset(step.shuffle, 0x80, sizeof(step.shuffle));
            std::memset(step.prefix, 0, sizeof(step.prefix));
            unsigned at = 0;
            for (unsigned j = 0; j < 8; ++j) {
                if (mask & (1u << j))
                    step.prefix[at++] = 0x18;
                step.shuffle[at++] = static_cast<std::uint8_t>(j);
            }
            step.length = static_cast<std::uint8_t>(at);
        }
        return table;
    }();
    return steps;
}

std::size_t count_wide_scalar(const std::uint8_t* src, std::size_t n) {
    // A byte is >= 24 when its top bit is set or its low seven bits plus 104
    // reach the top bit: eight at a time.
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kTop = 0x8080808080808080ull;
    constexpr std::uint64_t kAdd = 0x6868686868686868ull;
    std::size_t wide = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, src + i, 8);
        wide += static_cast<std::size_t>(__builtin_popcountll((((w & kLow7) + kAdd) | w) & kTop));
    }
    for (; i < n; ++i)
        wide += src[i] >= 24;
    return wide;
}

std::uint8_t* expand_scalar(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
    for (std::size_t i = 0; i < n; ++i) {
        // Branch-free: write both bytes, keep one or two.
        const std::uint8_t v = src[i];
        const bool two = v >= 24;
        dst[0] = two ? std::uint8_t{0x18} : v;
        dst[1] = v;
        dst += 1 + two;
    }
    return dst;
}

#if defined(__x86_64__)
// Mask of the bytes >= 24 among sixteen.
__attribute__((target("ssse3"))) inline unsigned wide_mask(__m128i v) {
    const __m128i narrow = _mm_cmpeq_epi8(_mm_subs_epu8(v, _mm_set1_epi8(23)), _mm_setzero_si128());
    return ~static_cast<unsigned>(_mm_movemask_epi8(narrow)) & 0xFFFFu;
}

__attribute__((target("ssse3,popcnt"))) std::size_t count_wide_ssse3(const std::uint8_t* src, std::size_t n) {
    std::size_t wide = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
        wide += static_cast<std::size_t>(
            __builtin_popcount(wide_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)))));
    return wide + count_wide_scalar(src + i, n - i);
}

__attribute__((target("ssse3"))) std::uint8_t* expand_ssse3(const std::uint8_t* src, std::size_t n,
                                                             std::uint8_t* dst) {
    const ExpandStep* steps = expand_steps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const unsigned mask = wide_mask(v);
        const ExpandStep& low = steps[mask & 0xFF];
        const ExpandStep& high = steps[mask >> 8];
        const __m128i outLow = _mm_or_si128(_mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(low.shuffle))),
                                            _mm_load_si128(reinterpret_cast<const __m128i*>(low.prefix)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), outLow);
        dst += low.length;
        const __m128i upper = _mm_srli_si128(v, 8);
        const __m128i outHigh = _mm_or_si128(_mm_shuffle_epi8(upper, _mm_load_si128(reinterpret_cast<const __m128i*>(high.shuffle))),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(high.prefix)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), outHigh);
        dst += high.length;
    }
    return expand_scalar(src + i, n - i, dst);
}

bool has_ssse3() {
    static const bool has = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
    return has;
}
#endif

std::size_t count_wide_bytes(const std::uint8_t* src, std::size_t n) {
#if defined(__x86_64__)
    if (has_ssse3())
        return count_wide_ssse3(src, n);
#endif
    return count_wide_scalar(src, n);
}

// Writes the one- and two-byte integers of `n` bytes; `dst` has room for
// the exact size plus kExpandSlack.
void expand_integer_bytes(const std::uint8_t* src, std::size_t n, std::uint8_t* dst) {
#if defined(__x86_64__)
    if (has_ssse3()) {
        expand_ssse3(src, n, dst);
        return;
    }
#endif
    expand_scalar(src, n, dst);
}

} // namespace

void Writer::head(Major major, std::uint64_t value) {
    const auto m = static_cast<std::uint8_t>(static_cast<std::uint8_t>(major) << 5);
    std::uint8_t buf[9];
    std::size_t n;
    if (value < 24) {
        buf[0] = static_cast<std::uint8_t>(m | value);
        n = 1;
    } else if (value <= 0xFF) {
        buf[0] = m | 24;
        buf[1] = static_cast<std::uint8_t>(value);
        n = 2;
    } else if (value <= 0xFFFF) {
        buf[0] = m | 25;
        buf[1] = static_cast<std::uint8_t>(value >> 8);
        buf[2] = static_cast<std::uint8_t>(value);
        n = 3;
    } else if (value <= 0xFFFFFFFFull) {
        buf[0] = m | 26;
        for (int i = 0; i < 4; ++i)
            buf[1 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
        n = 5;
    } else {
        buf[0] = m | 27;
        for (int i = 0; i < 8; ++i)
            buf[1 + i] = static_cast<std::uint8_t>(value >> (56 - 8 * i));
        n = 9;
    }
    out_.insert(out_.end(), buf, buf + n);
}

void Writer::signed_int(std::int64_t v) {
    if (v >= 0)
        head(Major::Unsigned, static_cast<std::uint64_t>(v));
    else
        head(Major::Negative, static_cast<std::uint64_t>(-1 - v));
}

void Writer::text(std::string_view s) {
    head(Major::Text, s.size());
    out_.insert(out_.end(), s.begin(), s.end());
}

void Writer::bytes(std::span<const std::uint8_t> b) {
    head(Major::Bytes, b.size());
    out_.insert(out_.end(), b.begin(), b.end());
}

void Writer::integer_array(std::span<const std::uint8_t> b) {
    head(Major::Array, b.size());
    // Sized exactly first, so the buffer is written once; 16 bytes of slack
    // take the last full-width store of the expansion.
    const std::size_t start = out_.size();
    const std::size_t total = b.size() + count_wide_bytes(b.data(), b.size());
    out_.resize(start + total + kExpandSlack);
    expand_integer_bytes(b.data(), b.size(), out_.data() + start);
    out_.resize(start + total);
}

void Writer::floating(double v) {
    if (std::isnan(v)) {
        out_.insert(out_.end(), {0xF9, 0x7E, 0x00});
        return;
    }
    const auto f = static_cast<float>(v);
    if (static_cast<double>(f) == v || std::isinf(v)) {
        std::uint16_t half = 0;
        if (half_of(f, half)) {
            out_.insert(out_.end(), {0xF9, static_cast<std::uint8_t>(half >> 8), static_cast<std::uint8_t>(half)});
            return;
        }
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof(bits));
        out_.push_back(0xFA);
        for (int i = 0; i < 4; ++i)
            out_.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * i)));
        return;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    out_.push_back(0xFB);
    for (int i = 0; i < 8; ++i)
        out_.push_back(static_cast<std::uint8_t>(bits >> (56 - 8 * i)));
}

} // namespace cbor
