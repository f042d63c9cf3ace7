#pragma once
// The range of the stream feedback's shares (ZirodavaFeedbackMessage's
// target_usage and channel_usage, ZirodavaLinkFeedback's link_channel_usage),
// header only: the regulator refuses reports outside it and the plug-in
// interface a plug-in's target outside it.

namespace net::lltp {

// The player measures a channel usage as the share of the frame interval its
// frame took to arrive (a link's is an average of such shares, 1 while the
// link brings nothing) and sets its target as a share of the available
// bandwidth (0: none): all lie in 0..1. NaN is outside.
inline bool zirodava_share_in_range(float value) {
    return value >= 0.0f && value <= 1.0f;
}

} // namespace net::lltp
