// The project's stand-in for CUVID: the video parser and decoder calls served
// by libavcodec on the CPU, decoded pictures kept as NV12 surfaces in host
// memory (the CUDA stand-in's device memory). The parser decodes each packet
// and drives the caller's callbacks as the hardware parser does: the
// sequence callback when the picture format first appears or changes, then
// per picture the decode callback (whose cuvidDecodePicture copies the
// picture into the decoder's surface, cropped to the display area and scaled
// to the target size) and the display callback with the packet's timestamp.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "common/cuda/cuda_types.h"
#include "utils/types.h"

// C linkage keeps the names unmangled for lookup by symbol, and default visibility exports them
// even when the build hides symbols.
#define KAVO_EXPORT extern "C" __attribute__((visibility("default")))

using namespace Kavo;

namespace {

constexpr unsigned char kMinDecodeSurfaces = 4;

// The picture the parser is handing to the decode callback on this thread.
struct PendingPicture {
    // Borrowed from the parser, which unreferences the frame once deliver returns.
    const AVFrame* frame = nullptr;
    int index = -1;
};
// Passes the picture from deliver to cuvidDecodePicture, since CUVIDPICPARAMS is filled without a
// pointer to it. Decoding therefore has to happen inside the decode callback, on the thread that
// called it; elsewhere the frame is null and the call is refused.
thread_local PendingPicture t_pending;

// Test hook: the next n cuvidDecodePicture calls fail as a faulting decoder would.
std::atomic<int> g_failingDecodes{0};

// State of one parser: the caller's callbacks, the libavcodec objects it owns, and the format last
// accepted by the sequence callback. format has meaning only while sequenceKnown is true.
struct Parser {
    CUVIDPARSERPARAMS params{};
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    bool sequenceKnown = false;
    CUVIDEOFORMAT format{};
    // Divisor for the picture index in deliver, so it must stay at least 1.
    unsigned int surfaces = 1;
    unsigned int nextIndex = 0;

    // FFmpeg's free functions accept null members, so a parser whose setup stopped halfway can be
    // deleted as well.
    ~Parser() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
    }
};

// One NV12 picture in a single block: the luma rows, then the interleaved chroma rows at the same
// pitch. The struct doesn't free data itself; Decoder does.
struct Surface {
    u8* data = nullptr;
    unsigned int pitch = 0;
    cuvidDecodeStatus status = cuvidDecodeStatus_Invalid;
};

// Owns the surfaces and the scaler. Pictures are found by their index in surfaces, so the size of
// that vector is the bound that the decode, status and map calls test.
struct Decoder {
    CUVIDDECODECREATEINFO info{};
    std::vector<Surface> surfaces;
    SwsContext* sws = nullptr;

    ~Decoder() {
        free_surfaces();
        sws_freeContext(sws);
    }
    void free_surfaces() {
        for (Surface& s : surfaces) {
            std::free(s.data);
        }
        surfaces.clear();
    }
    // Replaces all surfaces using the sizes in info, so info must be filled in first. Earlier
    // pictures and pointers to them are lost, and the status of the new surfaces is Invalid until
    // something is decoded into them.
    bool allocate_surfaces() {
        free_surfaces();
        // A target of 1920x1080 gets a pitch of 2175 / 256 * 256 = 2048, and 1080 + 540 = 1620
        // rows, which is 3317760 bytes.
        const unsigned int pitch = static_cast<unsigned int>((info.ulTargetWidth + 255) / 256 * 256);
        const size_t bytes = static_cast<size_t>(pitch) * (info.ulTargetHeight + info.ulTargetHeight / 2);
        surfaces.resize(info.ulNumDecodeSurfaces);
        for (Surface& s : surfaces) {
            s.data = static_cast<u8*>(std::aligned_alloc(256, (bytes + 255) / 256 * 256));
            if (s.data == nullptr) {
                // Surfaces not reached yet hold null, which std::free ignores. The list ends up
                // empty, so later calls refuse any index.
                free_surfaces();
                return false;
            }
            // Luma 16 and chroma 128 are black in limited-range video, so a surface mapped before
            // its first picture shows black; zeros would show green.
            std::memset(s.data, 16, static_cast<size_t>(pitch) * info.ulTargetHeight);
            std::memset(s.data + static_cast<size_t>(pitch) * info.ulTargetHeight, 128,
                        static_cast<size_t>(pitch) * (info.ulTargetHeight / 2));
            s.pitch = pitch;
        }
        return true;
    }
};

// Also serves as the list of supported codecs: the capability query and cuvidCreateDecoder treat
// AV_CODEC_ID_NONE as unsupported.
AVCodecID codec_id(cudaVideoCodec codec) {
    switch (codec) {
    case cudaVideoCodec_H264: return AV_CODEC_ID_H264;
    case cudaVideoCodec_HEVC: return AV_CODEC_ID_HEVC;
    case cudaVideoCodec_JPEG: return AV_CODEC_ID_MJPEG;
    default: return AV_CODEC_ID_NONE;
    }
}

// The descriptor gives chroma subsampling as powers of two: 1 and 1 mean halved both ways (4:2:0),
// 1 and 0 halved in width only (4:2:2), 0 and 0 full size (4:4:4). Fewer than three components
// means there are no separate chroma planes.
cudaVideoChromaFormat chroma_format(const AVPixFmtDescriptor* d) {
    if (d == nullptr || d->nb_components < 3) {
        return cudaVideoChromaFormat_Monochrome;
    }
    if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1) {
        return cudaVideoChromaFormat_420;
    }
    return d->log2_chroma_w == 1 ? cudaVideoChromaFormat_422 : cudaVideoChromaFormat_444;
}

CUVIDEOFORMAT format_of(const Parser& p, const AVFrame* f) {
    CUVIDEOFORMAT v{};
    v.codec = p.params.CodecType;
    v.progressive_sequence = f->interlaced_frame ? 0 : 1;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    // The field holds the depth above 8 bits: 8-bit video gives 0 and 10-bit video gives 2.
    v.bit_depth_luma_minus8 = static_cast<unsigned char>(d != nullptr ? d->comp[0].depth - 8 : 0);
    v.bit_depth_chroma_minus8 = v.bit_depth_luma_minus8;
    v.min_num_decode_surfaces = kMinDecodeSurfaces;
    // Coded size in whole macroblocks; the display area is the cropped picture.
    v.coded_width = static_cast<unsigned int>((f->width + 15) / 16 * 16);
    // A height of 1080 becomes 1095 / 16 * 16 = 1088, while display_area.bottom stays 1080.
    v.coded_height = static_cast<unsigned int>((f->height + 15) / 16 * 16);
    v.display_area.right = f->width;
    v.display_area.bottom = f->height;
    v.chroma_format = chroma_format(d);
    // Full range can be signalled by the frame's range field or by one of the older "J" pixel
    // formats, so both are checked.
    const bool full = f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                      f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P;
    v.video_signal_description.video_format = 5;
    v.video_signal_description.video_full_range_flag = full ? 1 : 0;
    // FFmpeg numbers these colour enums after the standard video code points, so a cast is enough.
    v.video_signal_description.color_primaries = static_cast<unsigned char>(f->color_primaries);
    v.video_signal_description.transfer_characteristics = static_cast<unsigned char>(f->color_trc);
    v.video_signal_description.matrix_coefficients = static_cast<unsigned char>(f->colorspace);
    return v;
}

// Decides whether the sequence callback is called again. The progressive flag is not compared, so
// a stream that mixes interlaced and progressive pictures keeps its sequence; deliver reports that
// flag per picture.
bool same_format(const CUVIDEOFORMAT& a, const CUVIDEOFORMAT& b) {
    return a.coded_width == b.coded_width && a.coded_height == b.coded_height &&
           a.display_area.right == b.display_area.right && a.display_area.bottom == b.display_area.bottom &&
           a.chroma_format == b.chroma_format && a.bit_depth_luma_minus8 == b.bit_depth_luma_minus8 &&
           a.video_signal_description.color_primaries == b.video_signal_description.color_primaries &&
           a.video_signal_description.video_full_range_flag == b.video_signal_description.video_full_range_flag;
}

// One decoded picture through the three callbacks.
void deliver(Parser& p, const AVFrame* f) {
    const CUVIDEOFORMAT v = format_of(p, f);
    if (!p.sequenceKnown || !same_format(v, p.format)) {
        // The callback gets a copy, so anything it writes there can't disturb the comparison with
        // later pictures.
        CUVIDEOFORMAT copy = v;
        const int r = p.params.pfnSequenceCallback != nullptr ? p.params.pfnSequenceCallback(p.params.pUserData, &copy)
                                                              : 1;
        if (r == 0) {
            p.sequenceKnown = false; // asked again with the next picture
            return;
        }
        p.sequenceKnown = true;
        p.format = v;
        // A callback result above 1 sets the number of surfaces, and 1 keeps the count from the
        // parser's parameters. The floor of 1 prevents a modulo by zero below.
        p.surfaces = r > 1 ? static_cast<unsigned int>(r) : std::max(1u, p.params.ulMaxNumDecodeSurfaces);
        p.nextIndex = 0;
    }
    // Indices go round in order: with 8 surfaces they run 0 to 7 and then 0 again, overwriting the
    // oldest picture. The index advances even if the decode callback then fails.
    const int index = static_cast<int>(p.nextIndex++ % p.surfaces);
    CUVIDPICPARAMS pic{};
    // Sizes in 16x16 macroblocks: a coded size of 1920x1088 gives 120 by 68.
    pic.PicWidthInMbs = static_cast<int>(v.coded_width / 16);
    pic.FrameHeightInMbs = static_cast<int>(v.coded_height / 16);
    pic.CurrPicIdx = index;
    pic.intra_pic_flag = f->key_frame ? 1 : 0;
    pic.ref_pic_flag = 1;
    // Set just before the callback and cleared right after it, so a later cuvidDecodePicture can't
    // reach a frame that has been released.
    t_pending = {f, index};
    const int decoded = p.params.pfnDecodePicture != nullptr ? p.params.pfnDecodePicture(p.params.pUserData, &pic) : 1;
    t_pending = {};
    // A picture whose decode callback returned 0 is not displayed, and the parser goes on with the
    // next one.
    if (decoded == 0) {
        return;
    }
    CUVIDPARSERDISPINFO display{};
    display.picture_index = index;
    display.progressive_frame = v.progressive_sequence;
    display.top_field_first = f->top_field_first ? 1 : 0;
    display.repeat_first_field = 0;
    // Without a timestamp 0 is reported, so the caller can't tell a missing one from a real 0.
    display.timestamp = f->pts == AV_NOPTS_VALUE ? 0 : f->pts;
    if (p.params.pfnDisplayPicture != nullptr) {
        p.params.pfnDisplayPicture(p.params.pUserData, &display);
    }
}

} // namespace

// Replaces the remaining count instead of adding to it; 0 ends the simulated failures.
KAVO_EXPORT void kavo_cuvid_standin_fail_decodes(int count) { g_failingDecodes.store(count); }

// ---- parser ----

KAVO_EXPORT CUresult cuvidCreateVideoParser(CUvideoparser* object, CUVIDPARSERPARAMS* params) {
    if (object == nullptr || params == nullptr) {
        return kCudaErrorInvalidValue;
    }
    const AVCodec* decoder = avcodec_find_decoder(codec_id(params->CodecType));
    if (decoder == nullptr) {
        return kCudaErrorNotSupported;
    }
    auto* p = new (std::nothrow) Parser();
    if (p == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    // The parameters are copied, so the caller's struct may go away, but what pUserData points to
    // must live as long as parsing continues.
    p->params = *params;
    p->codec = avcodec_alloc_context3(decoder);
    p->packet = av_packet_alloc();
    p->frame = av_frame_alloc();
    if (p->codec == nullptr || p->packet == nullptr || p->frame == nullptr) {
        delete p;
        return kCudaErrorOutOfMemory;
    }
    p->codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Frame threading in libavcodec holds pictures back, about one per extra thread. One thread
    // together with the low-delay flag hands pictures out as early as the stream permits.
    p->codec->thread_count = 1;
    // No picture beyond the decoder's capabilities is decoded at all: the
    // parser would allocate it before the sequence callback could refuse it.
    p->codec->max_pixels = 8192 * 8192;
    if (avcodec_open2(p->codec, decoder, nullptr) < 0) {
        delete p;
        return kCudaErrorUnknown;
    }
    *object = p;
    return CUDA_SUCCESS;
}

// Feeds one packet and then hands over all pictures that are ready. The callbacks run on the
// calling thread, before this returns.
KAVO_EXPORT CUresult cuvidParseVideoData(CUvideoparser object, CUVIDSOURCEDATAPACKET* packet) {
    auto* p = static_cast<Parser*>(object);
    // av_new_packet takes the size as an int, hence the upper limit. An empty payload is accepted,
    // so a packet may carry nothing but the end-of-stream flag.
    if (p == nullptr || packet == nullptr || (packet->payload_size > 0 && packet->payload == nullptr) ||
        packet->payload_size > 0x7FFFFFFF) {
        return kCudaErrorInvalidValue;
    }
    int sent = 0;
    if (packet->payload_size > 0) {
        // Allocates the zeroed padding that libavcodec requires behind the data, because its bit
        // readers may read past the end. The caller's buffer offers no such promise, so the
        // payload is copied.
        if (av_new_packet(p->packet, static_cast<int>(packet->payload_size)) < 0) {
            return kCudaErrorOutOfMemory;
        }
        std::memcpy(p->packet->data, packet->payload, packet->payload_size);
        p->packet->pts = (packet->flags & CUVID_PKT_TIMESTAMP) ? packet->timestamp : AV_NOPTS_VALUE;
        sent = avcodec_send_packet(p->codec, p->packet);
        // libavcodec keeps its own reference if it needs the data, so the packet can be emptied
        // for the next call whether or not sending worked.
        av_packet_unref(p->packet);
    }
    if (packet->flags & CUVID_PKT_ENDOFSTREAM) {
        // A null packet puts the codec into draining mode, so pictures held back for reordering
        // come out in the loop below. It follows the payload, as one packet may carry both data
        // and the flag.
        avcodec_send_packet(p->codec, nullptr);
    }
    for (;;) {
        const int r = avcodec_receive_frame(p->codec, p->frame);
        // Any negative result ends the loop: more input needed, end of stream or an error.
        // Emptying the codec here also leaves room for the next packet.
        if (r < 0) {
            break;
        }
        deliver(*p, p->frame);
        av_frame_unref(p->frame);
    }
    // Like the hardware parser, bad data is skipped (the pictures it held are
    // lost) and parsing goes on with the next packet.
    (void)sent;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuvidDestroyVideoParser(CUvideoparser object) {
    if (object == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    delete static_cast<Parser*>(object);
    return CUDA_SUCCESS;
}

// ---- decoder ----

KAVO_EXPORT CUresult cuvidGetDecoderCaps(CUVIDDECODECAPS* caps) {
    if (caps == nullptr) {
        return kCudaErrorInvalidValue;
    }
    // Bit depths up to 10 are accepted. An unsupported codec still returns success, so the caller
    // has to look at bIsSupported.
    const bool supported = codec_id(caps->eCodecType) != AV_CODEC_ID_NONE && caps->nBitDepthMinus8 <= 2;
    caps->bIsSupported = supported ? 1 : 0;
    caps->nNumNVDECs = 1;
    caps->nOutputFormatMask = supported ? 1 : 0; // NV12
    caps->nMaxWidth = supported ? 8192 : 0;
    caps->nMaxHeight = supported ? 8192 : 0;
    // One macroblock covers 16 * 16 = 256 pixels, so the limit is 262144.
    caps->nMaxMBCount = supported ? 8192 * 8192 / 256 : 0;
    caps->nMinWidth = 16;
    caps->nMinHeight = 16;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuvidCreateDecoder(CUvideodecoder* object, CUVIDDECODECREATEINFO* info) {
    // The sizes and the surface count are bounded before any memory is reserved, and NV12 is the
    // one output format that cuvidDecodePicture writes.
    if (object == nullptr || info == nullptr || info->ulTargetWidth == 0 || info->ulTargetHeight == 0 ||
        info->ulTargetWidth > 8192 || info->ulTargetHeight > 8192 || info->ulNumDecodeSurfaces == 0 ||
        info->ulNumDecodeSurfaces > 64 || info->OutputFormat != cudaVideoSurfaceFormat_NV12 ||
        codec_id(info->CodecType) == AV_CODEC_ID_NONE) {
        return kCudaErrorInvalidValue;
    }
    auto* d = new (std::nothrow) Decoder();
    if (d == nullptr) {
        return kCudaErrorOutOfMemory;
    }
    d->info = *info;
    // The maxima are raised to at least the initial size, because cuvidReconfigureDecoder measures
    // new sizes against them. A caller that leaves ulMaxWidth at 0 with a width of 1920 gets a
    // maximum of 1920.
    if (d->info.ulMaxWidth < d->info.ulWidth) {
        d->info.ulMaxWidth = d->info.ulWidth;
    }
    if (d->info.ulMaxHeight < d->info.ulHeight) {
        d->info.ulMaxHeight = d->info.ulHeight;
    }
    if (!d->allocate_surfaces()) {
        delete d;
        return kCudaErrorOutOfMemory;
    }
    *object = d;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuvidReconfigureDecoder(CUvideodecoder object, CUVIDRECONFIGUREDECODERINFO* info) {
    auto* d = static_cast<Decoder*>(object);
    // The coded size is held to the maxima fixed at creation, while the target size has its own
    // limit of 8192. Everything is tested before info changes, so a refused call leaves the
    // decoder as it was.
    if (d == nullptr || info == nullptr || info->ulWidth > d->info.ulMaxWidth || info->ulHeight > d->info.ulMaxHeight ||
        info->ulTargetWidth == 0 || info->ulTargetHeight == 0 || info->ulTargetWidth > 8192 ||
        info->ulTargetHeight > 8192 || info->ulNumDecodeSurfaces == 0 || info->ulNumDecodeSurfaces > 64) {
        return kCudaErrorInvalidValue;
    }
    d->info.ulWidth = info->ulWidth;
    d->info.ulHeight = info->ulHeight;
    d->info.ulTargetWidth = info->ulTargetWidth;
    d->info.ulTargetHeight = info->ulTargetHeight;
    d->info.ulNumDecodeSurfaces = info->ulNumDecodeSurfaces;
    std::memcpy(&d->info.display_area, &info->display_area, sizeof info->display_area);
    std::memcpy(&d->info.target_rect, &info->target_rect, sizeof info->target_rect);
    // All surfaces are made anew, even when the sizes are the same, so pointers from
    // cuvidMapVideoFrame64 end here. If memory runs out, the decoder has no surfaces and refuses
    // pictures until a later reconfiguration succeeds.
    return d->allocate_surfaces() ? CUDA_SUCCESS : kCudaErrorOutOfMemory;
}

KAVO_EXPORT CUresult cuvidDestroyDecoder(CUvideodecoder object) {
    if (object == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    delete static_cast<Decoder*>(object);
    return CUDA_SUCCESS;
}

// Copies the parser's pending picture into the surface: the display area of
// the picture (clamped to it), scaled to the target size, as 8-bit NV12.
KAVO_EXPORT CUresult cuvidDecodePicture(CUvideodecoder object, CUVIDPICPARAMS* pic) {
    auto* d = static_cast<Decoder*>(object);
    if (d == nullptr || pic == nullptr) {
        return kCudaErrorInvalidValue;
    }
    const AVFrame* f = t_pending.frame;
    // The index must match the picture being delivered and lie within the surfaces. The second
    // test matters when the parser cycles through more indices than the decoder has surfaces.
    if (f == nullptr || pic->CurrPicIdx != t_pending.index || pic->CurrPicIdx < 0 ||
        static_cast<size_t>(pic->CurrPicIdx) >= d->surfaces.size()) {
        return kCudaErrorInvalidValue;
    }
    // A simulated failure returns before the surface is touched, so its earlier picture and status
    // remain.
    if (g_failingDecodes.load() > 0) {
        g_failingDecodes.fetch_sub(1);
        return static_cast<CUresult>(719); // launch failed
    }
    Surface& s = d->surfaces[static_cast<size_t>(pic->CurrPicIdx)];
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (desc == nullptr) {
        // A picture that can't be converted is reported through the surface status while the call
        // succeeds, so callers learn of it from cuvidGetDecodeStatus.
        s.status = cuvidDecodeStatus_Error;
        return CUDA_SUCCESS;
    }
    // Rounded down to even positions, because with halved chroma an odd offset would fall between
    // two chroma samples: a left of 5 becomes 4.
    int left = std::max<int>(0, d->info.display_area.left) & ~1;
    int top = std::max<int>(0, d->info.display_area.top) & ~1;
    // A right or bottom of 0 means the full picture. The clamp keeps reads inside the frame: a
    // bottom of 1088, taken from the coded size, becomes 1080 for a 1080-row frame.
    int right = std::min<int>(f->width, d->info.display_area.right > 0 ? d->info.display_area.right : f->width);
    int bottom = std::min<int>(f->height, d->info.display_area.bottom > 0 ? d->info.display_area.bottom : f->height);
    if (right - left < 1 || bottom - top < 1) {
        s.status = cuvidDecodeStatus_Error;
        return CUDA_SUCCESS;
    }
    const int tw = static_cast<int>(d->info.ulTargetWidth);
    const int th = static_cast<int>(d->info.ulTargetHeight);
    // The samples keep their range: the "J" formats are read as their plain twins.
    AVPixelFormat source = static_cast<AVPixelFormat>(f->format);
    // swscale takes the "J" formats as full range and would squeeze their samples into limited
    // range on the way to NV12.
    source = source == AV_PIX_FMT_YUVJ420P   ? AV_PIX_FMT_YUV420P
             : source == AV_PIX_FMT_YUVJ422P ? AV_PIX_FMT_YUV422P
             : source == AV_PIX_FMT_YUVJ444P ? AV_PIX_FMT_YUV444P
                                             : source;
    // Reuses the context while sizes and format stay the same and otherwise frees it and builds
    // another. The result must go back into d->sws, since the old pointer may be gone.
    d->sws = sws_getCachedContext(d->sws, right - left, bottom - top, source, tw, th, AV_PIX_FMT_NV12, SWS_POINT,
                                  nullptr, nullptr, nullptr);
    if (d->sws == nullptr) {
        s.status = cuvidDecodeStatus_Error;
        return CUDA_SUCCESS;
    }
    const u8* src[4] = {};
    int srcStride[4] = {};
    // Moves each plane's start to the crop corner. For 4:2:0 with left 64 and top 32, luma skips
    // 32 rows and 64 samples, and chroma 16 rows and 32 samples.
    for (int plane = 0; plane < 4 && f->data[plane] != nullptr; ++plane) {
        const bool chroma = plane == 1 || plane == 2;
        const int px = chroma ? (left >> desc->log2_chroma_w) : left;
        const int py = chroma ? (top >> desc->log2_chroma_h) : top;
        // Bytes from one sample to the next, such as 1 for 8-bit planar and 2 for 10-bit planar
        // formats. Without it the horizontal offset would be too short for deep pictures.
        const int step = desc->comp[0].step;
        src[plane] = f->data[plane] + static_cast<ptrdiff_t>(py) * f->linesize[plane] + px * step;
        srcStride[plane] = f->linesize[plane];
    }
    // Chroma follows directly after th luma rows, matching the layout of allocate_surfaces: with a
    // pitch of 2048 and 1080 rows it starts at byte 2211840.
    u8* dst[4] = {s.data, s.data + static_cast<size_t>(s.pitch) * static_cast<size_t>(th), nullptr, nullptr};
    const int dstStride[4] = {static_cast<int>(s.pitch), static_cast<int>(s.pitch), 0, 0};
    // The slice starts at row 0 because the source pointers already include the crop offset.
    sws_scale(d->sws, src, srcStride, 0, bottom - top, dst, dstStride);
    // A damaged picture is still written to the surface, and the status tells the caller about the
    // damage.
    s.status = f->decode_error_flags != 0 || (f->flags & AV_FRAME_FLAG_CORRUPT) ? cuvidDecodeStatus_Error
                                                                                : cuvidDecodeStatus_Success;
    return CUDA_SUCCESS;
}

KAVO_EXPORT CUresult cuvidGetDecodeStatus(CUvideodecoder object, int index, CUVIDGETDECODESTATUS* status) {
    auto* d = static_cast<Decoder*>(object);
    if (d == nullptr || status == nullptr || index < 0 || static_cast<size_t>(index) >= d->surfaces.size()) {
        return kCudaErrorInvalidValue;
    }
    // Describes the latest decode into this surface, so it has to be read before the index comes
    // round again.
    status->decodeStatus = d->surfaces[static_cast<size_t>(index)].status;
    return CUDA_SUCCESS;
}

// Hands out the surface's own memory, not a copy. The pointer lasts until the decoder is
// reconfigured or destroyed, but the next picture decoded into the same index overwrites the
// contents. The processing parameters are ignored.
KAVO_EXPORT CUresult cuvidMapVideoFrame64(CUvideodecoder object, int index, unsigned long long* pointer,
                                          unsigned int* pitch, CUVIDPROCPARAMS*) {
    auto* d = static_cast<Decoder*>(object);
    if (d == nullptr || pointer == nullptr || pitch == nullptr || index < 0 ||
        static_cast<size_t>(index) >= d->surfaces.size()) {
        return kCudaErrorInvalidValue;
    }
    *pointer = reinterpret_cast<unsigned long long>(d->surfaces[static_cast<size_t>(index)].data);
    *pitch = d->surfaces[static_cast<size_t>(index)].pitch;
    return CUDA_SUCCESS;
}

// Mapping reserves nothing, so there is nothing to release, and the pointer is not checked.
KAVO_EXPORT CUresult cuvidUnmapVideoFrame64(CUvideodecoder object, unsigned long long) {
    return object == nullptr ? kCudaErrorInvalidHandle : CUDA_SUCCESS;
}

// ---- context locks ----

KAVO_EXPORT CUresult cuvidCtxLockCreate(CUvideoctxlock* lock, CUcontext) {
    if (lock == nullptr) {
        return kCudaErrorInvalidValue;
    }
    *lock = reinterpret_cast<CUvideoctxlock>(new (std::nothrow) std::recursive_mutex());
    // The lock is a recursive mutex, so a thread that holds it may take it again, for instance in
    // a nested call, and must unlock it as many times.
    return *lock == nullptr ? kCudaErrorOutOfMemory : CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuvidCtxLockDestroy(CUvideoctxlock lock) {
    // The mutex must not be held by any thread at this point. Deleting null does nothing.
    delete reinterpret_cast<std::recursive_mutex*>(lock);
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuvidCtxLock(CUvideoctxlock lock, unsigned int) {
    if (lock == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    reinterpret_cast<std::recursive_mutex*>(lock)->lock();
    return CUDA_SUCCESS;
}
KAVO_EXPORT CUresult cuvidCtxUnlock(CUvideoctxlock lock, unsigned int) {
    if (lock == nullptr) {
        return kCudaErrorInvalidHandle;
    }
    // Has to run on the thread that took the lock, as std::recursive_mutex demands.
    reinterpret_cast<std::recursive_mutex*>(lock)->unlock();
    return CUDA_SUCCESS;
}

// ---- video sources: files are not read by CUVID here ----
#define KAVO_UNSUPPORTED(name) \
    KAVO_EXPORT CUresult name() { return kCudaErrorNotSupported; }
// These entry points exist so that looking up their names succeeds; a call returns the
// not-supported error and does nothing else.
KAVO_UNSUPPORTED(cuvidCreateVideoSource)
KAVO_UNSUPPORTED(cuvidCreateVideoSourceW)
KAVO_UNSUPPORTED(cuvidDestroyVideoSource)
KAVO_UNSUPPORTED(cuvidSetVideoSourceState)
KAVO_UNSUPPORTED(cuvidGetSourceVideoFormat)
KAVO_UNSUPPORTED(cuvidGetSourceAudioFormat)
KAVO_EXPORT cudaVideoState cuvidGetVideoSourceState(CUvideosource) { return cudaVideoState_Error; }
