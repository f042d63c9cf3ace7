#pragma once
// GVSP, the GigE Vision stream protocol: datagrams from a camera's stream
// channel assembled into whole frames.
//
// Every multi-byte field is big-endian. The standard header (8 bytes) is
//
//   0          2          4      5                 8
//   +----------+----------+------+-----------------+
//   | status   | block id | EI|fmt| packet id (24)  |
//   +----------+----------+------+-----------------+
//
// and with bit 7 of byte 4 (EI) set the extended header (20 bytes) carries a
// 64-bit block id at 8..15 (only its low 16 bits are used) and a 32-bit
// packet id at 16..19. Formats: 1 leader (payload type at +2, width at +16,
// height at +20 after the header; at least 36 bytes), 2 trailer (at least 8
// bytes), 3 payload (image bytes from the header's end).
//
// Receiving is double-buffered. gvsp_receive (the stream socket's receive
// thread) fills one GvspFrameBuffer, placing payload packet p at
// (p - 1) x the block's payload size; a block is issued when all its bytes
// came, or, when a newer block starts first, if its fill ratio reaches
// acceptable_issue_ratio (else dropped and counted). gvsp_take_frame (the
// capture thread) waits for an issued buffer and copies it into the capture's
// image transfer; with clear_buffers_to_black an incomplete frame is black
// where its packets are missing (a whole frame needs no clearing). The pixel format is the stream's configured one, never the
// leader's.
//
// The capture thread's complaints about an issued buffer (no payload size,
// a size that does not fit) are rate-limited the same way.
//
// Locks: frameLock guards the buffer exchange and resizing; completionSettings,
// stats and framePacketCounts are taken one at a time; formatChangeRequest only
// inside frameLock.

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/panorama_video_settings.h"
#include "types/frame.h"
#include "utils/log_rate_limit.h"
#include "utils/mutex.h"
#include "utils/pod_ringbuf.h"
#include "utils/types.h"

namespace Kavo {

class FrameCacheManager;
class ImageTransferThreadedApi;

// Wire constants.
constexpr u32 kGvspHeaderBytes = 8;
constexpr u32 kGvspExtendedHeaderBytes = 20;
constexpr u8 kGvspFormatLeader = 1;
constexpr u8 kGvspFormatTrailer = 2;
constexpr u8 kGvspFormatPayload = 3;
constexpr u32 kGvspLeaderBytes = 36;  // after the header
constexpr u32 kGvspTrailerBytes = 8;  // after the header
constexpr u16 kGvspPayloadTypeImage = 1;
// Leaders are outside input: a frame of more bytes than this is refused.
constexpr i64 kGvspMaxFrameBytes = i64{1} << 30;
// A leader may claim at most this many times the stream's configured picture,
// and never less than kGvspUnconfiguredFrameBytes (the stream's size is 0
// until the first leader sets it, and a camera may change its resolution).
constexpr i64 kGvspFrameBytesMargin = 4;
constexpr i64 kGvspUnconfiguredFrameBytes = i64{64} << 20;
// Block ids: a block up to this many ahead of the current one is the
// stream's next (the blocks between were lost), up to this many behind a late
// packet; one further away is no block the stream could have sent next, and
// only kGvspResyncPackets packets in a row of such blocks, each continuing the
// last (its block's next packet, or the next block's first), move the stream
// there (a camera whose block ids started again).
constexpr i32 kGvspBlockWindow = 64;
constexpr i32 kGvspResyncPackets = 3;
// Gaps between frames that set the stall limit (GvspCaptureThreadData::framePeriod).
constexpr std::size_t kGvspPeriodGaps = 8;

struct GvspFrameBuffer {
    // The bytes placed so far: grows with the packets that arrive (never with
    // a leader's claim) up to frameBytes; filled up to it when delivered.
    std::vector<u8> data;
    i64 frameBytes = 0;      // the frame size of the current leader's size and format
    i32 largestPayload = 0;  // payload size of the block being collected; 0: none yet
    i32 receivedPackets = 0; // placed packets (a packet outside the frame is not one)
    i32 expectedPackets = 0; // ceil(size / payload size); 0 until a payload came
    i64 receivedBytes = 0;   // placed bytes: the block is whole only when they fill the frame
    // Placed packets by id - 1: a duplicate is counted once, so it cannot
    // stand in for a lost packet and complete the block early.
    std::vector<bool> seen;
};

struct GvspFrameStats {
    PodRingbuf<r32> fillRatios{500, 0.0f};
    i32 issuedFrames = 0;
    i32 incompleteFrames = 0;
    i32 droppedFrames = 0;
};

struct GvspBlockPacketCounts {
    u16 blockId = 0;
    std::vector<u8> counts; // per packet id - 1, wrapping 8-bit counters
};

struct GvspPacketHistory {
    bool active = false;
    std::vector<GvspBlockPacketCounts> blocks;
};

// Shared by the receive thread, the capture thread and the render thread.
struct GvspSharedData {
    // Guards the hand-over of a finished frame between the receive and capture threads: readyBuffer,
    // frameReady and the two frame buffers while they change hands, and width and height as a new leader or a
    // reset sets them; frameCondition waits on it.
    std::mutex frameLock;
    std::condition_variable frameCondition;
    std::atomic<bool> frameReady{false};
    GvspFrameBuffer* readyBuffer = nullptr;
    std::atomic<i32> width{0};
    std::atomic<i32> height{0};
    std::atomic<i32> pixelFormat{static_cast<i32>(VideoCaptureFormat::raw)};
    // Leaders of larger frames are refused (gvsp_frame_bytes_limit of the
    // stream's configured picture; the capture sets it at every update).
    std::atomic<i64> frameBytesLimit{kGvspUnconfiguredFrameBytes};
    Mutex<Config::GigEFrameCompletionSettings> completionSettings{"SharedData::completionSettings"};
    Mutex<GvspFrameStats> stats{"SharedData::stats"};
    Mutex<GvspPacketHistory> framePacketCounts{"SharedData::framePacketCounts"};
};

// Malformed datagrams, each message with its own rate limit: a broken or
// hostile sender repeats them at line rate, the log gets one line a second
// with the count held back.
enum class GvspComplaint : i32 {
    shortExtendedHeader,
    packetId,
    shortLeader,
    leaderPayloadType,
    leaderSize,
    shortTrailer,
    trailerPayloadType,
    packetFormat,
    count
};

// The receive thread's state (the user data of gvsp_receive).
struct GvspReceiveState {
    explicit GvspReceiveState(GvspSharedData* shared);

    GvspSharedData* shared;
    GvspFrameBuffer bufferA;
    GvspFrameBuffer bufferB;
    GvspFrameBuffer* fillingBuffer;
    u16 currentBlockId = 0;
    bool firstPacket = true;
    // The payload size of the previous block: a short last packet arriving
    // first is placed with it, not with its own length. Only a hint: every
    // packet is checked against it (the packet size may have changed between
    // acquisitions).
    i32 learnedPayload = 0;
    // Datagrams from any other address are ignored (empty: take all).
    std::string cameraAddress;
    // Packets in a row of blocks outside the window, the last one's block,
    // and how often the stream moved to such a block.
    i32 resyncPackets = 0;
    u16 resyncBlockId = 0;
    u32 resyncPacketId = 0;
    u32 resyncs = 0;
    std::array<LogRateLimit, static_cast<std::size_t>(GvspComplaint::count)> complaints;

    // A restart: no size, no block, nothing learned.
    void reset();
};

struct GigEFormatChangeRequest {
    bool pending = false;
    i32 width = 0;
    i32 height = 0;
    i32 pixelFormat = -1; // -1 leaves it unchanged
};

// The capture thread's state.
struct GvspCaptureThreadData {
    GvspSharedData* shared = nullptr;
    Mutex<GigEFormatChangeRequest> formatChangeRequest{"CaptureThreadData::formatChangeRequest"};
    std::atomic<r64> lastFrameTime{0.0};
    // The longest of the last kGvspPeriodGaps gaps between frames taken, in
    // seconds (0: not known yet): one short gap (two frames of a slow camera
    // close together) does not make a stall of a normal one. Kept over
    // restarts: it is the camera's, and sets how long a stall must last.
    std::atomic<r64> framePeriod{0.0};
    std::array<r64, kGvspPeriodGaps> recentGaps{}; // capture thread only; 0: none yet
    std::size_t nextGap = 0;
    std::atomic<i32> pixelFormat{static_cast<i32>(VideoCaptureFormat::raw)};
    LogRateLimit noPayloadSize;
    LogRateLimit unexpectedSize;
};

// 16-bit sequence order: whether b comes after c.
bool is_newer_u16(u16 b, u16 c);

// Bytes of a frame of this format and size: the planes' rows x row bytes, else
// width x height; -1 when the size is not a valid frame.
i64 gvsp_expected_frame_bytes(VideoCaptureFormat format, i32 width, i32 height);
// The largest frame a leader may announce for a stream configured to this
// format and size: kGvspFrameBytesMargin times its picture, at least
// kGvspUnconfiguredFrameBytes, at most kGvspMaxFrameBytes.
i64 gvsp_frame_bytes_limit(VideoCaptureFormat format, i32 width, i32 height);

// One datagram from the stream socket (the receive callback; user data is a
// GvspReceiveState). Malformed datagrams are logged and ignored.
bool gvsp_receive(void* state, const u8* data, u32 length, const char* address, u16 port);

// Notes a gap between frames (seconds) among the last kGvspPeriodGaps that
// set framePeriod: the capture thread's, and a stall's (the time without a
// frame when the capture restarted, a gap at least that long) while that
// thread is stopped.
void gvsp_note_frame_gap(GvspCaptureThreadData& thread, r64 seconds);

// One pass of the capture thread: waits up to waitMs for an issued buffer and
// delivers it into the transfer that transfer() gives (asked under frameLock,
// which a caller replacing the transfer also takes; null: taken but not
// delivered) and, when given, the frame cache under streamId. True when a
// frame was delivered.
bool gvsp_take_frame(GvspCaptureThreadData& thread, const std::function<ImageTransferThreadedApi*()>& transfer,
                     i32 waitMs, FrameCacheManager* cache = nullptr, i32 streamId = 0);

} // namespace Kavo
