/*
 * Implements the handle that start, stop and free work on, and the signal that carries a stop to
 * the receiver thread. A start turns its C strings into ReceiverParams and launches
 * receiver_thread with a shared StopSignal; signal and thread sit together in a
 * RunningRtspReceiver, whose destructor fires and joins. The handle's mutex covers only the swap
 * of that object and the timings, not the join.
 */
#include "net/video/rtsp_receiver.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include "net/video/rtsp_session.h"
#include "utils/log_bridge.h"
#include "kavo_utf8.h"

namespace {

constexpr const char* kRtspTag = "video::rtsp";

// The sending end of the stop signal and the thread; destroying it stops the
// receiver and waits for its thread.
struct RunningRtspReceiver {
    std::shared_ptr<video::rtsp::StopSignal> stop;
    std::thread thread;
    // The signal has to fire before the join: the thread's retry loop ends on a stop, so the other
    // order would wait forever.
    ~RunningRtspReceiver() {
        if (stop) {
            stop->fire();
        }
        if (thread.joinable()) {
            thread.join();
        }
    }
};

// Bad bytes read as the one lossy policy does (kavo_utf8.h).
std::string utf8_lossy(const char* text) { return kavo_utf8::lossy(text); }

} // namespace

struct RtspReceiver {
    std::mutex mutex; // guards running (swapped by start and stop from any thread)
    std::unique_ptr<RunningRtspReceiver> running;
    video::rtsp::Timings timings;
};

namespace video::rtsp {

RtspReceiver* receiver_new() { return new RtspReceiver(); }

bool receiver_start(RtspReceiver* receiver, RtspFrameCallback callback, void* user, const char* url,
                    const char* username, const char* password, bool h264) {
    if (receiver == nullptr || callback == nullptr || url == nullptr || username == nullptr || password == nullptr) {
        std::abort();
    }
    UrlResult parsed = normalise_url(utf8_lossy(url));
    if (!parsed.url) {
        KAVO_MODULE_LOG(error, kRtspTag, "Failed to init RTSP receiver: %s", parsed.error.c_str());
        return false;
    }
    ReceiverParams params;
    params.url = std::move(*parsed.url);
    Credentials credentials{utf8_lossy(username), utf8_lossy(password)};
    // One non-empty field is enough to override the URL: with an empty username and password "x",
    // the URL's user information is ignored.
    if (!credentials.username.empty() || !credentials.password.empty()) {
        params.credentials = std::move(credentials);
    } else {
        params.credentials = params.url.userInfo;
    }
    params.h264 = h264;
    params.callback = callback;
    params.user = user;
    {
        std::lock_guard lock(receiver->mutex);
        params.timings = receiver->timings;
    }
    auto running = std::make_unique<RunningRtspReceiver>();
    running->stop = std::make_shared<StopSignal>();
    // The new thread starts before the old one is stopped, so for a moment both can exist.
    running->thread = std::thread(receiver_thread, std::move(params), running->stop);
    std::unique_ptr<RunningRtspReceiver> old;
    {
        std::lock_guard lock(receiver->mutex);
        old = std::exchange(receiver->running, std::move(running));
    }
    old.reset(); // stopped and joined outside the lock
    return true;
}

void receiver_stop(RtspReceiver* receiver) {
    if (receiver == nullptr) {
        std::abort();
    }
    std::unique_ptr<RunningRtspReceiver> old;
    {
        std::lock_guard lock(receiver->mutex);
        // The move leaves null, so a second stop finds nothing to join, and receiver_is_running()
        // turns false before the join is done.
        old = std::move(receiver->running);
    }
    old.reset();
}

bool receiver_is_running(RtspReceiver* receiver) {
    if (receiver == nullptr) {
        std::abort();
    }
    std::lock_guard lock(receiver->mutex);
    return receiver->running != nullptr;
}

void receiver_free(RtspReceiver* receiver) {
    if (receiver == nullptr) {
        std::abort();
    }
    receiver_stop(receiver);
    delete receiver;
}

void receiver_set_timings(RtspReceiver* receiver, const Timings& timings) {
    std::lock_guard lock(receiver->mutex);
    receiver->timings = timings;
}

// Only the first call runs the action. It runs under the lock, so unwatch() cannot return while it
// is still executing.
void StopSignal::fire() {
    std::lock_guard lock(mutex_);
    if (fired_) {
        return;
    }
    fired_ = true;
    if (action_) {
        action_();
    }
}

void StopSignal::watch(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
    // A stop that came before the thread registered its action is delivered now; otherwise it
    // would be lost and the join would hang.
    if (fired_) {
        action_();
    }
}

void StopSignal::unwatch() {
    std::lock_guard lock(mutex_);
    action_ = nullptr;
}

} // namespace video::rtsp
