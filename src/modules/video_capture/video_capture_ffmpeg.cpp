// The FFmpeg capture's threads and its render-thread side; its stream panel
// is in video_capture_ffmpeg_gui.cpp, the state both share in
// video_capture_ffmpeg_impl.h. In this file:
//   - pixel formats, the interrupt callback, the input and header checks
//   - the reader: FfmpegReader opens the input, finds its stream info, opens
//     the decoder, then reads, decodes, waits and seeks (Impl::capture runs it)
//   - the pusher (Impl::videoPush): hands queued pictures to the image
//     transfer on the play clock
//   - VideoCaptureFfmpeg: start, stop, seek, update and the capture commands
#include "modules/video_capture/video_capture_ffmpeg.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "modules/video_capture/gstreamer_pipelines.h"
#include "modules/video_capture/video_capture_ffmpeg_impl.h"
#include "modules/video_decoder/ffmpeg_input_opener.h"
#include "modules/video_decoder/ffmpeg_lock.h"
#include "modules/video_decoder/ffmpeg_owners.h"
#include "video_bitstream/picture_size_limit.h"
#include "sync/image_transfer_factory.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

VideoCaptureFormat video_capture_format_from_av(int format) {
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P: return VideoCaptureFormat::yuv;
    case AV_PIX_FMT_YUYV422: return VideoCaptureFormat::yuyv;
    case AV_PIX_FMT_RGB24: return VideoCaptureFormat::rgb;
    case AV_PIX_FMT_BGR24: return VideoCaptureFormat::bgr;
    case AV_PIX_FMT_UYVY422: return VideoCaptureFormat::uyvy;
    case AV_PIX_FMT_UYYVYY411: return VideoCaptureFormat::uyyvyy;
    case AV_PIX_FMT_NV12: return VideoCaptureFormat::nv12;
    case AV_PIX_FMT_ARGB: return VideoCaptureFormat::argb;
    case AV_PIX_FMT_RGBA: return VideoCaptureFormat::rgba;
    case AV_PIX_FMT_BGRA: return VideoCaptureFormat::bgra;
    default: return VideoCaptureFormat::invalid;
    }
}

AVPixelFormat select_decoder_pixel_format(AVCodecContext*, const AVPixelFormat* formats) {
    static const AVPixelFormat accepted[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB24,
                                             AV_PIX_FMT_BGR24,   AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_UYVY422,
                                             AV_PIX_FMT_NV12,    AV_PIX_FMT_ARGB,    AV_PIX_FMT_RGBA,
                                             AV_PIX_FMT_BGRA};
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
        if (std::find(std::begin(accepted), std::end(accepted), *f) != std::end(accepted)) {
            return *f;
        }
    }
    return formats[0];
}

std::string av_error_text(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof(text));
    return text;
}

// The most bytes of an input read without a packet coming of them (while
// its streams are probed, then between two packets): a demuxer's parser
// holds what it read until a packet ends, so a file that is no stream of
// its format (a raw "h264" of zeros) would otherwise be held whole. More
// than the largest coded picture.
constexpr i64 kMaxBytesWithoutPacket = i64{32} << 20;

struct InterruptState {
    std::atomic<bool> armed{false};
    std::atomic<bool>* running = nullptr;
    std::atomic<r64> deadline{0.0};
    std::atomic<bool> timedOut{false};
    // Capture thread only (the callback runs inside its FFmpeg calls): the
    // opened input, and its bytes read when the probe or the read of a
    // packet began (-1: not counted, as while the input is opened or seeks).
    const AVFormatContext* format = nullptr;
    i64 readMark = -1;
    bool starved = false;
    void arm(r64 seconds) {
        deadline = time_now_seconds() + seconds;
        armed = true;
    }
    i64 bytesRead() const { return ffmpeg_input_bytes_read(format); }
    void markRead() { readMark = bytesRead(); }
};

int ffmpeg_interrupt_callback(void* opaque) {
    InterruptState* s = static_cast<InterruptState*>(opaque);
    if (!s->running->load()) {
        return 1;
    }
    if (s->readMark >= 0 && s->bytesRead() - s->readMark > kMaxBytesWithoutPacket) {
        s->starved = true;
        return 1;
    }
    if (s->armed.load() && time_now_seconds() > s->deadline.load()) {
        s->timedOut = true;
        return 1;
    }
    return 0;
}

Frame frame_view_of(const AVFrame* picture, VideoCaptureFormat format) {
    const PlaneLayout layout = frame_get_plane_layout(format, picture->width, picture->height);
    i32 sizes[3] = {0, 0, 0};
    i32 strides[3] = {0, 0, 0};
    u8* planes[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        planes[i] = picture->data[i];
        strides[i] = picture->linesize[i];
        const i64 size = static_cast<i64>(std::abs(picture->linesize[i])) * layout.rows[i];
        sizes[i] = size > INT32_MAX ? 0 : static_cast<i32>(size);
    }
    return frame_new_from_external_data(format, picture->width, picture->height, sizes, strides, planes);
}

// The coded video of a codec whose parameter sets the size check reads.
std::optional<VideoCodec> checked_codec(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_H264: return VideoCodec::H264;
    case AV_CODEC_ID_HEVC: return VideoCodec::H265;
    case AV_CODEC_ID_MJPEG: return VideoCodec::Mjpeg;
    default: return std::nullopt;
    }
}

// Whether the parameter sets in the header of every video stream of the
// input are within the largest level (the refusal logged).
bool header_sequences_admitted(const AVFormatContext* format, const std::string& source) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* p = format->streams[i]->codecpar;
        const std::optional<VideoCodec> codec = checked_codec(p->codec_id);
        if (p->codec_type != AVMEDIA_TYPE_VIDEO || !codec) {
            continue;
        }
        CodedSequenceCheck check(*codec);
        if (!check.admitConfiguration(p->extradata, static_cast<size_t>(std::max(p->extradata_size, 0)),
                                      [&] { return source; })) {
            return false;
        }
    }
    return true;
}

// --- The reader ------------------------------------------------------------------

// The location FFmpeg opens: a file input's path, its placeholders expanded,
// taken from the project's folder; a live input's as it is set.
std::string ffmpeg_input_url(const Config::PanoramaVideoStreamCaptureVideoFfmpeg& input,
                             const std::string& projectPath) {
    std::string url = input.file;
    if (!input.live) {
        std::string folder = projectPath;
        if (!folder.empty() && folder.back() != '/') {
            folder += '/';
        }
        url = path_join(expand_pipeline_placeholders(url, projectPath), folder);
    }
    return url;
}

// An opened input is closed under the FFmpeg lock with its interrupt armed
// anew: a close that waits on the network gives up after half a second.
struct FfmpegInputClose {
    InterruptState* interrupt = nullptr;
    void operator()(AVFormatContext* context) const {
        interrupt->arm(0.5);
        close_ffmpeg_input(&context);
    }
};
using FfmpegOpenedInput = std::unique_ptr<AVFormatContext, FfmpegInputClose>;

// One run of the reader thread: the FFmpeg objects it made, freed in reverse
// order of their making when it ends (the input closed last, its interrupt
// state outliving it), and the state of its read and decode loop.
class FfmpegReader {
public:
    FfmpegReader(VideoCaptureFfmpeg::Impl& capture, const Config::PanoramaVideoStream& stream, std::string url)
        : m(capture), video(stream.typeData.video), input(video.capture.implData.ffmpeg), url(std::move(url)) {
        interrupt.running = &m.running;
    }
    FfmpegReader(const FfmpegReader&) = delete;
    FfmpegReader& operator=(const FfmpegReader&) = delete;

    // The steps of a start, in order: each logs why it gives up and returns
    // false (or posts the format change that restarts the capture).
    bool openInput();
    bool findStreamInfo();
    bool openDecoder();
    // Starts the pusher, reads and decodes until running is cleared or the
    // input ends without loop, then clears running and stops the pusher.
    void play(i32 streamId);

private:
    enum class PacketStep {
        carryOn,  // on to the waits and the seek
        readNext, // a packet of no interest: read the next one at once
        stop,
    };
    bool decoderFormatMatches();
    PacketStep readPacket();
    PacketStep endOfInput();
    // Takes every picture the decoder has ready; a decoder failure or a
    // format change clears `running`.
    void receivePictures();
    // Queues the decoded picture; false when its format differs from the
    // stream settings (the change posted, running cleared).
    bool handlePicture();
    // Each returns whether it slept.
    bool waitForBuffer();
    bool waitWhilePaused();
    void waitForQueueToDrain();
    void seekIfRequested();

    VideoCaptureFfmpeg::Impl& m;
    const Config::PanoramaVideoStreamVideo& video;
    const Config::PanoramaVideoStreamCaptureVideoFfmpeg& input;
    const std::string url;
    InterruptState interrupt;
    FfmpegOpenedInput format{nullptr, FfmpegInputClose{&interrupt}};
    AvCodecContextPtr decoder;
    AvFramePtr picture;
    AvPacketPtr packet;
    int streamIndex = -1;
    AVStream* avStream = nullptr;
    // The file's parameter sets, in its header and in its packets, are held
    // to the largest level before libavcodec reads them (for the codecs the
    // check reads; empty for the others).
    std::optional<CodedSequenceCheck> sizeCheck;
    r64 timeBase = 0.0;
    r32 fps = -1.0f;
    r64 decodeBuffer = 0.0;
    bool firstPicture = true;
    bool setBaseOnNextPicture = false;
};

bool FfmpegReader::openInput() {
    AvAllocatedFormatPtr allocated(avformat_alloc_context());
    if (allocated == nullptr) {
        KAVO_LOG_ERROR("Failed to allocate av context");
        return false;
    }
    allocated->interrupt_callback.callback = ffmpeg_interrupt_callback;
    allocated->interrupt_callback.opaque = &interrupt;
    if (!input.input_format.empty()) {
        ffmpeg_register_devices(); // a device input's format is only known once registered
    }
    const AVInputFormat* inputFormat = input.input_format.empty() ? nullptr : av_find_input_format(input.input_format.c_str());
    AVDictionary* options = nullptr;
    for (const Config::FfmpegOption& option : input.options) {
        av_dict_set(&options, option.name.c_str(), option.value.c_str(), 0);
    }
    const r64 openTimeout = std::max<r64>(input.src_open_timeout_s, 0.0);
    AVFormatContext* opening = allocated.release(); // a failed open frees it
    // The files an input reads are taken as the other files settings name
    // are (only regular files, each refusal named), those its demuxer opens
    // later included: FFmpeg's own open of a pipe nobody writes would hold
    // this thread, and with it the shutdown, beyond any interrupt.
    std::string refused;
    const int opened = open_ffmpeg_input(&opening, url, inputFormat, &options, [&] { interrupt.arm(openTimeout); },
                                         &refused);
    if (!refused.empty()) {
        av_dict_free(&options);
        KAVO_LOG_ERROR("Failed to open ffmpeg input: %s", input.file.c_str());
        return false;
    }
    if (opened < 0) {
        av_dict_free(&options);
        std::string text = "Failed to open ffmpeg input: " + input.file;
        if (url != input.file) {
            text += " (" + url + "), ";
        }
        if (!input.input_format.empty()) {
            text += ", format: " + input.input_format + ", ";
        }
        KAVO_LOG_ERROR("%s %s", text.c_str(), av_error_text(opened).c_str());
        if (interrupt.timedOut.load()) {
            KAVO_LOG_INFO("FFmpeg start was cancelled because of the src open timeout. (It can be increased.)");
        }
        return false;
    }
    format.reset(opening);
    const AVDictionaryEntry* unused = nullptr;
    while ((unused = av_dict_get(options, "", unused, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        KAVO_LOG_ERROR("Unused ffmpeg parameter: [\"%s\", \"%s\"]", unused->key, unused->value);
    }
    av_dict_free(&options);
    return true;
}

bool FfmpegReader::findStreamInfo() {
    // Finding the stream's parameters decodes its first frames: the header's
    // parameter sets are checked first, and those decoders allocate no
    // picture beyond the largest level (their parameter sets from the
    // packets are checked when the capture's own decoder gets them).
    if (!header_sequences_admitted(format.get(), input.file)) {
        return false;
    }
    std::vector<AVDictionary*> probeOptions(format->nb_streams, nullptr);
    for (AVDictionary*& o : probeOptions) {
        av_dict_set_int(&o, "max_pixels", static_cast<i64>(kLargestPicturePixels), 0);
        av_dict_set(&o, "threads", "1", 0);
    }
    interrupt.format = format.get();
    interrupt.markRead();
    const int found = locked_avformat_find_stream_info(format.get(), probeOptions.data());
    interrupt.readMark = -1;
    for (AVDictionary*& o : probeOptions) {
        av_dict_free(&o);
    }
    if (found < 0 || interrupt.starved) {
        if (interrupt.starved) {
            KAVO_LOG_ERROR("FFmpeg input %s: more than %lld bytes read without a packet, not a stream of its format",
                           input.file.c_str(), static_cast<long long>(kMaxBytesWithoutPacket));
        }
        KAVO_LOG_ERROR("Unable to get media info");
        return false;
    }
    interrupt.armed = false; // the open timeout covered the probe too
    m.duration = format->duration > 0 ? static_cast<r64>(format->duration) / 1e6 : 0.0;
    return true;
}

bool FfmpegReader::openDecoder() {
    streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    avStream = streamIndex >= 0 ? format->streams[streamIndex] : nullptr;
    const AVCodec* codec = nullptr;
    if (avStream != nullptr) {
        m.codecInfo.set(avcodec_get_name(avStream->codecpar->codec_id));
        // CUVID decoders cannot open without an NVIDIA GPU: the software decoder serves every input.
        codec = locked_avcodec_find_decoder(avStream->codecpar->codec_id);
    }
    if (codec == nullptr) {
        KAVO_LOG_ERROR("No video in %s", input.file.c_str());
        return false;
    }
    decoder.reset(avcodec_alloc_context3(codec));
    if (decoder == nullptr) {
        KAVO_LOG_ERROR("Unable allocate decoder context");
        return false;
    }
    if (const int r = avcodec_parameters_to_context(decoder.get(), avStream->codecpar); r < 0) {
        KAVO_LOG_ERROR("avcodec_parameters_to_context failed (%d)", r);
        return false;
    }
    if (const std::optional<VideoCodec> checkedCodec = checked_codec(avStream->codecpar->codec_id)) {
        sizeCheck.emplace(*checkedCodec);
        if (!sizeCheck->admitConfiguration(avStream->codecpar->extradata,
                                           static_cast<size_t>(std::max(avStream->codecpar->extradata_size, 0)),
                                           [this] { return input.file; })) {
            return false;
        }
    }
    decoder->get_format = select_decoder_pixel_format;
    decoder->thread_count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency() / 2));
    if (locked_avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        KAVO_LOG_ERROR("No video in %s", input.file.c_str());
        return false;
    }
    picture.reset(av_frame_alloc());
    packet.reset(av_packet_alloc());
    if (picture == nullptr || packet == nullptr) {
        KAVO_LOG_ERROR("Failed to allocate video frame %s", input.file.c_str());
        return false;
    }
    return decoderFormatMatches();
}

// The decoder's pixel format as the opened codec reports it: one the capture
// cannot pass on ends the start; one other than the settings' restarts the
// capture with it.
bool FfmpegReader::decoderFormatMatches() {
    const VideoCaptureFormat mapped = video_capture_format_from_av(decoder->pix_fmt);
    if (mapped == VideoCaptureFormat::invalid && decoder->pix_fmt != AV_PIX_FMT_NONE) {
        const char* name = av_get_pix_fmt_name(decoder->pix_fmt);
        KAVO_LOG_ERROR("No acceptable pixel format found for playng back video in: %s (%s)", input.file.c_str(),
                       name != nullptr ? name : "?");
        return false;
    }
    if (mapped != VideoCaptureFormat::invalid && mapped != input.pixel_format) {
        m.postFormatChange(video.width, video.height, mapped, decoder->pix_fmt, video.fps);
        return false;
    }
    return true;
}

void FfmpegReader::play(i32 streamId) {
    timeBase = av_q2d(avStream->time_base);
    const AVRational rate = avStream->avg_frame_rate;
    fps = rate.den != 0 && rate.num != 0 && std::isfinite(av_q2d(rate)) ? static_cast<r32>(av_q2d(rate)) : -1.0f;
    decodeBuffer = std::max<r64>(input.decode_buffer_s, 0.0);
    std::thread pusher([&capture = m, streamId] { capture.videoPush(streamId); });
    while (m.running.load()) {
        bool slept = false;
        const bool pauseGate = m.paused.load() && m.seekGeneration.load() == m.lastQueuedGeneration.load() &&
                               !m.videoQueue.lock()->queue.empty();
        if (!pauseGate && !m.seekRequested()) {
            const PacketStep step = readPacket();
            if (step == PacketStep::stop) {
                break;
            }
            if (step == PacketStep::readNext) {
                continue;
            }
        }
        slept |= waitForBuffer();
        slept |= waitWhilePaused();
        seekIfRequested();
        if (!slept) {
            time_sleep_ms(3);
        }
    }
    if (m.running.load()) {
        waitForQueueToDrain();
    }
    m.running = false;
    pusher.join();
    auto q = m.videoQueue.lock();
    q->queue.clear();
    q->pool.clear();
}

FfmpegReader::PacketStep FfmpegReader::readPacket() {
    interrupt.markRead();
    const int r = av_read_frame(format.get(), packet.get());
    interrupt.readMark = -1;
    if (r < 0 && interrupt.starved) {
        av_packet_unref(packet.get());
        KAVO_LOG_ERROR("FFmpeg input %s: more than %lld bytes read without a packet, not read further",
                       input.file.c_str(), static_cast<long long>(kMaxBytesWithoutPacket));
        return PacketStep::stop;
    }
    if (r == AVERROR(EAGAIN)) {
        return PacketStep::readNext;
    }
    if (r < 0 && r != AVERROR_EOF) {
        // Not looped by a seek: an input whose read failed is in no state to
        // seek (a concat list whose next entry failed to open crashes in it).
        av_packet_unref(packet.get());
        KAVO_LOG_ERROR("FFmpeg input %s: read failed (%s), not read further", input.file.c_str(),
                       av_error_text(r).c_str());
        return PacketStep::stop;
    }
    if (r < 0) {
        av_packet_unref(packet.get());
        return endOfInput();
    }
    if (packet->size <= 0 || packet->data == nullptr || packet->stream_index != streamIndex) {
        av_packet_unref(packet.get());
        return PacketStep::readNext;
    }
    if ((!sizeCheck || sizeCheck->admit(packet->data, static_cast<size_t>(packet->size), [this] { return input.file; })) &&
        avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
        receivePictures();
    }
    av_packet_unref(packet.get());
    return PacketStep::carryOn;
}

// Without loop the reader ends; with it, once the buffer has played out, it
// seeks to the start (unless a seek was asked for meanwhile).
FfmpegReader::PacketStep FfmpegReader::endOfInput() {
    // The decoder holds pictures back (reordering, frame threads): drained
    // at the end of the input, or the last pictures of the file are never
    // shown. The seek flushes it for the next pass.
    if (avcodec_send_packet(decoder.get(), nullptr) >= 0) {
        receivePictures();
    }
    m.inputEnded = true;
    if (!m.loop.load() || !m.running.load()) {
        return PacketStep::stop;
    }
    waitForQueueToDrain();
    auto s = m.seekInfo.lock();
    if (!s->requested) {
        s->requested = true;
        s->target = 0.0;
    }
    return PacketStep::carryOn;
}

void FfmpegReader::receivePictures() {
    while (m.running.load()) {
        const int got = avcodec_receive_frame(decoder.get(), picture.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
            break;
        }
        if (got == AVERROR(EINVAL) || got == AVERROR(ENOMEM)) {
            KAVO_LOG_ERROR("Frame receive failure: \"%s\" (for %s)", av_error_text(got).c_str(),
                           input.input_format.c_str());
            m.running = false;
            break;
        }
        if (got < 0) {
            KAVO_LOG_WARN("Decode warning (%s)", av_error_text(got).c_str());
            if (got == AVERROR_EXTERNAL) {
                // A plain restart: the render thread starts the reader again.
                m.postFormatChange(video.width, video.height, input.pixel_format, -1, video.fps);
                m.running = false;
            }
            break;
        }
        const bool keep = handlePicture();
        av_frame_unref(picture.get());
        if (!keep) {
            break;
        }
    }
}

bool FfmpegReader::handlePicture() {
    i64 ts = picture->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) {
        ts = picture->pts != AV_NOPTS_VALUE ? picture->pts : packet->dts;
    }
    const r64 mediaTime = ts == AV_NOPTS_VALUE ? 0.0 : static_cast<r64>(ts) * timeBase;
    if (firstPicture) {
        m.startOffset = mediaTime;
        firstPicture = false;
    }
    r64 time = mediaTime - m.startOffset.load();
    if (setBaseOnNextPicture) {
        m.playTimeBase = time;
        setBaseOnNextPicture = false;
    }
    const VideoCaptureFormat pictureFormat = video_capture_format_from_av(picture->format);
    if (picture->width != video.width || picture->height != video.height ||
        !(std::fabs(fps - video.fps) < 0.00011920928955078125f) || !std::isfinite(video.fps) ||
        pictureFormat != input.pixel_format) {
        m.postFormatChange(picture->width, picture->height, pictureFormat, picture->format, fps);
        m.running = false;
        return false;
    }
    const Frame view = frame_view_of(picture.get(), pictureFormat);
    if (!frame_planes_hold_layout(view)) {
        KAVO_LOG_WARN("Decode warning (picture planes smaller than its size)");
        return true;
    }
    auto q = m.videoQueue.lock();
    if (!q->queue.empty() && q->queue.front().time > time) {
        KAVO_LOG_WARN("Non-monotonic video timestamp detected, flushing buffers.");
        for (FfmpegQueuedFrame& e : q->queue) {
            q->pool.push_back(std::move(e.frame));
        }
        q->queue.clear();
        m.startOffset = m.startOffset.load() + time;
        time = 0.0;
        m.playTimeBase = 0.0;
    }
    FfmpegQueuedFrame entry;
    entry.time = time;
    entry.generation = m.seekGeneration.load();
    if (!q->pool.empty()) {
        entry.frame = std::move(q->pool.back());
        q->pool.pop_back();
        if (!frame_copy_image_data(view, &entry.frame.frame)) {
            frame_free(&entry.frame);
            entry.frame = frame_new_owned_copy(view);
        }
    } else {
        entry.frame = frame_new_owned_copy(view);
    }
    entry.frame.frame.timestamp = static_cast<u64>(ts == AV_NOPTS_VALUE ? 0 : ts);
    m.lastQueuedGeneration = entry.generation;
    q->queue.push_back(std::move(entry));
    return true;
}

// Sleeps while the queue holds more than the decode buffer ahead of the play
// clock.
bool FfmpegReader::waitForBuffer() {
    bool slept = false;
    for (;;) {
        r64 newest = -1.0;
        {
            auto q = m.videoQueue.lock();
            if (!q->queue.empty()) {
                newest = q->queue.back().time;
            }
        }
        if (newest > 0.0) {
            m.videoBufferedUntil = newest;
        }
        const r64 d = newest - (decodeBuffer + m.playTimeBase.load());
        if (!(d > 0.002) || !m.running.load() || m.paused.load() || m.seekRequested()) {
            return slept;
        }
        time_sleep_ms(static_cast<i64>(std::min(d * 1000.0, 10.0)));
        slept = true;
    }
}

// Sleeps while paused with a picture of this seek pass queued.
bool FfmpegReader::waitWhilePaused() {
    bool slept = false;
    while (m.running.load() && m.paused.load() && !m.seekRequested() &&
           m.seekGeneration.load() == m.lastQueuedGeneration.load() && !m.videoQueue.lock()->queue.empty()) {
        time_sleep_ms(10);
        slept = true;
    }
    return slept;
}

// Lets the pusher show what is queued, for at most the decode buffer and a
// little more.
void FfmpegReader::waitForQueueToDrain() {
    const r64 waitStart = time_now_seconds();
    while (m.running.load() && !m.videoQueue.lock()->queue.empty() &&
           time_now_seconds() - waitStart <= decodeBuffer + 0.2) {
        time_sleep_ms(10);
    }
}

// A seek asked for is taken here: a failed one pauses, and one near the end
// of the input goes back to its start instead. The queue is emptied and a new
// seek pass begins, whose first picture sets the play clock.
void FfmpegReader::seekIfRequested() {
    FfmpegSeekRequest seek;
    {
        auto s = m.seekInfo.lock();
        seek = *s;
        s->requested = false;
    }
    if (!seek.requested) {
        return;
    }
    const r64 window = 0.05 / timeBase;
    const r64 ts = (seek.target + m.startOffset.load()) / timeBase;
    const i64 target = static_cast<i64>(std::clamp(ts, -9.0e18, 9.0e18));
    int r = avformat_seek_file(format.get(), streamIndex, target - static_cast<i64>(window), target,
                               target + static_cast<i64>(window), 0);
    if (r < 0) {
        m.paused = true;
        if (seek.target > 0.8 * m.duration.load()) {
            m.playTimeBase = 0.0;
            seek.target = 0.0;
            if (format->pb != nullptr) {
                avio_seek(format->pb, 0, SEEK_SET);
            }
            r = avformat_seek_file(format.get(), -1, INT64_MIN, 0, 0, 0);
            if (r < 0) {
                r = av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BACKWARD);
            }
        }
        if (r < 0) {
            KAVO_LOG_ERROR("Failed to seek %s, reason: %s", url.c_str(), av_error_text(r).c_str());
        }
    }
    avcodec_flush_buffers(decoder.get());
    m.inputEnded = false;
    m.playTimeBase = seek.target;
    {
        auto q = m.videoQueue.lock();
        for (FfmpegQueuedFrame& e : q->queue) {
            q->pool.push_back(std::move(e.frame));
        }
        q->queue.clear();
    }
    u64 generation = rand_u64();
    m.seekGeneration = generation == 0 ? 1 : generation;
    setBaseOnNextPicture = true;
}

} // namespace

void VideoCaptureFfmpeg::Impl::capture(Config::PanoramaVideoStream stream, std::string projectPath) {
    set_thread_info("FFmpeg capture", thread_role_other);
    const Config::PanoramaVideoStreamCaptureVideoFfmpeg& input = stream.typeData.video.capture.implData.ffmpeg;
    videoBufferedUntil = 0.0;
    if (input.file.empty() || input.file == "_unspecified_") {
        running = false;
        return;
    }
    {
        FfmpegReader reader(*this, stream, ffmpeg_input_url(input, projectPath));
        if (reader.openInput() && reader.findStreamInfo() && reader.openDecoder()) {
            reader.play(stream.id);
        }
    } // its frames, decoder and input freed here, before running is cleared
    running = false;
}

// --- The pusher ------------------------------------------------------------------

void VideoCaptureFfmpeg::Impl::videoPush(i32 streamId) {
    set_thread_info("FFmpeg Video Push", thread_role_other);
    u64 shownGeneration = 0;
    while (running.load()) {
        const r64 passStart = time_now_seconds();
        const bool seekHappened = seekGeneration.load() != shownGeneration;
        if (time_now_seconds() - clockReference.load() >= 0.1 && !seekHappened) {
            time_sleep_ms(10);
            continue;
        }
        FfmpegQueuedFrame picked;
        bool have = false;
        {
            auto q = videoQueue.lock();
            if (!q->queue.empty()) {
                size_t index = 0;
                if (!seekHappened) {
                    for (size_t i = 1; i < q->queue.size(); ++i) {
                        if (q->queue[i].time < q->queue[index].time) {
                            index = i;
                        }
                    }
                }
                for (size_t i = 0; i < index; ++i) {
                    q->pool.push_back(std::move(q->queue.front().frame));
                    q->queue.pop_front();
                }
                picked = std::move(q->queue.front());
                q->queue.pop_front();
                have = true;
            }
        }
        if (!have) {
            time_sleep_ms(10);
            continue;
        }
        ImageTransferThreadedApi* api = owner->getThreadedApi();
        Frame* slot = api != nullptr ? api->acquireFrame() : nullptr;
        if (slot == nullptr) {
            continue; // no free slot: the frame is dropped
        }
        std::shared_ptr<FrameCacheManager> cache = owner->getFrameCacheManager();
        if (cache != nullptr && cache->isValid()) {
            cache->pushFrame(picked.frame.frame, streamId, Option<std::vector<u8>>());
        }
        if (!frame_copy_image_data(picked.frame.frame, slot)) {
            api->requestFrameSize({picked.frame.frame.width, picked.frame.frame.height});
        }
        for (;;) {
            const r64 wait = picked.time - playTime();
            if (!running.load() || paused.load() || wait <= 0.0 || time_now_seconds() - passStart >= 0.1) {
                break;
            }
            const i64 ms = static_cast<i64>(std::min(wait * 1000.0, 10.0));
            if (ms > 0) {
                time_sleep_ms(ms);
            } else {
                time_sleep_us(200);
            }
        }
        api->commitFrame(OptionalFrameMetadata());
        ++committed;
        shownGeneration = picked.generation;
        videoQueue.lock()->pool.push_back(std::move(picked.frame));
        while (running.load() && paused.load() && seekGeneration.load() == shownGeneration) {
            time_sleep_ms(10);
        }
    }
}

// --- VideoCaptureFfmpeg -------------------------------------------------------------

namespace {

std::unique_ptr<ImageTransfer> ffmpeg_transfer(CaptureEngine* engine, const Config::PanoramaVideoStream& stream) {
    const Config::PanoramaVideoStreamVideo& video = stream.typeData.video;
    const VideoCaptureFormat format = video.capture.implData.ffmpeg.pixel_format;
    if (engine == nullptr || video.width <= 0 || video.height <= 0 || !video_capture_format_is_valid(format)) {
        return nullptr;
    }
    return instance_image_transfer(engine->getImageTransferHost(), format, {video.width, video.height});
}

} // namespace

VideoCaptureFfmpeg::VideoCaptureFfmpeg(CaptureEngine* engine, Config::PanoramaVideoStream* stream,
                                       std::function<void()> ownerNotify)
    : VideoCaptureBase(stream->id, stream->uuid, engine, ffmpeg_transfer(engine, *stream)),
      impl_(std::make_unique<Impl>()) {
    const Config::PanoramaVideoStreamCaptureVideoFfmpeg& input = stream->typeData.video.capture.implData.ffmpeg;
    impl_->engine = engine;
    impl_->owner = this;
    impl_->ownerNotify = std::move(ownerNotify);
    impl_->autoStartPending = input.auto_start;
    impl_->loop = input.loop;
}

VideoCaptureFfmpeg::~VideoCaptureFfmpeg() {
    impl_->running = false;
    if (impl_->reader.joinable()) {
        impl_->reader.join();
    }
    impl_.reset();
}

void VideoCaptureFfmpeg::start(Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    m.running = false;
    if (m.reader.joinable()) {
        m.reader.join();
    }
    m.playTimeBase = 0.0;
    m.clockReference = time_now_seconds();
    m.startOffset = 0.0;
    m.inputEnded = false;
    m.running = true;
    m.reader = std::thread([&m, copy = *stream, project = m.engine->getProjectPath()]() mutable {
        m.capture(std::move(copy), std::move(project));
    });
}

void VideoCaptureFfmpeg::stop() {
    Impl& m = *impl_;
    m.paused = false;
    m.running = false;
    if (m.reader.joinable()) {
        m.reader.join();
    }
    m.recreateTransfer = true;
}

void VideoCaptureFfmpeg::seek(r64 seconds) {
    auto s = impl_->seekInfo.lock();
    s->requested = true;
    s->target = std::max(seconds, 0.0);
}

void VideoCaptureFfmpeg::update(const CaptureUpdateParams& params, Config::PanoramaVideoStream* stream) {
    Impl& m = *impl_;
    Config::PanoramaVideoStreamVideo& video = stream->typeData.video;
    Config::PanoramaVideoStreamCaptureVideoFfmpeg& input = video.capture.implData.ffmpeg;
    if (m.autoStartPending) {
        m.autoStartPending = false;
        if (!m.running.load()) {
            start(stream);
        }
    }
    FfmpegFormatChange change;
    {
        auto guard = m.formatChange.lock();
        change = *guard;
        guard->changed = false;
    } // released before the reader is joined
    if (change.changed) {
        if (change.format == VideoCaptureFormat::invalid) {
            const char* name = change.avFormat >= 0 ? av_get_pix_fmt_name(static_cast<AVPixelFormat>(change.avFormat))
                                                    : nullptr;
            if (change.avFormat < 0) {
                stop();
                start(stream); // a plain restart after a decoder failure
            } else {
                KAVO_LOG_ERROR("Unsupported pixel format: %s", name != nullptr ? name : "?");
                stop();
            }
        } else {
            video.width = change.width;
            video.height = change.height;
            video.fps = change.fps;
            input.pixel_format = change.format;
            stop();
            setImageTransfer(ffmpeg_transfer(m.engine, *stream));
            m.recreateTransfer = false;
            if (m.ownerNotify) {
                m.ownerNotify();
            }
            start(stream);
        }
    }
    if (m.recreateTransfer && !m.running.load() && input.pixel_format != VideoCaptureFormat::invalid) {
        m.recreateTransfer = false;
        setImageTransfer(ffmpeg_transfer(m.engine, *stream));
    }
    m.loop = input.loop;
    // Playback leaves pause when the scene makes a transition, if asked to.
    if (params.sceneTransition && input.play_on_transition) {
        m.paused = false;
    }
    // A play-time master: this capture's clock is the master's while its reader runs.
    auto* master = dynamic_cast<VideoCaptureFfmpeg*>(m.engine->findCapture(input.playtime_master));
    if (master != nullptr && master != this && master->impl_->running.load()) {
        m.playTimeBase = master->impl_->playTimeBase.load();
        m.clockReference = master->impl_->clockReference.load();
        m.startOffset = master->impl_->startOffset.load();
        return;
    }
    if (m.running.load() && !m.paused.load() &&
        (m.inputEnded.load() ||
         m.videoBufferedUntil.load() - m.playTimeBase.load() > static_cast<r64>(input.decode_buffer_s) * 0.2)) {
        m.playTimeBase = m.playTimeBase.load() + params.frameIntervalSeconds;
        m.clockReference = params.timeSeconds;
    }
}

CaptureState VideoCaptureFfmpeg::getCaptureState() {
    if (!impl_->running.load()) {
        return CaptureState::Stopped;
    }
    return impl_->paused.load() ? CaptureState::Paused : CaptureState::Running;
}

bool VideoCaptureFfmpeg::sendCaptureCommand(CaptureCommand command) {
    check_capture_command(command);
    switch (command) {
    case CaptureCommand::Stop:
        seek(0.0);
        impl_->paused = true;
        return true;
    case CaptureCommand::Start:
        impl_->paused = false;
        impl_->autoStartPending = true;
        return true;
    case CaptureCommand::Pause: impl_->paused = true; return true;
    default: return false;
    }
}

bool VideoCaptureFfmpeg::getPlayTime(r64* playTimeBase, r64* clockReference, r64* startOffset) {
    if (!impl_->running.load()) {
        return false;
    }
    if (playTimeBase != nullptr) {
        *playTimeBase = impl_->playTimeBase.load();
    }
    if (clockReference != nullptr) {
        *clockReference = impl_->clockReference.load();
    }
    if (startOffset != nullptr) {
        *startOffset = impl_->startOffset.load();
    }
    return true;
}

bool VideoCaptureFfmpeg::getDuration(r64* seconds) {
    if (!impl_->running.load() || impl_->duration.load() <= 0.0) {
        return false;
    }
    *seconds = impl_->duration.load();
    return true;
}

bool VideoCaptureFfmpeg::getPosition(r64* seconds) {
    return getPlayTime(seconds, nullptr, nullptr);
}

i64 VideoCaptureFfmpeg::getCommittedFrames() const {
    return impl_->committed.load();
}

std::string VideoCaptureFfmpeg::getCodecName() {
    return impl_->codecInfo.copy();
}

} // namespace Kavo
