#include "modules/video_capture/gige/gvsp_receiver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "modules/video_capture/gige/gvcp.h"
#include "sync/image_transfer_api.h"
#include "types/frame_cache_manager.h"
#include "utils/chrono.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// An error line under the limit of its message; the line that goes out says
// how many were held back since the last.
#define GVSP_LOG_LIMITED(limit, format, ...)                                                                 \
    do {                                                                                                     \
        u64 held_ = 0;                                                                                       \
        if ((limit).allow(&held_)) {                                                                         \
            KAVO_LOG_ERROR(format "%s", __VA_ARGS__, log_suppressed_note(held_).c_str());                    \
        }                                                                                                    \
    } while (0)

LogRateLimit& complaint(GvspReceiveState& state, GvspComplaint which) {
    return state.complaints[static_cast<std::size_t>(which)];
}

void clear_counters(GvspFrameBuffer& buffer) {
    buffer.largestPayload = 0;
    buffer.receivedPackets = 0;
    buffer.expectedPackets = 0;
    buffer.receivedBytes = 0;
    std::fill(buffer.seen.begin(), buffer.seen.end(), false);
}

// Zeroes the places of the packets an incomplete frame is missing (a packet
// p fills (p - 1) x payload size up to the next packet's place or the frame's
// end), so that they show black instead of what an earlier frame left there.
void clear_missing_packets(GvspFrameBuffer& frame) {
    const i64 size = static_cast<i64>(frame.data.size());  // filled to frameBytes before this
    const i64 payload = frame.largestPayload;
    if (frame.receivedBytes >= size) {
        return;
    }
    if (payload <= 0) {
        std::fill(frame.data.begin(), frame.data.end(), 0);
        return;
    }
    for (i64 at = 0, slot = 0; at < size; at += payload, ++slot) {
        const bool placed = static_cast<std::size_t>(slot) < frame.seen.size() && frame.seen[slot];
        if (!placed) {
            std::memset(frame.data.data() + at, 0, static_cast<std::size_t>(std::min(payload, size - at)));
        }
    }
}

r32 fill_ratio(const GvspFrameBuffer& buffer) {
    return buffer.expectedPackets == 0 ? 0.0f
                                       : static_cast<r32>(buffer.receivedPackets) / buffer.expectedPackets;
}

i32 packets_for(std::size_t bytes, i32 payload) {
    return static_cast<i32>((static_cast<i64>(bytes) + payload - 1) / payload);
}

void record_block_packet(GvspSharedData& shared, u16 block, u32 packet) {
    constexpr std::size_t kBlocks = 50;
    constexpr u32 kMaxPacketId = 9999;
    auto history = shared.framePacketCounts.lock();
    if (!history->active) {
        return;
    }
    auto& blocks = history->blocks;
    while (blocks.size() > kBlocks) {
        blocks.erase(blocks.begin());
    }
    GvspBlockPacketCounts* entry = nullptr;
    if (blocks.size() == kBlocks) {
        for (GvspBlockPacketCounts& b : blocks) {
            if (b.blockId == block) {
                entry = &b;
                break;
            }
        }
    }
    if (entry == nullptr) {
        blocks.push_back({block, {}});
        entry = &blocks.back();
    }
    if (packet >= 1 && packet <= kMaxPacketId) {
        if (entry->counts.size() < packet) {
            entry->counts.resize(packet, 0);
        }
        entry->counts[packet - 1] = static_cast<u8>(entry->counts[packet - 1] + 1);
    }
}

void issue_frame(GvspReceiveState& state) {
    GvspSharedData& shared = *state.shared;
    GvspFrameBuffer* issued = state.fillingBuffer;
    const r32 fill = fill_ratio(*issued);
    const bool incomplete = issued->frameBytes == 0 || issued->receivedBytes != issued->frameBytes;
    {
        std::lock_guard<std::mutex> lock(shared.frameLock);
        // A frame the capture thread has not taken yet is overwritten: its
        // buffer comes back to be filled, so it must start empty.
        const bool untaken = shared.frameReady.load();
        std::swap(shared.readyBuffer, state.fillingBuffer);
        shared.frameReady = true;
        if (untaken) {
            clear_counters(*state.fillingBuffer);
        }
    }
    state.currentBlockId = static_cast<u16>(state.currentBlockId + 1);
    shared.frameCondition.notify_one();
    auto stats = shared.stats.lock();
    stats->issuedFrames += 1;
    stats->fillRatios.pushBack(fill);
    if (incomplete) {
        stats->incompleteFrames += 1;
    }
}

void finish_incomplete_frame(GvspReceiveState& state) {
    GvspSharedData& shared = *state.shared;
    const r32 fill = fill_ratio(*state.fillingBuffer);
    const r32 acceptable = shared.completionSettings.lock()->acceptable_issue_ratio;
    if (fill >= acceptable) {
        issue_frame(state);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(shared.frameLock);
        clear_counters(*state.fillingBuffer);
    }
    state.currentBlockId = static_cast<u16>(state.currentBlockId + 1);
    auto stats = shared.stats.lock();
    stats->droppedFrames += 1;
    stats->fillRatios.pushBack(0.0f);
}

void on_leader(GvspReceiveState& state, const u8* leader, u32 length) {
    GvspSharedData& shared = *state.shared;
    if (length < kGvspLeaderBytes) {
        GVSP_LOG_LIMITED(complaint(state, GvspComplaint::shortLeader),
                         "Unexpectedly small leader packet size (%d)", static_cast<i32>(length));
        return;
    }
    const u16 payloadType = gvcp_read_u16(leader + 2);
    if (payloadType != kGvspPayloadTypeImage) {
        GVSP_LOG_LIMITED(complaint(state, GvspComplaint::leaderPayloadType),
                         "Unexpected leader payload type (%hu)", payloadType);
        return;
    }
    const u32 width = gvcp_read_u32(leader + 16);
    const u32 height = gvcp_read_u32(leader + 20);
    const auto format = static_cast<VideoCaptureFormat>(shared.pixelFormat.load());
    const i64 bytes = width < (1u << 31) && height < (1u << 31)
                          ? gvsp_expected_frame_bytes(format, static_cast<i32>(width), static_cast<i32>(height))
                          : -1;
    // Refused before any buffer changes: a forged leader must not cost the
    // memory it claims.
    const i64 limit = std::min(shared.frameBytesLimit.load(), kGvspMaxFrameBytes);
    if (bytes < 0 || bytes > limit) {
        GVSP_LOG_LIMITED(complaint(state, GvspComplaint::leaderSize),
                         "Refused leader of a %ux%u frame (more than the %lld bytes the stream allows, or no "
                         "valid size)",
                         width, height, static_cast<long long>(limit));
        return;
    }
    if (static_cast<i32>(width) == shared.width.load() && static_cast<i32>(height) == shared.height.load() &&
        bytes == state.bufferA.frameBytes) {
        return;
    }
    std::lock_guard<std::mutex> lock(shared.frameLock);
    shared.width = static_cast<i32>(width);
    shared.height = static_cast<i32>(height);
    // Only the size is taken: the buffers grow as the frame's packets arrive.
    for (GvspFrameBuffer* buffer : {&state.bufferA, &state.bufferB}) {
        buffer->frameBytes = bytes;
        if (static_cast<i64>(buffer->data.size()) > bytes) {
            buffer->data.resize(static_cast<std::size_t>(bytes));
        }
        clear_counters(*buffer);
    }
    state.learnedPayload = 0;
    shared.frameReady = false;
}

// Whether a packet of this block is taken: the current block, a newer one
// within kGvspBlockWindow (the blocks between were lost), or, after
// kGvspResyncPackets packets in a row outside the window that continue one
// another (continues_resync: a camera that started its block ids again), the block
// a resync lands on. A single datagram far ahead (forged, or a stray of
// another stream) never becomes the frontier: every later block of the
// stream would be late behind it.
// Whether a packet far from the stream continues the run of far packets
// before it, as a camera's stream does: the next packet of the same block,
// or the first payload packet of the next block. Forged datagrams that do
// not continue one another (the same block again, or blocks apart) never add
// up to a resync.
bool continues_resync(const GvspReceiveState& state, u16 block, u32 packet) {
    if (block == state.resyncBlockId) {
        return packet == state.resyncPacketId + 1;
    }
    return block == static_cast<u16>(state.resyncBlockId + 1) && packet == 1;
}

bool take_block(GvspReceiveState& state, u16 block, u32 packet) {
    const i32 ahead = static_cast<i16>(static_cast<u16>(block - state.currentBlockId));
    if (ahead >= 0 && ahead <= kGvspBlockWindow) {
        state.resyncPackets = 0;
        if (ahead > 0) {
            finish_incomplete_frame(state);
            state.currentBlockId = block;
        }
        return true;
    }
    if (ahead < 0 && ahead >= -kGvspBlockWindow) {
        state.resyncPackets = 0;
        return false; // a late packet of an older block
    }
    if (state.resyncPackets > 0 && continues_resync(state, block, packet)) {
        state.resyncPackets += 1;
    } else {
        state.resyncPackets = 1;
    }
    state.resyncBlockId = block;
    state.resyncPacketId = packet;
    if (state.resyncPackets < kGvspResyncPackets) {
        return false;
    }
    state.resyncPackets = 0;
    state.resyncs += 1;
    finish_incomplete_frame(state);
    state.currentBlockId = block;
    return true;
}

void on_payload(GvspReceiveState& state, u16 block, u32 packet, const u8* bytes, u32 length) {
    if (state.firstPacket) {
        state.firstPacket = false;
        state.currentBlockId = block;
    }
    record_block_packet(*state.shared, block, packet);
    if (!take_block(state, block, packet)) {
        return;
    }
    GvspFrameBuffer& f = *state.fillingBuffer;
    const i32 payload = static_cast<i32>(length);
    const i64 size = f.frameBytes;
    if (size == 0) {
        // No leader yet: nothing to place. Issued at once; the capture thread
        // drops it for want of a size.
        f.largestPayload = std::max(f.largestPayload, payload);
        f.receivedPackets += 1;
        issue_frame(state);
        return;
    }
    if (payload == 0) {
        return; // nothing to place
    }
    // Every packet of a block but the last carries exactly the payload size,
    // and the last one ends the frame. A packet that does not fit the size in
    // use proves that size wrong (a smaller packet size since the previous
    // acquisition, or a short last packet that came first): what was placed
    // with it is void, and the block starts over with this packet's size.
    i32 payloadSize = f.largestPayload > 0 ? f.largestPayload : state.learnedPayload;
    const bool fits =
        payloadSize > 0 &&
        (payload == payloadSize ||
         (payload < payloadSize && (static_cast<i64>(packet) - 1) * payloadSize + payload == size));
    if (!fits) {
        clear_counters(f);
        payloadSize = payload;
    }
    if (f.largestPayload != payloadSize) {
        f.largestPayload = payloadSize;
        f.expectedPackets = packets_for(static_cast<std::size_t>(size), payloadSize);
    }
    state.learnedPayload = payloadSize;
    // 64-bit placement: packet ids are below 2^31 and payloads below 2^16.
    const i64 offset = (static_cast<i64>(packet) - 1) * payloadSize;
    if (offset < 0 || offset + payload > size) {
        return; // outside this frame: neither stored nor counted
    }
    // packet - 1 < size / payloadSize here: the map is bounded by the frame.
    const std::size_t slot = packet - 1;
    if (f.seen.size() <= slot) {
        f.seen.resize(slot + 1, false);
    }
    if (f.seen[slot]) {
        return; // a duplicate
    }
    f.seen[slot] = true;
    if (static_cast<i64>(f.data.size()) < offset + payload) {
        f.data.resize(static_cast<std::size_t>(offset + payload), 0); // grows geometrically
    }
    std::memcpy(f.data.data() + offset, bytes, length);
    f.receivedPackets += 1;
    f.receivedBytes += payload;
    // Slots do not overlap (no packet is longer than payloadSize): the bytes fill
    // the frame exactly when every packet came.
    if (f.receivedBytes >= size) {
        issue_frame(state);
    }
}

} // namespace

GvspReceiveState::GvspReceiveState(GvspSharedData* sharedData)
    : shared(sharedData), fillingBuffer(&bufferA) {
    shared->readyBuffer = &bufferB;
}

void GvspReceiveState::reset() {
    std::lock_guard<std::mutex> lock(shared->frameLock);
    shared->width = 0;
    shared->height = 0;
    shared->frameReady = false;
    currentBlockId = 0;
    firstPacket = true;
    learnedPayload = 0;
    resyncPackets = 0;
}

bool is_newer_u16(u16 b, u16 c) {
    const i32 d = static_cast<i32>(b) - static_cast<i32>(c);
    return (d > 0 && d <= 32768) || d <= -32768;
}

i64 gvsp_frame_bytes_limit(VideoCaptureFormat format, i32 width, i32 height) {
    const i64 configured = std::max<i64>(gvsp_expected_frame_bytes(format, width, height), 0);
    return std::min(std::max(configured * kGvspFrameBytesMargin, kGvspUnconfiguredFrameBytes), kGvspMaxFrameBytes);
}

i64 gvsp_expected_frame_bytes(VideoCaptureFormat format, i32 width, i32 height) {
    if (width < 0 || height < 0) {
        return -1;
    }
    if (video_capture_format_is_valid(format) && frame_layout_fits(format, width, height)) {
        const i32 total = frame_total_bytes(format, width, height);
        if (total > 0) {
            return total;
        }
    }
    return static_cast<i64>(width) * height;
}

bool gvsp_receive(void* user, const u8* data, u32 length, const char* address, u16 /*port*/) {
    auto* state = static_cast<GvspReceiveState*>(user);
    if (state == nullptr || length < kGvspHeaderBytes) {
        return false;
    }
    if (!state->cameraAddress.empty() && (address == nullptr || state->cameraAddress != address)) {
        return false;
    }
    const bool extended = (data[4] & 0x80) != 0;
    const u8 format = data[4] & 0x7F;
    u32 header = kGvspHeaderBytes;
    u16 block = gvcp_read_u16(data + 2);
    u32 packet = (static_cast<u32>(data[5]) << 16) | (static_cast<u32>(data[6]) << 8) | data[7];
    if (extended) {
        if (length < kGvspExtendedHeaderBytes) {
            GVSP_LOG_LIMITED(complaint(*state, GvspComplaint::shortExtendedHeader),
                             "Packet too small for extended header (%d bytes)", static_cast<i32>(length));
            return false;
        }
        header = kGvspExtendedHeaderBytes;
        block = static_cast<u16>(gvcp_read_u32(data + 12) & 0xFFFF);
        packet = gvcp_read_u32(data + 16);
        if (packet >= (1u << 31)) {
            GVSP_LOG_LIMITED(complaint(*state, GvspComplaint::packetId), "Refused GVSP packet id %u", packet);
            return false;
        }
    }
    switch (format) {
    case kGvspFormatLeader:
        on_leader(*state, data + header, length - header);
        return true;
    case kGvspFormatTrailer:
        if (length < header + kGvspTrailerBytes) {
            GVSP_LOG_LIMITED(complaint(*state, GvspComplaint::shortTrailer),
                             "Unexpectedly small trailer packet size (%d)", static_cast<i32>(length));
        } else if (gvcp_read_u16(data + header + 2) != kGvspPayloadTypeImage) {
            GVSP_LOG_LIMITED(complaint(*state, GvspComplaint::trailerPayloadType),
                             "Unexpected trailer payload type (%hu)", gvcp_read_u16(data + header + 2));
        }
        return true;
    case kGvspFormatPayload:
        on_payload(*state, block, packet, data + header, length - header);
        return true;
    default:
        GVSP_LOG_LIMITED(complaint(*state, GvspComplaint::packetFormat),
                         "Unexpected GVSP packet format: %hhu", format);
        return false;
    }
}

void gvsp_note_frame_gap(GvspCaptureThreadData& thread, r64 seconds) {
    thread.recentGaps[thread.nextGap] = seconds;
    thread.nextGap = (thread.nextGap + 1) % thread.recentGaps.size();
    thread.framePeriod = *std::max_element(thread.recentGaps.begin(), thread.recentGaps.end());
}

bool gvsp_take_frame(GvspCaptureThreadData& thread, const std::function<ImageTransferThreadedApi*()>& transferOf,
                     i32 waitMs, FrameCacheManager* cache, i32 streamId) {
    GvspSharedData& shared = *thread.shared;
    std::unique_lock<std::mutex> lock(shared.frameLock);
    // A frame issued while this thread was away (delivering the previous one)
    // is taken at once: waiting first would throw it away.
    if (!shared.frameCondition.wait_for(lock, std::chrono::milliseconds(waitMs),
                                        [&] { return shared.frameReady.load(); })) {
        return false;
    }
    shared.frameReady = false;
    GvspFrameBuffer& frame = *shared.readyBuffer;
    // Whatever happens to it, the taken buffer goes back to the receive
    // thread emptied before the lock is let go. Its bytes stay: a frame is
    // made black where its packets are missing when it is delivered, so a
    // whole frame (the usual case) costs no clearing.
    struct Recycle {
        GvspFrameBuffer& buffer;
        ~Recycle() { clear_counters(buffer); }
    } recycle{frame};
    const r64 now = time_now_seconds();
    const r64 previous = thread.lastFrameTime.exchange(now);
    if (previous > 0.0 && now > previous) {
        gvsp_note_frame_gap(thread, now - previous);
    }
    const i32 width = shared.width.load();
    const i32 height = shared.height.load();
    {
        auto request = thread.formatChangeRequest.lock();
        if (width != request->width || height != request->height) {
            request->pending = true;
            request->width = width;
            request->height = height;
            return false;
        }
        if (request->pending) {
            return false;
        }
    }
    const auto format = static_cast<VideoCaptureFormat>(thread.pixelFormat.load());
    const i64 bytes = gvsp_expected_frame_bytes(format, width, height);
    if (width <= 0 || height <= 0 || frame.largestPayload <= 0 || frame.frameBytes != bytes) {
        if (frame.largestPayload == 0) {
            GVSP_LOG_LIMITED(
                thread.noPayloadSize,
                "Is jumbo frames configured correctly on the NIC? (Frame completed but packet payload "
                "size == 0)%s",
                "");
        } else if (width != 0 || height != 0) {
            GVSP_LOG_LIMITED(thread.unexpectedSize,
                             "Unexpected frame size or resolution (r: %dx%d, pps: %d, ds: %d, eds: %d)",
                             width, height, frame.largestPayload, static_cast<i32>(frame.frameBytes),
                             static_cast<i32>(bytes));
        }
        return false;
    }
    // What never arrived is zero (or, grown before, an earlier frame's bytes).
    frame.data.resize(static_cast<std::size_t>(bytes), 0);
    if (shared.completionSettings.lock()->clear_buffers_to_black) {
        clear_missing_packets(frame);
    }
    ImageTransferThreadedApi* transfer = transferOf ? transferOf() : nullptr;
    if (transfer == nullptr) {
        KAVO_LOG_ERROR("Transfer is null");
        return false;
    }
    Frame* slot = transfer->acquireFrame();
    if (slot == nullptr) {
        KAVO_LOG_ERROR("Failed to get a mapped frame");
        return false;
    }
    const PlaneLayout layout = frame_get_plane_layout(format, width, height);
    const i32 sizes[3] = {static_cast<i32>(bytes), 0, 0};
    const i32 strides[3] = {layout.rowBytes[0] > 0 ? layout.rowBytes[0] : width, 0, 0};
    u8* const planes[3] = {frame.data.data(), nullptr, nullptr};
    const Frame view = frame_new_from_external_data(format, width, height, sizes, strides, planes);
    if (cache != nullptr && cache->isValid()) {
        cache->pushFrame(view, streamId, Option<std::vector<u8>>());
    }
    const bool copied = frame_copy_image_data(view, slot);
    if (!copied) {
        KAVO_LOG_ERROR("Failed to transfer frame.");
    }
    transfer->commitFrame({});
    return copied;
}

} // namespace Kavo
