/*
 * Carries each rendered frame from a settled size and bitrate, through an encoder back-end, to the
 * network sender, a configurator client and a dump file. beginFrame must come first: it configures
 * the back-end, hands out its input texture and leaves the frame's bit budget for encodeAndStream,
 * which encodes what was drawn and books that budget. do_start follows the shared run flag but
 * does not finish a stop itself: the step from Stopping to Stopped happens in the next
 * encodeAndStream. A failed init clears the run flag, so a start that cannot work is not tried
 * again on the next frame.
 */
#include "modules/realtime_output/realtime_video_zirodava.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/encoder_settings_utils.h"
#include "platform/fs.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/path.h"

namespace Kavo {

namespace {

// 10 seconds in nanoseconds: link feedback this old or older counts as no feedback for the
// all-intra fast start.
constexpr u64 kFeedbackStaleNs = 10000000000ULL;

// Returns a reference into the caller's settings, so what is written through it (the bitrate cap,
// the dump switched off after an error) changes the settings themselves.
Config::RealtimeZirodavaSettings& realtime(Config::StreamSettings& s) { return s.typeData.realtime_nvenc_gstreamer; }

// Leaves the ring full of zeros and not empty: readers of the newest entry then get 0 and the
// graphs show a flat line.
void fill_zero(PodRingbuf<r32>& ring) {
    ring.clear();
    for (i32 i = 0; i < ring.capacity; ++i) {
        ring.pushBack(0.0f);
    }
}

// The size test comes first because the subtraction would wrap for a string shorter than the
// suffix.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// For H.264, "clip.h265" becomes "clip.h264", "clip" becomes "clip.h264" and "clip.mp4" becomes
// "clip.mp4.h264", since just the two coded suffixes are known here. The suffix is settled before
// the file is looked for, so the existence test sees the name that would really be written.
std::string coded_output_path(const Config::RealtimeZirodavaSettings& settings) {
    std::string path = settings.coded_output_file_name;
    if (path.empty()) {
        path = get_videos_dir() + "output.h264";
    }
    const bool hevc = settings.encoder_settings.codec == Config::VideoCodec::hevc;
    const std::string ext = hevc ? ".h265" : ".h264";
    const std::string other = hevc ? ".h264" : ".h265";
    // Only the file name's suffix changes; folders named like it stay.
    if (ends_with(path, other)) {
        path.resize(path.size() - other.size());
        path += ext;
    } else if (!ends_with(path, ext)) {
        path += ext;
    }
    if (!settings.coded_output_overwrite_existing && path::exists(path.c_str())) {
        u64 seconds = 0;
        u32 nanos = 0;
        char stamp[64] = "";
        if (time_system_time_now(&seconds, &nanos)) {
            time_format_date(static_cast<i64>(seconds), 0, "%Y-%m-%d_T_%H_%M_%S", stamp, sizeof(stamp));
        }
        // The path ends in ext on every way to this line, so cutting that many characters removes
        // the suffix and nothing else; the stamp then goes in front of it.
        path.resize(path.size() - ext.size());
        path += std::string("_") + stamp + ext;
    }
    return path;
}

std::optional<r32> frame_rate_sample(r64 dt) {
    // Written as a negated comparison so that NaN is turned away as well: every comparison with
    // NaN is false.
    if (!(dt > 0.0) || !std::isfinite(dt)) {
        return std::nullopt;
    }
    // 0.02 s gives 50. The cap keeps a tiny time from giving a huge rate, or infinity where the
    // division overflows.
    return static_cast<r32>(std::min(1.0 / dt, 1.0e6));
}

RealtimeVideoZirodava::RealtimeVideoZirodava(RealtimeStreamerServices services) : services_(std::move(services)) {}

RealtimeVideoZirodava::~RealtimeVideoZirodava() {
    // The dump is a plain FILE pointer that no member closes by itself, so it has to be closed
    // here.
    closeDump();
    backend_.reset();
}

std::unique_ptr<RealtimeVideoZirodava> RealtimeVideoZirodava::New::create(RealtimeStreamerServices services,
                                                                         Config::StreamSettings& settings,
                                                                         bool start) {
    // std::make_unique cannot reach the private constructor; the nested New can.
    std::unique_ptr<RealtimeVideoZirodava> s(new RealtimeVideoZirodava(std::move(services)));
    s->init(settings, start);
    // With start false the flag is cleared too, so do_start leaves the new streamer Stopped until
    // someone sets the flag.
    if (s->services_.runState != nullptr) {
        // A failed init has cleared it; a working start keeps it set.
        *s->services_.runState = start && s->state_ == ZirodavaState::Started;
    }
    return s;
}

// Makes a new back-end from the settings, correcting them in place. state_ changes only on success
// with start set; do_start and the panel pass false, the first because it sets Started itself, the
// second because it stays stopped. On failure hasBackend() is false and the run flag is cleared,
// which keeps do_start from trying again every frame.
bool RealtimeVideoZirodava::init(Config::StreamSettings& settings, bool start) {
    Config::VideoEncoderSettings& enc = realtime(settings).encoder_settings;
    if (enc.force_valid_nvdec_hevc_resolution && enc.codec == Config::VideoCodec::hevc) {
        sanitize_encoder_size(&enc.width);
    }
    // Values from a project file or a remote station reach the encoder only clamped.
    clamp_encoder_settings(&enc, {8192, 8192});
    // The old back-end is released before the next one is made, so the two never hold encoder
    // resources at the same time.
    backend_.reset();
    VideoEncoderContext context;
    context.cuda = services_.cuda;
    context.configuratorConnected = services_.configurator != nullptr && services_.configurator->connected();
    backend_ = create_video_encoder_backend(context, enc);
    if (backend_ != nullptr && backend_->isValid()) {
        if (start) {
            state_ = ZirodavaState::Started;
        }
        return true;
    }
    KAVO_LOG_ERROR("Failed to initialize encoder (possible cause: the hardware does not support the requested "
                   "settings)");
    if (services_.runState != nullptr) {
        *services_.runState = false;
    }
    return false;
}

// Picks the size in this order: a connected client's request, the automatic size, the active
// scene's, the settings' own. Without a back-end it returns an empty texture, but the frame rate
// has been sampled by then, so the filter stays current.
Texture RealtimeVideoZirodava::beginFrame(Config::StreamSettings& settings, r32 bitrateFactor, r32 resolutionScale) {
    // Frame to frame only: the time before the first frame is no frame's.
    const r64 now = services_.clock ? services_.clock() : time_now_seconds();
    if (lastFrameSeconds_ >= 0.0) {
        if (const std::optional<r32> rate = frame_rate_sample(now - lastFrameSeconds_)) {
            frameRate_.add(*rate);
        }
    }
    lastFrameSeconds_ = now;
    // The encoder is told kEncoderFrameRate: a slower render loop gets more
    // bits a frame so that the stream keeps its bitrate.
    const r32 rate = frameRate_.value();
    // At 30 fps k is 60 / 30 = 2, so each frame gets twice the bits; at 120 fps it is 0.5. A rate
    // of 1 or less, which includes the 0 before the first sample, gives 1 and so no correction.
    const r32 k = rate > 1.0f ? kEncoderFrameRate / rate : 1.0f;
    if (!hasBackend()) {
        return Texture();
    }
    // A copy: the size and bitrate worked out below are for this frame and must not overwrite what
    // the user set.
    Config::VideoEncoderSettings enc = realtime(settings).encoder_settings;
    std::optional<Vec2i> automatic = services_.automaticOutputSize ? services_.automaticOutputSize() : std::nullopt;
    const std::optional<i32> scene = services_.activeSceneId ? services_.activeSceneId() : std::nullopt;
    Vec2i size = automatic ? *automatic : getOutputSizeForScene(enc, scene);
    // Finiteness is tested before clamping because std::clamp does not catch NaN. A non-finite
    // bitrate factor becomes 0, a non-finite scale becomes 1. The upper limit also bounds k: at 5
    // fps a factor of 1 would give 12 and is held to 6.
    r32 factor = std::clamp(std::isfinite(bitrateFactor) ? bitrateFactor * k : 0.0f, 0.0f, 6.0f);
    r32 scale = std::isfinite(resolutionScale) ? std::clamp(resolutionScale, 0.0f, 1.0f) : 1.0f;
    const bool clientConnected = services_.configurator != nullptr && services_.configurator->connected();
    if (clientConnected) {
        const StreamConfigurator::Request req = services_.configurator->requestedConfiguration();
        size = {req.width, req.height};
        // Zero, a negative value or NaN leaves the settings' bitrate in force. 8 Mbps becomes
        // 8000000, and 250 is held to 100000000.
        if (std::isfinite(req.mbps) && req.mbps > 0.0f) {
            // A remote station's value: clamped before any conversion.
            const r64 bits = std::min(static_cast<r64>(req.mbps) * 1000000.0, 100000000.0);
            enc.bitrate = static_cast<i64>(bits);
        }
        // With regulation off the caller's factor and scale are dropped, but the frame rate
        // correction k stays, since the render loop may still run at another rate than the encoder
        // was told.
        if (!services_.configurator->regulationEnabled()) {
            factor = std::clamp(k, 0.0f, 6.0f);
            scale = 1.0f;
        }
    }
    // Height over width of the size asked, before scaling and fitting; 0.5625 is 9 / 16, used when
    // the width is zero or negative and no ratio can be formed.
    const r64 aspect = size.x > 0 ? static_cast<r64>(size.y) / static_cast<r64>(size.x) : 0.5625;
    const Vec2i maxSize = backend_->getMaxResolution();
    // Sizes from a project of 0, negative or huge: clamped first (a
    // configurator client's size came bounded by the same rule).
    const Vec2i fitted =
        fit_encode_size(static_cast<r64>(size.x) * scale, static_cast<r64>(size.y) * scale, maxSize);
    i32 width = fitted.x;
    i32 height = fitted.y;
    // Once for each size asked, not every frame.
    const Vec2i clamped{width != (size.x & ~1) && scale >= 1.0f ? width : 0,
                        height != (size.y & ~1) && scale >= 1.0f ? height : 0};
    // The asked size was compared rounded down to even, so 1921 encoded as 1920 is not reported as
    // a clamp. Below a scale of 1 the size differs on purpose, and both parts are 0. Remembering
    // the size keeps the warning from repeating on every frame.
    if ((clamped.x != 0 || clamped.y != 0) && !(size == clampWarnedFor_)) {
        clampWarnedFor_ = size;
        if (clamped.x != 0) {
            KAVO_LOG_WARN("Encode width %d out of range, clamped to %d", size.x, width);
        }
        if (clamped.y != 0) {
            KAVO_LOG_WARN("Encode height %d out of range, clamped to %d", size.y, height);
        }
    }
    if (enc.force_valid_nvdec_hevc_resolution && enc.codec == Config::VideoCodec::hevc) {
        fit_encoder_resolution_to_aspect(&width, &height, aspect);
    }
    // The aspect fit above may rewrite both values after fit_encode_size had bounded them, so the
    // back-end's limit is applied once more.
    width = std::min(width, maxSize.x);
    height = std::min(height, maxSize.y);
    enc.width = width;
    enc.height = height;
    encodeSize_ = {width, height};
    // The bitrate is settled here, whatever client the back-end was made
    // with: a connected client's (the settings' own while it asks none),
    // else the project's, of the pixels encoded where it gives a rate per
    // pixel. Left to the back-end, one made before a client connected kept
    // the project's rate per pixel for the client's stream, and one made
    // with a client kept the client's rate after it left.
    if (!clientConnected) {
        enc.bitrate = target_bitrate(enc, encodeSize_);
    }
    enc.bitrate_per_pixel = {};
    // Has to run before the bitrate is read back below. With 12000000 in force, the frame is
    // booked at 12000000 / 60 = 200000 bits; a back-end that reports no bitrate books 0.
    backend_->reconfigure(enc, factor);
    // What the encoder runs at, as the back-end took it. Counted as asked
    // once the frame is encoded: a frame begun that nobody takes (a player's
    // own output) asks nothing of the encoder.
    frameBitsAsked_ = static_cast<r64>(std::max<i64>(backend_->bitrateInForce().value_or(0), 0)) / kEncoderFrameRate;
    return backend_->getInputTexture();
}

// The order of the steps matters: the configurator client gets the bare bitstream, then the
// trailer is appended, then the network gets both. The dump is written last but by the length
// taken before the trailer.
void RealtimeVideoZirodava::encodeAndStream(Config::StreamSettings& settings, const FrameMetadataItems& metadata,
                                            const std::vector<ZirodavaLinkFeedbackRecord>& linkFeedback,
                                            u64 feedbackAgeNs, i32 mode) {
    Config::RealtimeZirodavaSettings& rt = realtime(settings);
    // With the option on, every frame is forced intra until feedback arrives, and again once the
    // feedback is 10 seconds old.
    const bool fastStart =
        rt.encoder_settings.all_i_fast_start && (linkFeedback.empty() || feedbackAgeNs >= kFeedbackStaleNs);
    // A configurator client that took the stream (its frames go out from
    // this frame on) gets a start point at once, as a new size would.
    const bool clientJoined = services_.configurator != nullptr && services_.configurator->connected() &&
                              services_.configurator->takeStartPointWanted();
    // clientJoined is worked out beforehand as its own variable, so the client's request is taken
    // even when fastStart already decides the result.
    const bool forceIntra = fastStart || startPoints_.startPointDue() || clientJoined;
    // Placed ahead of the back-end check so that a stop completes without a back-end too. The
    // current frame may still be encoded, but it is not sent, as the state is no longer Started.
    if (state_ == ZirodavaState::Stopping) {
        state_ = ZirodavaState::Stopped;
    }
    if (!hasBackend()) {
        return;
    }
    // Taking the metadata empties the plug-ins' pending store, so it waits until a back-end is
    // known to be there to receive it.
    std::optional<std::vector<u8>> pluginMetadata =
        services_.takePluginMetadata ? services_.takePluginMetadata() : std::nullopt;
    // An empty vector may return a null data(). Pointing at this byte gives metadata that is
    // present but empty a non-null pointer with length 0.
    static const u8 kNone = 0;
    Slice<const u8> metaSlice{};
    if (pluginMetadata) {
        metaSlice = {pluginMetadata->empty() ? &kNone : pluginMetadata->data(),
                     static_cast<i32>(pluginMetadata->size())};
    }
    // Wall time around the encode call alone, without sending or dumping: 4200000 ns goes into the
    // history as 4.2 ms.
    const u64 t0 = time_now_nanos();
    backend_->encode(&frame_, metaSlice, forceIntra);
    const u64 t1 = time_now_nanos();
    // The budget is zeroed once booked, so a second encode without a beginFrame in between is not
    // counted twice.
    bitsAsked_ += frameBitsAsked_;
    frameBitsAsked_ = 0.0;
    encodeTimeHistory_.pushBack(static_cast<r32>(static_cast<r64>(t1 - t0) / 1000000.0));

    const bool hevc = rt.encoder_settings.codec == Config::VideoCodec::hevc;
    // Does not depend on state_: a connected client gets frames even while the network output is
    // not Started.
    if (services_.configurator != nullptr && services_.configurator->connected() && frame_.len > 0) {
        services_.configurator->forwardFrame(frame_.data, frame_.len, hevc);
    }
    // Length of the coded picture alone; frame_.len may grow in the next line.
    const i32 bitstreamLength = frame_.len;
    append_frame_metadata(metadata, &frame_);
    const i32 maxPacket = effective_max_packet_size(rt, settings.bandwidth_control, mode);
    NetworkManagerThreadedApi* net = services_.network;
    if (frame_.len > 0 && state_ == ZirodavaState::Started && net != nullptr && net->isValid()) {
        // Both structs only point at frame_ and the caller's feedback, so neither may be changed
        // before the send returns.
        FfiFrameData data{frame_.len, frame_.data};
        FfiLinkFeedbacks links{static_cast<i32>(linkFeedback.size()), linkFeedback.data(), feedbackAgeNs};
        net->sendLltpFrame(&data, maxPacket, &links, &settings.bandwidth_control, &groupStatsCallback,
                           &linkStatsCallback, this);
        // noteSent must follow the send, because it reads the frame's number from the newest send
        // record.
        ++framesSent_;
        noteSent(*net, forceIntra);
    }
    // Needs a back-end but not the Started state. The path is settled when the file is opened; a
    // changed name or codec takes effect at the next opening.
    if (rt.coded_output_enable) {
        if (dumpFile_ == nullptr) {
            dumpPath_ = coded_output_path(rt);
            // Only a regular file: a pipe named there would hold the encode
            // until something read it.
            dumpFile_ = platform::open_regular_file_for_writing(dumpPath_.c_str(), false);
            // Switching the setting off makes a bad path cost one warning instead of one for every
            // frame.
            if (dumpFile_ == nullptr) {
                KAVO_LOG_WARN("Failed to open file for writing: %s (coded_output_file_name: %s)", dumpPath_.c_str(),
                              errno == platform::kNotRegularFile ? "not a regular file" : std::strerror(errno));
                rt.coded_output_enable = false;
            }
        }
        if (dumpFile_ != nullptr && bitstreamLength > 0) {
            if (std::fwrite(frame_.data, 1, static_cast<size_t>(bitstreamLength), dumpFile_) !=
                static_cast<size_t>(bitstreamLength)) {
                KAVO_LOG_WARN("Failed to write coded output to %s; dumping stopped", dumpPath_.c_str());
                // Cleared along with closing: with the flag left on, the next frame would find no
                // open file and open one again.
                rt.coded_output_enable = false;
                closeDump();
            }
        }
    } else {
        // Catches the setting being switched off elsewhere while a file is open; with none open it
        // does nothing.
        closeDump();
    }
    if (net != nullptr && net->isValid()) {
        frameRateHistory_.pushBack(net->getSendFps());
        bitrateHistory_.pushBack(net->getSendBitrateMbps());
    }
    frame_.clear();
}

void RealtimeVideoZirodava::requestStartPoint(u32 wanted) {
    // wanted is the frame number plus one: 1 stands for frame 0 and 65536 for frame 65535. 0 means
    // no request, and larger values do not fit the 16-bit number, so both are ignored.
    if (wanted != 0 && wanted <= 0x10000) {
        startPoints_.request(static_cast<u16>(wanted - 1));
    }
}

void RealtimeVideoZirodava::noteSent(NetworkManagerThreadedApi& net, bool startPoint) {
    u16 frameNo = 0;
    // Only a start point needs its number, so the records are fetched just for those and other
    // frames pass 0. If there are no records, the schedule is not told of the frame at all. The
    // number is cut to 16 bits: 65537 becomes 1.
    if (startPoint) {
        // The sender numbers the frames: the newest send record is this one.
        PodVec<FrameSendRecord> records;
        net.getSendStatistics(&records);
        if (records.len == 0) {
            return;
        }
        frameNo = static_cast<u16>(static_cast<u32>(records[records.len - 1].frame_no) & 0xFFFFu);
    }
    startPoints_.sent(frameNo, startPoint);
}

void RealtimeVideoZirodava::do_start(Config::StreamSettings& settings) {
    prune_link_stats(&linkStats_, kLinkStatsIdleSeconds);
    if (services_.setShutdownAllowed) {
        // Uses the state from before the switch below, so a start or stop made in this call
        // reaches the shutdown setting on the next one.
        services_.setShutdownAllowed(!(services_.preventShutdownWhileStreaming && state_ == ZirodavaState::Started));
    }
    // A missing run flag counts as not running, so a streamer that is Started without one goes to
    // Stopping.
    const bool run = services_.runState != nullptr && *services_.runState;
    switch (state_) {
    case ZirodavaState::Stopped:
        if (run) {
            Config::VideoEncoderSettings& enc = realtime(settings).encoder_settings;
            if (enc.bitrate > kMaxEncoderBitrate) {
                KAVO_LOG_WARN("Max allowed bitrate is %.1f Mbps", 200.0);
                enc.bitrate = kMaxEncoderBitrate;
            }
            // Start is passed as false because the state is set here, after success. On failure
            // the state stays Stopped and init has cleared the run flag.
            if (init(settings, false)) {
                state_ = ZirodavaState::Started;
            }
        }
        break;
    case ZirodavaState::Started:
        if (!run) {
            state_ = ZirodavaState::Stopping;
            fill_zero(bitrateHistory_);
            fill_zero(frameRateHistory_);
            fill_zero(encodeTimeHistory_);
        }
        break;
    case ZirodavaState::Stopping:
        // encodeAndStream ends this state. A run flag set again in the meantime is acted on once
        // the state is Stopped.
        break;
    }
}

PodVec<FrameSendRecord> RealtimeVideoZirodava::fetchSendStatistics() {
    PodVec<FrameSendRecord> stats;
    if (services_.network != nullptr && services_.network->isValid()) {
        services_.network->getSendStatistics(&stats);
    }
    return stats;
}

std::optional<r32> RealtimeVideoZirodava::getLastBitrateMbps() const {
    if (state_ != ZirodavaState::Started || bitrateHistory_.len == 0) {
        return std::nullopt;
    }
    return bitrateHistory_.at(bitrateHistory_.len - 1);
}

// The first entry for the scene wins; a scene without an entry falls back to the general size, as
// does a missing scene id.
Vec2i RealtimeVideoZirodava::getOutputSizeForScene(const Config::VideoEncoderSettings& settings,
                                                   std::optional<i32> sceneId) const {
    if (services_.automaticOutputSize) {
        if (const auto size = services_.automaticOutputSize()) {
            return *size;
        }
    }
    if (settings.use_scene_specific_resolution && sceneId) {
        for (const auto& entry : settings.scene_resolution) {
            if (entry.scene_id == *sceneId) {
                return {entry.width, entry.height};
            }
        }
    }
    return {settings.width, settings.height};
}

Vec2i RealtimeVideoZirodava::getMaxResolution() const {
    // Without a back-end, the same bound that init clamps the settings to.
    return backend_ != nullptr ? backend_->getMaxResolution() : Vec2i{8192, 8192};
}

// ImGui takes the ID from "###" onwards, so the header keeps its identity while the state, size
// and rates in the text change.
std::string RealtimeVideoZirodava::getHeaderText(Vec2i size) const {
    char buffer[256];
    switch (state_) {
    case ZirodavaState::Stopped:
        std::snprintf(buffer, sizeof(buffer), "\xEE\xA4\xA9 Output (%dx%d)###_output_header", size.x, size.y);
        break;
    case ZirodavaState::Stopping: {
        // Steps three times a second through 0 to 3 dots: at 10.0 s, 30 % 4 = 2, and the pointer
        // one character into "..." shows two.
        const i32 dots = static_cast<i32>(time_now_seconds() * 3.0) % 4;
        std::snprintf(buffer, sizeof(buffer), "\xEE\xA3\xB8 Output (%dx%d, Stopping%s)###_output_header", size.x,
                      size.y, &"..."[3 - dots]);
        break;
    }
    case ZirodavaState::Started: {
        const r32 fps = frameRateHistory_.len > 0 ? frameRateHistory_.at(frameRateHistory_.len - 1) : 0.0f;
        const r32 mbps = bitrateHistory_.len > 0 ? bitrateHistory_.at(bitrateHistory_.len - 1) : 0.0f;
        std::snprintf(buffer, sizeof(buffer), "\xEE\xA3\xB8 Output (%dx%d, %.01f fps, %.3f Mbps)###_output_header",
                      size.x, size.y, static_cast<r64>(fps), static_cast<r64>(mbps));
        break;
    }
    }
    return buffer;
}

void RealtimeVideoZirodava::closeDump() {
    if (dumpFile_ != nullptr) {
        std::fclose(dumpFile_);
        // The null pointer makes a repeated call harmless and tells encodeAndStream that a file
        // has to be opened.
        dumpFile_ = nullptr;
    }
}

void RealtimeVideoZirodava::groupStatsCallback(void* user, i32 group, float capacity, bool allLinksBad) {
    // user is the this pointer that encodeAndStream passes along with the frame.
    auto* self = static_cast<RealtimeVideoZirodava*>(user);
    link_group_stats_callback(&self->linkStats_, group, capacity, allLinksBad);
}

void RealtimeVideoZirodava::linkStatsCallback(void* user, i32 group, const u8* linkId,
                                              const net::network_manager::ZirodavaLinkFeedback* feedback,
                                              float rangeStart, float rangeEnd, float capacity, bool ok,
                                              bool fallback) {
    auto* self = static_cast<RealtimeVideoZirodava*>(user);
    const Uuid link = link_uuid_from_report_id(linkId);
    // Without feedback for the link the three values stay 0 and the report is still passed on.
    r32 values[3] = {0.0f, 0.0f, 0.0f};
    if (feedback != nullptr) {
        values[0] = feedback->link_channel_usage;
        values[1] = feedback->link_bitrate;
        values[2] = feedback->link_latency_diff;
    }
    link_stats_callback(&self->linkStats_, group, &link, values, rangeStart, rangeEnd, capacity, ok, fallback);
}

} // namespace Kavo
