#include "cbor/cbor_writer.h"

#include <cmath>
#include <cstring>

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
    // Sized exactly first, so the buffer is written once: the bytes of 24 and
    // more take two, counted eight at a time (a byte is >= 24 when its top
    // bit is set or its low seven bits plus 104 reach the top bit).
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t kTop = 0x8080808080808080ull;
    constexpr std::uint64_t kAdd = 0x6868686868686868ull;
    std::size_t wide = 0;
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, b.data() + i, 8);
        wide += static_cast<std::size_t>(__builtin_popcountll((((w & kLow7) + kAdd) | w) & kTop));
    }
    for (; i < b.size(); ++i)
        wide += b[i] >= 24;
    const std::size_t start = out_.size();
    const std::size_t total = b.size() + wide;
    out_.resize(start + total + 1); // one byte of slack for the last two-byte store
    std::uint8_t* dst = out_.data() + start;
    for (const std::uint8_t v : b) {
        // Branch-free: write both bytes, keep one or two.
        const bool two = v >= 24;
        dst[0] = two ? std::uint8_t{0x18} : v;
        dst[1] = v;
        dst += 1 + two;
    }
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
