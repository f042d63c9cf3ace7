#include "modules/video_capture/video_capture_gstreamer.h"

#include <gst/gst.h>

#include <algorithm>

#include "modules/video_capture/gstreamer_pipelines.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "sync/image_transfer_factory.h"
#include "utils/log.h"
#include "utils/str.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

constexpr r64 kStartIntervalSeconds = 5.0;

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
    if (text.find("kavovideosink") == std::string::npos) {
        text += " ! kavovideosink processing-deadline=0";
        if (!params_.useSync) {
            text += " sync=false";
        }
    }
    alive_ = false;
    if (!gst_is_initialized()) {
        error_.set("GStreamer is not initialised");
        KAVO_LOG_ERROR("GStreamer is not initialised");
        return;
    }
    register_kavo_video_sink();
    GError* error = nullptr;
    GstElement* element = gst_parse_launch(text.c_str(), &error);
    if (error != nullptr) {
        const std::string shown = redact_pipeline_secrets(text);
        KAVO_LOG_ERROR("%s", error->message);
        KAVO_LOG_ERROR("(pipeline: \"%s\"", shown.c_str());
        error_.set(string_format("%s (pipeline: \"%s\")", error->message, shown.c_str()));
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
    pipeline_ = element;

    GstElement* sink = nullptr;
    if (GST_IS_BIN(pipeline_)) {
        GstIterator* it = gst_bin_iterate_sinks(GST_BIN(pipeline_));
        GValue item = G_VALUE_INIT;
        bool done = false;
        while (!done) {
            switch (gst_iterator_next(it, &item)) {
            case GST_ITERATOR_OK: {
                GstElement* candidate = GST_ELEMENT(g_value_get_object(&item));
                if (is_kavo_video_sink(candidate)) {
                    sink = candidate; // the last one counts
                }
                g_value_reset(&item);
                break;
            }
            case GST_ITERATOR_RESYNC: gst_iterator_resync(it); break;
            default: done = true; break;
            }
        }
        g_value_unset(&item);
        gst_iterator_free(it);
    } else if (is_kavo_video_sink(pipeline_)) {
        sink = pipeline_;
    }
    if (sink != nullptr) {
        KavoVideoSinkConfig config;
        config.decoderInput = params_.decoderInput;
        config.target = params_.target;
        config.width = params_.width;
        config.height = params_.height;
        config.format = params_.format;
        config.extractSei = params_.extractSei;
        config.memoryKind = 0;
        kavo_video_sink_configure(sink, config);
    }

    GstQuery* query = gst_query_new_latency();
    if (gst_element_query(pipeline_, query)) {
        gboolean live = FALSE;
        GstClockTime minLatency = 0;
        GstClockTime maxLatency = 0;
        gst_query_parse_latency(query, &live, &minLatency, &maxLatency);
        if (live && GST_IS_PIPELINE(pipeline_)) {
            const GstClockTime wanted = static_cast<GstClockTime>(std::max<i64>(params_.latencyNs, 0));
            gst_pipeline_set_latency(GST_PIPELINE(pipeline_), std::max(minLatency, wanted));
        }
    }
    gst_query_unref(query);

    alive_ = true;
    thread_ = std::thread([this] { run(); });
}

GstreamerSrcPipeline::~GstreamerSrcPipeline() {
    run_ = false;
    if (thread_.joinable()) {
        if (GstBus* bus = gst_element_get_bus(pipeline_)) {
            gst_bus_post(bus, gst_message_new_eos(GST_OBJECT(pipeline_))); // wakes the thread at once
            gst_object_unref(bus);
        }
        thread_.join();
    }
    if (pipeline_ != nullptr) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
}

void GstreamerSrcPipeline::run() {
    set_thread_info("GstreamerSrcPipeline::capture", thread_role_other);
    GstBus* bus = gst_element_get_bus(pipeline_);
    bool playing = false;
    if (run_.load()) {
        if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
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
            if (text.find("A lot of buffers are being dropped.") == std::string::npos) {
                KAVO_LOG_WARN("%s", text.c_str());
            }
            break;
        }
        case GST_MESSAGE_STATE_CHANGED:
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline_)) {
                GstState oldState, newState, pending;
                gst_message_parse_state_changed(message, &oldState, &newState, &pending);
                if (newState == GST_STATE_PAUSED && run_.load() &&
                    gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
                    KAVO_LOG_ERROR("Failed to set pipeline state to playing");
                    error_.set("Failed to set pipeline state to playing");
                    leave = true;
                }
                state_.set(gst_element_state_get_name(newState));
            }
            break;
        case GST_MESSAGE_EOS: leave = true; break;
        default: break;
        }
        gst_message_unref(message);
        if (leave) {
            break;
        }
    }
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(bus);
    alive_ = false;
}

// --- VideoCaptureGstreamer --------------------------------------------------------

struct FormatChangeRequest {
    bool changed = false;
    i32 width = 0;
    i32 height = 0;
    VideoCaptureFormat format = VideoCaptureFormat::yuv;
    i32 memoryKind = 0;
};

struct VideoCaptureGstreamer::Impl {
    // The sink's view of the capture.
    struct SinkTarget final : KavoVideoSinkTarget {
        VideoCaptureGstreamer* capture = nullptr;
        ImageTransferThreadedApi* getThreadedApi() override { return capture->getThreadedApi(); }
        std::shared_ptr<FrameCacheManager> getFrameCacheManager() override { return capture->getFrameCacheManager(); }
        i32 getStreamId() override { return capture->getStreamId(); }
        void requestFormatChange(i32 w, i32 h, VideoCaptureFormat f, i32 kind) override {
            capture->requestFormatChange(w, h, f, kind);
        }
    };

    CaptureEngine* engine = nullptr;
    CaptureOwner* owner = nullptr;
    SinkTarget sinkTarget;
    std::unique_ptr<GstreamerSrcPipeline> pipeline;
    Mutex<FormatChangeRequest> formatChangeRequest{"VideoCaptureGstreamer::formatChangeRequest"};
    std::unique_ptr<ImageTransferHwDecoder> decoderTransfer;
    bool startRequested = false;
    bool retryPending = false; // the last launch failed; update retries
    Uuid exclusiveStartKey = Uuid::nil();
    r64 startTimer = 0.0;      // time of the last start on the engine's clock
    std::string lastError;
    i32 launches = 0;
};

namespace {

std::unique_ptr<ImageTransfer> transfer_for(CaptureEngine* engine, VideoCaptureFormat format, i32 width, i32 height) {
    if (engine == nullptr || width <= 0 || height <= 0 || !video_capture_format_is_valid(format)) {
        return nullptr; // the sink reports the real format and size
    }
    return instance_image_transfer(engine->getImageTransferHost(), format, {width, height});
}

} // namespace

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
    impl_->startTimer = engine->now() - 6.0;
}

VideoCaptureGstreamer::~VideoCaptureGstreamer() {
    impl_->pipeline.reset(); // joins the thread before the transfers go
    impl_.reset();
}

ImageTransferApi* VideoCaptureGstreamer::getImageTransfer(const Config::PanoramaVideoStream* stream) {
    if (stream != nullptr && stream->typeData.video.capture.implData.gstreamer.use_nvdec) {
        return impl_->decoderTransfer != nullptr && impl_->decoderTransfer->isValid() ? impl_->decoderTransfer.get()
                                                                                     : nullptr;
    }
    return VideoCaptureBase::getImageTransfer(stream);
}

void VideoCaptureGstreamer::start(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    const r64 now = m.engine->now();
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
        if (m.owner != nullptr) {
            m.owner->updateFrameCacheManagers();
        }
    } else {
        m.decoderTransfer.reset();
        m.decoderTransfer = ImageTransferHwDecoder::create(m.engine->getImageTransferHost(), video.image_transfer);
    }
    GstreamerSrcPipeline::Params params;
    params.width = video.width;
    params.height = video.height;
    params.format = gst.pixel_format;
    params.text = expand_pipeline_placeholders(gst.pipeline, m.engine->getProjectPath());
    params.latencyNs = gst.latency;
    params.target = &m.sinkTarget;
    params.decoderInput = gst.use_nvdec && m.decoderTransfer != nullptr ? m.decoderTransfer.get() : nullptr;
    params.useSync = gst.use_sync;
    params.extractSei = gst.extract_sei_data;
    ++m.launches;
    m.pipeline = std::make_unique<GstreamerSrcPipeline>(std::move(params));
    if (!m.pipeline->launched()) {
        m.lastError = m.pipeline->getError();
        m.pipeline.reset();
        m.retryPending = true;
    } else {
        m.lastError.clear();
        m.retryPending = false;
    }
}

void VideoCaptureGstreamer::stop() {
    impl_->pipeline.reset();
    impl_->retryPending = false;
    impl_->startTimer = impl_->engine->now() - 6.0;
}

void VideoCaptureGstreamer::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;

    if (m.startRequested) {
        bool granted = true;
        if (gst.use_exclusive_start) {
            if (m.exclusiveStartKey == Uuid::nil()) {
                m.exclusiveStartKey = generate_uuid();
            }
            granted = m.engine->requestExclusiveStart(m.exclusiveStartKey, gst.exclusive_start_duration,
                                                      gst.exclusive_start_priority);
        }
        if (granted) {
            m.startRequested = false;
            const Config::GstreamerType kind = gst.gui_settings.type;
            if (kind == Config::GstreamerType::rtp || kind == Config::GstreamerType::rtsp ||
                kind == Config::GstreamerType::srt) {
                gst.pipeline = gstreamer_generate_pipeline(*stream);
            }
            start(stream);
        }
    }

    if (!gst.pipeline.empty()) {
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
                if (!gst.use_nvdec) {
                    setImageTransfer(transfer_for(m.engine, gst.pixel_format, video.width, video.height));
                    if (m.owner != nullptr) {
                        m.owner->updateFrameCacheManagers();
                    }
                }
                start(stream);
            }
        }
    }

    if (gst.use_nvdec && m.decoderTransfer != nullptr && m.decoderTransfer->isValid()) {
        const Vec2i size = m.decoderTransfer->getSize();
        if (size.x > 0 && size.y > 0) {
            video.width = size.x;
            video.height = size.y;
        }
    }
}

CaptureState VideoCaptureGstreamer::getCaptureState() {
    return impl_->pipeline != nullptr ? CaptureState::Running : CaptureState::Stopped;
}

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

void VideoCaptureGstreamer::requestFormatChange(i32 width, i32 height, VideoCaptureFormat format, i32 memoryKind) {
    auto request = impl_->formatChangeRequest.lock();
    request->width = width;
    request->height = height;
    request->format = format;
    request->memoryKind = memoryKind;
    request->changed = true;
}

std::string VideoCaptureGstreamer::getLastError() {
    if (impl_->pipeline != nullptr) {
        std::string error = impl_->pipeline->getError();
        if (!error.empty()) {
            return error;
        }
    }
    return impl_->lastError;
}

std::string VideoCaptureGstreamer::getPipelineStateName() {
    return impl_->pipeline != nullptr && impl_->pipeline->isAlive() ? impl_->pipeline->getStateName() : "";
}

i32 VideoCaptureGstreamer::getLaunchCount() const {
    return impl_->launches;
}

} // namespace Kavo
