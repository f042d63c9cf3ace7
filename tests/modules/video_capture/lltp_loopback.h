#pragma once
// What LLTP tests on loopback share: a bounded wait on a condition, a short
// H.264 clip made by ffmpeg at test time with its first picture as RGBA, and
// the streamer's side (a network manager with the transport's frame sender
// and one link to a local port).
#include <memory>
#include <string>
#include <vector>

#include "net/link/network_manager.h"
#include "utils/chrono.h"
#include "utils/types.h"

namespace Kavo::test {

// Polls cond every millisecond until it holds or the bound passes.
template <typename F> bool await(F cond, r64 seconds = 30.0) {
    const r64 deadline = time_now_seconds() + seconds;
    while (!cond()) {
        if (time_now_seconds() > deadline) {
            return false;
        }
        time_sleep_ms(1);
    }
    return true;
}

// 30 frames of SMPTE bars, 320 x 240, 30 fps, near-lossless H.264 (yuv420p).
struct BarsClip {
    static constexpr i32 kWidth = 320;
    static constexpr i32 kHeight = 240;
    std::vector<std::vector<u8>> units; // access units in order
    std::vector<u8> rgba;               // the first picture, kWidth x kHeight
};
// Makes the clip in a new temporary folder named after the tag; false (with
// a test failure naming the step) when ffmpeg cannot.
bool make_bars_clip(const char* tag, BarsClip* out);

class LoopbackLltpSender {
public:
    // Link 0x42 from an ephemeral port of 127.0.0.1 to 127.0.0.1:port; false
    // when it did not come up within 10 s.
    bool connect(u16 port);
    // One frame as the realtime streamer hands it over (1400-byte packets;
    // with fec, 20 % and at least two repair packets).
    void send(std::vector<u8> frame, bool fec);
    net::network_manager::NetworkManager& manager() { return *manager_; }
    // Bytes the link has sent (keep-alives left out).
    u64 sent_bytes() const;

private:
    static net::link::LinkUuid link_uuid();

    std::unique_ptr<net::network_manager::NetworkManager> manager_;
};

} // namespace Kavo::test
