#include "net/lltp/frame_judge.h"

#include <algorithm>
#include <string_view>

#include "net/link/clock.h"
#include "net/link/receive_channels.h"

namespace net::lltp {

void FrameJudge::tell(std::span<const SocketAddress> senders, Event event) const {
    if (!sink_) {
        return;
    }
    for (const SocketAddress& sender : senders) {
        sink_(sender, event);
    }
}

void FrameJudge::delivered(u16 frame_no, std::span<const SocketAddress> senders, std::span<const u8> bytes) {
    const std::size_t hash = std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    bool repeat = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < count_ && !repeat; ++i) {
            repeat = recent_[i].hash == hash;
        }
        Entry& e = recent_[next_];
        e.frame_no = frame_no;
        e.hash = hash;
        e.judged = repeat;
        e.senders.assign(senders.begin(), senders.end());
        next_ = (next_ + 1) % kRecentFrames;
        count_ = std::min(count_ + 1, kRecentFrames);
    }
    tell(senders, Event::Delivered);
    if (repeat) {
        tell(senders, Event::Blank); // the same picture again
    }
}

void FrameJudge::given_up(std::span<const SocketAddress> senders) {
    tell(senders, Event::Blank);
}

void FrameJudge::decoded(u16 frame_no, bool picture) {
    std::vector<SocketAddress> senders;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t n = 1; n <= count_; ++n) {
            Entry& e = recent_[(next_ + kRecentFrames - n) % kRecentFrames];
            if (e.frame_no != frame_no) {
                continue;
            }
            if (!e.judged) {
                e.judged = true;
                senders.swap(e.senders);
            }
            break; // the newest frame of that number only
        }
    }
    tell(senders, picture ? Event::Picture : Event::Blank);
}

FrameJudge::Sink stream_senders_sink(std::shared_ptr<link::ReceiveChannels> channels) {
    return [channels = std::move(channels)](const SocketAddress& sender, FrameJudge::Event event) {
        link::StreamSenders& senders = channels->stream_senders;
        const std::int64_t now = clock::nanos_since_start();
        switch (event) {
        case FrameJudge::Event::Delivered:
            senders.note_delivered(sender, now);
            break;
        case FrameJudge::Event::Picture:
            senders.note_judged(sender, link::StreamSenders::Outcome::Picture, now);
            break;
        case FrameJudge::Event::Blank:
            senders.note_judged(sender, link::StreamSenders::Outcome::Blank, now);
            break;
        }
    };
}

} // namespace net::lltp
