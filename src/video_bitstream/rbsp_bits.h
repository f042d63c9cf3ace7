#pragma once
// Reading the payload of H.264 / HEVC NAL units: the RBSP (emulation
// prevention bytes removed) and a bit reader over it with Exp-Golomb codes;
// every read past the end sets the error flag. Used by the SPS parser and
// the recovery gate.

#include <vector>

#include "utils/types.h"

namespace Kavo {

// The RBSP of a NAL unit payload: each 0x03 after two zero bytes is emulation prevention.
inline std::vector<u8> rbsp_from_payload(const u8* data, size_t length) {
    std::vector<u8> rbsp;
    rbsp.reserve(length);
    int zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        if (zeros >= 2 && data[i] == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(data[i]);
    }
    return rbsp;
}

class RbspBits {
public:
    explicit RbspBits(const std::vector<u8>& b) : bytes(b) {}

    u32 u(int n) {
        u32 v = 0;
        for (int i = 0; i < n; ++i) {
            v = (v << 1) | bit();
        }
        return v;
    }
    bool flag() { return bit() != 0; }
    u32 ue() {
        int zeros = 0;
        while (!failed && bit() == 0) {
            if (++zeros > 31) {
                failed = true;
                return 0;
            }
        }
        if (failed) {
            return 0;
        }
        const u64 v = (u64(1) << zeros) - 1 + u(zeros);
        if (v > 0xFFFFFFFEull) {
            failed = true;
            return 0;
        }
        return static_cast<u32>(v);
    }
    i64 se() {
        const u32 k = ue();
        return (k & 1) ? static_cast<i64>((k + 1) / 2) : -static_cast<i64>(k / 2);
    }
    u32 ueMax(u32 max) {
        const u32 v = ue();
        if (v > max) {
            failed = true;
        }
        return v;
    }
    i64 seRange(i64 lo, i64 hi) {
        const i64 v = se();
        if (v < lo || v > hi) {
            failed = true;
        }
        return v;
    }
    // The stop bit, then only zero bits to the end of the buffer.
    bool trailingBits() {
        if (failed || bit() != 1) {
            return false;
        }
        while (pos < bytes.size() * 8) {
            if (bit() != 0) {
                return false;
            }
        }
        return !failed;
    }
    bool failed = false;

private:
    u32 bit() {
        if (pos >= bytes.size() * 8) {
            failed = true;
            return 0;
        }
        const u32 b = (bytes[pos / 8] >> (7 - pos % 8)) & 1u;
        ++pos;
        return b;
    }
    const std::vector<u8>& bytes;
    size_t pos = 0;
};

} // namespace Kavo
