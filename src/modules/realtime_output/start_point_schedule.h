#pragma once
// Kavo::StartPointSchedule: when the streamer sends a start point (an IDR
// picture) because a player lost its picture. A player that could not
// rebuild a frame holds back every picture after it until the stream gives
// it a start point; its feedback asks for one after the frame it lost (the
// newest such frame while it waits). The streamer then makes its next frame
// an IDR picture, so a lost frame costs about one round trip of pictures
// instead of a whole intra-refresh wave.
//
// One start point answers every request about a frame sent before it: the
// requests that keep coming while it is on its way name older frames and are
// let be. A request about the start point itself (it was lost too) or a
// later frame gets a new one. Start points are at least kMinFramesBetween
// frames apart, so that no player, however it asks, turns the stream into
// IDR pictures alone.
//
// Render thread only.

#include <optional>

#include "utils/types.h"

namespace Kavo {

class StartPointSchedule {
public:
    static constexpr i32 kMinFramesBetween = 3;

    // A player asks for a start point after frame `lostFrame` (16-bit LLTP frame number).
    void request(u16 lostFrame);
    // Before a frame is encoded: whether it is to be a start point.
    bool startPointDue();
    // A frame went out: its LLTP number and whether it was an IDR picture
    // (asked for, or one of the key frames sent while no feedback comes).
    void sent(u16 frameNo, bool startPoint);

    // IDR pictures sent while a player asked for one.
    u64 startPointsSent() const { return startPointsSent_; }

private:
    std::optional<u16> wanted_;
    std::optional<u16> lastStartPoint_;
    i32 framesSinceStartPoint_ = kMinFramesBetween;
    u64 startPointsSent_ = 0;
};

} // namespace Kavo
