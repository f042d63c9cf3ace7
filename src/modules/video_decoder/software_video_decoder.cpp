#include "modules/video_decoder/software_video_decoder.h"

#include <atomic>
#include <condition_variable>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "modules/video_decoder/ffmpeg_lock.h"
#include "sync/image_transfer_formats.h"
#include "utils/chrono.h"
#include "utils/color.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/mutex.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

constexpr i32 kWaitMs = 100;

struct PictureInfo {
    Vec2i size;
    VideoCaptureFormat format = VideoCaptureFormat::invalid;
};

struct HandOver {
    bool empty = true;
    CodedFrame frame;
};

AVCodecID codec_id(i32 codec) {
    switch (static_cast<VideoCodec>(codec)) {
    case VideoCodec::H264: return AV_CODEC_ID_H264;
    case VideoCodec::H265: return AV_CODEC_ID_HEVC;
    case VideoCodec::Mjpeg: return AV_CODEC_ID_MJPEG;
    }
    return AV_CODEC_ID_NONE;
}

ColorFormat color_format_of(const AVFrame* f) {
    const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                      f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
    switch (f->colorspace) {
    case AVCOL_SPC_BT709: return full ? ColorFormat::y_cb_cr_hd_full : ColorFormat::y_cb_cr_hd_reduced;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return full ? ColorFormat::y_cb_cr_sd_full : ColorFormat::y_cb_cr_sd_reduced;
    default: return ColorFormat::y_cb_cr_hd_reduced;
    }
}

// Copies a picture into the transfer's free slot and commits it (any thread
// that holds the transfer's owner lock).
void commit_picture(ImageTransferConverting* transfer, const Frame& source, const OptionalFrameMetadata& metadata) {
    Frame* slot = transfer->acquireFrame();
    if (slot == nullptr) {
        return;
    }
    if (!frame_copy_image_data(source, slot)) {
        KAVO_LOG_ERROR("Decoded picture does not fit the transfer slot");
    }
    transfer->commitFrame(metadata);
}

} // namespace

struct SoftwareVideoDecoder::Impl {
    ImageTransferHost* engine = nullptr;
    i32 codec = 0;
    TextureFilter textureFilter = TextureFilter::LinearMipmap;
    DecoderNotifyCallback notify = nullptr;
    void* notifyContext = nullptr;
    r64 creationTime = 0.0;

    std::atomic<bool> running{true};
    std::atomic<bool> started{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> lastFrameOk{false};
    std::atomic<bool> hasData{false};
    std::atomic<i32> colorFormat{static_cast<i32>(ColorFormat::y_cb_cr_hd_reduced)};
    Mutex<HandOver> frameAndMetadata{"DecodeThreadShared::frameAndMetadata"};
    std::condition_variable_any condition;
    std::mutex conditionMutex;
    Mutex<PictureInfo> pictureInfo{"DecodeThreadShared::pictureInfo"};
    // The conversion transfer, replaced by the render thread and written by
    // the decode thread; a picture decoded while no fitting transfer exists
    // waits as a copy and is committed when the render thread makes one.
    struct Output {
        std::unique_ptr<ImageTransferConverting> transfer;
        OwnedFrame pending;
        OptionalFrameMetadata pendingMetadata;
        bool hasPending = false;
    };
    Mutex<Output> transfer{"DecodeThreadShared::transfer"};
    std::thread thread;

    // Render thread only.
    ImageTransferSettings transferSettings;
    OptionalFrameMetadata lastMetadata;

    // Decode thread only.
    AVCodecContext* context = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* converted = nullptr;

    void handOver(CodedFrame frame) {
        {
            auto slot = frameAndMetadata.lock();
            slot->frame = std::move(frame);
            slot->empty = false;
            hasData.store(true);
        }
        std::lock_guard<std::mutex> g(conditionMutex);
        condition.notify_one();
    }

    bool open();
    void close();
    void run();
    void decodeOne(CodedFrame frame);
    void publish(AVFrame* frame, const OptionalFrameMetadata& metadata);
    const AVFrame* toPlanar420(AVFrame* frame);
};

bool SoftwareVideoDecoder::Impl::open() {
    const AVCodec* decoder = locked_avcodec_find_decoder(codec_id(codec));
    if (decoder == nullptr) {
        KAVO_LOG_ERROR("Codec not found");
        return false;
    }
    context = avcodec_alloc_context3(decoder);
    if (context == nullptr) {
        KAVO_LOG_ERROR("Could not allocate video codec context");
        return false;
    }
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->thread_count = 1;
    if (locked_avcodec_open2(context, decoder, nullptr) < 0) {
        KAVO_LOG_ERROR("Could not open codec");
        return false;
    }
    picture = av_frame_alloc();
    packet = av_packet_alloc();
    converted = av_frame_alloc();
    if (picture == nullptr || packet == nullptr || converted == nullptr) {
        KAVO_LOG_ERROR("Could not allocate video frame");
        return false;
    }
    return true;
}

void SoftwareVideoDecoder::Impl::close() {
    av_frame_free(&picture);
    av_frame_free(&converted);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    sws_freeContext(sws);
    sws = nullptr;
}

void SoftwareVideoDecoder::Impl::run() {
    set_thread_info("Software Decode", thread_role_other);
    if (!open()) {
        KAVO_LOG_ERROR("Software video decoder stopped: the decoder could not be started");
        close();
        failed.store(true);
        hasData.store(false);
        return;
    }
    started.store(true);
    while (running.load()) {
        {
            std::unique_lock<std::mutex> g(conditionMutex);
            condition.wait_for(g, std::chrono::milliseconds(kWaitMs),
                               [this] { return hasData.load() || !running.load(); });
        }
        CodedFrame frame;
        bool have = false;
        {
            auto slot = frameAndMetadata.lock();
            if (!slot->empty) {
                frame = std::move(slot->frame);
                slot->frame = CodedFrame();
                slot->empty = true;
                have = frame.bytes.len > 0;
            }
        }
        if (have) {
            decodeOne(std::move(frame));
        }
        // Cleared only when no newer frame arrived meanwhile.
        if (frameAndMetadata.lock()->empty) {
            hasData.store(false);
        }
    }
    close();
}

void SoftwareVideoDecoder::Impl::decodeOne(CodedFrame frame) {
    av_packet_unref(packet);
    // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data: pad a copy.
    if (av_new_packet(packet, frame.bytes.len) < 0) {
        return;
    }
    std::memcpy(packet->data, frame.bytes.data, static_cast<size_t>(frame.bytes.len));
    if (avcodec_send_packet(context, packet) < 0) {
        // Bad data is dropped; decoding recovers at the next keyframe.
        lastFrameOk.store(false);
        return;
    }
    for (;;) {
        const int r = avcodec_receive_frame(context, picture);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
            break;
        }
        if (r < 0) {
            lastFrameOk.store(false);
            break;
        }
        if (picture->width <= 0 || picture->height <= 0) {
            break;
        }
        lastFrameOk.store(true);
        publish(picture, frame.metadata);
        av_frame_unref(picture);
    }
}

const AVFrame* SoftwareVideoDecoder::Impl::toPlanar420(AVFrame* frame) {
    const AVPixelFormat f = static_cast<AVPixelFormat>(frame->format);
    if (f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_NV12) {
        return frame;
    }
    // Samples keep their range (the colour format says which): the full-range
    // "J" layouts are read as their plain twins, so nothing is compressed.
    const AVPixelFormat source = f == AV_PIX_FMT_YUVJ422P   ? AV_PIX_FMT_YUV422P
                                 : f == AV_PIX_FMT_YUVJ444P ? AV_PIX_FMT_YUV444P
                                                            : f;
    sws = sws_getCachedContext(sws, frame->width, frame->height, source, frame->width, frame->height,
                               AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        return nullptr;
    }
    if (converted->width != frame->width || converted->height != frame->height ||
        converted->format != AV_PIX_FMT_YUV420P) {
        av_frame_unref(converted);
        converted->width = frame->width;
        converted->height = frame->height;
        converted->format = AV_PIX_FMT_YUV420P;
        if (av_frame_get_buffer(converted, 0) < 0) {
            return nullptr;
        }
    }
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, converted->data, converted->linesize);
    converted->colorspace = frame->colorspace;
    converted->color_range = frame->color_range;
    return converted;
}

void SoftwareVideoDecoder::Impl::publish(AVFrame* decoded, const OptionalFrameMetadata& metadata) {
    const AVFrame* f = toPlanar420(decoded);
    if (f == nullptr) {
        KAVO_LOG_ERROR("Unsupported decoded picture format %d", decoded->format);
        return;
    }
    const bool nv12 = f->format == AV_PIX_FMT_NV12;
    const VideoCaptureFormat format = nv12 ? VideoCaptureFormat::nv12 : VideoCaptureFormat::yuv;
    const Vec2i size{f->width, f->height};
    colorFormat.store(static_cast<i32>(color_format_of(decoded)));
    pictureInfo.set(PictureInfo{size, format});

    const i32 strides[3] = {f->linesize[0], f->linesize[1], nv12 ? 0 : f->linesize[2]};
    u8* planes[3] = {f->data[0], f->data[1], nv12 ? nullptr : f->data[2]};
    const Frame source = frame_new_from_strides(format, size.x, size.y, strides, planes);
    auto out = transfer.lock();
    if (!out->transfer || out->transfer->getFormat() != format || out->transfer->getSize() != size) {
        // The render thread makes a fitting transfer at its next upload.
        out->pending = frame_new_owned_copy(source);
        out->pendingMetadata = metadata;
        out->hasPending = true;
        return;
    }
    out->hasPending = false;
    commit_picture(out->transfer.get(), source, metadata);
    out.unlock();
    if (notify != nullptr) {
        notify(notifyContext);
    }
}

SoftwareVideoDecoder::SoftwareVideoDecoder(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

std::unique_ptr<SoftwareVideoDecoder> SoftwareVideoDecoder::create(ImageTransferHost* engine, i32 codec,
                                                                   i32 textureFilter, DecoderNotifyCallback notify,
                                                                   void* notifyContext) {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    if (codec_id(codec) == AV_CODEC_ID_NONE) {
        KAVO_LOG_ERROR("Invalid codec %d", codec);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->engine = engine;
    impl->codec = codec;
    impl->textureFilter = static_cast<TextureFilter>(textureFilter);
    impl->notify = notify;
    impl->notifyContext = notifyContext;
    impl->creationTime = time_now_seconds();
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<SoftwareVideoDecoder>(new SoftwareVideoDecoder(std::move(impl)));
}

SoftwareVideoDecoder::~SoftwareVideoDecoder() {
    if (!impl) {
        return;
    }
    impl->running.store(false);
    {
        std::lock_guard<std::mutex> g(impl->conditionMutex);
        impl->condition.notify_all();
    }
    if (impl->thread.joinable()) {
        impl->thread.join();
    }
}

void SoftwareVideoDecoder::decode(CodedFrame frame, i32 timeoutMs) {
    if (!impl || impl->failed.load()) {
        return; // a dead decoder drops the frame at once instead of waiting out the timeout
    }
    const Timer timer;
    while (impl->hasData.load() && timer.elapsedMillis() < timeoutMs && !impl->failed.load()) {
        time_sleep_ms(1);
    }
    if (impl->hasData.load() && time_now_seconds() - impl->creationTime > 5.0) {
        KAVO_LOG_WARN("Dropping data in Software decoder (is the decode load higher than the CPU can handle?)");
    }
    impl->handOver(std::move(frame));
}

void SoftwareVideoDecoder::tryDecode(CodedFrame frame) {
    if (!impl || impl->failed.load()) {
        return;
    }
    {
        auto slot = impl->frameAndMetadata.tryLock();
        if (!slot.ownsLock()) {
            return;
        }
        if (!slot->empty) {
            KAVO_LOG_WARN("Dropping data in Software decoder (is the decode load higher than the CPU can handle?)");
        }
        slot->frame = std::move(frame);
        slot->empty = false;
        impl->hasData.store(true);
    }
    std::lock_guard<std::mutex> g(impl->conditionMutex);
    impl->condition.notify_one();
}

bool SoftwareVideoDecoder::uploadDecodedImageToGl() {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    if (!impl) {
        return false;
    }
    const PictureInfo info = impl->pictureInfo.copy();
    if (info.size.x <= 0 || info.size.y <= 0) {
        return false;
    }
    auto out = impl->transfer.lock();
    std::unique_ptr<ImageTransferConverting>& t = out->transfer;
    if (!t || t->getFormat() != info.format || t->getSize() != info.size) {
        if (info.format == VideoCaptureFormat::nv12) {
            t = std::make_unique<ImageTransferNv12>(impl->engine, info.size, impl->textureFilter, false);
        } else {
            t = std::make_unique<ImageTransferYuv>(impl->engine, info.size, impl->textureFilter, false);
        }
    }
    if (out->hasPending && out->pending.frame.format == info.format &&
        Vec2i{out->pending.frame.width, out->pending.frame.height} == info.size) {
        commit_picture(t.get(), out->pending.frame, out->pendingMetadata);
        out->hasPending = false;
        frame_free(&out->pending);
    }
    impl->transferSettings.color_format = static_cast<ColorFormat>(impl->colorFormat.load());
    const bool changed = t->swapTextures(impl->transferSettings, time_now_seconds());
    if (changed) {
        impl->lastMetadata = t->getLastUploadedMetadata();
    }
    return changed;
}

Texture SoftwareVideoDecoder::getTexture() {
    if (impl) {
        auto out = impl->transfer.lock();
        if (out->transfer) {
            return out->transfer->getTexture(impl->transferSettings, false);
        }
        return impl->engine->getPlaceholderTexture();
    }
    return Texture();
}

bool SoftwareVideoDecoder::isReady() {
    return impl && impl->started.load() && !impl->failed.load();
}

const char* SoftwareVideoDecoder::getColorFormatName() {
    return ycbcr_range_name(static_cast<ColorFormat>(impl ? impl->colorFormat.load() : 2));
}

OptionalFrameMetadata SoftwareVideoDecoder::getLastMetadata() {
    return impl ? impl->lastMetadata : OptionalFrameMetadata();
}

bool SoftwareVideoDecoder::getFrameStatus() {
    return impl && impl->lastFrameOk.load();
}

bool SoftwareVideoDecoder::hasFailed() {
    return impl && impl->failed.load();
}

} // namespace Kavo
