#include "net/lltp/lltp_sender.h"
#include "net/lltp/send_workers.h"

#include <gtest/gtest.h>

#include <atomic>

namespace net::lltp {
namespace {

TEST(LltpPayloadConf, ChoosesTheLeastWastefulPayloadSize) {
    struct Case {
        const char* name;
        u64 n;
        u32 h;
        bool fec;
        i32 min_extra;
        i64 m;
        u64 want_dpp;
        i64 want_extra;
    };
    const Case cases[] = {
        {"plain 10000 bytes", 10000, 1, false, 0, 1400, 1250, 0},
        {"plain 3 bytes: one packet of the largest size", 3, 1, false, 0, 1400, 1392, 0},
        {"fec with a packet limit below the minimum", 5000, 1, true, 2, 81, 64, 2},
        {"fec 100000 bytes", 100000, 1, true, 2, 1400, 1352, 2},
    };
    for (const Case& c : cases) {
        const PayloadConf conf = compute_payload_conf(c.n, c.h, c.fec, c.min_extra, c.m);
        EXPECT_EQ(conf.data_per_packet, c.want_dpp) << c.name;
        EXPECT_EQ(conf.extra, c.want_extra) << c.name;
    }
    // Four packets per link of the largest group: a small FEC frame gets extra repair packets.
    EXPECT_EQ(compute_payload_conf(100, 2, true, 0, 1400).extra, 8 - 2);
}

TEST(LltpSendWorkers, WorkerCountFollowsTheProcessorCount) {
    EXPECT_EQ(send_worker_count(1), 1u);
    EXPECT_EQ(send_worker_count(2), 1u);
    EXPECT_EQ(send_worker_count(4), 2u);
    EXPECT_EQ(send_worker_count(9), 7u);
    EXPECT_EQ(send_worker_count(16), 8u);
}

TEST(LltpSendWorkers, DestructionWaitsForEveryQueuedJob) {
    std::atomic<int> ran{0};
    {
        SendWorkers pool(2);
        for (int i = 0; i < 50; ++i) {
            pool.queue([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++ran;
            });
        }
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(LltpSender, ManagerWithoutLinksSendsNothingAndKeepsTheFrameNumber) {
    network_manager::Options options;
    options.without_frame_sender = false;
    options.frame_sender_factory = &LltpSender::create;
    network_manager::NetworkManager manager(options);
    auto* sender = dynamic_cast<LltpSender*>(manager.frame_sender());
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->next_frame_no(), 64535u);
    BandwidthControlSettingsPrefix settings{};
    FrameHandOver frame;
    frame.frame = std::make_shared<const std::vector<u8>>(1000, 1);
    frame.max_packet_size = 1400;
    frame.bandwidth_control_settings = &settings;
    sender->send_frame(manager, frame);
    EXPECT_EQ(sender->next_frame_no(), 64535u);
    EXPECT_TRUE(sender->statistics().empty());
}

} // namespace
} // namespace net::lltp
