#pragma once
// Internal to video::rtsp: the stop signal shared between a handle and its
// receiver thread, and the thread body that runs the retry loop.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/video/rtsp_message.h"
#include "net/video/rtsp_receiver.h"

namespace video::rtsp {

// One-shot: fires once (by fire() or when the handle side lets go); stays fired.
class StopSignal {
public:
    void fire();
    // Runs action now if fired, else when it fires; action must not block
    // (it posts into the receiver's runtime). Cleared by unwatch().
    void watch(std::function<void()> action);
    void unwatch();

private:
    std::mutex mutex_; // guards fired_ and action_
    bool fired_ = false;
    std::function<void()> action_;
};

struct ReceiverParams {
    Url url;
    std::optional<Credentials> credentials; // present when a username or password is non-empty
    bool h264 = true;
    RtspFrameCallback callback = nullptr;
    void* user = nullptr;
    Timings timings;
};

// The receiver thread's body: builds the runtime, runs the retry loop until
// the stop signal fires, tears the runtime down.
void receiver_thread(ReceiverParams params, std::shared_ptr<StopSignal> stop);

} // namespace video::rtsp
