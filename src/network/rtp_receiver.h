#pragma once
// Kavo::RtpReceiver: the owning, move-only handle on one RTP receiver of
// net/video (video::rtp). Creating it makes an idle receiver; destroying it
// (or move-assigning another handle onto it) stops reception and waits for
// the receive thread, so the callback context may be freed afterwards. Every
// operation on an empty handle ends the process.
#include "net/video/rtp_receiver.h"
#include "utils/types.h"

namespace Kavo {

class RtpReceiver {
public:
    RtpReceiver() = default;
    static RtpReceiver create();
    ~RtpReceiver();
    RtpReceiver(const RtpReceiver&) = delete;
    RtpReceiver& operator=(const RtpReceiver&) = delete;
    RtpReceiver(RtpReceiver&& other) noexcept;
    RtpReceiver& operator=(RtpReceiver&& other) noexcept;

    bool isValid() const { return receiver_ != nullptr; }
    // The callback runs on the receive thread until stop; false when the port could not be bound (logged).
    bool start(RtpFrameCallback callback, void* context, u16 port, bool isH264);
    void stop();
    bool isRunning();

private:
    explicit RtpReceiver(::RtpReceiver* receiver) : receiver_(receiver) {}
    void check(int line) const;
    ::RtpReceiver* receiver_ = nullptr;
};

} // namespace Kavo
