// Every packet size setting a link can carry, plain and with FEC: frames cross
// two bonded links on loopback and arrive byte-identical. Settings above what
// a link datagram carries are clamped at the sender, never lost.
#include "lltp_loopback_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

namespace net::lltp {
namespace {

using namespace test;

struct SizeCase {
    i64 max_packet_size;
    bool fec;
};

std::string case_name(const ::testing::TestParamInfo<SizeCase>& info) {
    return std::to_string(info.param.max_packet_size) + (info.param.fec ? "Fec" : "Plain");
}

class LltpPacketSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(LltpPacketSizes, FramesCrossTwoBondedLinksByteIdentical) {
    const SizeCase c = GetParam();
    const i64 effective = clamp_max_packet_size(c.max_packet_size, c.fec);
    const u64 header = c.fec ? 18 : 8;
    // The largest payload the setting allows (with FEC a whole number of 8-byte units).
    const u64 largest = c.fec ? (static_cast<u64>(effective) - header) / 8 * 8 : static_cast<u64>(effective) - header;

    BondedLoopback net(2);
    ASSERT_TRUE(net.ready());
    Received got;
    DepaySettings settings{false, 3, 0.0f, 100};
    LltpDepayWrapper* depay = lltp_depay_wrapper_new_with_source(net.source(), on_frame, &got, on_stats,
                                                                 on_reset, &got, &settings);
    BandwidthControlSettingsPrefix bc{};
    bc.enable = true; // no feedback: each link sends half of every frame
    bc.use_fec = c.fec;
    // No minimum of repair packets, which would make smaller packets cheaper
    // than the largest; a quarter of each frame as repair.
    bc.fec_min_extra_packets = 0;
    bc.fec_amount = 0.25f;
    bc.max_ms_behind_for_max_channel_usage = 35.0f;

    // Eight packets of the largest payload (the least two links send), one
    // and a half of that with an odd tail, and a small frame.
    const std::vector<std::size_t> frame_sizes = {8 * largest, 12 * largest + 13, 100};
    ASSERT_EQ(compute_payload_conf(frame_sizes[0], 2, c.fec, bc.fec_min_extra_packets, effective).data_per_packet,
              largest)
        << "the frames would not use the packet size under test";

    std::mt19937 rng(static_cast<u32>(c.max_packet_size));
    std::vector<std::vector<u8>> sent;
    for (std::size_t i = 0; i < frame_sizes.size(); ++i) {
        std::vector<u8> frame(frame_sizes[i]);
        for (auto& b : frame) {
            b = static_cast<u8>(rng());
        }
        sent.push_back(frame);
        FrameHandOver h;
        h.frame = std::make_shared<const std::vector<u8>>(std::move(frame));
        h.max_packet_size = c.max_packet_size;
        h.bandwidth_control_settings = &bc;
        net.sender().frame_sender()->send_frame(net.sender(), std::move(h));

        const u16 frame_no = static_cast<u16>(64535 + i);
        std::unique_lock lock(got.mutex);
        ASSERT_TRUE(got.cv.wait_for(lock, 10s, [&] { return got.frames.count(frame_no) != 0; }))
            << "frame " << i << " of " << frame_sizes[i] << " bytes did not arrive within 10 s";
        EXPECT_TRUE(arrived_intact(sent[i], got.frames[frame_no], c.fec)) << "frame " << i;
    }
    lltp_depay_wrapper_free(depay);
    EXPECT_EQ(got.repeats, 0u);
}

std::vector<SizeCase> size_cases() {
    // The presets' sizes (256, 512, 1400), the smallest IPv4 datagram every
    // host takes (576), common MTUs, jumbo frames, up to the largest IPv4 UDP
    // datagram (65506 and its type byte) and beyond it (clamped).
    const i64 sizes[] = {256, 512, 576, 1400, 1500, 4096, 9000, 16384, 32768, 56418, 65000, 65506, 70000, 1 << 20};
    std::vector<SizeCase> cases;
    for (bool fec : {false, true}) {
        for (i64 size : sizes) {
            cases.push_back({size, fec});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, LltpPacketSizes, ::testing::ValuesIn(size_cases()), case_name);

TEST(LltpPacketSizeSetting, ClampedToWhatALinkDatagramCarries) {
    EXPECT_EQ(clamp_max_packet_size(1400, false), 1400);
    EXPECT_EQ(clamp_max_packet_size(65506, false), 65506);
    EXPECT_EQ(clamp_max_packet_size(65507, false), 65506);
    // With FEC the largest symbol a receiver takes (56400) decides.
    EXPECT_EQ(clamp_max_packet_size(56418, true), 56418);
    EXPECT_EQ(clamp_max_packet_size(65000, true), 56418);
}

TEST(LltpPacketSizeSetting, ClampingIsAnnouncedOncePerSetting) {
    BondedLoopback net(1);
    ASSERT_TRUE(net.ready());
    BandwidthControlSettingsPrefix bc{};
    auto send = [&](i64 max_packet_size) {
        FrameHandOver h;
        h.frame = std::make_shared<const std::vector<u8>>(300000, 0x11);
        h.max_packet_size = max_packet_size;
        h.bandwidth_control_settings = &bc;
        net.sender().frame_sender()->send_frame(net.sender(), std::move(h));
    };
    ::testing::internal::CaptureStderr();
    send(70000);
    send(70000);
    send(1400);
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string warning = "Packet size 70000 is larger than a link datagram carries; packets of 65506 bytes are sent";
    const std::size_t first = log.find(warning);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "announced more than once";
}

// Settings no frame can be sent with drop every frame while they stand: one
// line a second names it, however fast the frames come, and the drops are
// counted whole.
TEST(LltpPacketSizeSetting, FramesDroppedForTheirSettingsAreNamedAtMostOnceASecond) {
    BondedLoopback net(1);
    ASSERT_TRUE(net.ready());
    BandwidthControlSettingsPrefix bc{};
    bc.use_fec = true;
    bc.fec_min_extra_packets = 100000; // more packets than one group carries
    auto* sender = dynamic_cast<LltpSender*>(net.sender().frame_sender());
    ASSERT_NE(sender, nullptr);
    const u64 droppedBefore = sender->dropped_frames();
    constexpr int kFrames = 200;
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        FrameHandOver h;
        // Sizes differ, so the logger folds no line into the one before it.
        h.frame = std::make_shared<const std::vector<u8>>(static_cast<size_t>(1000 + i), 0x22);
        h.max_packet_size = 1400;
        h.bandwidth_control_settings = &bc;
        net.sender().frame_sender()->send_frame(net.sender(), std::move(h));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(sender->dropped_frames() - droppedBefore, static_cast<u64>(kFrames));
    int named = 0;
    for (size_t at = log.find("frame dropped"); at != std::string::npos;
         at = log.find("frame dropped", at + 1)) {
        ++named;
    }
    EXPECT_GE(named, 1) << "the drop is named";
    EXPECT_LE(named, 1 + static_cast<int>(seconds)) << named << " lines in " << seconds << " s";
}

} // namespace
} // namespace net::lltp
