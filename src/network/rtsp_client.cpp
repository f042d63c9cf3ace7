/*
 * Ties one video::rtsp receiver to a move-only object that frees it on destruction or replacement.
 * Operations pass check() and then go to the receiver, which runs the session; the object itself
 * holds just the pointer.
 */
#include "network/rtsp_client.h"

#include <cstdio>
#include <utility>

#include "utils/kavo_assert.h"

namespace Kavo {

RtspClient RtspClient::create() {
    return RtspClient(video::rtsp::receiver_new());
}

RtspClient::~RtspClient() {
    if (client_ != nullptr) {
        video::rtsp::receiver_free(client_);
    }
}

// The source is left null, so its destructor frees nothing and its isValid() turns false.
RtspClient::RtspClient(RtspClient&& other) noexcept : client_(std::exchange(other.client_, nullptr)) {}

RtspClient& RtspClient::operator=(RtspClient&& other) noexcept {
    // Guards against freeing the receiver and then storing the same pointer back.
    if (this != &other) {
        if (client_ != nullptr) {
            video::rtsp::receiver_free(client_);
        }
        client_ = std::exchange(other.client_, nullptr);
    }
    return *this;
}

// The check numbers name the call in the assertion text.
void RtspClient::check(int line) const {
    if (client_ == nullptr) {
        char message[80];
        std::snprintf(message, sizeof(message), "Assertion failed: src/network/rtsp_client, %d", line);
        dump_core_and_abort(message);
    }
}

// A true result does not mean that a session is up, since connection failures are retried later on
// the receiver's thread.
bool RtspClient::start(RtspFrameCallback callback, void* context, const char* url, const char* username,
                       const char* password, bool isH264) {
    check(81);
    return video::rtsp::receiver_start(client_, callback, context, url, username, password, isH264);
}

void RtspClient::stop() {
    check(86);
    video::rtsp::receiver_stop(client_);
}

bool RtspClient::isRunning() {
    check(91);
    return video::rtsp::receiver_is_running(client_);
}

void RtspClient::setTimings(const video::rtsp::Timings& timings) {
    check(96);
    video::rtsp::receiver_set_timings(client_, timings);
}

} // namespace Kavo
