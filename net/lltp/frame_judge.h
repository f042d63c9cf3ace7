#pragma once
// net::lltp::FrameJudge: what each frame of the stream gave, told to its
// senders' record (link::StreamSenders), by which a receiver link keeps the
// peer that delivers the stream.
//
// The reassembly tells it of every frame handed on whole (with the frame's
// senders and bytes) and of every frame given up; the decoder tells it, by
// frame number, whether a frame handed on gave a picture. A frame whose
// bytes are those of one of the last kRecentFrames handed on is the same
// picture again: judged blank at once, whatever the decoder makes of it (a
// replayed frame of the stream never counts as delivering it). A frame the
// decoder never reports on (dropped by a busy decoder) is never judged.
//
// Threads: the depayloader's (delivered, given_up) and the decoder's
// (decoded); one mutex, never held while the sink runs.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "net/link/stream_senders.h"
#include "utils/types.h"

namespace net::link {
struct ReceiveChannels;
} // namespace net::link

namespace net::lltp {

class FrameJudge {
public:
    // Frames remembered from delivery until the decoder reports on them, and
    // whose bytes a new frame is compared with.
    static constexpr std::size_t kRecentFrames = 64;

    enum class Event { Delivered, Picture, Blank };
    // Where a judgement goes: a sender of the frame, and what of it happened.
    using Sink = std::function<void(const SocketAddress&, Event)>;

    explicit FrameJudge(Sink sink) : sink_(std::move(sink)) {}

    // A frame handed on whole, before the frame callback.
    void delivered(u16 frame_no, std::span<const SocketAddress> senders, std::span<const u8> bytes);
    // A frame given up with packets missing.
    void given_up(std::span<const SocketAddress> senders);
    // What the decoder made of frame `frame_no`: a picture or none. Only the
    // newest frame handed on with that number is judged, once.
    void decoded(u16 frame_no, bool picture);

private:
    struct Entry {
        u16 frame_no = 0;
        bool judged = true;
        std::size_t hash = 0;
        std::vector<SocketAddress> senders;
    };
    void tell(std::span<const SocketAddress> senders, Event event) const;

    Sink sink_;
    std::mutex mutex_; // guards recent_, next_ and count_
    std::array<Entry, kRecentFrames> recent_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
};

// The sink that notes judgements in a receive channels' StreamSenders at the
// network clock's time.
FrameJudge::Sink stream_senders_sink(std::shared_ptr<link::ReceiveChannels> channels);

} // namespace net::lltp
