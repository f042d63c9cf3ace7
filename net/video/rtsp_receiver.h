#pragma once
// video::rtsp: pulls one H.264 or JPEG video stream from an RTSP server and
// hands every coded frame (an Annex B access unit with 4-byte start codes,
// or a whole JPEG image) to a callback. Flat functions over an opaque handle,
// callable from any thread; a handle holds at most one running receiver.
//
// Each running receiver owns one thread with a single-threaded asio runtime.
// On it a retry loop runs sessions (DESCRIBE, SETUP of one stream over UDP,
// PLAY, keep-alives, TEARDOWN) until stopped; a failed or ended session is
// logged as "RTSP client error: <text>" and retried after the retry delay.
// Connecting and every request are time-limited, and a stop is seen at once
// in every state, so a stop never waits on an unresponsive server.
//
//   RtspReceiver* r = video::rtsp::receiver_new();
//   video::rtsp::receiver_start(r, on_frame, ctx, "cam.local/stream1", "user", "pass", true);
//   video::rtsp::receiver_free(r);   // stops, joins: no callback after it returns

#include <chrono>
#include <cstdint>

struct RtspReceiver;

// Called on the receiver thread; the bytes are valid only during the call.
using RtspFrameCallback = void (*)(void* user, const std::uint8_t* data, std::uint32_t size);

namespace video::rtsp {

// Every time limit of a receiver in one place (tests shorten them).
struct Timings {
    std::chrono::milliseconds idle{5000};     // no frame or RTCP for this long: "RTSP connection timed out"
    std::chrono::milliseconds retry{2000};    // between a failed session and the next
    std::chrono::milliseconds connect{5000};  // host lookup and TCP connect
    std::chrono::milliseconds request{10000}; // each request until its whole response
};

RtspReceiver* receiver_new();
// url gets "rtsp://" in front unless it begins with exactly that; user
// information in the URL serves as credentials when username and password
// are both empty. False, with "Failed to init RTSP receiver: " logged, for a
// URL that does not parse; a running receiver then keeps running. Otherwise
// a receiver running in the handle is replaced (stopped and joined).
bool receiver_start(RtspReceiver* receiver, RtspFrameCallback callback, void* user, const char* url,
                    const char* username, const char* password, bool h264);
// Stops and joins the running receiver, if any (promptly, whatever it is doing).
void receiver_stop(RtspReceiver* receiver);
// True from a successful start until the next stop, whether or not frames arrive.
bool receiver_is_running(RtspReceiver* receiver);
void receiver_free(RtspReceiver* receiver);

// Timings of receivers started on this handle from now on.
void receiver_set_timings(RtspReceiver* receiver, const Timings& timings);

} // namespace video::rtsp
