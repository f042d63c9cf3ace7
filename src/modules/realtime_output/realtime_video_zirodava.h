#pragma once
// Kavo::RealtimeVideoZirodava: the sending side's output stage. Each frame on
// the render thread: beginFrame decides the encode size and bitrate and gives
// the texture to render the output into; encodeAndStream encodes it, appends
// the output alignment trailer and, while Started, hands the frame with the
// per-link feedback and the bandwidth-control settings to the network
// manager, and writes the raw dump; do_start runs the Stopped / Started /
// Stopping state machine that follows the shared streamer run state.
//
// It knows nothing of the engine: what it needs comes through
// RealtimeStreamerServices (every member optional).

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/video_encode_common.h"
#include "config/stream_settings.h"
#include "gui/gui_open_file.h"
#include "modules/realtime_output/start_point_schedule.h"
#include "modules/video_encoder/video_encoder_backend.h"
#include "network/network_manager_threaded_api.h"
#include "utils/pod_ringbuf.h"
#include "utils/pod_vec.h"

namespace Kavo {

class Scene;

enum class ZirodavaState : i32 { Stopped = 0, Stopping = 1, Started = 2 };

// The configurator server as the streamer sees it.
class StreamConfigurator {
public:
    struct Request {
        i32 width = 0;
        i32 height = 0;
        r32 mbps = 0.0f;
    };
    virtual ~StreamConfigurator() = default;
    virtual bool connected() const = 0;
    virtual Request requestedConfiguration() const = 0;
    virtual bool regulationEnabled() const = 0;
    virtual void forwardFrame(const u8* data, i32 size, bool hevc) = 0;
    // Whether a client took the stream since the last call: its first
    // picture is then a start point, as for a new size.
    virtual bool takeStartPointWanted() = 0;
};

struct RealtimeStreamerServices {
    NetworkManagerThreadedApi* network = nullptr;
    const CudaDevice* cuda = nullptr;
    // The frame state's shared streamer run state (GUI, configurator, plug-ins write it).
    bool* runState = nullptr;
    std::function<std::optional<Vec2i>()> automaticOutputSize;
    std::function<std::optional<i32>()> activeSceneId;
    // The open project's scenes, for the sync source's stream selector.
    std::function<std::vector<std::unique_ptr<Scene>>*()> scenes;
    StreamConfigurator* configurator = nullptr;
    // The plug-ins' pending frame metadata (emptied by the call); nullopt: none.
    std::function<std::optional<std::vector<u8>>()> takePluginMetadata;
    std::function<void(bool)> setShutdownAllowed;
    bool preventShutdownWhileStreaming = false;
    // Seconds on a monotonic clock, read once a frame for the render frame
    // rate; empty: the process clock.
    std::function<r64()> clock;
};

// The render frame rate low-passed at 1 % a frame, weighing only the samples
// it has seen: until there are many, their weighted mean. (Low-passed from
// zero instead, the rate took a second at 60 fps to pass 6.)
struct FrameRateFilter {
    r32 sum = 0.0f;    // the low-pass of the samples, from zero
    r32 weight = 0.0f; // its share of a whole history: 1 - 0.99^samples
    void add(r32 rate) {
        sum += (rate - sum) * 0.01f;
        weight += (1.0f - weight) * 0.01f;
    }
    // Frames a second; 0 before the first sample.
    r32 value() const { return weight > 0.0f ? sum / weight : 0.0f; }
};


class RealtimeVideoZirodava {
public:
    static constexpr i32 kHistory = 1000;
    static constexpr r64 kLinkStatsIdleSeconds = 10.0;
    // The frame rate every encoder back-end is configured with, whatever the
    // render loop's rate.
    static constexpr r32 kEncoderFrameRate = 60.0f;

    struct New {
        static std::unique_ptr<RealtimeVideoZirodava> create(RealtimeStreamerServices services,
                                                             Config::StreamSettings& settings, bool start);
    };
    ~RealtimeVideoZirodava();

    bool init(Config::StreamSettings& settings, bool start);
    Texture beginFrame(Config::StreamSettings& settings, r32 bitrateFactor, r32 resolutionScale);
    // metadata: the output alignment's region records of this frame (absent:
    // no trailer), appended to the coded frame (append_frame_metadata).
    void encodeAndStream(Config::StreamSettings& settings, const FrameMetadataItems& metadata,
                         const std::vector<ZirodavaLinkFeedbackRecord>& linkFeedback, u64 feedbackAgeNs, i32 mode);
    void do_start(Config::StreamSettings& settings);
    // A player's request for a start point (ZirodavaBandwidthControl::
    // takeStartPointWanted: 0 none, else 1 + the frame after which it shows
    // no picture): the next frame that goes out is an IDR picture, unless
    // one sent after that frame answers it already (StartPointSchedule).
    void requestStartPoint(u32 wanted);
    const StartPointSchedule& startPoints() const { return startPoints_; }

    PodVec<FrameSendRecord> fetchSendStatistics();
    std::optional<r32> getLastBitrateMbps() const;
    Vec2i getOutputSizeForScene(const Config::VideoEncoderSettings& settings, std::optional<i32> sceneId) const;
    Vec2i getMaxResolution() const;
    std::string getHeaderText(Vec2i outputSize) const;
    // The output section's label (the header text).
    std::string getGuiLabel(Vec2i outputSize) const;
    // The output panel for an output of the given size; bandwidthPanel draws
    // the regulator's panel under the bandwidth control header, followed by
    // the per-link statistics ("Link Stats") with the regulator's per-group
    // records (may be null). True when the encoder back-end was made anew for
    // changed settings.
    bool drawGui(Config::StreamSettings& settings, Vec2i size, const std::function<void()>& bandwidthPanel,
                 const RegulatorInputs* regulatorInputs = nullptr);

    ZirodavaState state() const { return state_; }
    bool hasBackend() const { return backend_ != nullptr && backend_->isValid(); }
    const PodRingbuf<r32>& bitrateHistory() const { return bitrateHistory_; }
    const PodRingbuf<r32>& frameRateHistory() const { return frameRateHistory_; }
    const PodRingbuf<r32>& encodeTimeHistory() const { return encodeTimeHistory_; }
    // Per bonding group and link, what the network side reported with the
    // frames sent (entries idle for kLinkStatsIdleSeconds are dropped).
    const LinkStatsStore& linkStats() const { return linkStats_; }
    r32 smoothedFrameRate() const { return frameRate_.value(); }
    // Frames handed to the network manager since creation.
    u64 framesSent() const { return framesSent_; }
    // The bits the encoder was given for the frames encoded since creation
    // (each frame's bitrate x factor over kEncoderFrameRate): what the stream
    // was asked to carry, whatever the render loop's rate.
    r64 bitsAskedOfTheEncoder() const { return bitsAsked_; }
    const std::string& dumpPath() const { return dumpPath_; }
    // The encode size of the last beginFrame.
    Vec2i encodeSize() const { return encodeSize_; }

private:
    // After a frame went out: the start point schedule learns its number.
    void noteSent(NetworkManagerThreadedApi& net, bool startPoint);
    explicit RealtimeVideoZirodava(RealtimeStreamerServices services);
    void closeDump();
    static void groupStatsCallback(void* user, i32 group, float capacity, bool allLinksBad);
    static void linkStatsCallback(void* user, i32 group, const u8* linkId,
                                  const net::network_manager::ZirodavaLinkFeedback* feedback, float rangeStart,
                                  float rangeEnd, float capacity, bool ok, bool fallback);

    RealtimeStreamerServices services_;
    std::unique_ptr<VideoEncoderBackend> backend_;
    ZirodavaState state_ = ZirodavaState::Stopped;
    PodRingbuf<r32> bitrateHistory_{kHistory};
    PodRingbuf<r32> frameRateHistory_{kHistory};
    PodRingbuf<r32> encodeTimeHistory_{kHistory};
    LinkStatsStore linkStats_;
    r64 lastFrameSeconds_ = -1.0; // clock of the last beginFrame; < 0: none yet
    FrameRateFilter frameRate_;
    u64 framesSent_ = 0;
    r64 bitsAsked_ = 0.0;
    r64 frameBitsAsked_ = 0.0; // of the frame begun last, until it is encoded
    StartPointSchedule startPoints_;
    std::FILE* dumpFile_ = nullptr;
    std::string dumpPath_;
    Vec2i encodeSize_{0, 0};
    Vec2i clampWarnedFor_{0, 0}; // the asked size whose clamp was logged last
    PodVec<u8> frame_;
    GuiOpenFile saveDialog_; // the dump's save-path picker
};

// The dump path: coded_output_file_name (or the Videos folder's "output.h264"),
// its suffix set to the codec's (".h265" for HEVC, ".h264" otherwise; folders
// are left alone), and, when the file exists and overwriting is off, a time
// stamp "_%Y-%m-%d_T_%H_%M_%S" before the suffix.
std::string coded_output_path(const Config::RealtimeZirodavaSettings& settings);

// The render frame rate of one frame time; none for a zero, negative or
// non-finite time (two frames within one clock tick give no sample).
std::optional<r32> frame_rate_sample(r64 dtSeconds);

} // namespace Kavo
