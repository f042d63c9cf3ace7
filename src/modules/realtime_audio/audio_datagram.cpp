/*
 * Reads and writes audio datagrams that start with two little-endian 16-bit words, a marker and a
 * value, and decides when received frames are ready to play. parse_audio_datagram sorts a datagram
 * into announcement or frame, and make_audio_queue_record copies raw bytes for queueing.
 * AudioReceiveOrder::push then drops late records, collects the others and answers play once they
 * may be used; finishPlaying empties the buffer for the next round.
 */
#include "modules/realtime_audio/audio_datagram.h"

#include <algorithm>
#include <cstring>

#include "utils/checked_cast.h"
#include "math/modulo.h"
#include "utils/kavo_assert.h"

namespace Kavo {

namespace {

constexpr i32 period_frames[] = {120, 240, 256, 480, 512, 960, 1024};

// Built byte by byte, so neither alignment nor the host's byte order matters: bytes 0x34, 0x12
// give 0x1234.
u16 read_u16(const u8* p) {
    return static_cast<u16>(p[0] | (p[1] << 8));
}

void write_u16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v & 0xFF);
    p[1] = static_cast<u8>(v >> 8);
}

} // namespace

i32 audio_period_frames(i32 periodValue) {
    // Only 0 to 6 index the table; 3, for example, gives 480 frames.
    if (periodValue < 0 || periodValue >= static_cast<i32>(std::size(period_frames))) {
        dump_core_and_abort("Invalid enum value");
    }
    return period_frames[periodValue];
}

bool audio_period_is_valid(i32 frames) {
    return std::find(std::begin(period_frames), std::end(period_frames), frames) != std::end(period_frames);
}

// Stricter than audio_period_is_valid: 256, 512 and 1024 can be announced but are refused here.
bool audio_period_is_decodable(i32 frames) {
    return frames == 120 || frames == 240 || frames == 480 || frames == 960;
}

// Anything malformed returns the default-constructed datagram. For a frame, payload points into
// data, so the caller's buffer must outlive the result.
AudioDatagram parse_audio_datagram(const u8* data, i32 length) {
    AudioDatagram d;
    if (!data || length < audio_header_bytes || length > audio_max_datagram_bytes) {
        return d;
    }
    const u16 marker = read_u16(data);
    if (marker == audio_announcement_marker) {
        const u16 period = read_u16(data + 2);
        // An announcement is exactly a header; trailing bytes make it invalid.
        if (length == audio_header_bytes && audio_period_is_valid(period)) {
            d.kind = AudioDatagramKind::announcement;
            d.period = period;
        }
    } else if (marker == audio_frame_marker) {
        if (length - audio_header_bytes >= audio_min_payload_bytes) {
            d.kind = AudioDatagramKind::frame;
            d.sequence = read_u16(data + 2);
            d.payload = data + audio_header_bytes;
            d.payloadBytes = length - audio_header_bytes;
        }
    }
    return d;
}

void write_audio_announcement(u8* out, u16 periodFrames) {
    write_u16(out, audio_announcement_marker);
    write_u16(out + 2, periodFrames);
}

void write_audio_frame_header(u8* out, u16 sequence) {
    write_u16(out, audio_frame_marker);
    write_u16(out + 2, sequence);
}

AudioQueueRecord make_audio_queue_record(const u8* data, i32 length) {
    AudioQueueRecord record;
    // A longer datagram is cut to the record's capacity, and length reports the bytes kept.
    const u64 kept = std::min<u64>(KAVO_CAST(u64, length), sizeof(record.data));
    if (kept > 0) {
        std::memcpy(record.data, data, kept);
    }
    record.length = static_cast<i32>(kept);
    return record;
}

i32 audio_reorder_packets_in_range(i32 packets) { return std::clamp(packets, 0, audio_reorder_packets_max); }

// With a limit of 0, push would never drop a late record.
i32 audio_max_invalid_in_range(i32 count) { return std::max(count, 1); }

AudioReceiveOrder::AudioReceiveOrder(i32 capacity) {
    buffer_.reserve(static_cast<size_t>(audio_reorder_packets_in_range(capacity)));
}

AudioReceiveOrder::Result AudioReceiveOrder::push(const AudioQueueRecord& record, bool reorderEnabled,
                                                  i32 reorderPackets, i32 maxInvalidInARow) {
    reorderPackets = audio_reorder_packets_in_range(reorderPackets);
    maxInvalidInARow = audio_max_invalid_in_range(maxInvalidInARow);
    const u16 seq = record.sequence();
    // After enough late records in a row the next one is accepted, so a sender that restarted its
    // numbering is heard again. With a limit of 3, three are dropped and the fourth passes.
    if (!seq16_is_newer(seq, lastPlayed_) && invalidInARow_ < maxInvalidInARow) {
        ++invalidInARow_;
        return Result::dropped_late;
    }
    invalidInARow_ = 0;
    const bool duplicate = std::any_of(buffer_.begin(), buffer_.end(),
                                       [&](const AudioQueueRecord& r) { return r.sequence() == seq; });
    if (!duplicate) {
        buffer_.push_back(record);
    }
    if (!reorderEnabled) {
        return Result::play;
    }
    // A full buffer plays even with a gap, which bounds the wait for a lost packet. A limit of 0
    // plays at once.
    if (static_cast<i64>(buffer_.size()) >= reorderPackets) {
        sort();
        return Result::play;
    }
    if (seq == static_cast<u16>(lastPlayed_ + 1)) {
        // Remembers that the next expected record is here. After 10 was played, 11 and 13 wait,
        // and 12 then completes the run.
        waitingForGap_ = true;
    }
    if (!waitingForGap_) {
        return Result::waiting;
    }
    sort();
    return gapless() ? Result::play : Result::waiting;
}

void AudioReceiveOrder::finishPlaying() {
    buffer_.clear();
    waitingForGap_ = false;
}

void AudioReceiveOrder::sort() {
    // Stable bubble sort on the wrapping sequence order (at most a few records).
    for (size_t pass = 0; pass + 1 < buffer_.size(); ++pass) {
        bool swapped = false;
        for (size_t i = 0; i + 1 < buffer_.size() - pass; ++i) {
            // Swapping only when strictly newer keeps the sort stable; across the wrap 65535 stays
            // before 0.
            if (seq16_is_newer(buffer_[i].sequence(), buffer_[i + 1].sequence())) {
                std::swap(buffer_[i], buffer_[i + 1]);
                swapped = true;
            }
        }
        if (!swapped) {
            break;
        }
    }
}

bool AudioReceiveOrder::gapless() const {
    for (size_t i = 1; i < buffer_.size(); ++i) {
        // The cast makes 65535 + 1 equal 0. The buffer must be sorted; a single record counts as
        // gapless.
        if (buffer_[i].sequence() != static_cast<u16>(buffer_[i - 1].sequence() + 1)) {
            return false;
        }
    }
    return true;
}

} // namespace Kavo
