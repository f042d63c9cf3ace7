#pragma once
// Kavo::VideoCaptureLltp: the player side's input for one stream that a
// remote streamer sends with the low-latency transport (LLTP). The
// transport's depayloader rebuilds whole coded frames from the datagrams of a
// network manager and calls back on its "LLTP Depay" thread; the capture
// strips the viewport block (and reads the metadata SEI), pushes the coded
// frame into its hardware-decoder transfer and hands the whole frame to the
// frame cache manager. Statistics reports of the depayloader ("LLTP Stats
// Receiver" thread) become the receive statistics that the stream feedback
// (Kavo::ZirodavaFeedback::update) and the plug-ins read.
//
// Two ways to get the datagrams:
// - the capture factory's capture owns a network manager with one receiver
//   link on the stream's `lltp_receive_port` (bound to Options::bindIp); the
//   link is added at start and removed at stop;
// - a remote streamer hands in its own network manager (it keeps the links).
//
// Render thread: update (starts when requested), getImageTransfer, the panel,
// the commands, getReceiveStatistics, getSenderAddresses, destruction.
#include <memory>
#include <string>

#include "modules/video_capture/video_capture.h"
#include "network/receive_stats_utils.h"
#include "utils/pod_vec.h"

namespace Kavo {

class NetworkManagerThreadedApi;

struct VideoCaptureLltpOptions {
    std::string bindIp = "0.0.0.0"; // receiver link of the capture's own network manager
    r32 linksTimeoutSeconds = 1.0f; // the owner's `zirodava_stats_links_timeout_s`
};

// What the depayloader delivered and dropped, summed over every start.
struct LltpCaptureCounters {
    u64 framesDelivered = 0;
    u64 framesLost = 0;       // finished incomplete or unrepaired, or pushed out before finishing
    u64 framesRepaired = 0;   // restored by forward error correction
    u64 rejectedDatagrams = 0; // not LLTP packets, stale, mismatched or unusable repair data
    u64 depayResets = 0;
    u64 framesDropped = 0; // delivered by the depayloader but unusable here (too large)
    // Where frames went missing, stage by stage (totals since the capture was made):
    u64 framesUnseen = 0;          // not one packet arrived
    u64 framesUnrepaired = 0;      // finished with packets missing (FEC could not restore them)
    u64 framesTrimmed = 0;         // pushed out of the reorder window before finishing
    u64 receiveQueueOverflows = 0; // datagrams dropped in front of the depayloader (its queue full)
    u64 frameGaps = 0;             // gaps in the frame numbers handed to the decoder
    // Frames off the stream's run of numbers (a forger's on the peer's
    // address), dropped before the decoder: not the stream's, never a loss.
    u64 framesStray = 0;
    u64 decoderDropped = 0;        // coded frames dropped in front of or inside the decoder
    u64 framesSkipped = 0;         // left undecoded: the decoder fell behind and went on at a refresh point
    u64 decodeErrors = 0;          // frames the decoder refused or decoded with damage
    u64 picturesHeldBack = 0;      // decoded but not shown: they depend on a missing frame
    u64 framesRefused = 0;         // refused before decoding for their picture size (also decode errors)
    // Pictures the decoder handed to the render thread (a frame delivered
    // whole may still decode to nothing, e.g. bogus bytes), and of them those
    // the render thread uploaded: the frames shown.
    u64 picturesDecoded = 0;
    u64 picturesShown = 0;
};

class VideoCaptureLltp final : public VideoCaptureBase, public HasCaptureState {
public:
    // The capture factory's form: its own network manager and receiver link.
    VideoCaptureLltp(CaptureEngine* engine, Config::PanoramaVideoStream* stream, VideoCaptureLltpOptions options = {});
    // A remote streamer's form: network (not null) outlives the capture.
    VideoCaptureLltp(CaptureEngine* engine, Config::PanoramaVideoStream* stream, NetworkManagerThreadedApi* network,
                     VideoCaptureLltpOptions options = {});
    ~VideoCaptureLltp() override;

    // The decoder transfer when it holds a decoder, else null.
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "LLTP"; }

    // Running while a depayloader exists, else Stopped.
    CaptureState getCaptureState() override;
    bool sendCaptureCommand(CaptureCommand command) override;

    // A copy; senders silent longer than the links timeout + 0.5 s are removed
    // first. With takeReset, a set reset flag is cleared in the live record
    // (the copy keeps it).
    ReceiveStatistics getReceiveStatistics(bool takeReset);
    // Render thread: the start point the player waits for (ReceiveStatistics::startPointWanted).
    u32 startPointWanted();
    // Per sender (at most 16): IPv4 address (u32 as in memory) | u16 0 | u16 1 above it. Empty while stopped.
    PodVec<u64> getSenderAddresses();
    LltpCaptureCounters getCounters();
    // The last start failure ("" after a successful start).
    std::string getLastError();

    struct Impl;

private:
    bool start(Config::PanoramaVideoStream* stream);
    void stop();
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
