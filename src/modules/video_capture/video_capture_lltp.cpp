#include "modules/video_capture/video_capture_lltp.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "utils/checked_cast.h"
#include "modules/video_capture/lltp_frame_run.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "video_bitstream/metadata_utils.h"
#include "network/lltp_depay_wrapper.h"
#include "network/network_manager_threaded_api.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/mutex.h"

namespace Kavo {

namespace {

constexpr i32 kLltpPacketType = 0;
// How long an overtaken frame still waits for late packets after its first
// one (the reassembly widens it to how long frames take to arrive whole):
// a link's jitter of +-10 ms spreads one frame's packets over 20 ms. Frames
// 33 ms apart lose nothing to it: by the time a newer frame is whole, an
// older frame's window has passed unless its packets really came late.
constexpr float kReorderWindowMs = 30.0f;
// A frame found missing this long ago still asks for a start point while the
// decoder has not yet decoded the frame after it.
constexpr u64 kJustLostNanos = 200000000;

// What the frame callback reads; filled at start, stable while the depayloader runs.
struct FrameContext {
    std::atomic<bool>* active = nullptr;
    ImageTransferHwDecThreadedApi* decoder = nullptr;
    VideoCaptureLltp* capture = nullptr;
    i32 codec = 0;
    i32 streamId = 0;
    bool extractSei = false;
    std::atomic<u64>* framesDropped = nullptr;
    std::atomic<u64>* frameGaps = nullptr;
    std::atomic<u64>* framesStray = nullptr;
    // The newest frame lost before the decoder (a gap in the numbers) and the
    // last frame handed to it, as 16-bit numbers; -1: none yet.
    std::atomic<i32>* lostFrame = nullptr;
    std::atomic<i32>* lastHandedOn = nullptr;
    std::atomic<u64>* lostAtNanos = nullptr; // when the last frame was found missing
    // Depayloader thread only: the stream's run of frame numbers, and the
    // frame off it held until the next frame says what it was.
    LltpFrameRun run;
    std::vector<u8> held;
    u16 heldNumber = 0;
};

struct StatsContext {
    Mutex<ReceiveStatistics>* statistics = nullptr;
};

void shift_in(std::array<FrameReceiveStats, kReceiveStatsFrames>& history, const net::lltp::LltpFrameStats& report,
              const i32* values, u32 valueCount, const u8* flags, u32 flagCount) {
    std::rotate(history.begin(), history.begin() + 1, history.end());
    FrameReceiveStats& last = history.back();
    // Field by field, in the report's order; the meaning is the transport's.
    last.emit_time = static_cast<i64>(report.finish_time);
    last.lost_packets = report.packets_missing;
    last.frame_number = static_cast<i32>(report.frame_no);
    last.channel_usage = report.transfer_ratio;
    last.arrival_time = static_cast<i64>(report.first_packet_time);
    last.packet_receive_time = static_cast<i64>(report.last_packet_time);
    last.counter = static_cast<i32>(report.expected_bytes);
    last.received_bytes = static_cast<i32>(report.received_bytes);
    last.packets_arrived = report.packets_arrived;
    last.packet_senders.assign(values, values + (values != nullptr ? valueCount : 0));
    last.packet_flags.clear();
    if (flags != nullptr) {
        for (u32 i = 0; i < flagCount; ++i) {
            last.packet_flags.push_back(flags[i] != 0);
        }
    }
}

void on_stats(void* context, const net::lltp::LltpFrameStats* report, const i32* values, u32 valueCount,
              const u8* flags, u32 flagCount, bool isFrameTotal, u32 ipv4, u16 port, i32 linkIndex) {
    auto* ctx = static_cast<StatsContext*>(context);
    if (report == nullptr) {
        return;
    }
    auto stats = ctx->statistics->lock();
    if (isFrameTotal) {
        shift_in(stats->frames, *report, values, valueCount, flags, flagCount);
        return;
    }
    SenderReceiveStats& sender = find_or_add_sender_stats(SenderKey{ipv4, port, 1, 0}, *stats);
    sender.last_seen.start();
    sender.link_index = linkIndex;
    shift_in(sender.frames, *report, values, valueCount, flags, flagCount);
}

void on_reset(void* context) {
    auto* ctx = static_cast<StatsContext*>(context);
    auto stats = ctx->statistics->lock();
    stats->reset = true;
    stats->senders.clear();
}

// Hands one frame of the stream to the decoder and the frame cache.
void hand_on(FrameContext* ctx, const u8* data, u64 length, u16 value16) {
    if (data == nullptr || length == 0 || length > static_cast<u64>(std::numeric_limits<i32>::max())) {
        ctx->framesDropped->fetch_add(1);
        ctx->decoder->markMissingFrame();
        ctx->lostFrame->store(value16);
        ctx->lostAtNanos->store(time_now_nanos());
        ctx->decoder->wakePictureWaiters();
        return;
    }
    ctx->lastHandedOn->store(value16);
    const i32 size = static_cast<i32>(length);
    const u64 timestamp = time_now_nanos();
    OptionalFrameMetadata metadata =
        ctx->extractSei ? extract_sei_metadata(data, size, timestamp) : OptionalFrameMetadata::none();
    const i32 block = take_viewport_block(data, size, &metadata);
    if (metadata.has_value()) {
        metadata->value16 = value16;
    }
    // Tagged with its number: the decoder tells the stream's frame judge
    // what it gave, by which the link keeps the sender that delivers the stream.
    ctx->decoder->pushTaggedFrame(Slice<const u8>{data, size - block}, metadata, value16);
    std::shared_ptr<FrameCacheManager> cache = ctx->capture->getFrameCacheManager();
    if (cache != nullptr && cache->isValid()) {
        cache->pushCodedFrame(Slice<const u8>{data, size}, ctx->codec, ctx->streamId);
    }
}

void on_frame(void* context, const u8* data, u64 length, u16 value16) {
    auto* ctx = static_cast<FrameContext*>(context);
    if (!ctx->active->load()) {
        return;
    }
    // The depayloader hands frames on in order and never one with holes: a
    // frame number skipped is a frame lost or given up, and the pictures
    // that reference it must not be shown as whole. The render loop is
    // woken at once, so that the player's next report asks for a start
    // point. A frame off the stream's run waits for the next (LltpFrameRun):
    // a forger's frames on the peer's address never reach the decoder nor
    // count as the stream's.
    const LltpFrameRun::Step step = ctx->run.next(value16, static_cast<i64>(time_now_nanos()));
    if (step.strayDropped) {
        ctx->framesStray->fetch_add(1);
    }
    if (!step.handOn) {
        ctx->held.assign(data, data + length);
        ctx->heldNumber = value16;
        return;
    }
    // Before the first frame handed on: frames of the stream went missing,
    // or a new run begins (a sender that started over, or another in the
    // stream's silence: no loss of the stream's, but its pictures reference
    // frames this decoder never had).
    const bool broken = step.gap || step.newRun;
    if (broken) {
        if (step.gap) {
            ctx->frameGaps->fetch_add(1);
        }
        ctx->decoder->markMissingFrame();
        ctx->lostFrame->store(static_cast<u16>((step.handOnHeld ? ctx->heldNumber : value16) - 1));
        ctx->lostAtNanos->store(time_now_nanos());
    }
    if (step.handOnHeld) {
        hand_on(ctx, ctx->held.data(), ctx->held.size(), ctx->heldNumber);
    }
    hand_on(ctx, data, length, value16);
    if (broken) {
        ctx->decoder->wakePictureWaiters();
    }
}

// The sender whose frame statistics came last: the link's peer, which sends
// every frame the capture hands on ("" before its first statistics).
std::string latest_sender(Mutex<ReceiveStatistics>& statistics) {
    auto stats = statistics.lock();
    const SenderReceiveStats* latest = nullptr;
    for (const SenderReceiveStats& sender : stats->senders) {
        if (latest == nullptr || sender.last_seen.elapsedSeconds() < latest->last_seen.elapsedSeconds()) {
            latest = &sender;
        }
    }
    if (latest == nullptr) {
        return "";
    }
    const u32 a = latest->key.address; // network order in memory
    const u8* o = reinterpret_cast<const u8*>(&a);
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u:%u", o[0], o[1], o[2], o[3], latest->key.port);
    return text;
}

const char* codec_display_name(const Config::ImageTransferSettings& transfer) {
    const i32 codec = static_cast<i32>(transfer.nvdec_codec);
    return codec >= 0 && codec <= 2 ? Config::nvdec_codec_display_name(codec) : "";
}

} // namespace

struct VideoCaptureLltp::Impl {
    CaptureEngine* engine = nullptr;
    VideoCaptureLltpOptions options;
    NetworkManagerThreadedApi ownNetwork; // the factory's form only
    NetworkManagerThreadedApi* network = nullptr;
    Uuid linkUuid;
    bool linkAdded = false;
    std::atomic<bool> active{false};
    std::unique_ptr<ImageTransferHwDecoder> decoderTransfer;
    bool startRequested = true;
    Mutex<ReceiveStatistics> receiveStatistics{"VideoCaptureLltp::receiveStatistics"};
    LltpDepayWrapper depayloader;
    FrameContext frameContext;
    StatsContext statsContext;
    std::atomic<u64> framesDropped{0};
    std::atomic<u64> frameGaps{0};
    std::atomic<u64> framesStray{0};
    std::atomic<i32> lostFrame{-1};
    std::atomic<i32> lastHandedOn{-1};
    std::atomic<u64> lostAtNanos{0};
    // The frames the decoder dropped, skipped or could not decode, when last asked.
    std::atomic<u64> decoderLossesSeen{0};
    DecoderCounters finishedDecoders; // of decoder transfers already freed
    LltpCaptureCounters finished; // counters of depayloaders already freed
    std::string lastError;
    i32 streamId = 0;
};

namespace {
void add_counters(LltpCaptureCounters& sum, const LltpDepayCounters& c) {
    sum.framesDelivered += c.frames_delivered.load();
    sum.framesLost += c.frames_lost.load() + c.frames_trimmed.load() + c.frames_dropped_memory.load();
    sum.framesUnrepaired += c.frames_lost.load();
    sum.framesTrimmed += c.frames_trimmed.load();
    sum.framesUnseen += c.frames_unseen.load();
    sum.receiveQueueOverflows += c.queue_full.load();
    sum.framesRepaired += c.frames_repaired.load();
    u64 rejected =
        c.stale.load() + c.mismatched.load() + c.unusable_fec.load() + c.oversized.load() + c.not_from_peer.load();
    for (const auto& kind : c.rejected) {
        rejected += kind.load();
    }
    sum.rejectedDatagrams += rejected;
    sum.depayResets += c.resets.load();
}
} // namespace

VideoCaptureLltp::VideoCaptureLltp(CaptureEngine* engine, Config::PanoramaVideoStream* stream,
                                   VideoCaptureLltpOptions options)
    : VideoCaptureBase(stream->id, stream->uuid, engine, nullptr), impl_(std::make_unique<Impl>()) {
    impl_->engine = engine;
    impl_->options = std::move(options);
    impl_->ownNetwork = NetworkManagerThreadedApi::create(true);
    impl_->network = &impl_->ownNetwork;
    impl_->linkUuid = generate_uuid();
    impl_->streamId = stream->id;
}

VideoCaptureLltp::VideoCaptureLltp(CaptureEngine* engine, Config::PanoramaVideoStream* stream,
                                   NetworkManagerThreadedApi* network, VideoCaptureLltpOptions options)
    : VideoCaptureBase(stream->id, stream->uuid, engine, nullptr), impl_(std::make_unique<Impl>()) {
    impl_->engine = engine;
    impl_->options = std::move(options);
    impl_->network = network;
    impl_->streamId = stream->id;
}

VideoCaptureLltp::~VideoCaptureLltp() {
    stop();
}

ImageTransferApi* VideoCaptureLltp::getImageTransfer(const Config::PanoramaVideoStream*) {
    ImageTransferHwDecoder* transfer = impl_->decoderTransfer.get();
    return transfer != nullptr && transfer->isValid() ? transfer : nullptr;
}

bool VideoCaptureLltp::start(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    const Config::PanoramaVideoStreamCaptureVideoLltp& lltp = video.capture.implData.lltp;
    if (m.network == nullptr || !m.network->isValid()) {
        m.lastError = "No network manager";
        KAVO_LOG_ERROR("LLTP capture: %s", m.lastError.c_str());
        return false;
    }
    const bool ownLink = m.network == &m.ownNetwork;
    if (ownLink && (lltp.lltp_receive_port <= 0 || lltp.lltp_receive_port > 65535)) {
        m.lastError = "LLTP receive port is not set";
        if (lltp.lltp_receive_port != 0) {
            m.lastError = "LLTP receive port " + std::to_string(lltp.lltp_receive_port) + " is out of range";
        }
        KAVO_LOG_ERROR("%s", m.lastError.c_str());
        m.startRequested = false; // waits for the settings and a Start
        return false;
    }

    if (m.decoderTransfer != nullptr) {
        add_decoder_counters(m.finishedDecoders, m.decoderTransfer->getDecoderCounters());
    }
    m.decoderTransfer.reset();
    m.decoderTransfer = ImageTransferHwDecoder::create(m.engine->getImageTransferHost(), video.image_transfer);
    if (m.decoderTransfer == nullptr || !m.decoderTransfer->isValid()) {
        m.decoderTransfer.reset();
        m.lastError = "Failed to initialize hardware decoder";
        KAVO_LOG_ERROR("%s", m.lastError.c_str());
        return false;
    }
    // The peer may send no larger pictures than the stream declared (with a margin).
    m.decoderTransfer->setDeclaredPictureSize(video.width, video.height);
    // The frame's sender is noted before its frame is handed on; its
    // statistics may come later (a new sender's first frame).
    m.decoderTransfer->setSenderName([network = m.network, statistics = &m.receiveStatistics] {
        std::string sender = network->lastFrameSender();
        return sender.empty() ? latest_sender(*statistics) : sender;
    });

    if (ownLink) {
        FfiLinkSettings link{};
        std::memcpy(link.uuid, m.linkUuid.bytes, 16);
        link.is_receiver = 1;
        link.bind_ip = m.options.bindIp.c_str();
        link.bind_device = "";
        link.receive_port = lltp.lltp_receive_port;
        link.destination_ip = "";
        link.destination_port = 0;
        link.bonding_packet_end_range = 1.0f;
        link.encryption_settings.project_root = "";
        link.encryption_settings.private_key_path = "";
        link.encryption_settings.internal_source_ip = "";
        link.encryption_settings.internal_destination_ip = "";
        link.p2p_settings.stun_server = "";
        if (!m.network->addLink(&link)) {
            m.decoderTransfer.reset();
            m.lastError = "Invalid LLTP receive link settings (bind address \"" + m.options.bindIp + "\")";
            KAVO_LOG_ERROR("%s", m.lastError.c_str());
            m.startRequested = false;
            return false;
        }
        m.linkAdded = true;
    }

    m.active.store(true);
    m.frameContext = FrameContext{&m.active,
                                  m.decoderTransfer.get(),
                                  this,
                                  static_cast<i32>(video.image_transfer.nvdec_codec),
                                  stream->id,
                                  lltp.extract_sei_data,
                                  &m.framesDropped,
                                  &m.frameGaps,
                                  &m.framesStray,
                                  &m.lostFrame,
                                  &m.lastHandedOn,
                                  &m.lostAtNanos,
                                  LltpFrameRun{},
                                  {},
                                  0};
    m.statsContext = StatsContext{&m.receiveStatistics};

    LltpDepaySettings settings;
    settings.wait_for_reorder = lltp.wait_for_reorder;
    i32 maxReorder = lltp.max_reorder_frames;
    if (maxReorder < 0 || maxReorder > 65535) {
        const i32 clamped = std::clamp(maxReorder, 0, 65535);
        KAVO_LOG_WARN("Max reorder frames %d does not fit in 16 bits, using %d", maxReorder, clamped);
        maxReorder = clamped;
    }
    settings.max_reorder_frames = static_cast<u16>(maxReorder);
    settings.source_stats_timeout = m.options.linksTimeoutSeconds;
    settings.max_invalid_packets_in_a_row = lltp.max_invalid_packets_in_a_row;
    settings.reorder_window_ms = kReorderWindowMs;

    std::shared_ptr<net::lltp::FrameJudge> judge = LltpDepayWrapper::makeFrameJudge(m.network->getHandle());
    m.decoderTransfer->setOutcomeListener(
        [judge](u32 tag, bool picture) { judge->decoded(static_cast<u16>(tag), picture); });
    m.depayloader = LltpDepayWrapper::create(m.network->getHandle(), on_frame, &m.frameContext, on_stats, on_reset,
                                             &m.statsContext, &settings, judge);
    if (!m.depayloader.isValid()) {
        // Stay stopped; update tries again next frame.
        m.lastError = "Failed to create the LLTP depayloader";
        KAVO_LOG_ERROR("%s", m.lastError.c_str());
        stop();
        return false;
    }
    m.lastError.clear();
    return true;
}

void VideoCaptureLltp::stop() {
    Impl& m = *impl_;
    m.active.store(false);
    if (m.depayloader.isValid()) {
        add_counters(m.finished, m.depayloader.counters());
    }
    m.depayloader = LltpDepayWrapper();
    if (m.decoderTransfer != nullptr) {
        add_decoder_counters(m.finishedDecoders, m.decoderTransfer->getDecoderCounters());
    }
    m.decoderTransfer.reset();
    if (m.network != nullptr && m.network->isValid()) {
        m.network->interruptReceive(kLltpPacketType);
        if (m.linkAdded) {
            m.network->removeLink(m.linkUuid);
            m.linkAdded = false;
        }
    }
}

void VideoCaptureLltp::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    if (m.startRequested && !m.depayloader.isValid()) {
        // A failed start stays requested (tried again next frame) unless the
        // settings themselves are unusable.
        if (start(stream)) {
            m.startRequested = false;
        }
    }
    if (ImageTransferApi* transfer = getImageTransfer(stream)) {
        const Vec2i size = transfer->getSize();
        if (size.x > 0 && size.y > 0) {
            stream->typeData.video.width = size.x;
            stream->typeData.video.height = size.y;
        }
    }
}

CaptureState VideoCaptureLltp::getCaptureState() {
    return impl_->depayloader.isValid() ? CaptureState::Running : CaptureState::Stopped;
}

bool VideoCaptureLltp::sendCaptureCommand(CaptureCommand command) {
    check_capture_command(command);
    switch (command) {
    case CaptureCommand::Stop: stop(); return true;
    case CaptureCommand::Start:
        if (!impl_->depayloader.isValid()) {
            impl_->startRequested = true;
        }
        return true;
    default: return false;
    }
}

ReceiveStatistics VideoCaptureLltp::getReceiveStatistics(bool takeReset) {
    Impl& m = *impl_;
    const r64 timeout = static_cast<r64>(m.options.linksTimeoutSeconds) + 0.5;
    auto stats = m.receiveStatistics.lock();
    std::erase_if(stats->senders,
                  [&](const SenderReceiveStats& sender) { return sender.last_seen.elapsedSeconds() > timeout; });
    ReceiveStatistics copy = *stats;
    if (takeReset && stats->reset) {
        stats->reset = false;
    }
    stats.unlock();
    copy.startPointWanted = startPointWanted();
    return copy;
}

u32 VideoCaptureLltp::startPointWanted() {
    Impl& m = *impl_;
    if (m.decoderTransfer == nullptr) {
        return 0;
    }
    // A frame the decoder dropped, skipped or could not decode takes the
    // picture too: the frame named then is the newest handed on (no earlier
    // than the one lost, which only makes the start point come after it).
    const DecoderCounters c = m.decoderTransfer->getDecoderCounters();
    const u64 losses = c.decodeErrors + c.framesDropped + c.framesSkipped;
    if (m.decoderLossesSeen.exchange(losses) != losses) {
        m.lostFrame.store(m.lastHandedOn.load());
    }
    // A frame found missing a moment ago asks at once, before the decoder
    // has reached the frame after it (asking twice costs nothing: the
    // streamer answers a lost frame once).
    const u64 lostAt = m.lostAtNanos.load();
    const bool justLost = lostAt != 0 && time_now_nanos() - lostAt < kJustLostNanos;
    // A recording of the stream that began between start points waits for
    // one and asks as a loss does, about the newest frame: a start point
    // already sent before it began would not open the recording.
    std::shared_ptr<FrameCacheManager> cache = getFrameCacheManager();
    const bool recordingWaits = cache != nullptr && cache->isValid() && cache->awaitsCodedStartPoint(m.streamId);
    if (!justLost && !recordingWaits && !m.decoderTransfer->awaitsStartPoint()) {
        return 0;
    }
    const i32 lost = recordingWaits ? -1 : m.lostFrame.load();
    const i32 frame = lost >= 0 ? lost : m.lastHandedOn.load();
    return frame >= 0 ? static_cast<u32>(frame) + 1 : 0;
}

PodVec<u64> VideoCaptureLltp::getSenderAddresses() {
    PodVec<u64> result;
    if (!impl_->depayloader.isValid()) {
        return result;
    }
    u32 addresses[LltpDepayWrapper::kMaxSourceAddresses] = {};
    const u32 count = std::min<u32>(impl_->depayloader.getSourceAddresses(addresses),
                                    LltpDepayWrapper::kMaxSourceAddresses);
    for (u32 i = 0; i < count; ++i) {
        result.push(static_cast<u64>(addresses[i]) | (u64{1} << 48));
    }
    return result;
}

LltpCaptureCounters VideoCaptureLltp::getCounters() {
    Impl& m = *impl_;
    LltpCaptureCounters sum = m.finished;
    if (m.depayloader.isValid()) {
        add_counters(sum, m.depayloader.counters());
    }
    sum.framesDropped = m.framesDropped.load();
    sum.frameGaps = m.frameGaps.load();
    sum.framesStray = m.framesStray.load();
    DecoderCounters decoding = m.finishedDecoders;
    if (m.decoderTransfer != nullptr) {
        add_decoder_counters(decoding, m.decoderTransfer->getDecoderCounters());
    }
    sum.decoderDropped = decoding.framesDropped;
    sum.framesSkipped = decoding.framesSkipped;
    sum.decodeErrors = decoding.decodeErrors;
    sum.picturesHeldBack = decoding.picturesHeldBack;
    sum.framesRefused = decoding.framesRefused;
    sum.picturesDecoded = decoding.picturesDecoded;
    sum.picturesShown = decoding.picturesShown;
    return sum;
}

std::string VideoCaptureLltp::getLastError() {
    return impl_->lastError;
}

void VideoCaptureLltp::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoLltp& lltp = video.capture.implData.lltp;
    if (m.depayloader.isValid()) {
        if (ImGui::Button("Stop")) {
            stop();
            return;
        }
        ImGui::Text("Listening for LLTP (%s)", codec_display_name(video.image_transfer));
        if (m.network == &m.ownNetwork) {
            ImGui::Text("Port %d", lltp.lltp_receive_port);
        }
        const LltpCaptureCounters counters = getCounters();
        ImGui::Text("Frames %llu, lost %llu, rejected datagrams %llu",
                    static_cast<unsigned long long>(counters.framesDelivered),
                    static_cast<unsigned long long>(counters.framesLost),
                    static_cast<unsigned long long>(counters.rejectedDatagrams));
        return;
    }
    if (ImGui::Button("Start")) {
        m.startRequested = true;
        if (start(stream)) {
            m.startRequested = false;
        }
    }
    if (!m.lastError.empty()) {
        ImGui::TextWrapped("%s", m.lastError.c_str());
    }
    if (m.network == &m.ownNetwork) {
        ImGui::InputInt("Port", &lltp.lltp_receive_port);
    }
    ImGui::Checkbox("Allow Reorder Delay", &lltp.wait_for_reorder);
    if (lltp.wait_for_reorder) {
        ImGui::DragInt("Max Reorder Delay", &lltp.max_reorder_frames, 0.01f, 1, 1000, "%d");
    }
    ImGui::DragInt("Max Invalid Packets In A Row", &lltp.max_invalid_packets_in_a_row, 0.1f, 1, 1073741823, "%d");
    i32 codec = static_cast<i32>(video.image_transfer.nvdec_codec);
    const char* names[3] = {Config::nvdec_codec_display_name(0), Config::nvdec_codec_display_name(1),
                            Config::nvdec_codec_display_name(2)};
    if (ImGui::Combo("Codec", &codec, names, 3)) {
        video.image_transfer.nvdec_codec = static_cast<Config::NvdecCodec>(codec);
    }
}

} // namespace Kavo
