#pragma once
// Datagrams of the realtime audio link (link packet type Audio, 1), as handed
// to and received from the network manager (its trailing type byte removed).
// Little-endian.
//
// Period announcement, exactly 4 bytes, sent at once and then every second:
//   0  u16  marker 0xA100 (bytes 00 A1)
//   2  u16  period in frames: 120, 240, 256, 480, 512, 960 or 1024
// Audio frame, 7 to 1404 bytes:
//   0  u16  marker 0xA200 (bytes 00 A2)
//   2  u16  sequence number; a send thread starts at 64535 and adds one
//           (modulo 65536) per datagram sent
//   4  n    one Opus custom-mode frame, 3 <= n <= 1400
//
// Everything else (shorter, foreign marker, announcement of another length
// or of an unknown period, frame payload outside 3..1400) is refused, and the
// receiver drops it silently.

#include <vector>

#include "utils/types.h"

namespace Kavo {

inline constexpr u16 audio_announcement_marker = 0xA100;
inline constexpr u16 audio_frame_marker = 0xA200;
inline constexpr i32 audio_header_bytes = 4;
inline constexpr i32 audio_min_payload_bytes = 3;
inline constexpr i32 audio_max_payload_bytes = 1400;
inline constexpr i32 audio_max_datagram_bytes = audio_header_bytes + audio_max_payload_bytes;
inline constexpr u16 audio_first_sequence = 64535;
inline constexpr u16 audio_sequence_before_first = 64534;
inline constexpr i32 audio_sample_rate = 48000;
inline constexpr i32 audio_channels = 2;

// Frames per period of the settings' period value (0..6: 120 .. 1024); any
// other value ends the process with "Invalid enum value".
i32 audio_period_frames(i32 periodValue);
bool audio_period_is_valid(i32 frames);
// Periods the system's Opus library can decode. Its custom-mode decoder ends
// the process on modes of more than 21 bands (256, 512 and 1024 frames at
// 48 kHz) in builds with internal checks, as Debian's is: those periods are
// neither sent nor decoded.
bool audio_period_is_decodable(i32 frames);

enum class AudioDatagramKind { invalid, announcement, frame };

struct AudioDatagram {
    AudioDatagramKind kind = AudioDatagramKind::invalid;
    u16 period = 0;   // announcement
    u16 sequence = 0; // frame
    const u8* payload = nullptr;
    i32 payloadBytes = 0;
};

// Views into data; nothing is copied.
AudioDatagram parse_audio_datagram(const u8* data, i32 length);

// Writes the 4 announcement bytes.
void write_audio_announcement(u8* out, u16 periodFrames);
// Writes the 4 header bytes of an audio frame.
void write_audio_frame_header(u8* out, u16 sequence);

// One received datagram as the reorder buffer and the recorded-audio queue
// keep it: its bytes (zero-filled behind) and its length. Holds the largest
// datagram a sender emits (1404 bytes).
struct AudioQueueRecord {
    u8 data[audio_max_datagram_bytes] = {};
    i32 length = 0;
    u16 sequence() const { return static_cast<u16>(data[2] | (data[3] << 8)); }
};

// Keeps at most the record's capacity; a negative length ends the process.
AudioQueueRecord make_audio_queue_record(const u8* data, i32 length);

// The receiver's limits, whatever the settings in memory hold (values read
// from files are clamped to the same ranges): the reorder capacity in
// 0..4096 packets, at least one late packet dropped before resynchronising.
inline constexpr i32 audio_reorder_packets_max = 4096;
i32 audio_reorder_packets_in_range(i32 packets);
i32 audio_max_invalid_in_range(i32 count);

// What the receiver does with an audio frame: the late check, then the
// reorder buffer. One per receive thread.
class AudioReceiveOrder {
public:
    enum class Result { dropped_late, waiting, play };

    explicit AudioReceiveOrder(i32 capacity);
    // Restarts the late check (a new period was announced); buffered records stay.
    void restartSequence() { lastPlayed_ = audio_sequence_before_first; }

    // A record that is not newer than the last played one is dropped while
    // fewer than maxInvalidInARow were dropped in a row; the next is accepted
    // (a restarted sender resynchronises). A duplicate of a buffered record is
    // kept once. With the reorder buffer on, records wait until they follow
    // the last played one without gaps, or until reorderPackets are buffered.
    Result push(const AudioQueueRecord& record, bool reorderEnabled, i32 reorderPackets, i32 maxInvalidInARow);

    // After play: the records to play, in order. Call played() for each and
    // then finishPlaying().
    const std::vector<AudioQueueRecord>& pending() const { return buffer_; }
    void played(u16 sequence) { lastPlayed_ = sequence; }
    void finishPlaying();

    u16 lastPlayed() const { return lastPlayed_; }
    i32 invalidInARow() const { return invalidInARow_; }

private:
    void sort();
    bool gapless() const;

    std::vector<AudioQueueRecord> buffer_;
    u16 lastPlayed_ = audio_sequence_before_first;
    i32 invalidInARow_ = 0;
    bool waitingForGap_ = false;
};

} // namespace Kavo
