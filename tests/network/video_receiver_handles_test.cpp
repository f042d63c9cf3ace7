// The owning handles on the RTP and RTSP receivers: empty states, moves, a
// running receiver stopped by the move-assignment over it, and the abort of
// every call on an empty handle with its line.
#include <gtest/gtest.h>

#include "network/rtp_receiver.h"
#include "network/rtsp_client.h"

namespace Kavo {
namespace {

void no_frame(void*, const u8*, u32) {}

TEST(VideoReceiverHandleTest, MovesLeaveTheSourceEmptyAndStopWhatTheyReplace) {
    RtpReceiver rtp = RtpReceiver::create();
    ASSERT_TRUE(rtp.isValid());
    EXPECT_FALSE(rtp.isRunning());
    ASSERT_TRUE(rtp.start(no_frame, nullptr, 0, true)); // port 0: any free port
    EXPECT_TRUE(rtp.isRunning());
    RtpReceiver movedRtp(std::move(rtp));
    EXPECT_FALSE(rtp.isValid());
    EXPECT_TRUE(movedRtp.isRunning()) << "the receiver moves with the handle";
    movedRtp = RtpReceiver::create(); // the running receiver is stopped and joined
    EXPECT_TRUE(movedRtp.isValid());
    EXPECT_FALSE(movedRtp.isRunning());
    movedRtp = RtpReceiver();
    EXPECT_FALSE(movedRtp.isValid());

    RtspClient rtsp = RtspClient::create();
    ASSERT_TRUE(rtsp.isValid());
    ASSERT_TRUE(rtsp.start(no_frame, nullptr, "127.0.0.1:1/none", "", "", true));
    EXPECT_TRUE(rtsp.isRunning()) << "running while it retries";
    RtspClient movedRtsp(std::move(rtsp));
    EXPECT_FALSE(rtsp.isValid());
    EXPECT_TRUE(movedRtsp.isRunning());
    movedRtsp = RtspClient();
    EXPECT_FALSE(movedRtsp.isValid());
}

TEST(VideoReceiverHandleDeathTest, CallsOnAnEmptyHandleAbortWithTheirLine) {
    RtpReceiver rtp;
    EXPECT_DEATH(rtp.start(no_frame, nullptr, 5004, true), "Assertion failed: src/network/rtp_receiver, 79");
    EXPECT_DEATH(rtp.stop(), "Assertion failed: src/network/rtp_receiver, 84");
    EXPECT_DEATH(rtp.isRunning(), "Assertion failed: src/network/rtp_receiver, 89");
    RtspClient rtsp;
    EXPECT_DEATH(rtsp.start(no_frame, nullptr, "x", "", "", true), "Assertion failed: src/network/rtsp_client, 81");
    EXPECT_DEATH(rtsp.stop(), "Assertion failed: src/network/rtsp_client, 86");
    EXPECT_DEATH(rtsp.isRunning(), "Assertion failed: src/network/rtsp_client, 91");
}

} // namespace
} // namespace Kavo
