#pragma once
// Kavo::VideoCaptureGstreamer: plays one GStreamer pipeline per stream. The
// text comes from the stream's settings (gstreamer_pipelines.h) and ends in
// kavovideosink, which pushes raw frames into the capture's image transfer
// and coded frames into its hardware-decoder transfer (with `use_nvdec`).
//
// Render thread: update carries out requested starts, restarts a pipeline
// that ended by itself (error or end of stream) and rebuilds the upload path
// when the sink reports new caps. Starts happen at most once per 5 s on the
// engine's clock; a stop makes the next start immediate. A launch that fails
// (parse error, missing element) leaves the capture Stopped with the error
// (getLastError) and is retried by update at most every 5 s.
//
// Kavo::GstreamerSrcPipeline: one launched pipeline and the thread
// ("GstreamerSrcPipeline::capture") that plays it and watches its bus.
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "modules/gstreamer/kavo_video_sink.h"
#include "modules/video_capture/srt_source.h"
#include "modules/video_capture/video_capture.h"
#include "utils/mutex.h"

typedef struct _GstElement GstElement;

namespace Kavo {

class ImageTransferHwDecThreadedApi;

class GstreamerSrcPipeline {
public:
    struct Params {
        i32 width = 0;
        i32 height = 0;
        VideoCaptureFormat format = VideoCaptureFormat::invalid;
        std::string text;       // placeholders expanded
        i64 latencyNs = 0;      // lower bound of the pipeline latency
        KavoVideoSinkTarget* target = nullptr;
        ImageTransferHwDecThreadedApi* decoderInput = nullptr;
        bool useSync = false;
        bool extractSei = false;
        i32 memoryKind = 0; // 0 system memory, 1 NVMM, 2 CUDA memory
        ImageTransferCudaMemoryThreadedApi* cudaInput = nullptr;
    };
    explicit GstreamerSrcPipeline(Params params);
    // Ends the thread (wakes it through the bus) and releases the pipeline.
    ~GstreamerSrcPipeline();
    GstreamerSrcPipeline(const GstreamerSrcPipeline&) = delete;
    GstreamerSrcPipeline& operator=(const GstreamerSrcPipeline&) = delete;

    // False when the text could not be launched (see getError).
    bool launched() const { return thread_.joinable(); }
    bool isRunFlagSet() const { return run_.load(); }
    // False once the thread ended (error, end of stream, failed PLAYING).
    bool isAlive() const { return alive_.load(); }
    std::string getStateName() { return state_.copy(); }
    // The launch or bus error, "" when none.
    std::string getError() { return error_.copy(); }
    // The launched text as given (before the sink was appended).
    const std::string& getText() const { return params_.text; }
    // The statistics of the pipeline's `srtsrc`, read by the pipeline's
    // thread about once a second; none without an SRT source or before the first read.
    Option<SrtStatistics> getSrtStatistics() { return srtStatistics_.copy(); }

private:
    void run();
    Params params_;
    GstElement* pipeline_ = nullptr;
    std::atomic<bool> run_{true};
    std::atomic<bool> alive_{true};
    Mutex<std::string> state_{"GstreamerSrcPipeline::state", "NULL"};
    Mutex<std::string> error_{"GstreamerSrcPipeline::error"};
    Mutex<Option<SrtStatistics>> srtStatistics_{"GstreamerSrcPipeline::srtStatistics"};
    std::thread thread_;
};

class VideoCaptureGstreamer final : public VideoCaptureBase, public HasCaptureState {
public:
    // owner may be null. gst_init and register_kavo_video_sink are the
    // engine's start-up (the first launch registers the sink when needed).
    VideoCaptureGstreamer(CaptureEngine* engine, Config::PanoramaVideoStream* stream, CaptureOwner* owner);
    ~VideoCaptureGstreamer() override;

    // With `use_nvdec`: the decoder transfer when it holds a decoder, else
    // null; otherwise the owned image transfer.
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream* stream) override;
    void update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) override;
    void drawStreamGui(Config::PanoramaVideoStream* stream) override;
    const char* getName() override { return "GStreamer"; }

    // Running while a launched pipeline exists, else Stopped.
    CaptureState getCaptureState() override;
    bool sendCaptureCommand(CaptureCommand command) override;

    // Streaming thread (the sink): the negotiated caps differ from the upload path.
    void requestFormatChange(i32 width, i32 height, VideoCaptureFormat format, i32 memoryKind);

    // The last launch or pipeline error ("" when none); kept after the
    // pipeline ended until a launch succeeds.
    std::string getLastError();
    // Name of the pipeline's last state while its thread runs, else "".
    std::string getPipelineStateName();
    // Pipelines launched so far (successful or not).
    i32 getLaunchCount() const;
    // The running pipeline's SRT statistics (none without an SRT source).
    Option<SrtStatistics> getSrtStatistics();

    struct Impl;

private:
    void start(Config::PanoramaVideoStream* stream);
    void stop();
    // The stream panel (drawStreamGui): one layout per source type, and the
    // parts they share. running: whether a pipeline existed as the frame began.
    void drawPipelinePanel(Config::PanoramaVideoStream* stream, bool running);
    void drawRtpPanel(Config::PanoramaVideoStream* stream, bool running);
    void drawRtspPanel(Config::PanoramaVideoStream* stream, bool running);
    void drawSrtPanel(Config::PanoramaVideoStream* stream, bool running);
    void drawGeneratedSourcePanel(Config::PanoramaVideoStream* stream, bool running, bool changed);
    void drawPanelStatus();
    void drawStopButton();
    void drawStartButton(Config::PanoramaVideoStream* stream, bool generate);
    std::unique_ptr<Impl> impl_;
};

} // namespace Kavo
