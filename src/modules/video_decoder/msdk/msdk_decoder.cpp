/*
 * Decodes H.264, H.265 and MJPEG frames through the Intel VPL runtime into system memory and
 * passes the NV12 pictures to the render thread. decode and tryDecode put a coded frame into a
 * one-frame slot; the decode thread takes it out, opens the runtime decoder from that frame's
 * headers if none is open, and copies the decoded picture into a shared ImageTransferNv12. The
 * render thread creates that transfer in uploadDecodedImageToGl, so pictures get through only once
 * an upload call has followed the first header. Surfaces belong to the decode thread until the
 * destructor has joined it; the rest crosses threads through mutex-wrapped values and atomics.
 */
#include "modules/video_decoder/msdk/msdk_decoder.h"

#include <vpl/mfx.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "utils/checked_cast.h"
#include "sync/image_transfer_formats.h"
#include "utils/chrono.h"
#include "math/color.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/mutex.h"
#include "utils/thread.h"
#include "utils/timer.h"

namespace Kavo {

namespace {

// Longest sleep of the decode thread before it looks at the slot and the stop flags again.
constexpr i32 kMsdkWaitMs = 100;

// One picture buffer lent to the runtime: luma rows first, interleaved chroma from lumaBytes on,
// both with the same pitch. The runtime is given the address of the surface member and publish
// recognises pictures by it, so a Surface must not move while the decoder is open.
struct Surface {
    i32 width = 0;
    i32 height = 0;
    i32 pitch = 0;
    i64 lumaBytes = 0;
    u8* buffer = nullptr;
    mfxFrameSurface1 surface{};
};

// The slot between the pushing thread and the decode thread. It holds one frame, so a second push
// before the decode thread has looked replaces the first.
struct MsdkHandOver {
    bool empty = true;
    CodedFrame frame;
};

// Rounds up to a multiple of to, which must not be 0: 1080 to 32 gives 1111 / 32 * 32 = 1088, and
// 1920 stays 1920.
u32 round_up(u32 v, u32 to) { return (v + to - 1) / to * to; }

// Maps the engine's codec number to the runtime's identifier. For other codecs it returns false
// and leaves out untouched; create relies on this to refuse them before it loads the runtime.
bool codec_id(i32 codec, mfxU32& out) {
    switch (static_cast<VideoCodec>(codec)) {
    case VideoCodec::H264: out = MFX_CODEC_AVC; return true;
    case VideoCodec::H265: out = MFX_CODEC_HEVC; return true;
    case VideoCodec::Mjpeg: out = MFX_CODEC_JPEG; return true;
    }
    return false;
}

// A coded frame as the runtime reads it: a 32-byte aligned copy.
struct Bitstream {
    mfxBitstream bs{};
    u8* buffer = nullptr;

    explicit Bitstream(const PodVec<u8>& bytes) {
        const u32 length = KAVO_CAST(u32, bytes.len);
        // aligned_alloc wants a size that is a multiple of the alignment. Adding 1024 before
        // rounding down keeps at least 993 spare bytes behind the data: a length of 100 gives 1124
        // / 32 * 32 = 1120.
        const size_t size = (static_cast<size_t>(length) + 1024) / 32 * 32;
        buffer = static_cast<u8*>(std::aligned_alloc(32, size));
        // When the allocation fails, buffer stays null and bs stays empty; callers test buffer
        // before they use bs.
        if (buffer != nullptr) {
            std::memcpy(buffer, bytes.data, length);
            bs.Data = buffer;
            bs.DataOffset = 0;
            bs.DataLength = length;
            bs.MaxLength = KAVO_CAST(u32, size);
            // All bits set is the runtime's mark for an unknown time stamp. Timing travels in the
            // frame's metadata beside the bitstream instead.
            bs.DecodeTimeStamp = static_cast<mfxI64>(-1);
            bs.TimeStamp = static_cast<mfxU64>(-1);
            // Tells the runtime that the buffer holds a whole frame, so it need not wait for the
            // start of the next one before decoding, which would cost a frame of delay.
            bs.DataFlag = MFX_BITSTREAM_COMPLETE_FRAME;
        }
    }
    ~Bitstream() { std::free(buffer); }
    Bitstream(const Bitstream&) = delete;
    Bitstream& operator=(const Bitstream&) = delete;
};

// Opens a session on the first implementation the loader lists (index 0). On failure the loader
// stays with the caller, who has to unload it.
mfxStatus create_session(mfxLoader loader, mfxSession* session) {
    if (MFXCreateConfig(loader) == nullptr) {
        KAVO_LOG_ERROR("Failed to create the mfx session config");
        return MFX_ERR_NULL_PTR;
    }
    const mfxStatus st = MFXCreateSession(loader, 0, session);
    if (st != MFX_ERR_NONE) {
        KAVO_LOG_ERROR("Failed to initialize Intel MSDK decoder: %s", mfx_status_name(st));
    }
    return st;
}

} // namespace

// Takes a plain number and returns a string literal, so there is nothing to free. Codes without a
// case, such as -19, give "Unknown Error".
const char* mfx_status_name(i32 status) {
    switch (status) {
    case 0: return "MFX_ERR_NONE: no error";
    case -1: return "MFX_ERR_UNKNOWN: unknown error.";
    case -2: return "MFX_ERR_NULL_PTR: null pointer";
    case -3: return "MFX_ERR_UNSUPPORTED: undeveloped feature";
    case -4: return "MFX_ERR_MEMORY_ALLOC: failed to allocate memory";
    case -5: return "MFX_ERR_NOT_ENOUGH_BUFFER: insufficient buffer at input/output";
    case -6: return "MFX_ERR_INVALID_HANDLE: invalid handle";
    case -7: return "MFX_ERR_LOCK_MEMORY: failed to lock the memory block";
    case -8: return "MFX_ERR_NOT_INITIALIZED: member function called before initialization";
    case -9: return "MFX_ERR_NOT_FOUND: the specified object is not found";
    case -10: return "MFX_ERR_MORE_DATA: expect more data at input";
    case -11: return "MFX_ERR_MORE_SURFACE: expect more surface at output";
    case -12: return "MFX_ERR_ABORTED: operation aborted";
    case -13: return "MFX_ERR_DEVICE_LOST: lose the HW acceleration device";
    case -14: return "MFX_ERR_INCOMPATIBLE_VIDEO_PARAM: incompatible video parameters";
    case -15: return "MFX_ERR_INVALID_VIDEO_PARAM: invalid video parameters";
    case -16: return "MFX_ERR_UNDEFINED_BEHAVIOR: undefined behavior";
    case -17: return "MFX_ERR_DEVICE_FAILED: device operation failure";
    case -18: return "MFX_ERR_MORE_BITSTREAM: expect more bitstream buffers at output";
    case -21: return "MFX_ERR_GPU_HANG: device operation failure caused by GPU hang";
    case -22: return "MFX_ERR_REALLOC_SURFACE: bigger output surface required";
    case -23:
        return "MFX_ERR_RESOURCE_MAPPED: Write access is already acquired and user requested another write access, "
               "or read access with MFX_MEMORY_NO_WAIT flag.";
    case -24: return "MFX_ERR_NOT_IMPLEMENTED: Feature or function not implemented.";
    case -10000: return "MFX_ERR_MORE_DATA_SUBMIT_TASK: return MFX_ERR_MORE_DATA but submit internal asynchronous task";
    case 1: return "MFX_WRN_IN_EXECUTION: the previous asynchronous operation is in execution";
    case 2: return "MFX_WRN_DEVICE_BUSY: the HW acceleration device is busy";
    case 3: return "MFX_WRN_VIDEO_PARAM_CHANGED: the video parameters are changed during decoding";
    case 4: return "MFX_WRN_PARTIAL_ACCELERATION: SW is used";
    case 5: return "MFX_WRN_INCOMPATIBLE_VIDEO_PARAM: incompatible video parameters";
    case 6: return "MFX_WRN_VALUE_NOT_CHANGED: the value is saturated based on its valid range";
    case 7: return "MFX_WRN_OUT_OF_RANGE: the value is out of valid range";
    case 8: return "MFX_TASK_WORKING: there is some more work to do";
    case 9: return "MFX_TASK_BUSY: task is waiting for resources";
    case 10: return "MFX_WRN_FILTER_SKIPPED: one of requested filters has been skipped";
    case 12: return "MFX_ERR_NONE_PARTIAL_OUTPUT: frame is not ready, but bitstream contains partial output";
    case 13: return "MFX_WRN_ALLOC_TIMEOUT_EXPIRED: Timeout expired for internal frame allocation";
    default: return "Unknown Error";
    }
}

// State shared by the decode thread, the pushing thread and the render thread. The thread holds a
// raw pointer to it, so it must stay at its address until the thread is joined.
struct MsdkDecoder::Impl {
    ImageTransferHost* engine = nullptr;
    TextureFilter textureFilter = TextureFilter::LinearMipmap;
    mfxLoader loader = nullptr;
    mfxSession session = nullptr;
    i32 codec = 0;
    // Touched by the decode thread alone while that thread runs, hence no lock. The vector is
    // resized only in makeSurfaces, before the runtime decoder is opened, because the runtime
    // keeps pointers into it.
    std::vector<Surface> surfaces;
    // The runtime's running error total as last seen, kept to notice when it changes.
    mfxU32 lastErrorCount = 0;
    DecoderNotifyCallback notify = nullptr;
    void* notifyContext = nullptr;

    std::atomic<bool> running{true};
    // True while the runtime decoder is open. It goes back to false when the stream's parameters
    // stop fitting, which sends the next frame through reInit.
    std::atomic<bool> initialised{false};
    // Set by publish and never cleared: the decode thread leaves its loop and the object can only
    // be replaced.
    std::atomic<bool> failed{false};
    Mutex<MsdkHandOver> frameAndMetadata{"DecodeThreadShared::frameAndMetadata"};
    std::condition_variable condition;
    std::mutex conditionMutex; // pairs with condition: the decode thread waits for hasData under it
    // Set when a frame is put into the slot and cleared only after that frame has been worked on.
    // It therefore also means "still decoding", which is what decode waits for.
    std::atomic<bool> hasData{false};
    std::atomic<u64> errorCount{0};
    Mutex<mfxFrameInfo> frameInfo{"DecodeThreadShared::frameInfo"};
    // Empty until the first upload with a known picture size. Where lastDecodedMetadata is needed
    // too, this lock is taken first; keep that order in new code.
    Mutex<std::unique_ptr<ImageTransferNv12>> nv12Convert{"DecodeThreadShared::nv12Convert"};
    Mutex<OptionalFrameMetadata> lastDecodedMetadata{"DecodeThreadShared::lastDecodedMetadata"};
    std::atomic<i32> colorFormat{static_cast<i32>(ColorFormat::y_cb_cr_hd_full)};
    std::atomic<bool> corruptReference{false};
    r64 creationTime = 0.0;
    std::thread thread;

    // This and lastMetadata have no lock: once create has returned, they are used only in the
    // upload, getTexture and getLastMetadata calls.
    ImageTransferSettings transferSettings;
    OptionalFrameMetadata lastMetadata;

    ~Impl() { freeSurfaces(); }

    // Leaves the list empty, so calling it again, as ~Impl does after the destructor of
    // MsdkDecoder, does nothing.
    void freeSurfaces() {
        for (Surface& s : surfaces) {
            std::free(s.buffer);
        }
        surfaces.clear();
    }
    void handOver(CodedFrame frame) {
        {
            auto slot = frameAndMetadata.lock();
            slot->frame = std::move(frame);
            slot->empty = false;
            hasData.store(true);
        }
        // Taking conditionMutex after hasData is set closes the gap between the waiter's check and
        // its sleep: the waiter either sees the flag or is already waiting when the notify comes.
        std::lock_guard<std::mutex> g(conditionMutex);
        condition.notify_one();
    }
    bool makeSurfaces(const mfxFrameInfo& info, i32 count);
    void reInit(const PodVec<u8>& bytes);
    void decodeOne(const CodedFrame& frame);
    void publish(mfxFrameSurface1* out, const OptionalFrameMetadata& metadata);
    void run();
};

// Replaces all surfaces with count new ones sized for the visible picture. On failure it returns
// false with no surfaces left.
bool MsdkDecoder::Impl::makeSurfaces(const mfxFrameInfo& info, i32 count) {
    freeSurfaces();
    const u32 width = info.CropW;
    const u32 height = info.CropH;
    // Worked through for 1920x1080: the pitch is 1920, luma has 1088 rows or 2088960 bytes, chroma
    // has 544 rows or 1044480 bytes, and each buffer takes 3133440 bytes.
    const u32 pitch = round_up(width, 32);
    const i64 lumaBytes = static_cast<i64>(pitch) * round_up(height, 32);
    const i64 chromaBytes = static_cast<i64>(pitch) * round_up(height / 2, 32);
    // The surface stores its pitch in 16 bits, so the widest picture accepted is 65504; a width of
    // 65505 would round to 65536 and be cut to 0.
    if (pitch > 0xFFFF || count < 1 || count > 64) {
        KAVO_LOG_ERROR("Unsupported decode surfaces: %d of pitch %u", count, pitch);
        return false;
    }
    surfaces.resize(static_cast<size_t>(count));
    for (Surface& s : surfaces) {
        s.width = static_cast<i32>(width);
        s.height = static_cast<i32>(height);
        s.pitch = static_cast<i32>(pitch);
        s.lumaBytes = lumaBytes;
        s.buffer = static_cast<u8*>(std::aligned_alloc(32, static_cast<size_t>(round_up(
                                                               static_cast<u32>(lumaBytes + chromaBytes), 32))));
        if (s.buffer == nullptr) {
            // Surfaces not reached yet have a null buffer, which free accepts, so the partly
            // filled list can be released as a whole.
            freeSurfaces();
            return false;
        }
        s.surface = mfxFrameSurface1{};
        s.surface.Info = info;
        s.surface.Data.Y = s.buffer;
        s.surface.Data.UV = s.buffer + lumaBytes;
        s.surface.Data.Pitch = static_cast<mfxU16>(pitch);
        s.surface.Data.MemType = MFX_MEMTYPE_SYSTEM_MEMORY;
    }
    return true;
}

// Opens the runtime decoder from the headers in this frame. It reports nothing: on success
// initialised is true, otherwise it stays false and run tries again with the next frame, so frames
// without usable headers are skipped until one has them.
void MsdkDecoder::Impl::reInit(const PodVec<u8>& bytes) {
    Bitstream b(bytes);
    if (b.buffer == nullptr) {
        return;
    }
    mfxU32 codecId = 0;
    if (!codec_id(codec, codecId)) {
        return;
    }
    mfxU32 lastOffset = static_cast<mfxU32>(-1);
    // A retry makes sense only if the runtime consumed bytes in the last attempt; an unchanged
    // offset ends the loop. The start value is no possible offset, so the first attempt always
    // runs.
    for (int attempt = 0; attempt < 10 && b.bs.DataOffset != lastOffset; ++attempt) {
        lastOffset = b.bs.DataOffset;
        if (b.bs.DataOffset >= b.bs.DataLength) {
            return;
        }
        // Attached to the parameters so that DecodeHeader also fills in the stream's colour
        // description. It lives on the stack and has to outlast each call that gets params,
        // including the Init below.
        mfxExtVideoSignalInfo signal{};
        signal.Header.BufferId = MFX_EXTBUFF_VIDEO_SIGNAL_INFO;
        signal.Header.BufferSz = sizeof signal;
        mfxExtBuffer* ext[1] = {&signal.Header};
        mfxVideoParam params{};
        // One operation in flight is enough, since decodeOne waits for each picture before it
        // submits more data.
        params.AsyncDepth = 1;
        params.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
        params.mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
        params.mfx.FrameInfo.BitDepthLuma = 8;
        params.mfx.FrameInfo.BitDepthChroma = 8;
        params.mfx.CodecId = codecId;
        params.ExtParam = ext;
        params.NumExtParam = 1;
        if (MFXVideoDECODE_DecodeHeader(session, &b.bs, &params) != MFX_ERR_NONE) {
            continue;
        }
        mfxFrameAllocRequest request{};
        const mfxStatus q = MFXVideoDECODE_QueryIOSurf(session, &params, &request);
        if (q != MFX_ERR_NONE) {
            KAVO_LOG_ERROR("%s", mfx_status_name(q));
            continue;
        }
        // Primaries 1 are BT.709 (HD) and 6 are BT.601 (SD). For example, 6 with range flag 0
        // gives y_cb_cr_sd_reduced, while other primaries, such as 9, give y_cb_cr_hd_full
        // whatever the flag says.
        const bool full = signal.VideoFullRange != 0;
        i32 cf = static_cast<i32>(ColorFormat::y_cb_cr_hd_full);
        if (signal.ColourPrimaries == 1) {
            cf = static_cast<i32>(full ? ColorFormat::y_cb_cr_hd_full : ColorFormat::y_cb_cr_hd_reduced);
        } else if (signal.ColourPrimaries == 6) {
            cf = signal.VideoFullRange == 1   ? static_cast<i32>(ColorFormat::y_cb_cr_sd_full)
                 : signal.VideoFullRange == 0 ? static_cast<i32>(ColorFormat::y_cb_cr_sd_reduced)
                                              : static_cast<i32>(ColorFormat::y_cb_cr_hd_full);
        }
        colorFormat.store(cf);
        const mfxU32 fourcc = params.mfx.FrameInfo.FourCC;
        if (fourcc != MFX_FOURCC_NV12) {
            KAVO_LOG_ERROR("Not NV12, unsupported: %c%c%c%c", static_cast<char>(fourcc & 0xFF),
                           static_cast<char>((fourcc >> 8) & 0xFF), static_cast<char>((fourcc >> 16) & 0xFF),
                           static_cast<char>((fourcc >> 24) & 0xFF));
            continue;
        }
        // The surfaces must exist before Init succeeds, because run calls decodeOne with this same
        // frame right afterwards.
        if (!makeSurfaces(params.mfx.FrameInfo, request.NumFrameSuggested)) {
            continue;
        }
        const mfxStatus init = MFXVideoDECODE_Init(session, &params);
        if (init == MFX_ERR_NONE) {
            // Stored before initialised is set, so whoever sees a ready decoder also finds the
            // picture size that uploadDecodedImageToGl needs.
            frameInfo.set(params.mfx.FrameInfo);
            initialised.store(true);
            return;
        }
        KAVO_LOG_WARN("MFXVideoDECODE_Init error: %s", mfx_status_name(init));
    }
}

// Copies a finished picture into the transfer and signals it. Runs on the decode thread and holds
// the transfer's lock during the copy, so an upload waits that long at most for it.
void MsdkDecoder::Impl::publish(mfxFrameSurface1* out, const OptionalFrameMetadata& metadata) {
    auto convert = nv12Convert.lock();
    // No upload has created the transfer yet; the picture is dropped without a signal.
    if (!*convert) {
        return;
    }
    ImageTransferNv12& t = **convert;
    const Vec2i crop{out->Info.CropW, out->Info.CropH};
    // The runtime hands back one of the surfaces given to it: anything else
    // is a runtime fault, the frame is dropped and the decoder stops.
    const Surface* own = nullptr;
    // The plane pointers are checked as well as the address, because the copy below reads from the
    // surface's own buffer and would otherwise show bytes the runtime did not write.
    for (const Surface& s : surfaces) {
        if (&s.surface == out && out->Data.Y == s.buffer && out->Data.UV == s.buffer + s.lumaBytes) {
            own = &s;
        }
    }
    if (own == nullptr) {
        KAVO_LOG_ERROR("Mfx corruption: Please update your intel graphics drivers");
        failed.store(true);
        return;
    }
    Frame* slot = t.acquireFrame();
    if (slot == nullptr) {
        return;
    }
    // The transfer still has another size, as after a change of resolution. The slot is given back
    // without image data, and the picture is lost without new metadata or a signal.
    if (Vec2i{slot->width, slot->height} != crop) {
        t.requestFrameSize(crop);
        t.commitFrame(OptionalFrameMetadata());
        return;
    }
    const i32 strides[3] = {own->pitch, own->pitch, 0};
    u8* planes[3] = {own->buffer, own->buffer + own->lumaBytes, nullptr};
    const Frame source = frame_new_from_strides(VideoCaptureFormat::nv12, crop.x, crop.y, strides, planes);
    if (!frame_copy_image_data(source, slot)) {
        KAVO_LOG_ERROR("Decoded picture does not fit the transfer slot");
    }
    // Set while the transfer is still locked; the upload reads it under the same lock, so it
    // cannot come between this and the commit.
    lastDecodedMetadata.set(metadata);
    t.commitFrame(OptionalFrameMetadata());
    // Released before the callback, so that a render thread woken by it does not run into this
    // lock.
    convert.unlock();
    if (notify != nullptr) {
        notify(notifyContext);
    }
}

// Feeds one coded frame to the runtime and publishes the picture that comes out, if there is one.
// A frame that yields none leaves the corruption flag as it was.
void MsdkDecoder::Impl::decodeOne(const CodedFrame& frame) {
    Surface* free = nullptr;
    for (Surface& s : surfaces) {
        // The runtime raises Locked while it still needs a surface, for example as a reference;
        // writing into such a surface would damage later pictures.
        if (s.surface.Data.Locked == 0) {
            free = &s;
            break;
        }
    }
    if (free == nullptr) {
        KAVO_LOG_ERROR("Need to create additional surface? (unexpected!)");
        return;
    }
    Bitstream b(frame.bytes);
    if (b.buffer == nullptr) {
        return;
    }
    mfxFrameSurface1* out = nullptr;
    mfxSyncPoint sync = nullptr;
    mfxStatus st = MFX_ERR_NONE;
    bool synced = false;
    // Ends when the data is used up, a picture is under way, the decoder stops or ten attempts are
    // spent. A device that stays busy thus costs about 30 ms before the frame is given up.
    for (int attempt = 0; attempt < 10 && b.bs.DataOffset < b.bs.DataLength && running.load(); ++attempt) {
        // Cleared for each attempt, so that a busy or failed call cannot leave an earlier
        // attempt's values for the check after the loop.
        out = nullptr;
        sync = nullptr;
        st = MFXVideoDECODE_DecodeFrameAsync(session, &b.bs, &free->surface, &out, &sync);
        if (st == MFX_WRN_DEVICE_BUSY) {
            time_sleep_ms(3);
            continue;
        }
        // The stream no longer fits the open decoder, as with a larger picture size. The decoder
        // is closed and this frame given up; run opens a new one from the next frame with headers.
        if (st == MFX_ERR_INCOMPATIBLE_VIDEO_PARAM) {
            freeSurfaces();
            MFXVideoDECODE_Close(session);
            initialised.store(false);
            return;
        }
        if (st != MFX_ERR_NONE && st != MFX_WRN_VIDEO_PARAM_CHANGED && st != MFX_ERR_MORE_DATA) {
            KAVO_LOG_WARN("MFXVideoDECODE_DecodeFrameAsync error: %s", mfx_status_name(st));
        }
        synced = false;
        if (sync != nullptr) {
            mfxStatus s = MFX_WRN_IN_EXECUTION;
            // Waits in steps of 100 ms, so that a shutdown is noticed while a picture is still
            // being decoded.
            while (running.load() && s == MFX_WRN_IN_EXECUTION) {
                s = MFXVideoCORE_SyncOperation(session, sync, 100);
            }
            synced = s == MFX_ERR_NONE;
            if (s != MFX_ERR_NONE && s != MFX_WRN_IN_EXECUTION) {
                KAVO_LOG_WARN("MFXVideoCORE_SyncOperation error: %s", mfx_status_name(s));
            }
        }
        if (running.load()) {
            mfxDecodeStat stat{};
            // Counts changes, not errors: a total that goes from 4 to 7 adds 1 to errorCount.
            // decode reads the count for its warning.
            if (MFXVideoDECODE_GetDecodeStat(session, &stat) == MFX_ERR_NONE && stat.NumError != lastErrorCount) {
                lastErrorCount = stat.NumError;
                errorCount.fetch_add(1);
            }
        }
        if (sync == nullptr) {
            continue;
        }
        break;
    }
    if (sync != nullptr && synced && out != nullptr) {
        // Runtime errors are negative and warnings positive, so a picture returned with a mere
        // warning is still judged by its corruption mark.
        corruptReference.store(st >= 0 && out->Data.Corrupted == MFX_CORRUPTION_REFERENCE_FRAME);
        publish(out, frame.metadata);
    }
}

void MsdkDecoder::Impl::run() {
    set_thread_info("MSDK Decode", thread_role_other);
    while (running.load() && !failed.load()) {
        {
            // After a timeout the slot is examined as well, so picking up a frame does not depend
            // on the flag alone.
            std::unique_lock<std::mutex> g(conditionMutex);
            condition.wait_for(g, std::chrono::milliseconds(kMsdkWaitMs),
                               [this] { return hasData.load() || !running.load(); });
        }
        CodedFrame frame;
        bool have = false;
        {
            auto slot = frameAndMetadata.lock();
            if (!slot->empty) {
                // The frame is moved out under the lock and decoded outside it, so a push is not
                // blocked while the decoder works. An empty frame is taken out too, but not
                // decoded.
                frame = std::move(slot->frame);
                slot->frame = CodedFrame();
                slot->empty = true;
                have = frame.bytes.len > 0;
            }
        }
        if (have) {
            if (!initialised.load()) {
                reInit(frame.bytes);
            }
            // Asked again because reInit may just have succeeded. decodeOne makes its own copy of
            // the bytes, so the frame that opened the decoder is decoded from its start.
            if (initialised.load()) {
                decodeOne(frame);
            }
        }
        // A frame pushed during decoding keeps the flag set, and the next round starts without a
        // wait.
        if (frameAndMetadata.lock()->empty) {
            hasData.store(false);
        }
    }
}

MsdkDecoder::MsdkDecoder(std::unique_ptr<Impl> i) : impl(std::move(i)) {}

// Render thread only. Returns null when the codec is not supported or the runtime gives no loader
// or session. Success does not mean the stream can be decoded: that shows in isReady after the
// first headers.
std::unique_ptr<MsdkDecoder> MsdkDecoder::create(ImageTransferHost* engine, i32 codec, i32 textureFilter,
                                                 DecoderNotifyCallback notify, void* notifyContext) {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    mfxU32 codecId = 0;
    if (!codec_id(codec, codecId)) {
        KAVO_LOG_ERROR("Invalid codec %d", codec);
        return nullptr;
    }
    mfxLoader loader = MFXLoad();
    if (loader == nullptr) {
        KAVO_LOG_ERROR("Failed to creat the mfx loader, check your intel graphics drivers");
        return nullptr;
    }
    mfxSession probe = nullptr;
    if (create_session(loader, &probe) != MFX_ERR_NONE) {
        MFXUnload(loader);
        return nullptr;
    }
    MFXClose(probe);
    auto impl = std::make_unique<Impl>();
    impl->engine = engine;
    impl->loader = loader;
    if (create_session(loader, &impl->session) != MFX_ERR_NONE) {
        // Impl frees only its surfaces, so the loader has to be unloaded by hand on this path.
        MFXUnload(loader);
        return nullptr;
    }
    impl->codec = codec;
    impl->textureFilter = static_cast<TextureFilter>(textureFilter);
    impl->notify = notify;
    impl->notifyContext = notifyContext;
    impl->creationTime = time_now_seconds();
    impl->transferSettings.black_frame_timeout_ms = -1.0f;
    // The thread starts last, when all fields it reads are set. Moving the unique_ptr afterwards
    // does not move the Impl, so the raw pointer stays valid.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<MsdkDecoder>(new MsdkDecoder(std::move(impl)));
}

// The order matters: stop and wake the thread, join it, and only then release what it used. The
// runtime decoder is closed before its surfaces are freed, and the session before its loader.
MsdkDecoder::~MsdkDecoder() {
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
    impl->nv12Convert.lock()->reset();
    if (impl->initialised.load()) {
        MFXVideoDECODE_Close(impl->session);
    }
    impl->freeSurfaces();
    MFXClose(impl->session);
    MFXUnload(impl->loader);
}

// Waits up to timeoutMs for the previous frame to be finished, then hands over in either case,
// replacing a frame still unread. A timeout of 0 or less skips the wait.
void MsdkDecoder::decode(CodedFrame frame, i32 timeoutMs) {
    if (!impl || impl->failed.load()) {
        return;
    }
    if (impl->hasData.load()) {
        // Looked at only when the decoder is behind. The reset means the warning needs another 51
        // counted errors to return.
        if (impl->errorCount.load() > 50) {
            impl->errorCount.store(0);
            KAVO_LOG_WARN("The Intel HW decoder is experiencing an excessive error rate (is the decode load higher "
                          "than the HW can handle or is the bitstream broken?)");
        }
        const Timer timer;
        while (impl->hasData.load() && timer.elapsedMillis() < timeoutMs && !impl->failed.load()) {
            time_sleep_ms(1);
        }
        // Not logged in the first five seconds after creation.
        if (impl->hasData.load() && time_now_seconds() - impl->creationTime > 5.0) {
            KAVO_LOG_WARN("Dropping data in Intel HW decoder (is the decode load higher than the HW can handle?)");
        }
    }
    impl->handOver(std::move(frame));
}

void MsdkDecoder::tryDecode(CodedFrame frame) {
    if (!impl || impl->failed.load()) {
        return;
    }
    {
        // The lock is only tried, to keep the caller from waiting: if it is held, the new frame is
        // dropped. If the slot is full, the older, unread frame is the one lost.
        auto slot = impl->frameAndMetadata.tryLock();
        if (!slot.ownsLock()) {
            return;
        }
        if (!slot->empty) {
            KAVO_LOG_WARN("Dropping data in Intel HW decoder (is the decode load higher than the HW can handle?)");
        }
        slot->frame = std::move(frame);
        slot->empty = false;
        impl->hasData.store(true);
    }
    std::lock_guard<std::mutex> g(impl->conditionMutex);
    impl->condition.notify_one();
}

// Moves the newest decoded picture toward the texture and returns what the transfer's swapTextures
// reports. Render thread only.
bool MsdkDecoder::uploadDecodedImageToGl() {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    if (!impl) {
        return false;
    }
    const mfxFrameInfo info = impl->frameInfo.copy();
    if (info.CropW == 0 || info.CropH == 0) {
        return false;
    }
    const Vec2i size{info.CropW, info.CropH};
    auto convert = impl->nv12Convert.lock();
    // Created on first use and replaced when the stream's size changes; until then publish finds
    // no transfer of matching size and drops its pictures.
    if (!*convert || (*convert)->getSize() != size) {
        *convert = std::make_unique<ImageTransferNv12>(impl->engine, size, impl->textureFilter, false);
    }
    impl->lastMetadata = impl->lastDecodedMetadata.copy();
    impl->transferSettings.color_format = static_cast<ColorFormat>(impl->colorFormat.load());
    impl->transferSettings.generate_mipmaps = generateMipmaps_;
    return (*convert)->swapTextures(impl->transferSettings, time_now_seconds());
}

Texture MsdkDecoder::getTexture() {
    if (!impl) {
        return Texture();
    }
    auto convert = impl->nv12Convert.lock();
    if (*convert) {
        return (*convert)->getTexture(impl->transferSettings, false);
    }
    // Before the first transfer exists there is still something to draw.
    return impl->engine->getPlaceholderTexture();
}

bool MsdkDecoder::isReady() { return impl && impl->initialised.load(); }

const char* MsdkDecoder::getColorFormatName() {
    return ycbcr_range_name(static_cast<ColorFormat>(impl ? impl->colorFormat.load() : 3));
}

// Belongs to the last upload call, not to the newest picture the decode thread has finished.
OptionalFrameMetadata MsdkDecoder::getLastMetadata() { return impl ? impl->lastMetadata : OptionalFrameMetadata(); }

// True means that the newest decoded picture was built on a damaged reference, so true is the bad
// case. It can be ahead of the picture last uploaded.
bool MsdkDecoder::getFrameStatus() { return impl && impl->corruptReference.load(); }

bool MsdkDecoder::hasFailed() { return impl && impl->failed.load(); }

} // namespace Kavo
