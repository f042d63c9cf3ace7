/*
 * Finds the points where a predicted stream can start or recover, and holds pictures back until
 * one is reached. find_recovery_point walks the NAL units of one frame and hands SEI units to
 * read_recovery_sei; opens_decoding and the gate both judge by its result. The gate keeps state
 * between frames, so admit must see the frames in decoding order, once each, with noteGap called
 * before the frame that follows a loss.
 */
#include "video_bitstream/picture_recovery_gate.h"

#include <vector>

#include "video_bitstream/rbsp_bits.h"

namespace Kavo {

namespace {

constexpr u32 kRecoveryPointSeiType = 6;
constexpr i32 kH264IdrNal = 5;
constexpr i32 kH264SeiNal = 6;
constexpr i32 kHevcFirstIrapNal = 16;
constexpr i32 kHevcLastIrapNal = 23;
constexpr i32 kHevcPrefixSeiNal = 39;

// The SEI messages of one SEI NAL unit's payload (after the NAL header):
// the recovery point's count, if one is there.
bool read_recovery_sei(VideoCodec codec, const u8* payload, size_t length, u32* count) {
    const std::vector<u8> rbsp = rbsp_from_payload(payload, length);
    size_t at = 0;
    // Each message: type and size as runs of 0xFF plus a last byte; stops at
    // the trailing bits (0x80) or the end.
    auto number = [&](u32* value) {
        *value = 0;
        // The bytes FF 05 give 255 + 5 = 260.
        while (at < rbsp.size() && rbsp[at] == 0xFF) {
            *value += 255;
            ++at;
        }
        if (at >= rbsp.size()) {
            return false;
        }
        *value += rbsp[at++];
        return true;
    };
    while (at < rbsp.size() && rbsp[at] != 0x80) {
        u32 type = 0;
        u32 size = 0;
        // Comparing with the bytes left keeps both the copy below and the skip to the next message
        // inside the buffer.
        if (!number(&type) || !number(&size) || size > rbsp.size() - at) {
            return false;
        }
        if (type == kRecoveryPointSeiType) {
            const std::vector<u8> message(rbsp.begin() + static_cast<std::ptrdiff_t>(at),
                                          rbsp.begin() + static_cast<std::ptrdiff_t>(at + size));
            RbspBits bits(message);
            // The HEVC count is a signed picture order difference, the H.264 one an unsigned frame
            // count. A negative value becomes 0 below: no further frames to wait for.
            const i64 frames = codec == VideoCodec::H265 ? bits.se() : static_cast<i64>(bits.ue());
            if (bits.failed) {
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
        // Accepting 00 00 00 as well as 00 00 01 keeps the extra zero of a four-byte start code,
        // and trailing zeros, out of the unit.
        while (end + 3 <= n && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] <= 1)) {
            ++end;
        }
        // No start code follows, so the last unit also takes the final bytes the three-byte test
        // could not reach.
        if (end + 3 > n) {
            end = n;
        }
        i = end;
        if (end < start + header) {
            continue;
        }
        // HEVC keeps the type in six bits above the lowest: 0x26 gives 19, an IRAP type. H.264
        // uses the low five: 0x65 gives 5, an IDR.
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

bool opens_decoding(VideoCodec codec, const u8* data, i32 length) {
    if (codec == VideoCodec::Mjpeg) {
        return true;
    }
    const RecoveryPoint point = find_recovery_point(codec, data, length);
    return point.intra || point.recoverySei;
}

PictureRecoveryGate::PictureRecoveryGate(VideoCodec codec) : codec_(codec), broken_(codec != VideoCodec::Mjpeg) {}

void PictureRecoveryGate::noteGap() {
    if (codec_ == VideoCodec::Mjpeg) {
        return;
    }
    broken_ = true;
    // A loss during a refresh wave voids its countdown, so a new recovery point or intra picture
    // is needed.
    counting_ = false;
}

// Called after admit, which may just have ended the wait; this starts it again.
void PictureRecoveryGate::noteDamaged() {
    noteGap();
}

bool PictureRecoveryGate::admit(const u8* data, i32 length) {
    if (codec_ == VideoCodec::Mjpeg) {
        return true;
    }
    const RecoveryPoint point = find_recovery_point(codec_, data, length);
    // An intra picture ends the wait at once, whatever the countdown stands at.
    if (point.intra) {
        broken_ = false;
        counting_ = false;
        return true;
    }
    if (broken_) {
        if (counting_) {
            if (framesToRecovery_ > 0) {
                --framesToRecovery_;
            }
        } else if (point.recoverySei) {
            // Reached only while no countdown runs, so later recovery points do not restart it.
            // The SEI's own frame is not counted: with a count of 2, that frame and the next are
            // held back and the one after is shown. With 0 the SEI's frame itself is shown.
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
