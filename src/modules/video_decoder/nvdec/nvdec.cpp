/*
 * Runs H.264, HEVC or Motion JPEG decoding on a dedicated thread and turns the newest picture into
 * an RGBA texture on the render thread. decode() and tryDecode() leave one coded frame in a slot;
 * the thread in run() feeds it to the CUVID parser, whose callbacks set up the hardware decoder,
 * submit pictures and queue those due for display. uploadDecodedImageToGl() takes the front of
 * that queue, converts it with a CUDA kernel into a pixel buffer and uploads that. The decoder,
 * its size and the queue are shared by both threads under decoderShared; ok and ended carry
 * failures to hasFailed().
 */
#include "modules/video_decoder/nvdec/nvdec.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/cuda/cuda_kernels.h"
#include "video_bitstream/sps_parser.h"
#include "sync/image_transfer.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/mutex.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

// Upper bound on one sleep of the decode thread; when it runs out with nothing to do, the loop
// tests its flags again and waits anew.
constexpr i32 kNvdecWaitMs = 113;
// Sizes above this are refused as absurd (outside data), not converted.
constexpr i32 kLargestSide = 8192;

struct NvdecPicture {
    CUVIDPARSERDISPINFO info{};
    OptionalFrameMetadata metadata;
};

// What the parser callbacks and the render thread share, reached through
// DecodeThreadShared::decoderShared. A non-null decoder may be destroyed or resized by
// handle_video_sequence(), so any use of it must happen with that lock held.
struct DecoderShared {
    std::vector<NvdecPicture> pictures; // newest first
    CUvideodecoder decoder = nullptr;
    i32 width = 0;
    i32 height = 0;
    bool fallback = false;
    i32 colorFormat = static_cast<i32>(ColorFormat::y_cb_cr_hd_full);
    // Next slot of ring and tags, and also the timestamp given to the packet. As a u8 it wraps
    // from 255 to 0, so it cannot leave the 256 entries; the 257th packet reuses slot 0.
    u8 writeIndex = 0;
    std::array<OptionalFrameMetadata, 256> ring;
    std::array<std::optional<u32>, 256> tags; // the outcome tags of the frames in `ring`
};

// Room for a single frame: a new one replaces whatever is still waiting, so there is no backlog of
// coded data.
struct CodedSlot {
    CodedFrame frame;
};

struct DecodeThreadShared {
    std::atomic<bool> running{true};
    std::atomic<bool> threadStarted{false};
    // Cleared on a failure and not set again here, so a failed decoder stays failed. The decode
    // loop, the callbacks and hasFailed() read it.
    std::atomic<bool> ok{true};
    std::atomic<bool> ended{false}; // the thread left its loop on a failure
    r64 creationTime = 0.0;
    std::condition_variable condition;
    // Pairs signal() with the decode thread's wait on `condition` for hasCodedData or a stop, so no wake-up
    // is lost.
    std::mutex conditionMutex;
    // True from the moment a frame is put in the slot until the decode thread has finished parsing
    // it, not merely picked it up.
    std::atomic<bool> hasCodedData{false};
    Mutex<CodedSlot> codedData{"DecodeThreadShared::codedData"};
    std::atomic<bool> decoderCreated{false};
    std::atomic<bool> formatChanged{false};
    Mutex<DecoderShared> decoderShared{"DecodeThreadShared::decoderShared"};

    void signal() {
        std::lock_guard<std::mutex> g(conditionMutex);
        condition.notify_one();
    }
};

// The user pointer of the parser callbacks. It points into the same Impl that holds it, so the
// Impl must keep its address while the thread runs.
struct ParserContext {
    cudaVideoCodec codec = cudaVideoCodec_H264;
    DecoderNotifyCallback notify = nullptr;
    void* notifyContext = nullptr;
    // Coded size the current decoder was created with. It is also that decoder's maximum, so it
    // decides whether a new size can be reconfigured or needs a new decoder.
    u32 largestCodedWidth = 0;
    u32 largestCodedHeight = 0;
    DecodeThreadShared* shared = nullptr;
    // Tagged frames that the parser displays gave a picture; the others are
    // never reported. Set before the first frame.
    FrameOutcomeListener outcome;
};

bool codec_of(i32 codec, cudaVideoCodec& out) {
    switch (static_cast<VideoCodec>(codec)) {
    case VideoCodec::H264: out = cudaVideoCodec_H264; return true;
    case VideoCodec::H265: out = cudaVideoCodec_HEVC; return true;
    case VideoCodec::Mjpeg: out = cudaVideoCodec_JPEG; return true;
    }
    return false;
}

// Maps the stream's primaries and range flag to a kernel colour format. 1 gives the HD formats and
// 6 the SD ones, full or reduced by the flag; other values give HD full whatever the flag says,
// with fallback set so that the format name can show it.
i32 color_format_of(const CUVIDEOFORMAT& f, bool& fallback) {
    const bool full = f.video_signal_description.video_full_range_flag != 0;
    fallback = false;
    switch (f.video_signal_description.color_primaries) {
    case 1: return static_cast<i32>(full ? ColorFormat::y_cb_cr_hd_full : ColorFormat::y_cb_cr_hd_reduced);
    case 6: return static_cast<i32>(full ? ColorFormat::y_cb_cr_sd_full : ColorFormat::y_cb_cr_sd_reduced);
    default: fallback = true; return static_cast<i32>(ColorFormat::y_cb_cr_hd_full);
    }
}

// Guards the casts to short in the decoder's rectangles: 32767 passes, while 40000 would turn
// negative when narrowed.
bool fits_i16(i64 v) { return v >= std::numeric_limits<i16>::min() && v <= std::numeric_limits<i16>::max(); }

// Called by the parser when it meets a sequence header, and by sequence_from_sps() ahead of it. It
// keeps, reconfigures or replaces the decoder to match the format. To the parser 0 means failure,
// 1 means carry on, and a larger value is the number of decode surfaces to use from now on.
int CUDAAPI handle_video_sequence(void* user, CUVIDEOFORMAT* format) {
    auto* ctx = static_cast<ParserContext*>(user);
    DecodeThreadShared& s = *ctx->shared;
    if (format->codec != ctx->codec) {
        return 0;
    }
    // Widened before subtracting so that extreme edges from a broken stream cannot overflow an
    // int. A display area from 0 to 1920 gives a width of 1920.
    const i64 width = static_cast<i64>(format->display_area.right) - format->display_area.left;
    const i64 height = static_cast<i64>(format->display_area.bottom) - format->display_area.top;
    if (width < 1 || height < 1) {
        KAVO_LOG_ERROR("Invalid video dimensions: %dx%d", static_cast<i32>(width), static_cast<i32>(height));
        s.ok.store(false);
        return 0;
    }
    // Sizes no decoder takes come from broken data: refused, decoding goes on.
    if (width > kLargestSide || height > kLargestSide || format->coded_width > kLargestSide ||
        format->coded_height > kLargestSide || !fits_i16(format->display_area.left) ||
        !fits_i16(format->display_area.top) || !fits_i16(format->display_area.right) ||
        !fits_i16(format->display_area.bottom)) {
        // Unlike the empty size above, this leaves ok alone, so a later valid sequence header can
        // still set up the decoder.
        KAVO_LOG_ERROR("Unsupported video dimensions: %lldx%lld (coded %ux%u)", static_cast<long long>(width),
                       static_cast<long long>(height), format->coded_width, format->coded_height);
        return 0;
    }
    const i32 w = static_cast<i32>(width);
    const i32 h = static_cast<i32>(height);
    const CuvidTable& cv = cuvid();
    auto shared = s.decoderShared.lock();
    bool fallback = false;
    const i32 colorFormat = color_format_of(*format, fallback);
    shared->fallback = fallback;
    const unsigned int surfaces = format->min_num_decode_surfaces > 0 ? format->min_num_decode_surfaces : 1;
    if (shared->decoder != nullptr) {
        // Sequence headers are often repeated in a stream; one with the same size and colour
        // format must not cost the decoder and its queued pictures.
        if (shared->width == w && shared->height == h && shared->colorFormat == colorFormat) {
            return s.ok.load() ? 1 : 0;
        }
        // Reconfiguring works only up to the size the decoder was created for. After a start at
        // 1920x1088 coded, a change to 1280x720 comes through here, while 2560x1440 falls through
        // to destroy and create.
        if (shared->colorFormat == colorFormat && format->coded_width <= ctx->largestCodedWidth &&
            format->coded_height <= ctx->largestCodedHeight) {
            CUVIDRECONFIGUREDECODERINFO re{};
            re.ulWidth = format->coded_width;
            re.ulHeight = format->coded_height;
            re.ulTargetWidth = static_cast<unsigned int>(w);
            re.ulTargetHeight = static_cast<unsigned int>(h);
            re.ulNumDecodeSurfaces = surfaces;
            re.display_area.left = static_cast<short>(format->display_area.left);
            re.display_area.top = static_cast<short>(format->display_area.top);
            re.display_area.right = static_cast<short>(format->display_area.right);
            re.display_area.bottom = static_cast<short>(format->display_area.bottom);
            re.target_rect.right = static_cast<short>(w);
            re.target_rect.bottom = static_cast<short>(h);
            cuda_check_error(cv.cuvidReconfigureDecoder(shared->decoder, &re), "Failed to reconfigure decoder", &s.ok);
            shared->width = w;
            shared->height = h;
            shared->pictures.clear(); // their surfaces went with the old size
            return s.ok.load() ? static_cast<int>(surfaces) : 0;
        }
        // The queue holds picture indices of this decoder, which mean nothing to the next one. It
        // is therefore emptied together with the handle, before a new decoder is made.
        cuda_check_error(cv.cuvidDestroyDecoder(shared->decoder), "Failed to destroy decoder", &s.ok);
        shared->decoder = nullptr;
        shared->pictures.clear();
        s.decoderCreated.store(false);
    }
    shared->colorFormat = colorFormat;
    // Tells uploadDecodedImageToGl() to rebuild the format name. The string belongs to the render
    // thread, so it is not written here.
    s.formatChanged.store(true);
    CUVIDDECODECREATEINFO info{};
    info.ulWidth = format->coded_width;
    info.ulHeight = format->coded_height;
    info.ulNumDecodeSurfaces = surfaces;
    info.CodecType = ctx->codec;
    info.ChromaFormat = format->chroma_format;
    info.ulCreationFlags = cudaVideoCreate_PreferCUVID;
    info.bitDepthMinus8 = 0;
    // The maximum equals the present size, which is why a larger picture later needs a new
    // decoder.
    info.ulMaxWidth = format->coded_width;
    info.ulMaxHeight = format->coded_height;
    info.display_area.left = static_cast<short>(format->display_area.left);
    info.display_area.top = static_cast<short>(format->display_area.top);
    info.display_area.right = static_cast<short>(format->display_area.right);
    info.display_area.bottom = static_cast<short>(format->display_area.bottom);
    info.OutputFormat = cudaVideoSurfaceFormat_NV12;
    info.DeinterlaceMode = format->progressive_sequence ? cudaVideoDeinterlaceMode_Weave
                                                         : cudaVideoDeinterlaceMode_Adaptive;
    // The target is as large as the display area, so the output is cropped but not scaled. The
    // left and top of target_rect stay 0 from the initialiser.
    info.ulTargetWidth = static_cast<unsigned int>(w);
    info.ulTargetHeight = static_cast<unsigned int>(h);
    // One output surface means one mapped frame at a time, so convert() has to unmap each frame it
    // maps before the next can be mapped.
    info.ulNumOutputSurfaces = 1;
    info.vidLock = nullptr;
    info.target_rect.right = static_cast<short>(w);
    info.target_rect.bottom = static_cast<short>(h);
    ctx->largestCodedWidth = format->coded_width;
    ctx->largestCodedHeight = format->coded_height;
    CUvideodecoder decoder = nullptr;
    if (cuda_check_error(cv.cuvidCreateDecoder(&decoder, &info), "Failed to create decoder", &s.ok)) {
        shared->decoder = decoder;
        s.decoderCreated.store(true);
    }
    shared->width = w;
    shared->height = h;
    return s.ok.load() ? static_cast<int>(surfaces) : 0;
}

int CUDAAPI handle_picture_decode(void* user, CUVIDPICPARAMS* picture) {
    auto* ctx = static_cast<ParserContext*>(user);
    DecodeThreadShared& s = *ctx->shared;
    auto shared = s.decoderShared.lock();
    // Pictures that arrive before a usable sequence header are skipped without an error, so the
    // parser goes on to the next one.
    if (shared->decoder == nullptr) {
        return s.ok.load() ? 1 : 0;
    }
    // A picture the hardware refused is not shown, and the decoder is marked
    // failed: its owner decodes in software from then on.
    const CUresult r = cuvid().cuvidDecodePicture(shared->decoder, picture);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to decode picture (%s)", cuda_result_name(r));
        s.ok.store(false);
        return 0;
    }
    return s.ok.load() ? 1 : 0;
}

// Called by the parser when a picture is due for display. Its timestamp is the ring slot run()
// chose for the packet, which brings the frame's metadata and tag back even when display order
// differs from coded order.
int CUDAAPI handle_picture_display(void* user, CUVIDPARSERDISPINFO* display) {
    auto* ctx = static_cast<ParserContext*>(user);
    DecodeThreadShared& s = *ctx->shared;
    if (!s.ok.load()) {
        return 0;
    }
    std::optional<u32> tag;
    {
        auto shared = s.decoderShared.lock();
        if (display->timestamp > 255 || display->timestamp < 0) {
            KAVO_LOG_ERROR("nvdec_handle_picture_display: Timestamp (nvdec_handle_picture_display) %lld > 255",
                           static_cast<long long>(display->timestamp));
            KAVO_LOG_ERROR("h264 parsing failed. Please report this to Trelma");
            return 0;
        }
        OptionalFrameMetadata& entry = shared->ring[static_cast<size_t>(display->timestamp)];
        NvdecPicture picture;
        picture.info = *display;
        picture.metadata = entry;
        // The slot is emptied once used, and the tag below with it, so an outcome is reported no
        // more than once for each packet.
        entry = OptionalFrameMetadata();
        tag = std::exchange(shared->tags[static_cast<size_t>(display->timestamp)], std::nullopt);
        shared->pictures.insert(shared->pictures.begin(), std::move(picture));
    }
    // The decoderShared lock is released by now, so a listener may call methods such as
    // getPictureSize() that take it. This and notify run on the decode thread while run() still
    // holds codedData, so neither may call decode() on this decoder.
    if (tag && ctx->outcome) {
        ctx->outcome(*tag, true);
    }
    if (ctx->notify != nullptr) {
        ctx->notify(ctx->notifyContext);
    }
    return 1;
}

// H.264 only: an access unit that starts (after delimiters) with a sequence
// parameter set holding nothing else sets the decoder up before the parser
// sees the frame.
void sequence_from_sps(ParserContext& ctx, const u8* data, size_t length) {
    if (length < 5 || data[0] != 0 || data[1] != 0 || data[2] != 0 || data[3] != 1) {
        return;
    }
    size_t at = 0;
    static const u8 kDelimiter[6] = {0x09, 0xF0, 0x00, 0x00, 0x00, 0x01};
    // Each round skips one delimiter of two bytes and lands on the next four-byte start code, 6
    // bytes on. The compare needs 10 bytes; asking for 11 leaves at least 5 after the step, so the
    // NAL header at data[at + 4] is always in range.
    while (length - at >= 11 && std::memcmp(data + at + 4, kDelimiter, 6) == 0) {
        at += 6;
    }
    // The low five bits of the header byte are the NAL unit type, and 7 is a sequence parameter
    // set: 0x67 & 0x1F = 7. The length test asks for at least one byte after the header.
    if ((data[at + 4] & 0x1F) != 7 || length - at <= 5) {
        return;
    }
    sps_parser::SpsInfo sps;
    // The parser is given what follows the four-byte start code and the one-byte NAL header.
    if (!sps_parser::parse_sps(data + at + 5, static_cast<i32>(length - at - 5), &sps)) {
        return;
    }
    if (sps.width < 1 || sps.height < 1 || sps.width > kLargestSide || sps.height > kLargestSide) {
        KAVO_LOG_ERROR("Unsupported video dimensions in SPS: %ux%u", sps.width, sps.height);
        return;
    }
    CUVIDEOFORMAT format{};
    format.codec = cudaVideoCodec_H264;
    format.progressive_sequence = 1;
    format.min_num_decode_surfaces = 0;
    // Display area = the cropped picture; coded size in whole macroblocks.
    format.coded_width = (sps.width + 15) / 16 * 16;
    // Rounded up to a multiple of 16: for 1080 lines, (1080 + 15) / 16 * 16 = 1088, while
    // display_area keeps 1080.
    format.coded_height = (sps.height + 15) / 16 * 16;
    format.display_area.right = static_cast<int>(sps.width);
    format.display_area.bottom = static_cast<int>(sps.height);
    format.chroma_format = cudaVideoChromaFormat_420;
    format.video_signal_description.video_format = 5;
    format.video_signal_description.video_full_range_flag = sps.video_full_range_flag ? 1 : 0;
    format.video_signal_description.color_primaries = sps.colour_primaries;
    format.video_signal_description.transfer_characteristics = sps.transfer_characteristics;
    format.video_signal_description.matrix_coefficients = sps.matrix_coefficients;
    // The result is not needed, as no parser is waiting for it; a failure shows in ok, which run()
    // tests before it parses the packet.
    handle_video_sequence(&ctx, &format);
}

} // namespace

// State behind Nvdec. The texture, pixel buffer, mapped resource, format name and lastDecoded are
// used by the render thread without a lock; what the decode thread also touches is in shared and
// context.
struct Nvdec::Impl {
    ImageTransferHost* engine = nullptr;
    Texture outputTexture;
    std::unique_ptr<Pbo> pixelBuffer;
    TextureFilter textureFilter = TextureFilter::LinearMipmap;
    DecodeThreadShared shared;
    std::thread thread;
    CUgraphicsResource mappedResource = nullptr;
    bool registered = false;
    std::string colorFormatName;
    OptionalFrameMetadata lastDecoded;
    std::atomic<bool> lastDecodeOk{false};
    i32 codec = 0;
    ParserContext context;

    void run(const CudaDevice* device);
    bool convert(DecoderShared& s);
};

// Body of the decode thread: makes the CUDA context current, creates the parser, then parses one
// frame per round until running or ok goes false. The parser calls the handle_ functions from
// within cuvidParseVideoData, so they run on this thread too.
void Nvdec::Impl::run(const CudaDevice* device) {
    set_thread_info("NVDEC Decode", thread_role_other);
    const CudaDriverTable& cu = cuda_driver();
    const CuvidTable& cv = cuvid();
    {
        auto lock = shared.decoderShared.lock();
        if (device == nullptr || !device->isValid()) {
            KAVO_LOG_ERROR("Engine CudaDevice not available for decode thread");
            shared.threadStarted.store(false);
            shared.running.store(false);
            // ok is still true on this path, so ended is what makes hasFailed() report that the
            // thread never got going.
            shared.ended.store(true);
            return;
        }
        const CUresult r = cu.cuCtxSetCurrent(device->context());
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to set CUDA context on decode thread (%s)", cuda_result_name(r));
            shared.threadStarted.store(false);
            shared.running.store(false);
            shared.ended.store(true);
            return;
        }
    }
    shared.threadStarted.store(true);
    CUVIDPARSERPARAMS params{};
    params.CodecType = context.codec;
    // Only a starting value: handle_video_sequence() returns the real surface count once the
    // stream's needs are known.
    params.ulMaxNumDecodeSurfaces = 1;
    params.ulClockRate = 0;
    params.ulErrorThreshold = 50;
    // No extra delay: a picture is handed to the display callback as soon as its order is settled,
    // which keeps latency low.
    params.ulMaxDisplayDelay = 0;
    params.pUserData = &context;
    params.pfnSequenceCallback = handle_video_sequence;
    params.pfnDecodePicture = handle_picture_decode;
    params.pfnDisplayPicture = handle_picture_display;
    CUvideoparser parser = nullptr;
    cuda_check_error(cv.cuvidCreateVideoParser(&parser, &params), "Failed to create video parser", &shared.ok);
    while (shared.running.load() && shared.ok.load()) {
        {
            std::unique_lock<std::mutex> g(shared.conditionMutex);
            shared.condition.wait_for(g, std::chrono::milliseconds(kNvdecWaitMs), [this] {
                return shared.hasCodedData.load() || !shared.running.load();
            });
        }
        // Held until the end of the round, since the packet points straight into the frame's
        // bytes. Meanwhile tryDecode() drops its frame and decode() waits.
        auto slot = shared.codedData.lock();
        if (!shared.running.load() || !shared.hasCodedData.load()) {
            continue;
        }
        const PodVec<u8>& bytes = slot->frame.bytes;
        // An empty frame is consumed without taking a ring slot or reaching the parser.
        if (bytes.len > 0) {
            const size_t length = static_cast<size_t>(bytes.len);
            if (context.codec == cudaVideoCodec_H264) {
                sequence_from_sps(context, bytes.data, length);
            }
            CUVIDSOURCEDATAPACKET packet{};
            packet.payload = bytes.data;
            packet.payload_size = static_cast<tcu_ulong>(length);
            {
                // This lock must end before cuvidParseVideoData, because the callbacks take the
                // same one on this thread. The entry has to be filled before that call too, as the
                // picture may be displayed during it.
                auto s = shared.decoderShared.lock();
                s->ring[s->writeIndex] = slot->frame.metadata;
                s->tags[s->writeIndex] = slot->frame.outcomeTag;
                packet.timestamp = s->writeIndex;
                s->writeIndex = static_cast<u8>(s->writeIndex + 1);
            }
            // The first flag makes the timestamp count. The second says the packet ends a picture,
            // so the parser need not wait for the next packet to find that out.
            packet.flags = CUVID_PKT_TIMESTAMP | CUVID_PKT_ENDOFPICTURE;
            if (shared.ok.load()) {
                const CUresult r = cv.cuvidParseVideoData(parser, &packet);
                // A parse error alone costs this packet only; the loop ends when a callback or a
                // failed CUDA call has cleared ok.
                if (r != CUDA_SUCCESS) {
                    KAVO_LOG_ERROR("Failed to decode (%s)", cuda_result_name(r));
                }
            }
        }
        // The frame is released before the flag drops, so a decode() that sees the flag clear
        // finds an empty slot.
        slot->frame = CodedFrame();
        shared.hasCodedData.store(false);
    }
    // The parser goes before the decoder, because its callbacks use the decoder.
    if (parser != nullptr) {
        const CUresult r = cv.cuvidDestroyVideoParser(parser);
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to destroy parser (%s)", cuda_result_name(r));
        }
    }
    {
        auto s = shared.decoderShared.lock();
        if (s->decoder != nullptr) {
            cuda_check_error(cv.cuvidDestroyDecoder(s->decoder), "Failed to destroy decoder", nullptr);
            s->decoder = nullptr;
        }
        s->pictures.clear();
    }
    // An ordinary stop from the destructor leaves ok true and so does not count as a failure.
    if (!shared.ok.load()) {
        shared.ended.store(true);
        KAVO_LOG_ERROR("NVDEC decoder stopped after a CUDA failure");
    }
}

// Converts the newest queued picture into pixelBuffer. The caller holds decoderShared, is on the
// render thread and has checked that the queue is not empty. Returns true only if every step
// worked.
bool Nvdec::Impl::convert(DecoderShared& s) {
    const CudaDriverTable& cu = cuda_driver();
    const CuvidTable& cv = cuvid();
    // Copied out because the queue is cleared next. Older pictures are dropped unshown: with three
    // waiting, only the latest is converted.
    const NvdecPicture picture = s.pictures.front();
    s.pictures.clear();
    if (s.decoder == nullptr) {
        return false;
    }
    // Also true for the first picture, when no texture exists yet. Texture and buffer are remade
    // only when the size changes.
    if (!outputTexture.isValid() || outputTexture.getSize() != Vec2i{s.width, s.height}) {
        if (s.width < 1 || s.height < 1) {
            return false;
        }
        outputTexture = Texture::create({s.width, s.height}, TextureKind::Tex2d, TextureFormat::RGBA, textureFilter,
                                        TextureWrap::ClampToEdge);
        // CUDA must let go of the old buffer before the assignment to pixelBuffer below deletes
        // it.
        if (registered) {
            cuda_check_error(cu.cuGraphicsUnregisterResource(mappedResource), "Failed to unregister VBO", &shared.ok);
            registered = false;
            mappedResource = nullptr;
        }
        // Four bytes per RGBA pixel: 1920x1080 needs 8,294,400 bytes.
        pixelBuffer = std::make_unique<Pbo>(PboKind::Unpack, static_cast<i64>(s.width) * s.height * 4);
        if (!cuda_check_error(cu.cuGraphicsGLRegisterBuffer(&mappedResource, pixelBuffer->name(),
                                                            kCudaGraphicsRegisterWriteDiscard),
                              "Failed to register VBO", &shared.ok)) {
            mappedResource = nullptr;
            return false;
        }
        registered = true;
    }
    CUVIDPROCPARAMS proc{};
    proc.progressive_frame = picture.info.progressive_frame;
    proc.top_field_first = picture.info.top_field_first;
    // In the parser's display info, -1 here marks a single field without its partner.
    proc.unpaired_field = picture.info.repeat_first_field == -1 ? 1 : 0;
    proc.second_field = 0;
    unsigned long long frame = 0;
    unsigned int pitch = 0;
    if (!cuda_check_error(cv.cuvidMapVideoFrame(s.decoder, picture.info.picture_index, &frame, &pitch, &proc),
                          "Failed to map video frame", &shared.ok)) {
        return false;
    }
    bool ok = true;
    CUVIDGETDECODESTATUS status{};
    if (cuda_check_error(cv.cuvidGetDecodeStatus(s.decoder, picture.info.picture_index, &status),
                         "Failed to get decoder status", &shared.ok)) {
        // A picture decoded with errors is still converted and shown; getFrameStatus() is how the
        // owner learns of it.
        lastDecodeOk.store(status.decodeStatus == cuvidDecodeStatus_Success);
    } else {
        ok = false;
    }
    if (ok && cuda_check_error(cu.cuGraphicsMapResources(1, &mappedResource, nullptr), "Failed to map VBO",
                               &shared.ok)) {
        CUdeviceptr out = 0;
        size_t size = 0;
        // The metadata moves on only when the kernel was launched, so getLastMetadata() does not
        // run ahead of the converted picture. The pitch is checked because the kernel takes it as
        // an i32.
        if (cuda_check_error(cu.cuGraphicsResourceGetMappedPointer(&out, &size, mappedResource),
                             "Failed to get mapped VBO pointer", &shared.ok) &&
            pitch <= static_cast<unsigned int>(std::numeric_limits<i32>::max()) &&
            launch_convert_kernel(engine->getNvdecConvertKernels(), s.colorFormat, frame, static_cast<i32>(pitch), out,
                                  s.width, s.height, &shared.ok)) {
            lastDecoded = picture.metadata;
        } else {
            ok = false;
        }
        // Done even when the launch failed: OpenGL may not read the buffer while CUDA has it
        // mapped, and the upload follows right after convert().
        ok &= cuda_check_error(cu.cuGraphicsUnmapResources(1, &mappedResource, nullptr), "Failed to unmap VBO",
                               &shared.ok);
    } else {
        ok = false;
    }
    // Reached on every path after a successful map, as the decoder's only output surface would
    // otherwise stay taken.
    ok &= cuda_check_error(cv.cuvidUnmapVideoFrame(s.decoder, frame), "Failed to unmap video frame", &shared.ok);
    return ok;
}

Nvdec::Nvdec(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

// Checks the driver, device count, entry points, kernels and codec before anything is built, and
// returns null with a logged reason if one is lacking. The hardware decoder itself is made later,
// by the first sequence header.
std::unique_ptr<Nvdec> Nvdec::create(ImageTransferHost* engine, i32 codec, i32 textureFilter,
                                     DecoderNotifyCallback notify, void* notifyContext) {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    const CudaDriverTable& cu = cuda_driver();
    if (cu.cuDeviceGetCount == nullptr) {
        KAVO_LOG_ERROR("CUDA not initialized, cannot create NVDEC");
        return nullptr;
    }
    int count = 0;
    const CUresult r = cu.cuDeviceGetCount(&count);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to get CUDA device count (%s)", cuda_result_name(r));
        return nullptr;
    }
    if (count == 0) {
        KAVO_LOG_ERROR("No NVDEC devices available, failed to create NVDEC");
        return nullptr;
    }
    // Every entry the decoder calls must be bound: none of them is called empty.
    const CuvidTable& cv = cuvid();
    if (cu.cuCtxSetCurrent == nullptr || cu.cuGraphicsGLRegisterBuffer == nullptr ||
        cu.cuGraphicsUnregisterResource == nullptr || cu.cuGraphicsMapResources == nullptr ||
        cu.cuGraphicsUnmapResources == nullptr || cu.cuGraphicsResourceGetMappedPointer == nullptr ||
        cu.cuLaunchKernel == nullptr || cv.cuvidCreateVideoParser == nullptr || cv.cuvidMapVideoFrame == nullptr) {
        KAVO_LOG_ERROR("CUDA or CUVID entries missing, cannot create NVDEC");
        return nullptr;
    }
    // The conversion kernels are module images; a driver that cannot load
    // them (the real driver refuses the stand-in's text) leaves no way to
    // show a picture.
    const NvdecConvertKernels* kernels = engine->getNvdecConvertKernels();
    if (kernels == nullptr || !kernels->isValid()) {
        KAVO_LOG_ERROR("NVDEC conversion kernels did not load, cannot create NVDEC");
        return nullptr;
    }
    cudaVideoCodec mapped = cudaVideoCodec_H264;
    if (!codec_of(codec, mapped)) {
        KAVO_LOG_ERROR("Invalid codec %d", codec);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->engine = engine;
    impl->textureFilter = static_cast<TextureFilter>(textureFilter);
    impl->codec = codec;
    impl->shared.creationTime = time_now_seconds();
    impl->context = ParserContext{mapped, notify, notifyContext, 0, 0, &impl->shared, {}};
    // A one-byte stand-by; convert() makes the real buffer when the first picture gives the size.
    impl->pixelBuffer = std::make_unique<Pbo>(PboKind::Unpack, 1);
    Impl* raw = impl.get();
    const CudaDevice* device = engine->getCudaDevice();
    // Started last, since the thread reads context and shared at once. The raw pointer stays good
    // when the unique_ptr moves into Nvdec, because the Impl itself does not move.
    impl->thread = std::thread([raw, device] { raw->run(device); });
    return std::unique_ptr<Nvdec>(new Nvdec(std::move(impl)));
}

// Stops and joins the thread before the Impl goes, as the thread works on it through a raw
// pointer. run() destroys the parser and decoder on its way out, which leaves only the buffer
// registration to undo here.
Nvdec::~Nvdec() {
    if (!impl) {
        return;
    }
    impl->shared.running.store(false);
    impl->shared.hasCodedData.store(true);
    {
        // Taking the mutex after running is cleared means the thread either sees the change in its
        // wait condition or is already asleep and gets the notification.
        std::lock_guard<std::mutex> g(impl->shared.conditionMutex);
        impl->shared.condition.notify_all();
    }
    if (impl->thread.joinable()) {
        impl->thread.join();
    }
    // Must come before the members are destroyed, while the registered buffer still exists.
    if (impl->registered) {
        cuda_check_error(cuda_driver().cuGraphicsUnregisterResource(impl->mappedResource), "Failed to unregister VBO",
                         nullptr);
    }
}

// Waits up to timeoutMs for the previous frame to be parsed, then stores this one regardless. A
// frame that is still unread at that point is replaced.
void Nvdec::decode(CodedFrame frame, i32 timeoutMs) {
    if (!impl || hasFailed()) {
        return; // a dead decoder drops the frame at once instead of waiting out the timeout
    }
    const Timer timer;
    while (impl->shared.hasCodedData.load() && timer.elapsedMillis() < timeoutMs && !hasFailed()) {
        time_sleep_ms(1);
    }
    // Quiet for the first five seconds after creation, when start-up alone can hold frames back.
    if (impl->shared.hasCodedData.load() && time_now_seconds() - impl->shared.creationTime > 5.0) {
        KAVO_LOG_WARN("Dropping data in NVDEC (is the decode load higher than the HW can handle?)");
    }
    {
        // Can block past the timeout if the thread is in the middle of parsing, since it holds
        // this lock until the frame is done.
        auto slot = impl->shared.codedData.lock();
        slot->frame = std::move(frame);
        impl->shared.hasCodedData.store(true);
    }
    impl->shared.signal();
}

// Never waits for the slot: the frame is dropped if the lock is taken, for instance during
// parsing. If the lock is free, a frame not yet picked up is replaced.
void Nvdec::tryDecode(CodedFrame frame) {
    if (!impl || !impl->shared.ok.load()) {
        return;
    }
    {
        auto slot = impl->shared.codedData.tryLock();
        if (!slot.ownsLock()) {
            return;
        }
        slot->frame = std::move(frame);
        impl->shared.hasCodedData.store(true);
    }
    impl->shared.signal();
}

// Returns true only when a new picture reached the texture. With nothing queued it returns false
// and the texture keeps its last content.
bool Nvdec::uploadDecodedImageToGl() {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    if (!impl || !impl->shared.threadStarted.load()) {
        return false;
    }
    // Held through the conversion, so the decode thread cannot destroy or resize the decoder while
    // a frame of it is mapped.
    auto s = impl->shared.decoderShared.lock();
    if (s->pictures.empty()) {
        return false;
    }
    const bool converted = impl->convert(*s);
    if (impl->shared.formatChanged.exchange(false)) {
        impl->colorFormatName = ycbcr_range_name(static_cast<ColorFormat>(s->colorFormat));
        if (s->fallback) {
            impl->colorFormatName += " (Fallback)";
        }
    }
    if (converted) {
        // Runs after convert() has unmapped the buffer from CUDA, so OpenGL may read it.
        impl->outputTexture.uploadFromPbo(*impl->pixelBuffer);
        refresh_stream_mipmaps(impl->outputTexture, impl->textureFilter, generateMipmaps_);
    }
    return converted;
}

// Gives the engine's placeholder until the first conversion has created a texture.
Texture Nvdec::getTexture() {
    if (impl && impl->outputTexture.isValid()) {
        return impl->outputTexture;
    }
    return impl ? impl->engine->getPlaceholderTexture() : Texture();
}

bool Nvdec::isReady() { return impl && impl->shared.decoderCreated.load(); }

// The display size, or zero while no decoder exists. It takes decoderShared, so it may wait for a
// running conversion or callback.
Vec2i Nvdec::getPictureSize() {
    if (!impl) {
        return {};
    }
    auto s = impl->shared.decoderShared.lock();
    return s->decoder != nullptr ? Vec2i{s->width, s->height} : Vec2i{};
}

// The pointer is good only until uploadDecodedImageToGl() rebuilds the name after a format change;
// it is empty before the first conversion.
const char* Nvdec::getColorFormatName() { return impl ? impl->colorFormatName.c_str() : ""; }

OptionalFrameMetadata Nvdec::getLastMetadata() { return impl ? impl->lastDecoded : OptionalFrameMetadata(); }

bool Nvdec::getFrameStatus() { return impl && impl->lastDecodeOk.load(); }

// The decode thread reads this listener without a lock, so changing it once frames are flowing
// would race with handle_picture_display().
void Nvdec::setOutcomeListener(FrameOutcomeListener listener) {
    if (impl) {
        impl->context.outcome = std::move(listener);
    }
}

// Needs both flags: ok drops as soon as something fails, while ended also covers a thread that
// stopped before its loop.
bool Nvdec::hasFailed() { return impl && (impl->shared.ended.load() || !impl->shared.ok.load()); }

} // namespace Kavo
