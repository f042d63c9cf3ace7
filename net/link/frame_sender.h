#pragma once
// The LLTP frame sender as the network manager sees it. The LLTP module
// implements it (cutting frames into per-link payloads, FEC, send workers) and
// registers a factory; the manager owns one instance unless it was made
// without a frame sender.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/link/frame_send_records.h"
#include "net/link/link_config.h"

namespace net::network_manager {

class NetworkManager;

struct FrameHandOver {
    std::shared_ptr<const std::vector<std::uint8_t>> frame; // never copied again
    std::int64_t max_packet_size = 0;
    std::vector<ZirodavaLinkFeedback> link_feedbacks;
    std::uint64_t feedback_age_ns = 0;
    const void* bandwidth_control_settings = nullptr; // the engine's record, read in place
    GroupStatsCallback group_callback = nullptr;
    LinkStatsCallback link_callback = nullptr;
    void* user = nullptr;
};

class FrameSender {
public:
    virtual ~FrameSender() = default;
    // Queues the frame's payloads on the send workers; calls the callbacks
    // before it returns.
    virtual void send_frame(NetworkManager& manager, FrameHandOver frame) = 0;
    // At most 32 records, oldest first.
    virtual std::vector<FrameSendRecord> statistics() const = 0;
    // -1.0 until measured.
    virtual float fps() const = 0;
    virtual float bitrate_mbps() const = 0;
};

using FrameSenderFactory = std::function<std::unique_ptr<FrameSender>(NetworkManager& manager)>;

// The factory network_manager_create uses; the LLTP module sets it once at
// start-up. Without one, managers have no frame sender and drop frames.
void set_default_frame_sender_factory(FrameSenderFactory factory);
FrameSenderFactory default_frame_sender_factory();

} // namespace net::network_manager
