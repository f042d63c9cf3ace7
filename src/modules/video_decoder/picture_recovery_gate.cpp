/*
 * Decides for each access unit whether its pictures may be shown after a loss. find_recovery_point
 * walks the NAL units and reports an intra picture or the first readable recovery point SEI, whose
 * frame count RecoveryBits reads. PictureRecoveryGate turns these into state: a gap or damage
 * closes it, an intra picture or a finished countdown opens it. A gap has to be noted before admit
 * sees the frame that follows it, because admit also moves the countdown on.
 */
#include "modules/video_decoder/picture_recovery_gate.h"

#include <vector>

namespace Kavo {

namespace {

constexpr u32 kRecoveryPointSeiType = 6;
constexpr i32 kH264IdrNal = 5;
constexpr i32 kH264SeiNal = 6;
constexpr i32 kHevcFirstIrapNal = 16;
constexpr i32 kHevcLastIrapNal = 23;
constexpr i32 kHevcPrefixSeiNal = 39;

// Bits of an RBSP (emulation prevention removed), most significant first.
class RecoveryBits {
public:
    explicit RecoveryBits(const std::vector<u8>& bytes) : bytes_(bytes) {}

    bool failed() const { return failed_; }
    size_t bitsLeft() const { return bytes_.size() * 8 - pos_; }
    // Past the end this gives 0 and sets failed_, which stays set, so a caller can read a whole
    // value and check once.
    u32 bit() {
        if (pos_ >= bytes_.size() * 8) {
            failed_ = true;
            return 0;
        }
        const u32 b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    // Exp-Golomb code: n zeros, a 1, then n more bits, giving 2^n - 1 plus those bits. 00101 has
    // two zeros and the bits 01, so 3 + 1 = 4. A 32nd zero fails, which keeps the result within
    // u32.
    u32 ue() {
        i32 zeros = 0;
        while (bit() == 0) {
            if (failed_ || ++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        u64 value = 0;
        for (i32 i = 0; i < zeros; ++i) {
            value = (value << 1) | bit();
        }
        return static_cast<u32>((u64{1} << zeros) - 1 + value);
    }
    // Maps the unsigned code to alternating signs: 1, 2, 3, 4 become 1, -1, 2, -2.
    i64 se() {
        const u64 k = ue();
        return (k & 1) != 0 ? static_cast<i64>((k + 1) / 2) : -static_cast<i64>(k / 2);
    }

private:
    // Held by reference: the vector has to outlive the reader.
    const std::vector<u8>& bytes_;
    size_t pos_ = 0;
    bool failed_ = false;
};

std::vector<u8> recovery_rbsp(const u8* data, size_t length) {
    std::vector<u8> out;
    out.reserve(length);
    i32 zeros = 0;
    for (size_t i = 0; i < length; ++i) {
        // 00 00 03 01 becomes 00 00 01. The zero count restarts after the dropped byte.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = data[i] == 0 ? zeros + 1 : 0;
        out.push_back(data[i]);
    }
    return out;
}

// The SEI messages of one SEI NAL unit's payload (after the NAL header):
// the recovery point's count, if one is there.
bool read_recovery_sei(VideoCodec codec, const u8* payload, size_t length, u32* count) {
    const std::vector<u8> rbsp = recovery_rbsp(payload, length);
    size_t at = 0;
    // Each message: type and size as runs of 0xFF plus a last byte; stops at
    // the trailing bits (0x80) or the end.
    while (at < rbsp.size() && rbsp[at] != 0x80) {
        u32 type = 0;
        // The bytes FF 05 give 255 + 5 = 260; the size below is coded alike.
        while (at < rbsp.size() && rbsp[at] == 0xFF) {
            type += 255;
            ++at;
        }
        if (at >= rbsp.size()) {
            return false;
        }
        type += rbsp[at++];
        u32 size = 0;
        while (at < rbsp.size() && rbsp[at] == 0xFF) {
            size += 255;
            ++at;
        }
        if (at >= rbsp.size()) {
            return false;
        }
        size += rbsp[at++];
        // Compared with the bytes left, so neither the copy nor the skip below can run past the
        // end.
        if (size > rbsp.size() - at) {
            return false;
        }
        if (type == kRecoveryPointSeiType) {
            // A copy of this message alone makes a truncated count fail instead of running on into
            // the next message.
            const std::vector<u8> message(rbsp.begin() + static_cast<std::ptrdiff_t>(at),
                                          rbsp.begin() + static_cast<std::ptrdiff_t>(at + size));
            RecoveryBits bits(message);
            i64 frames = 0;
            if (codec == VideoCodec::H265) {
                frames = bits.se();
            } else {
                frames = bits.ue();
            }
            if (bits.failed()) {
                return false;
            }
            *count = frames < 0 ? 0u : static_cast<u32>(frames);
            return true;
        }
        at += size;
    }
    return false;
}

} // namespace

RecoveryPoint find_recovery_point(VideoCodec codec, const u8* data, i32 length) {
    RecoveryPoint point;
    if (data == nullptr || length < 4 || codec == VideoCodec::Mjpeg) {
        return point;
    }
    const size_t n = static_cast<size_t>(length);
    const size_t header = codec == VideoCodec::H265 ? 2 : 1;
    size_t i = 0;
    while (i + 3 <= n) {
        if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) {
            ++i;
            continue;
        }
        const size_t start = i + 3;
        size_t end = start;
        // A unit also ends at 00 00 00, which keeps the extra zero of a four-byte start code out
        // of it. Without a further match the unit runs to the end of the data.
        while (end + 3 <= n && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) {
            ++end;
        }
        if (end + 3 > n) {
            end = n;
        }
        i = end;
        if (end < start + header) {
            continue;
        }
        // The HEVC type sits above the lowest bit of the first header byte: 0x26 gives 19, an
        // intra type. For H.264 it is the low five bits: 0x65 gives 5.
        const i32 type = codec == VideoCodec::H265 ? (data[start] >> 1) & 0x3F : data[start] & 0x1F;
        const bool intra = codec == VideoCodec::H265 ? type >= kHevcFirstIrapNal && type <= kHevcLastIrapNal
                                                     : type == kH264IdrNal;
        const bool sei = codec == VideoCodec::H265 ? type == kHevcPrefixSeiNal : type == kH264SeiNal;
        if (intra) {
            point.intra = true;
        } else if (sei && !point.recoverySei) {
            u32 count = 0;
            if (read_recovery_sei(codec, data + start + header, end - start - header, &count)) {
                point.recoverySei = true;
                point.recoveryFrameCount = count;
            }
        }
    }
    return point;
}

// H.264 and HEVC start closed, since a decoder may join in mid-stream; Motion JPEG pictures stand
// alone and never close the gate.
PictureRecoveryGate::PictureRecoveryGate(VideoCodec codec) : codec_(codec), broken_(codec != VideoCodec::Mjpeg) {}

void PictureRecoveryGate::noteGap() {
    if (codec_ == VideoCodec::Mjpeg) {
        return;
    }
    broken_ = true;
    // A countdown under way is void after a new loss; it takes a new recovery point or an intra
    // picture to open the gate.
    counting_ = false;
}

void PictureRecoveryGate::noteDamaged() {
    noteGap();
}

bool PictureRecoveryGate::admit(const u8* data, i32 length) {
    if (codec_ == VideoCodec::Mjpeg) {
        return true;
    }
    const RecoveryPoint point = find_recovery_point(codec_, data, length);
    if (point.intra) {
        broken_ = false;
        counting_ = false;
        return true;
    }
    if (broken_) {
        // With a count of 2, the unit carrying the SEI and the next one are held back and the
        // second after it is admitted; with 0 the SEI's own unit is admitted. Further SEIs do not
        // restart a running countdown.
        if (counting_) {
            if (framesToRecovery_ > 0) {
                --framesToRecovery_;
            }
        } else if (point.recoverySei) {
            counting_ = true;
            framesToRecovery_ = point.recoveryFrameCount;
        }
        if (counting_ && framesToRecovery_ == 0) {
            broken_ = false;
            counting_ = false;
        }
    }
    if (broken_) {
        ++heldBack_;
        return false;
    }
    return true;
}

} // namespace Kavo
