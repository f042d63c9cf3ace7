/*
 * Ties one video::rtp receiver to a move-only object: create() obtains it, the destructor and move
 * assignment free it, and start, stop and isRunning forward to it once check() has ruled out a
 * null pointer.
 */
#include "network/rtp_receiver.h"

#include <cstdio>
#include <utility>

#include "utils/kavo_assert.h"

namespace Kavo {

RtpReceiver RtpReceiver::create() {
    return RtpReceiver(video::rtp::receiver_new());
}

RtpReceiver::~RtpReceiver() {
    if (receiver_ != nullptr) {
        video::rtp::receiver_free(receiver_);
    }
}

RtpReceiver::RtpReceiver(RtpReceiver&& other) noexcept : receiver_(std::exchange(other.receiver_, nullptr)) {}

RtpReceiver& RtpReceiver::operator=(RtpReceiver&& other) noexcept {
    // A self-move would otherwise free the receiver and keep a dangling pointer.
    if (this != &other) {
        if (receiver_ != nullptr) {
            // Freeing waits for the old receive thread, so this assignment can block.
            video::rtp::receiver_free(receiver_);
        }
        receiver_ = std::exchange(other.receiver_, nullptr);
    }
    return *this;
}

// The check numbers name the call in the assertion text.
void RtpReceiver::check(int line) const {
    if (receiver_ == nullptr) {
        char message[80];
        std::snprintf(message, sizeof(message), "Assertion failed: src/network/rtp_receiver, %d", line);
        dump_core_and_abort(message);
    }
}

// context is passed on as a raw pointer and has to outlive reception.
bool RtpReceiver::start(RtpFrameCallback callback, void* context, u16 port, bool isH264) {
    check(79);
    return video::rtp::receiver_start(receiver_, callback, context, port, isH264);
}

void RtpReceiver::stop() {
    check(84);
    video::rtp::receiver_stop(receiver_);
}

bool RtpReceiver::isRunning() {
    check(89);
    return video::rtp::receiver_is_running(receiver_);
}

} // namespace Kavo
