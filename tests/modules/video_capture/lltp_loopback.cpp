/*
 * Makes the test clip and its reference picture with ffmpeg, and sends frames through a real
 * network manager on loopback. connect() has to come first, since it creates the manager that
 * send() and sent_bytes() work on. connect() and sent_bytes() name the link by the same
 * link_uuid(), so the total read is that of the link added.
 */
#include "lltp_loopback.h"

#include <gtest/gtest.h>

#include "gl_test_env.h"
#include "h264_fixture.h"
#include "net/lltp/lltp_sender.h"

namespace Kavo::test {

using namespace std::chrono_literals;

bool make_bars_clip(const char* tag, BarsClip* out) {
    const std::string folder = make_temp_dir(tag);
    const std::string clip = make_h264_clip(folder, "bars", "smptebars=size=320x240:rate=30", 30,
                                            "-pix_fmt yuv420p -qp 4");
    if (clip.empty()) {
        ADD_FAILURE() << "ffmpeg made no clip in " << folder;
        return false;
    }
    out->units = split_access_units(read_bytes(clip));
    // Rendered from the same source pattern, not decoded from the clip: a decoded picture can
    // differ from it by the H.264 and yuv420p loss.
    if (!run_ffmpeg("-f lavfi -i smptebars=size=320x240:rate=30 -frames:v 1 -pix_fmt rgba -f rawvideo " + folder +
                    "/bars.rgba")) {
        ADD_FAILURE() << "ffmpeg made no RGBA picture in " << folder;
        return false;
    }
    out->rgba = read_bytes(folder + "/bars.rgba");
    // Wants 30 units and 320 * 240 * 4 = 307200 bytes; a mismatch returns false without adding a
    // test failure here.
    return out->units.size() == 30u && out->rgba.size() == static_cast<size_t>(BarsClip::kWidth * BarsClip::kHeight * 4);
}

bool LoopbackLltpSender::connect(u16 port) {
    net::network_manager::Options options;
    options.without_frame_sender = false;
    options.frame_sender_factory = [](net::network_manager::NetworkManager&) {
        return std::make_unique<net::lltp::LltpSender>(2);
    };
    manager_ = std::make_unique<net::network_manager::NetworkManager>(options);
    net::link::LinkConfig tx;
    tx.uuid = link_uuid();
    tx.bind_address = net::SocketAddress(*net::IpAddress::parse_v4("127.0.0.1"), 0);
    tx.destination = "127.0.0.1:" + std::to_string(port);
    manager_->add_link(tx);
    return manager_->wait_for_link(tx.uuid, 10000ms);
}

net::link::LinkUuid LoopbackLltpSender::link_uuid() {
    net::link::LinkUuid uuid{};
    uuid[0] = 0x42;
    return uuid;
}

u64 LoopbackLltpSender::sent_bytes() const {
    const auto totals = manager_->link_byte_totals(link_uuid());
    // No totals for the link reads as 0, the same as a link that has sent nothing.
    return totals ? (*totals)[1] : 0;
}

void LoopbackLltpSender::send(std::vector<u8> frame, bool fec) {
    net::lltp::BandwidthControlSettingsPrefix bc{};
    bc.enable = true;
    bc.use_fec = fec;
    bc.fec_amount = fec ? 0.2f : 0.0f;
    bc.fec_min_extra_packets = fec ? 2 : 0;
    bc.max_ms_behind_for_max_channel_usage = 1000.0f;
    net::network_manager::FrameHandOver h;
    h.frame = std::make_shared<const std::vector<u8>>(std::move(frame));
    h.max_packet_size = 1400;
    // Points at a local, valid only until send() returns, while the frame's bytes are in shared
    // ownership.
    h.bandwidth_control_settings = &bc;
    manager_->frame_sender()->send_frame(*manager_, std::move(h));
}

} // namespace Kavo::test
