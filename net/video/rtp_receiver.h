#pragma once
// video::rtp: receives one RTP video stream (H.264 or JPEG, parameter sets in
// band, no RTCP) on a local UDP port and hands every rebuilt frame to a
// callback on its own receive thread. Flat functions over an opaque handle;
// callable from any thread; no failure unwinds into the caller.
//
//   RtpReceiver* r = video::rtp::receiver_new();
//   video::rtp::receiver_start(r, on_frame, ctx, 5004, true);  // false: port busy, logged
//   ...                                                         // on_frame(ctx, bytes, n) per frame
//   video::rtp::receiver_free(r);                               // stops and joins first

#include <cstdint>

struct RtpReceiver;

// Called on the receive thread; the bytes are valid only during the call.
using RtpFrameCallback = void (*)(void* user, const std::uint8_t* data, std::uint32_t size);

namespace video::rtp {

RtpReceiver* receiver_new();
// Binds 0.0.0.0:port (no address reuse), then starts the receive thread; a
// receiver already running in the handle is stopped after the new one is
// bound. False, with "Failed to init RTP receiver: " logged, when the socket
// could not be set up; a running receiver then keeps running.
bool receiver_start(RtpReceiver* receiver, RtpFrameCallback callback, void* user, std::uint16_t port, bool h264);
// Stops and joins the running receiver, if any; its callback is not called afterwards.
void receiver_stop(RtpReceiver* receiver);
bool receiver_is_running(RtpReceiver* receiver);
// Releases the handle (stopping a running receiver first); the handle is invalid afterwards.
void receiver_free(RtpReceiver* receiver);

// The bound port of the running receiver (0 when none): for tests that start on port 0.
std::uint16_t receiver_local_port(RtpReceiver* receiver);

} // namespace video::rtp
