/*
 * Runs a GStreamer pipeline given as text and hands its pictures to the engine through a
 * kavovideosink element. The panel, a command or the constructor requests a start; update grants
 * it, calls start, and start builds the transfers and then a GstreamerSrcPipeline, which parses
 * the text and plays it on its own thread. That thread watches the bus until an error, end of
 * stream or destruction. The sink answers through SinkTarget, and a format it reports waits behind
 * a mutex until update restarts the pipeline with it. The pipeline has to end before the transfers
 * it writes to are replaced or destroyed.
 */
#include "modules/video_capture/video_capture_gstreamer.h"

#include <gst/gst.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "modules/gstreamer/coded_size_guard.h"
#include "modules/gstreamer/gst_elements.h"
#include "modules/gstreamer/pipeline_locations.h"
#include "modules/video_capture/gstreamer_pipelines.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "sync/image_transfer_cuda_memory.h"
#include "sync/image_transfer_factory.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/network_utils.h"
#include "utils/str.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

// Smallest gap between two launches, measured from start to start. Code that wants the next start
// to go through at once moves startTimer 6 seconds into the past, which is just beyond this limit.
constexpr r64 kStartIntervalSeconds = 5.0;

// Formats an error or warning taken from the bus. The flag has to match the message's real type,
// because each GStreamer parse function accepts only its own kind. The message still belongs to
// the caller, who unrefs it.
std::string message_text(GstMessage* message, bool warning) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (warning) {
        gst_message_parse_warning(message, &error, &debug);
    } else {
        gst_message_parse_error(message, &error, &debug);
    }
    const char* element = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
    std::string text = string_format("GStreamer %s from element %s: %s\n%s", warning ? "warning" : "error",
                                     element != nullptr ? element : "?", error != nullptr ? error->message : "",
                                     debug != nullptr ? debug : "");
    // The parse call hands over both allocations. g_error_free needs a real error, so it is
    // guarded, while g_free accepts null.
    if (error != nullptr) {
        g_error_free(error);
    }
    g_free(debug);
    return text;
}

} // namespace

// --- GstreamerSrcPipeline ---------------------------------------------------------

GstreamerSrcPipeline::GstreamerSrcPipeline(Params params) : params_(std::move(params)) {
    std::string text = params_.text;
    // Text without the sink gets one appended: "videotestsrc" with useSync off becomes
    // "videotestsrc ! kavovideosink processing-deadline=0 sync=false". Text that already names the
    // sink is left as written, so useSync has no effect on it.
    if (text.find("kavovideosink") == std::string::npos) {
        text += " ! kavovideosink processing-deadline=0";
        if (!params_.useSync) {
            text += " sync=false";
        }
    }
    // Stays false on every early return below. In those cases pipeline_ is null and no thread is
    // started, so the destructor has nothing to join or release.
    alive_ = false;
    if (!gst_is_initialized()) {
        error_.set("GStreamer is not initialised");
        KAVO_LOG_ERROR("GStreamer is not initialised");
        return;
    }
    // Has to come before the parse, which looks the sink up by its element name.
    register_kavo_video_sink();
    judge_sources_as_they_start(); // the sources its demuxers and bins add as it plays
    GError* error = nullptr;
    GstElement* element = gst_parse_launch(text.c_str(), &error);
    if (error != nullptr) {
        // Both the pipeline text and the parser's message can repeat passwords or keys from the
        // settings, so each is redacted before it reaches the log or the stored error that the
        // panel shows.
        const std::string shown = redact_pipeline_secrets(text);
        const std::string message = redact_secret_values(error->message, text);
        KAVO_LOG_ERROR("%s", message.c_str());
        KAVO_LOG_ERROR("(pipeline: \"%s\"", shown.c_str());
        error_.set(string_format("%s (pipeline: \"%s\")", message.c_str(), shown.c_str()));
        g_error_free(error);
        if (element != nullptr) {
            gst_object_unref(element); // a partial pipeline is not played
        }
        return;
    }
    if (element == nullptr) {
        KAVO_LOG_ERROR("Failed to construct pipeline");
        error_.set("Failed to construct pipeline");
        return;
    }
    std::string refused;
    // Runs before pipeline_ is assigned, so a refused pipeline is released here without ever being
    // set to a playing state, and the reason becomes the launch error.
    if (!admit_pipeline_locations(element, &refused)) {
        KAVO_LOG_ERROR("%s", refused.c_str());
        error_.set(refused);
        gst_object_unref(element);
        return;
    }
    pipeline_ = element;
    // The pipeline's own decoders (avdec_h264 after a network source, those
    // a decodebin adds) see no larger sequences than the stream declared.
    guard_pipeline_decoders(pipeline_, PictureSizeLimit::declared(params_.width, params_.height),
                            gstreamer_pipeline_source_name(params_.text));

    GstElement* sink = nullptr;
    // gst_parse_launch returns the bare element when the text holds just one, so the result is not
    // necessarily a bin and may itself be the sink.
    if (GST_IS_BIN(pipeline_)) {
        for_each_element(gst_bin_iterate_sinks(GST_BIN(pipeline_)), [&sink](GstElement* candidate) {
            if (is_kavo_video_sink(candidate)) {
                // No reference is taken: the pipeline owns the sink and keeps it alive while it is
                // configured below.
                sink = candidate; // the last one counts
            }
            return true;
        });
    } else if (is_kavo_video_sink(pipeline_)) {
        sink = pipeline_;
    }
    if (sink != nullptr) {
        // The target, decoder and CUDA pointers are borrowed. Whatever they point to has to
        // outlive this pipeline, which is why the capture ends the pipeline before it touches a
        // transfer.
        KavoVideoSinkConfig config;
        config.decoderInput = params_.decoderInput;
        config.target = params_.target;
        config.width = params_.width;
        config.height = params_.height;
        config.format = params_.format;
        config.extractSei = params_.extractSei;
        config.memoryKind = params_.memoryKind;
        config.cudaInput = params_.cudaInput;
        kavo_video_sink_configure(sink, config);
    }

    GstQuery* query = gst_query_new_latency();
    if (gst_element_query(pipeline_, query)) {
        gboolean live = FALSE;
        GstClockTime minLatency = 0;
        GstClockTime maxLatency = 0;
        gst_query_parse_latency(query, &live, &minLatency, &maxLatency);
        if (live && GST_IS_PIPELINE(pipeline_)) {
            // The configured latency can raise a live pipeline's latency but not push it below the
            // minimum its elements report. With a minimum of 20 ms, a setting of 200 ms gives 200
            // ms and a setting of 0 gives 20 ms. Negative settings count as 0, since GstClockTime
            // is unsigned.
            const GstClockTime wanted = static_cast<GstClockTime>(std::max<i64>(params_.latencyNs, 0));
            gst_pipeline_set_latency(GST_PIPELINE(pipeline_), std::max(minLatency, wanted));
        }
    }
    gst_query_unref(query);

    // Set before the thread exists. If it were set afterwards, a run that failed quickly could
    // clear it first and the late write would make a finished pipeline look alive, so update would
    // not restart it.
    alive_ = true;
    thread_ = std::thread([this] { run(); });
}

// Ends the thread first and only then releases the pipeline, because run uses pipeline_ until its
// last lines. Blocks until the thread has brought the pipeline to NULL.
GstreamerSrcPipeline::~GstreamerSrcPipeline() {
    run_ = false;
    if (thread_.joinable()) {
        // The loop can be waiting up to 100 ms for a message; this one ends the wait early.
        // gst_bus_post takes over the message, so only the bus reference is released here.
        if (GstBus* bus = gst_element_get_bus(pipeline_)) {
            gst_bus_post(bus, gst_message_new_eos(GST_OBJECT(pipeline_))); // wakes the thread at once
            gst_object_unref(bus);
        }
        thread_.join();
    }
    if (pipeline_ != nullptr) {
        // GStreamer requires an element to be in the NULL state before its last reference goes.
        // When run has already done this, the call changes nothing.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
}

namespace {

// The pipeline's SRT source element (a new reference), or null.
GstElement* find_srt_source(GstElement* pipeline) {
    if (!GST_IS_BIN(pipeline)) {
        return nullptr;
    }
    GstElement* found = nullptr;
    for_each_element(gst_bin_iterate_recurse(GST_BIN(pipeline)), [&found](GstElement* element) {
        GstElementFactory* factory = gst_element_get_factory(element);
        // Compares the factory's name rather than the element's own, so a source that was given a
        // name in the pipeline text is still found. The recursive iterator also looks inside
        // nested bins.
        if (factory != nullptr && std::string(GST_OBJECT_NAME(factory)) == "srtsrc") {
            found = GST_ELEMENT(gst_object_ref(element));
            return false;
        }
        return true;
    });
    return found;
}

// g_object_get returns a copy of the structure that the caller owns, so it is freed once the
// values have been read. The pointer stays null if the element has no statistics, and
// read_srt_statistics is handed that null.
SrtStatistics read_element_srt_statistics(GstElement* source) {
    GstStructure* stats = nullptr;
    g_object_get(source, "stats", &stats, nullptr);
    const SrtStatistics read = read_srt_statistics(stats);
    if (stats != nullptr) {
        gst_structure_free(stats);
    }
    return read;
}

} // namespace

// Body of the capture thread: sets the pipeline playing, then handles bus messages until something
// ends it. Errors go into error_ before alive_ is cleared, so update finds the cause as soon as it
// sees the run has ended.
void GstreamerSrcPipeline::run() {
    set_thread_info("GstreamerSrcPipeline::capture", thread_role_other);
    GstBus* bus = gst_element_get_bus(pipeline_);
    // Looked up once, before playing. An SRT source that a bin adds later is not polled for
    // statistics. The reference taken here is released at the end of run.
    GstElement* srtSource = find_srt_source(pipeline_);
    r64 nextStatistics = 0.0;
    bool playing = false;
    // The pipeline object may be destroyed before this thread gets going; in that case it is not
    // set playing and the code goes straight to the cleanup.
    if (run_.load()) {
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            // The filtered pop discards the messages queued ahead of the error. That loses nothing
            // here, since the loop below is not entered after a failure.
            GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
            std::string text = "Failed to set pipeline state to playing";
            if (message != nullptr) {
                text = message_text(message, false);
                gst_message_unref(message);
                KAVO_LOG_ERROR("Failed to set pipeline state to playing: %s", text.c_str());
            } else {
                KAVO_LOG_ERROR("Failed to set pipeline state to playing");
            }
            error_.set(text);
        } else {
            playing = true;
        }
    }
    while (playing && run_.load()) {
        // Statistics are refreshed about once a second. After a read at 10.0 the next is due at
        // 11.0, and since a quiet bus returns every 100 ms it happens by about 11.1.
        if (srtSource != nullptr && time_now_seconds() >= nextStatistics) {
            nextStatistics = time_now_seconds() + 1.0;
            srtStatistics_.set(Option<SrtStatistics>(read_element_srt_statistics(srtSource)));
        }
        // The timeout bounds how long a change of run_ or a due statistics read can go unnoticed
        // when the bus is silent.
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 100 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING |
                                        GST_MESSAGE_STATE_CHANGED));
        if (message == nullptr) {
            continue;
        }
        bool leave = false;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            const std::string text = message_text(message, false);
            KAVO_LOG_ERROR("%s", text.c_str());
            error_.set(text);
            leave = true;
            break;
        }
        case GST_MESSAGE_WARNING: {
            const std::string text = message_text(message, true);
            // GStreamer can repeat this warning for as long as frames arrive too late, so it is
            // kept out of the log. No warning ends the run.
            if (text.find("A lot of buffers are being dropped.") == std::string::npos) {
                KAVO_LOG_WARN("%s", text.c_str());
            }
            break;
        }
        case GST_MESSAGE_STATE_CHANGED:
            // Every element in the pipeline posts its own state changes; only those of the
            // pipeline itself count here.
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline_)) {
                GstState oldState, newState, pending;
                gst_message_parse_state_changed(message, &oldState, &newState, &pending);
                // PAUSED is a step on the way to PLAYING, and for a pipeline that stays there this
                // request moves it on. The run_ check comes first so that a pipeline being shut
                // down is not started again.
                if (newState == GST_STATE_PAUSED && run_.load() &&
                    gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
                    // An element that failed posts its error before the state
                    // change fails: that error, still on the bus, names the cause.
                    std::string text = "Failed to set pipeline state to playing";
                    if (GstMessage* error = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
                        text = message_text(error, false);
                        gst_message_unref(error);
                    }
                    KAVO_LOG_ERROR("%s", text.c_str());
                    error_.set(text);
                    leave = true;
                }
                state_.set(gst_element_state_get_name(newState));
            }
            break;
        // Reached both when the stream itself ends and when the destructor posts its wake-up
        // message.
        case GST_MESSAGE_EOS: leave = true; break;
        default: break;
        }
        gst_message_unref(message);
        if (leave) {
            break;
        }
    }
    // Stops the streaming threads before the references go, so the sink no longer calls its target
    // once run returns.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (srtSource != nullptr) {
        gst_object_unref(srtSource);
    }
    gst_object_unref(bus);
    // Cleared last: update treats a false value as a finished run and may destroy this object,
    // which then waits only for the thread to return.
    alive_ = false;
}

// --- VideoCaptureGstreamer --------------------------------------------------------

struct FormatChangeRequest {
    // Set by requestFormatChange and cleared by update, which acts on the other fields only while
    // this is true.
    bool changed = false;
    i32 width = 0;
    i32 height = 0;
    VideoCaptureFormat format = VideoCaptureFormat::yuv;
    i32 memoryKind = 0;
};

// State of one capture. Apart from formatChangeRequest these fields have no lock, so update, the
// panel and the commands have to run on the same thread.
struct VideoCaptureGstreamer::Impl {
    // The sink's view of the capture.
    struct SinkTarget final : KavoVideoSinkTarget {
        VideoCaptureGstreamer* capture = nullptr;
        ImageTransferThreadedApi* getThreadedApi() override { return capture->getThreadedApi(); }
        std::shared_ptr<FrameCacheManager> getFrameCacheManager() override { return capture->getFrameCacheManager(); }
        i32 getStreamId() override { return capture->getStreamId(); }
        // Only records the request. The sink cannot restart the pipeline itself, because a restart
        // joins the thread that runs that pipeline.
        void requestFormatChange(i32 w, i32 h, VideoCaptureFormat f, i32 kind) override {
            capture->requestFormatChange(w, h, f, kind);
        }
    };

    CaptureEngine* engine = nullptr;
    CaptureOwner* owner = nullptr;
    SinkTarget sinkTarget;
    // Pictures in CUDA memory (the sink reported memory kind 2); declared
    // before the pipeline, which ends first.
    i32 memoryKind = 0;
    ImageTransferCudaMemory cudaTransfer;
    std::unique_ptr<GstreamerSrcPipeline> pipeline;
    Mutex<FormatChangeRequest> formatChangeRequest{"VideoCaptureGstreamer::formatChangeRequest"};
    // Declared after the pipeline and so destroyed before it by default, although the sink may
    // still be using it. The destructor therefore resets the pipeline by hand.
    std::unique_ptr<ImageTransferHwDecoder> decoderTransfer;
    // Stays set until update is allowed to start, so a refused exclusive start is asked for again
    // on the next update.
    bool startRequested = false;
    bool retryPending = false; // the last launch failed; update retries
    Uuid exclusiveStartKey = Uuid::nil();
    r64 startTimer = 0.0;      // time of the last start on the engine's clock
    // Outlives the pipeline that failed, so the panel can still show the cause after that pipeline
    // is gone. A successful launch clears it.
    std::string lastError;
    i32 launches = 0;
    std::vector<std::string> localAddresses; // shown by the RTP panel
};

namespace {

// A null result does not prevent a launch. The pipeline still plays, and the transfer is made in
// update once the sink has reported a usable format and size.
std::unique_ptr<ImageTransfer> transfer_for(CaptureEngine* engine, VideoCaptureFormat format, i32 width, i32 height) {
    if (engine == nullptr || width <= 0 || height <= 0 || !video_capture_format_is_valid(format)) {
        return nullptr; // the sink reports the real format and size
    }
    return instance_image_transfer(engine->getImageTransferHost(), format, {width, height});
}

} // namespace

// With hardware decoding the base class gets no transfer, because start creates the decoder that
// takes its place. Nothing is launched here; a stored pipeline text only requests a start, which
// the first update handles.
VideoCaptureGstreamer::VideoCaptureGstreamer(CaptureEngine* engine, Config::PanoramaVideoStream* stream,
                                             CaptureOwner* owner)
    : VideoCaptureBase(stream->id, stream->uuid, engine,
                       stream->typeData.video.capture.implData.gstreamer.use_nvdec
                           ? nullptr
                           : transfer_for(engine, stream->typeData.video.capture.implData.gstreamer.pixel_format,
                                          stream->typeData.video.width, stream->typeData.video.height)),
      impl_(std::make_unique<Impl>()) {
    const Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    impl_->engine = engine;
    impl_->owner = owner;
    impl_->sinkTarget.capture = this;
    {
        auto request = impl_->formatChangeRequest.lock();
        request->width = video.width;
        request->height = video.height;
    }
    impl_->startRequested = !video.capture.implData.gstreamer.pipeline.empty();
    impl_->localAddresses = get_adapter_addresses();
    // Lets the first start through: 6 seconds have seemingly passed, more than the 5 required.
    impl_->startTimer = engine->now() - 6.0;
}

VideoCaptureGstreamer::~VideoCaptureGstreamer() {
    impl_->pipeline.reset(); // joins the thread before the transfers go
    impl_.reset();
}

// Picks the transfer that matches how pictures arrive: the decoder for hardware decoding, CUDA
// memory for memory kind 2, otherwise the base class's own. A decoder or CUDA transfer that is not
// valid gives null rather than falling back to another kind.
ImageTransferApi* VideoCaptureGstreamer::getImageTransfer(const Config::PanoramaVideoStream* stream) {
    if (stream != nullptr && stream->typeData.video.capture.implData.gstreamer.use_nvdec) {
        return impl_->decoderTransfer != nullptr && impl_->decoderTransfer->isValid() ? impl_->decoderTransfer.get()
                                                                                     : nullptr;
    }
    if (impl_->memoryKind == 2) {
        return impl_->cudaTransfer.isValid() ? &impl_->cudaTransfer : nullptr;
    }
    return VideoCaptureBase::getImageTransfer(stream);
}

void VideoCaptureGstreamer::start(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    const r64 now = m.engine->now();
    // Called on every update while a restart is due, so this sets the pace. After a start at
    // 100.0, calls before 105.0 return without touching the old pipeline or its error. A pipeline
    // that ran longer than 5 seconds is restarted at once.
    if (now - m.startTimer < kStartIntervalSeconds) {
        return;
    }
    m.startTimer = now;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;
    // The old pipeline's streaming thread may be inside the transfers: end it first.
    m.pipeline.reset();
    if (!gst.use_nvdec) {
        setImageTransfer(transfer_for(m.engine, gst.pixel_format, video.width, video.height));
        // Comes after the new transfer is in place, so the owner does not update its cache
        // managers from the old one.
        if (m.owner != nullptr) {
            m.owner->updateFrameCacheManagers();
        }
    } else {
        m.decoderTransfer.reset();
        m.decoderTransfer = ImageTransferHwDecoder::create(m.engine->getImageTransferHost(), video.image_transfer);
        if (m.decoderTransfer != nullptr) {
            m.decoderTransfer->setDeclaredPictureSize(video.width, video.height);
            m.decoderTransfer->setSenderName(
                [name = gstreamer_pipeline_source_name(expand_pipeline_placeholders(gst.pipeline,
                                                                                    m.engine->getProjectPath()))] {
                    return name;
                });
        }
    }
    GstreamerSrcPipeline::Params params;
    params.width = video.width;
    params.height = video.height;
    params.format = gst.pixel_format;
    params.text = expand_pipeline_placeholders(gst.pipeline, m.engine->getProjectPath());
    params.latencyNs = gst.latency;
    params.target = &m.sinkTarget;
    // If the decoder could not be created, the pipeline is launched all the same, with no decoder
    // input.
    params.decoderInput = gst.use_nvdec && m.decoderTransfer != nullptr ? m.decoderTransfer.get() : nullptr;
    params.useSync = gst.use_sync;
    params.extractSei = gst.extract_sei_data;
    params.memoryKind = m.memoryKind;
    params.cudaInput = m.memoryKind == 2 && m.cudaTransfer.isValid() ? &m.cudaTransfer : nullptr;
    // Counts attempts, including those that fail to parse. Calls turned away by the interval check
    // are not counted.
    ++m.launches;
    m.pipeline = std::make_unique<GstreamerSrcPipeline>(std::move(params));
    // A failed launch leaves no pipeline object, so its error is copied first. retryPending is
    // what makes update call start again, at the 5 second pace.
    if (!m.pipeline->launched()) {
        m.lastError = m.pipeline->getError();
        m.pipeline.reset();
        m.retryPending = true;
    } else {
        m.lastError.clear();
        m.retryPending = false;
    }
}

// Ends the pipeline and keeps update from restarting it by itself. Moving the timer back means
// that a start after a stop does not have to wait. lastError is kept for the panel.
void VideoCaptureGstreamer::stop() {
    impl_->pipeline.reset();
    impl_->retryPending = false;
    impl_->startTimer = impl_->engine->now() - 6.0;
}

// Handles, in this order, a requested start, a restart after the pipeline ended or failed to
// launch, a format reported by the sink, and the picture size found by the decoder.
void VideoCaptureGstreamer::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;

    if (m.startRequested) {
        bool granted = true;
        if (gst.use_exclusive_start) {
            // The key is generated once and then kept, so repeated requests reach the engine as
            // the same requester.
            if (m.exclusiveStartKey == Uuid::nil()) {
                m.exclusiveStartKey = generate_uuid();
            }
            granted = m.engine->requestExclusiveStart(m.exclusiveStartKey, gst.exclusive_start_duration,
                                                      gst.exclusive_start_priority);
        }
        if (granted) {
            m.startRequested = false;
            const Config::GstreamerType kind = gst.gui_settings.type;
            // These three types have their text rebuilt from the settings at each requested start,
            // so changes to the stored text do not last. A raw pipeline is used as it stands, and
            // the screen and test panels write theirs while being drawn.
            if (kind == Config::GstreamerType::rtp || kind == Config::GstreamerType::rtsp ||
                kind == Config::GstreamerType::srt) {
                gst.pipeline = gstreamer_generate_pipeline(*stream);
            }
            start(stream);
        }
    }

    if (!gst.pipeline.empty()) {
        // A pipeline object that exists but is no longer alive has finished by itself, through an
        // error or the end of its stream. A pipeline removed by stop is null and does not match.
        const bool ended = m.pipeline != nullptr && m.pipeline->isRunFlagSet() && !m.pipeline->isAlive();
        if (ended) {
            const std::string error = m.pipeline->getError();
            if (!error.empty()) {
                m.lastError = error;
            }
        }
        if (ended || (m.pipeline == nullptr && m.retryPending)) {
            start(stream);
        }
    }

    {
        auto request = m.formatChangeRequest.lock();
        if (request->changed) {
            request->changed = false;
            stop();
            if (request->format == VideoCaptureFormat::invalid) {
                KAVO_LOG_ERROR("Unsupported pixel format");
                m.lastError = "Unsupported pixel format";
            } else {
                video.width = request->width;
                video.height = request->height;
                gst.pixel_format = request->format;
                m.memoryKind = request->memoryKind;
                // Memory kind 2 needs a CUDA transfer; any other kind replaces it with an empty
                // one. This has to follow stop, since the old pipeline was given a pointer to this
                // same object.
                m.cudaTransfer = m.memoryKind == 2
                                     ? ImageTransferCudaMemory::create(m.engine->getImageTransferHost())
                                     : ImageTransferCudaMemory();
                if (!gst.use_nvdec) {
                    setImageTransfer(transfer_for(m.engine, gst.pixel_format, video.width, video.height));
                    if (m.owner != nullptr) {
                        m.owner->updateFrameCacheManagers();
                    }
                }
                // stop has moved the timer back, so this launch passes the interval check even if
                // the previous one was a second ago.
                start(stream);
            }
        }
    }

    // The decoder knows the real picture size, so it is written into the stream settings, and the
    // next start declares it to the decoder and pipeline. A size with a side of zero or less is
    // ignored and the old values stay.
    if (gst.use_nvdec && m.decoderTransfer != nullptr && m.decoderTransfer->isValid()) {
        const Vec2i size = m.decoderTransfer->getSize();
        if (size.x > 0 && size.y > 0) {
            video.width = size.x;
            video.height = size.y;
        }
    }
}

// --- Stream panel ---------------------------------------------------------------------

namespace {

// The list position is cast directly to the codec, so the three names have to stay in the order of
// the enum values 0 to 2.
bool codec_combo(Config::ImageTransferSettings& transfer) {
    i32 codec = static_cast<i32>(transfer.nvdec_codec);
    const char* names[3] = {Config::nvdec_codec_display_name(0), Config::nvdec_codec_display_name(1),
                            Config::nvdec_codec_display_name(2)};
    if (ImGui::Combo("Codec", &codec, names, 3)) {
        transfer.nvdec_codec = static_cast<Config::NvdecCodec>(codec);
        return true;
    }
    return false;
}

// Gives an empty text for a value outside 0 to 2, as a stored setting might hold.
const char* codec_text(const Config::ImageTransferSettings& transfer) {
    const i32 codec = static_cast<i32>(transfer.nvdec_codec);
    return codec >= 0 && codec <= 2 ? Config::nvdec_codec_display_name(codec) : "";
}

// Turns a source of the panel into the raw pipeline it launches (writeText:
// its text generated first, for the types whose text update writes).
void draw_convert_button(Config::PanoramaVideoStream& stream, bool writeText) {
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = stream.typeData.video.capture.implData.gstreamer;
    if (ImGui::Button("Convert To Raw GStreamer Pipeline")) {
        // The RTP, RTSP and SRT texts are generated only when a start is made, so the stored one
        // may be older than the settings on screen. The screen and test sources keep theirs
        // current and pass false.
        if (writeText) {
            gst.pipeline = gstreamer_generate_pipeline(stream);
        }
        gst.gui_settings.type = Config::GstreamerType::pipeline;
    }
}

// The screen source's settings; true when one changed.
bool draw_screencap_settings(Config::PanoramaVideoStreamVideo& video) {
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;
    Config::GstreamerScreencapSettings& screen = gst.gui_settings.typeData.screencap;
    bool changed = ImGui::Checkbox("Cursor", &screen.cursor);
    changed |= ImGui::DragInt("Monitor", &screen.monitor, 1.0f, 0, 999);
    // Written on every draw, so for this source the two flags cannot keep a value set elsewhere.
    gst.use_nvdec = false;
    gst.use_sync = false;
    // One small side replaces both: 1920 x 8 becomes 1280 x 720, not 1920 x 720.
    if (video.width < 16 || video.height < 16) {
        video.width = 1280;
        video.height = 720;
    }
    return changed;
}

// The test source's settings; true when one changed.
bool draw_test_source_settings(Config::PanoramaVideoStreamVideo& video) {
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;
    Config::GstreamerVideoTestSrcSettings& test = gst.gui_settings.typeData.video_test_src;
    i32 size[2] = {video.width, video.height};
    // The drag limits do not bind a value typed into the field, so the minimum of 16 is checked
    // again below, after the edited size has been stored.
    bool changed = ImGui::DragInt2("Resolution", size, 1.0f, 16, 8048, "%d px");
    i32 pattern = static_cast<i32>(test.pattern);
    if (ImGui::BeginCombo("Pattern", Config::video_test_src_pattern_display_name(pattern))) {
        // The enum's last value is an end marker and is not offered as a pattern.
        for (i32 i = 0; i < static_cast<i32>(Config::VideoTestSrcPattern::last); ++i) {
            if (ImGui::Selectable(Config::video_test_src_pattern_display_name(i), i == pattern)) {
                test.pattern = static_cast<Config::VideoTestSrcPattern>(i);
                changed = true;
            }
        }
        ImGui::EndCombo();
    }
    video.width = size[0];
    video.height = size[1];
    if (video.width < 16 || video.height < 16) {
        video.width = 1280;
        video.height = 720;
    }
    gst.use_nvdec = false;
    gst.use_sync = true;
    return changed;
}

} // namespace

// The pipeline's state as it is now: a Stop pressed in this frame has ended it.
void VideoCaptureGstreamer::drawPanelStatus() {
    Impl& m = *impl_;
    // A pipeline that has ended but waits for its restart still exists, so it is shown as stopped
    // although the panel may use its running layout.
    if (m.pipeline != nullptr && m.pipeline->isAlive()) {
        ImGui::Text("Running, state: %s", m.pipeline->getStateName().c_str());
    } else {
        ImGui::TextUnformatted("Stopped");
    }
    const std::string error = getLastError();
    if (!error.empty()) {
        ImGui::TextWrapped("%s", error.c_str());
    }
}

void VideoCaptureGstreamer::drawStopButton() {
    if (ImGui::Button("Stop")) {
        stop();
    }
}

// Only requests the start; update carries it out, since an exclusive start may have to wait for
// the engine's permission.
void VideoCaptureGstreamer::drawStartButton(Config::PanoramaVideoStream* stream, bool generate) {
    if (ImGui::Button("Start")) {
        if (generate) {
            stream->typeData.video.capture.implData.gstreamer.pipeline = gstreamer_generate_pipeline(*stream);
        }
        impl_->startRequested = true;
    }
}

void VideoCaptureGstreamer::drawPipelinePanel(Config::PanoramaVideoStream* stream, bool running) {
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;
    if (running) {
        drawStopButton();
        if (gst.use_nvdec) {
            ImGui::Text("Codec: %s", codec_text(video.image_transfer));
        }
        // The running view shows the text with its secrets redacted.
        ImGui::TextWrapped("Pipeline: %s", redact_pipeline_secrets(gst.pipeline).c_str());
        drawPanelStatus();
        return;
    }
    drawStartButton(stream, false);
    ImGui::InputTextMultiline("Pipeline", &gst.pipeline);
    ImGui::Checkbox("HW Decode", &gst.use_nvdec);
    if (gst.use_nvdec) {
        codec_combo(video.image_transfer);
    }
    if (ImGui::CollapsingHeader("Advanced##_gst")) {
        ImGui::Checkbox("Exclusive Start", &gst.use_exclusive_start);
        if (gst.use_exclusive_start) {
            ImGui::SliderFloat("Exclusive Start Duration", &gst.exclusive_start_duration, 0.0f, 10.0f, "%.01f s");
            ImGui::DragInt("Exclusive Start Priority", &gst.exclusive_start_priority, 1.0f, 1, 65535, "%d");
        }
        ImGui::Checkbox("Sync On Sink", &gst.use_sync);
    }
    drawPanelStatus();
}

void VideoCaptureGstreamer::drawRtpPanel(Config::PanoramaVideoStream* stream, bool running) {
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;
    Config::GstreamerRtpSettings& rtp = gst.gui_settings.typeData.rtp;
    if (running) {
        drawStopButton();
        ImGui::Text("Listening for RTP (UDP, %s) on:", codec_text(video.image_transfer));
        for (const std::string& address : impl_->localAddresses) {
            ImGui::Text("%s:%d", address.c_str(), rtp.port);
        }
        drawPanelStatus();
        return;
    }
    drawStartButton(stream, true);
    ImGui::DragInt("Listen Port", &rtp.port, 0.04f);
    ImGui::Checkbox("HW Decode", &gst.use_nvdec);
    codec_combo(video.image_transfer);
    i32 mux = static_cast<i32>(rtp.mux);
    const char* muxNames[2] = {"None", "MPEGTS"};
    if (ImGui::Combo("Mux", &mux, muxNames, 2)) {
        rtp.mux = static_cast<Config::RtpMux>(mux);
    }
    if (ImGui::CollapsingHeader("Advanced##_gst")) {
        draw_convert_button(*stream, true);
        ImGui::Checkbox("Sync On Sink", &gst.use_sync);
        if (video.image_transfer.nvdec_codec != Config::NvdecCodec::m_j_p_e_g) {
            ImGui::Checkbox("Extract SEI metadata", &gst.extract_sei_data);
        }
    }
}

void VideoCaptureGstreamer::drawRtspPanel(Config::PanoramaVideoStream* stream, bool running) {
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;
    Config::GstreamerRtspSettings& rtsp = gst.gui_settings.typeData.rtsp;
    if (running) {
        drawStopButton();
        ImGui::Text("%s from %s", codec_text(video.image_transfer), rtsp.url.c_str());
        drawPanelStatus();
        return;
    }
    drawStartButton(stream, true);
    ImGui::InputText("Url", &rtsp.url);
    ImGui::Checkbox("HW Decode", &gst.use_nvdec);
    codec_combo(video.image_transfer);
    ImGui::InputText("Username (optional)", &rtsp.username);
    ImGui::InputText("Password (optional)", &rtsp.password, ImGuiInputTextFlags_Password);
    if (ImGui::CollapsingHeader("Advanced##_gst")) {
        // Passing true writes the current URL and login settings into the text before the type
        // changes to a raw pipeline.
        draw_convert_button(*stream, true);
        ImGui::Checkbox("Sync On Sink", &gst.use_sync);
    }
    drawPanelStatus();
}

void VideoCaptureGstreamer::drawSrtPanel(Config::PanoramaVideoStream* stream, bool running) {
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;
    if (running) {
        drawStopButton();
        drawPanelStatus();
        // Read after the Stop button: if it was pressed in this frame there is no pipeline, the
        // option is empty and the statistics disappear at once.
        if (const Option<SrtStatistics> stats = getSrtStatistics(); stats.has_value()) {
            draw_srt_statistics(*stats);
        }
        return;
    }
    drawStartButton(stream, true);
    ImGui::Checkbox("HW Decode", &gst.use_nvdec);
    codec_combo(video.image_transfer);
    draw_srt_settings_gui(gst.gui_settings.typeData.srt, nullptr);
    if (ImGui::CollapsingHeader("Advanced##_gst")) {
        draw_convert_button(*stream, true);
        ImGui::Checkbox("Sync On Sink", &gst.use_sync);
        // Stored in nanoseconds and shown in seconds: 200,000,000 becomes 0.2. The value is
        // written back only when the slider moves, so float rounding does not alter a setting that
        // was merely displayed.
        r32 latency = static_cast<r32>(static_cast<r64>(gst.latency) / 1e9);
        if (ImGui::SliderFloat("Pipeline Latency", &latency, 0.0f, 10.0f, "%.03f s")) {
            gst.latency = static_cast<i64>(static_cast<r64>(latency) * 1e9);
        }
        ImGui::TextUnformatted("Setting a higher pipeline latency can increase stability.");
    }
    drawPanelStatus();
}

// The test and screen sources restart themselves whenever their settings
// change (changed), and start with their generated text when stopped.
void VideoCaptureGstreamer::drawGeneratedSourcePanel(Config::PanoramaVideoStream* stream, bool running,
                                                     bool changed) {
    Impl& m = *impl_;
    std::string& pipeline = stream->typeData.video.capture.implData.gstreamer.pipeline;
    // While the pipeline runs with unchanged settings no text is generated. If it is stopped from
    // elsewhere, the next draw of this panel requests a start again.
    if (changed || !running || pipeline.empty()) {
        const std::string text = gstreamer_generate_pipeline(*stream);
        if (changed || text != pipeline || !running) {
            pipeline = text;
            // stop moves the start timer back and so removes the wait. After a failed launch with
            // unchanged settings it is skipped, otherwise a pipeline that cannot launch would be
            // tried again on every frame instead of every 5 seconds. A changed setting does take
            // effect at once.
            if (changed || !m.retryPending) {
                stop();
            }
            m.startRequested = true;
        }
    }
    drawPanelStatus();
    if (ImGui::CollapsingHeader("Advanced##_gst")) {
        draw_convert_button(*stream, false);
    }
}

void VideoCaptureGstreamer::drawStreamGui(Config::PanoramaVideoStream* stream) {
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    const bool running = impl_->pipeline != nullptr; // one reading for the layout drawn
    switch (video.capture.implData.gstreamer.gui_settings.type) {
    case Config::GstreamerType::pipeline: drawPipelinePanel(stream, running); break;
    case Config::GstreamerType::rtp: drawRtpPanel(stream, running); break;
    case Config::GstreamerType::rtsp: drawRtspPanel(stream, running); break;
    case Config::GstreamerType::srt: drawSrtPanel(stream, running); break;
    case Config::GstreamerType::screencap:
        // The settings are drawn as this argument is evaluated, before the panel's body, so the
        // text generated there already contains this frame's changes.
        drawGeneratedSourcePanel(stream, running, draw_screencap_settings(video));
        break;
    case Config::GstreamerType::video_test_src:
        drawGeneratedSourcePanel(stream, running, draw_test_source_settings(video));
        break;
    default: break;
    }
}

// Running means that a pipeline object exists, even one that has ended and waits for its restart.
// A failed launch counts as stopped although update will retry it.
CaptureState VideoCaptureGstreamer::getCaptureState() {
    return impl_->pipeline != nullptr ? CaptureState::Running : CaptureState::Stopped;
}

// Stop acts at once and waits for the capture thread, while Start is left to the next update.
// Start with a pipeline already present changes nothing but still returns true; false means the
// command is not handled here.
bool VideoCaptureGstreamer::sendCaptureCommand(CaptureCommand command) {
    check_capture_command(command);
    switch (command) {
    case CaptureCommand::Stop: stop(); return true;
    case CaptureCommand::Start:
        if (impl_->pipeline == nullptr) {
            impl_->startRequested = true;
        }
        return true;
    default: return false;
    }
}

// Fills all fields under one lock so that update does not see a mix of two requests. A second
// request before the next update replaces the first.
void VideoCaptureGstreamer::requestFormatChange(i32 width, i32 height, VideoCaptureFormat format, i32 memoryKind) {
    auto request = impl_->formatChangeRequest.lock();
    request->width = width;
    request->height = height;
    request->format = format;
    request->memoryKind = memoryKind;
    request->changed = true;
}

// The current pipeline's own error comes first; the stored one covers failed launches, unsupported
// formats and pipelines already removed.
std::string VideoCaptureGstreamer::getLastError() {
    if (impl_->pipeline != nullptr) {
        std::string error = impl_->pipeline->getError();
        if (!error.empty()) {
            return error;
        }
    }
    return impl_->lastError;
}

// Empty when there is no pipeline or its run has ended, so the last recorded state name is not
// reported for a finished run.
std::string VideoCaptureGstreamer::getPipelineStateName() {
    return impl_->pipeline != nullptr && impl_->pipeline->isAlive() ? impl_->pipeline->getStateName() : "";
}

i32 VideoCaptureGstreamer::getLaunchCount() const {
    return impl_->launches;
}

Option<SrtStatistics> VideoCaptureGstreamer::getSrtStatistics() {
    return impl_->pipeline != nullptr ? impl_->pipeline->getSrtStatistics() : Option<SrtStatistics>();
}

} // namespace Kavo
