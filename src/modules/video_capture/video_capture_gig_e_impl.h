#pragma once
// The state of one GigE capture, shared by its update (video_capture_gig_e.cpp)
// and its panel (video_capture_gig_e_gui.cpp). Render thread, except what the
// GVSP receive thread and the capture thread reach through sharedData,
// receiveState and threadData.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "modules/video_capture/gige/gig_e_command_channel.h"
#include "modules/video_capture/gige/gvsp_receiver.h"
#include "modules/video_capture/video_capture_gig_e.h"
#include "network/threaded_udp_interface.h"
#include "services/device_discover/device_discover.h"
#include "utils/network_utils.h"

namespace Kavo {

constexpr u32 kGigEStreamBufferBytes = 0x800000;
constexpr u32 kGigEStreamTimeoutMs = 1000;

struct VideoCaptureGigE::Impl {
    CaptureEngine* engine = nullptr;
    CaptureOwner* owner = nullptr;
    std::unique_ptr<GigERegisteredCamera> selectedCamera;
    std::unique_ptr<GigECommandChannel> commandChannel = GigECommandChannel::create();
    bool streamEnabled = true;
    i32 rxPort = -1;
    GvspSharedData sharedData;
    GvspReceiveState receiveState{&sharedData};
    GvspCaptureThreadData threadData;
    UdpHandle* streamSocket = nullptr;
    bool restartPending = false;
    bool monitorJoined = false;
    std::atomic<bool> running{false};
    std::thread captureThread;
    Config::GenicamSettings genicamCopy;
    i32 brightnessTarget = 0;
    bool brightnessTargetPending = false;
    VideoCaptureFormat lastPixelFormat = VideoCaptureFormat::raw;
    std::atomic<i64> delivered{0};
    r64 acquiringSince = 0.0; // engine seconds when state 4 was first seen; 0: not acquiring
    r64 firstFrameSeconds = 3.0; // how long acquiring may go without a first frame (grows for slow cameras)
    i64 restarts = 0;
    // Where another camera than the one meant answered, and until when that
    // address is passed over; how often that happened.
    std::string refusedAddress;
    r64 refusedUntil = 0.0;
    i64 wrongCameras = 0;

    void closeSocket() {
        udp_close_port(streamSocket);
        streamSocket = nullptr;
        rxPort = -1;
    }
    void stopThread() {
        running = false;
        if (captureThread.joinable()) {
            captureThread.join();
        }
    }
    bool openStreamSocket(const std::string& name, const std::string& local, i32 port, bool reuse,
                          const std::string& group) {
        UdpPortOptions options;
        options.receive_buffer_size = kGigEStreamBufferBytes;
        options.receive_timeout_ms = kGigEStreamTimeoutMs;
        options.name = name;
        options.reuse_address = reuse;
        options.broadcast = true;
        options.multicast_group = group;
        Option<u32> bind = parse_ipv4(local.c_str());
        u32 address = bind ? *bind : 0;
        return udp_open_port(&streamSocket, port, gvsp_receive, &receiveState, bind ? &address : nullptr, options);
    }
};

} // namespace Kavo
