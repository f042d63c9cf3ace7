/*
 * Decodes one access unit at a time with libavcodec and hands each usable picture to a callback as
 * planar 4:2:0 or NV12. Each unit is copied into a padded packet and sent, then pictures are
 * received until the decoder wants more input. Other layouts pass through toPlanar420 into a
 * reused frame. Every picture goes out with a counted reference to its buffers, and that reference
 * decides whether the reused frame may be written again.
 */
#include "modules/video_decoder/software_picture_decoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "modules/video_decoder/ffmpeg_lock.h"
#include "modules/video_decoder/ffmpeg_owners.h"
#include "video_bitstream/video_codec.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// The cast accepts any i32, so a value outside the enumeration falls out of the switch;
// AV_CODEC_ID_NONE then makes create refuse it.
AVCodecID codec_id(i32 codec) {
    switch (static_cast<VideoCodec>(codec)) {
    case VideoCodec::H264: return AV_CODEC_ID_H264;
    case VideoCodec::H265: return AV_CODEC_ID_HEVC;
    case VideoCodec::Mjpeg: return AV_CODEC_ID_MJPEG;
    }
    return AV_CODEC_ID_NONE;
}

ColorFormat color_format_of(const AVFrame* f) {
    // Either mark is enough: the "J" layouts imply full range even where color_range is not set.
    const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                      f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
    switch (f->colorspace) {
    case AVCOL_SPC_BT709: return full ? ColorFormat::y_cb_cr_hd_full : ColorFormat::y_cb_cr_hd_reduced;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M: return full ? ColorFormat::y_cb_cr_sd_full : ColorFormat::y_cb_cr_sd_reduced;
    default: return ColorFormat::y_cb_cr_hd_reduced;
    }
}

// A reference to the picture's buffers, let go when the last copy goes.
std::shared_ptr<const void> share_picture(const AVFrame* picture) {
    AvFramePtr ref(av_frame_alloc());
    if (ref == nullptr || av_frame_ref(ref.get(), picture) < 0) {
        return nullptr;
    }
    // The shared pointer takes over the AvFramePtr with its deleter, so no separate release is
    // needed.
    return std::shared_ptr<const void>(std::move(ref));
}

} // namespace

struct SoftwarePictureDecoder::Impl {
    AvCodecContextPtr context;
    AvFramePtr picture;
    AvPacketPtr packet;
    SwsContextPtr sws;
    // Target of the conversions, reused from picture to picture while nobody else holds its
    // buffers.
    AvFramePtr converted;

    const AVFrame* toPlanar420(AVFrame* frame);
};

bool software_decoder_supports_codec(i32 codec) { return codec_id(codec) != AV_CODEC_ID_NONE; }

SoftwarePictureDecoder::SoftwarePictureDecoder(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
SoftwarePictureDecoder::~SoftwarePictureDecoder() = default;

std::unique_ptr<SoftwarePictureDecoder> SoftwarePictureDecoder::create(i32 codec) {
    if (!software_decoder_supports_codec(codec)) {
        KAVO_LOG_ERROR("Invalid codec %d", codec);
        return nullptr;
    }
    const AVCodec* decoder = locked_avcodec_find_decoder(codec_id(codec));
    if (decoder == nullptr) {
        KAVO_LOG_ERROR("Codec not found");
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->context.reset(avcodec_alloc_context3(decoder));
    if (impl->context == nullptr) {
        KAVO_LOG_ERROR("Could not allocate video codec context");
        return nullptr;
    }
    impl->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threading would return pictures some packets late. The caller pairs the pictures of a
    // decode call with the metadata of the frame it passed in, so such a delay would mix them up.
    impl->context->thread_count = 1;
    if (locked_avcodec_open2(impl->context.get(), decoder, nullptr) < 0) {
        KAVO_LOG_ERROR("Could not open codec");
        return nullptr;
    }
    impl->picture.reset(av_frame_alloc());
    impl->packet.reset(av_packet_alloc());
    impl->converted.reset(av_frame_alloc());
    if (impl->picture == nullptr || impl->packet == nullptr || impl->converted == nullptr) {
        KAVO_LOG_ERROR("Could not allocate video frame");
        return nullptr;
    }
    return std::unique_ptr<SoftwarePictureDecoder>(new SoftwarePictureDecoder(std::move(impl)));
}

const AVFrame* SoftwarePictureDecoder::Impl::toPlanar420(AVFrame* frame) {
    const AVPixelFormat f = static_cast<AVPixelFormat>(frame->format);
    // These layouts pass through without a copy; the result is then the decoder's own frame, not
    // converted.
    if (f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_NV12) {
        return frame;
    }
    // Samples keep their range (the colour format says which): the full-range
    // "J" layouts are read as their plain twins, so nothing is compressed.
    const AVPixelFormat source = f == AV_PIX_FMT_YUVJ422P   ? AV_PIX_FMT_YUV422P
                                 : f == AV_PIX_FMT_YUVJ444P ? AV_PIX_FMT_YUV444P
                                                            : f;
    // The cached context is kept when it fits and freed when it does not.
    sws.reset(sws_getCachedContext(sws.release(), frame->width, frame->height, source, frame->width, frame->height,
                                   AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
    // Null when libswscale cannot convert this layout. Nothing is cached then, and the next
    // picture asks for a new context.
    if (sws == nullptr) {
        return nullptr;
    }
    // A new buffer also while a consumer still holds the last converted picture.
    if (converted->width != frame->width || converted->height != frame->height ||
        converted->format != AV_PIX_FMT_YUV420P || av_frame_is_writable(converted.get()) == 0) {
        // Gives up only this frame's reference; a consumer's owner keeps the old buffers alive.
        // The call also clears size and format, which av_frame_get_buffer needs, so they are set
        // again below.
        av_frame_unref(converted.get());
        converted->width = frame->width;
        converted->height = frame->height;
        converted->format = AV_PIX_FMT_YUV420P;
        // After a failure the frame has its size but no buffer. av_frame_is_writable reports that
        // as not writable, so the next picture tries again.
        if (av_frame_get_buffer(converted.get(), 0) < 0) {
            return nullptr;
        }
    }
    sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, converted->data, converted->linesize);
    converted->colorspace = frame->colorspace;
    converted->color_range = frame->color_range;
    return converted.get();
}

PictureDecodeResult SoftwarePictureDecoder::decode(const u8* data, i32 length,
                                                   const std::function<void(const DecodedPicture&)>& onPicture) {
    PictureDecodeResult result;
    // libavcodec takes an empty packet as the end of the stream and would accept no more data
    // after it.
    if (length <= 0) {
        return result;
    }
    AVPacket* packet = impl->packet.get();
    av_packet_unref(packet);
    // libavcodec reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data: pad a copy.
    if (av_new_packet(packet, length) < 0) {
        result.failed = true;
        return result;
    }
    // Only length bytes are copied; av_new_packet has already zeroed the padding behind them.
    std::memcpy(packet->data, data, static_cast<size_t>(length));
    const int sent = avcodec_send_packet(impl->context.get(), packet);
    // Read before the check, so the caller learns the coded size also when the data is refused.
    result.codedWidth = impl->context->coded_width;
    result.codedHeight = impl->context->coded_height;
    if (sent < 0) {
        result.failed = true;
        return result;
    }
    AVFrame* picture = impl->picture.get();
    // A packet may complete no picture or several. Receiving until EAGAIN empties the decoder, so
    // the next send is not turned away for pending output.
    for (;;) {
        const int r = avcodec_receive_frame(impl->context.get(), picture);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
            break;
        }
        // Pictures already handed out in this call stay delivered, although the result says
        // failed.
        if (r < 0) {
            result.failed = true;
            break;
        }
        if (picture->width <= 0 || picture->height <= 0) {
            av_frame_unref(picture);
            break;
        }
        ++result.pictures;
        const AVFrame* f = impl->toPlanar420(picture);
        if (f == nullptr) {
            KAVO_LOG_ERROR("Unsupported decoded picture format %d", picture->format);
            av_frame_unref(picture);
            continue;
        }
        const bool nv12 = f->format == AV_PIX_FMT_NV12;
        // NV12 has two planes, Y and interleaved CbCr, so the third stride is 0 and the third
        // plane null.
        const i32 strides[3] = {f->linesize[0], f->linesize[1], nv12 ? 0 : f->linesize[2]};
        u8* planes[3] = {f->data[0], f->data[1], nv12 ? nullptr : f->data[2]};
        DecodedPicture out;
        out.frame = frame_new_from_strides(nv12 ? VideoCaptureFormat::nv12 : VideoCaptureFormat::yuv, f->width,
                                           f->height, strides, planes);
        // Colour and damage are read from the decoder's frame, not from f: a converted frame is
        // plain YUV420P, which hides a full-range "J" layout, and the error flags are not copied
        // to it.
        out.colorFormat = color_format_of(picture);
        out.damaged = picture->decode_error_flags != 0 || (picture->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        // Refers to f, whose planes are handed out. For a converted picture a kept owner makes the
        // reused frame unwritable, so the next conversion gets a new buffer.
        out.owner = share_picture(f);
        onPicture(out);
        // Comes after the callback because the planes point into these buffers; from here on only
        // a kept owner holds them.
        av_frame_unref(picture);
    }
    return result;
}

} // namespace Kavo
