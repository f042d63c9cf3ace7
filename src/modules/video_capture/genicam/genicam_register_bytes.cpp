// Register bytes: their byte order, the bit fields of a register value, the
// read cache a read takes its bytes from and the write list a write enters
// them into.
#include "modules/video_capture/genicam/genicam_value_resolver.h"

namespace Kavo {

namespace genicam_values {

// Each step shifts the value up one byte, so the walk must begin at the most significant byte:
// bytes 12 34 give 0x1234 big-endian and 0x3412 little-endian.
u64 decode_bytes(const u8* data, u32 length, bool bigEndian) {
    u64 v = 0;
    for (u32 i = 0; i < length; ++i) {
        const u32 at = bigEndian ? i : length - 1 - i;
        v = (v << 8) | data[at];
    }
    return v;
}

// i counts from the least significant byte. length must not exceed 8, since shifting a u64 by 64
// bits is undefined.
std::vector<u8> encode_bytes(u64 v, u32 length, bool bigEndian) {
    std::vector<u8> bytes(length);
    for (u32 i = 0; i < length; ++i) {
        const u32 at = bigEndian ? length - 1 - i : i;
        bytes[at] = static_cast<u8>(v >> (8 * i));
    }
    return bytes;
}

namespace {

u32 mod64(i64 v) { return static_cast<u32>(((v % 64) + 64) % 64); }

} // namespace

std::optional<u64> read_bits(const GenicamBitField& b, u64 v) {
    if (b.mode == 0) {
        return (v >> mod64(b.bit)) & 1;
    }
    if (b.mode == 1) {
        // Bit 0 is the top bit of a 32-bit word here. With msb 8 and lsb 15, 0x00AB0000 moves up 8
        // to 0xAB000000, then down 8 - 15 + 31 = 24 to 0xAB.
        return ((v << mod64(b.msb)) & 0xFFFFFFFFull) >> mod64(i64{b.msb} - b.lsb + 31);
    }
    return std::nullopt;
}

u64 field_bits(const GenicamBitField& b, u64 value) {
    if (b.mode == 0) {
        return (value & 1) << mod64(b.bit);
    }
    if (b.mode == 1) {
        // The shifts of read_bits in reverse order; value bits too high for the field are cut off
        // by the mask.
        return ((value << mod64(i64{b.msb} - b.lsb + 31)) & 0xFFFFFFFFull) >> mod64(b.msb);
    }
    return value;
}

GenicamRegisterData lookup_register_data(GenicamAccess& a, u64 address, u32 length, bool refresh) {
    GenicamRegisterData result;
    result.failed = false;
    result.address = address;
    result.length = length;
    bool covered = false;
    for (GenicamReadRequest& r : a.reads) {
        if (r.address <= address && address + length <= r.address + r.length) {
            covered = true;
            // A request that still waits for its bytes is not counted up again, so repeated
            // refreshes do not pile up.
            if (refresh && r.requested == r.delivered) {
                r.requested += 1;
            }
            if (r.data.size() == r.length) {
                result.data = r.data.data() + (address - r.address);
                return result;
            }
        }
    }
    if (!covered) {
        GenicamReadRequest r;
        r.address = address & ~u64{3};
        // Address 0x1006 with length 4 becomes a read of 8 bytes from 0x1004.
        r.length = (u64{length} + (address & 3) + 3) & ~u64{3};
        a.reads.push_back(std::move(r));
    }
    return result;
}

} // namespace genicam_values

namespace {

// A write of bytes acknowledged longer ago than this is sent again, and a
// read-back asked for longer ago than this is asked for again.
constexpr r64 kResendAfterSeconds = 0.5;

} // namespace

void queue_register_write(GenicamAccess& a, const std::vector<u8>& bytes, const GenicamRegisterData& placement,
                          bool force, bool readBack) {
    if (a.writes == nullptr || bytes.empty()) {
        return;
    }
    bool known = false;
    for (GenicamWriteRequest& w : *a.writes) {
        if (w.address != placement.address) {
            continue;
        }
        known = true;
        w.command = force;
        if (w.data == bytes) {
            if (force) {
                w.stamp += 1;
            }
        } else {
            w.data = bytes;
            w.stamp += 1;
        }
        // If the stamp was acknowledged and has just been raised, it no longer equals acked_stamp,
        // so one call does not raise it twice.
        if (a.now - w.ack_time > kResendAfterSeconds && w.stamp == w.acked_stamp) {
            w.stamp += 1;
        }
    }
    if (readBack) {
        for (GenicamReadRequest& r : a.reads) {
            if (r.address <= placement.address && placement.address + placement.length <= r.address + r.length &&
                a.now - r.time > kResendAfterSeconds && r.requested == r.delivered) {
                r.requested += 1;
            }
        }
    }
    if (!known) {
        GenicamWriteRequest w;
        w.address = placement.address;
        w.data = bytes;
        w.command = force;
        a.writes->push_back(std::move(w));
    }
}

} // namespace Kavo
