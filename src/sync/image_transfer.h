#pragma once
// Kavo::ImageTransfer: the common class of the per-format raw image
// transfers. Three pixel-unpack buffers rotate between the capture thread and
// the render thread:
//   - two capture slots, kept mapped by the render thread, each free, being
//     written, ready or ready-newer;
//   - one render slot, unmapped, that the last upload read from.
// acquireFrame hands out a free capture slot (or, with two pictures pending,
// the older one: the newest always wins), commitFrame marks it ready, and
// swapTextures unmaps the newest ready slot, uploads and converts it
// (uploadSlot of the format), maps the previous render slot for the capture
// thread and makes the uploaded slot the render slot.
//
// commitSharedFrame is the other way in: a producer whose pictures already
// lie in memory of their own (a decoder's output) hands the picture over by
// reference. The slot keeps the reference instead of a copy, the upload reads
// the picture from that memory, and the reference is let go after the upload,
// when a newer picture takes the slot, or with the transfer. Formats that
// cannot upload from such memory copy the picture into the slot instead.
//
// With delay_frames N > 0 commits go through a ring of N CPU buffers first,
// so a picture is shown N - 1 commits after it was committed. The ring is
// capped by a memory budget (kMaxDelayBufferBytes); negative values count as 0.
//
// Frame group coherence holds uploads back until the master input's newest
// picture is the margin old, so externally synchronised cameras change
// picture in the same rendered frame.
//
// Threads: one capture thread (requestFrameSize, acquireFrame, analyseFrame,
// commitFrame), the render thread (everything else; swapTextures checks its
// thread role). Lock order: the transfer lock before frameTimeHistory and
// lastUploadedMetadata; the new-frame signal's mutex alone.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "graphics/gl/buffers.h"
#include "graphics/im_draw/image_filter_settings.h"
#include "sync/image_transfer_api.h"
#include "sync/image_transfer_host.h"

namespace Kavo {

class ImageFilter;

// Largest total size of the delay ring (bytes); delay_frames is lowered to fit.
inline constexpr i64 kMaxDelayBufferBytes = i64(1) << 30;

// The image filter's settings from a transfer's `filter` record.
ImageFilterSettings image_filter_settings(const Config::FilterSettings& settings);

// A stream texture's mip levels after a new picture: with `generate` (the
// stream's `generate_mipmaps`) and a texture made with levels (filter
// LinearMipmap) they are made again from the picture; without it the texture
// samples its level 0 only, so no level that is sampled holds an older
// picture. Other filters are left as they are.
void refresh_stream_mipmaps(Texture& texture, TextureFilter filter, bool generate);

// Effective delay for a requested delay_frames and frame size.
i32 image_transfer_delay_frames(i32 requested, i32 frameBytes);
// Frame interval shown for a smoothed interval and the age of the last
// picture: the interval while the age is below it, half-way towards the age
// below ten intervals, else -1 (stalled).
r32 image_transfer_frame_interval(r32 interval, r32 age);

struct FrameSlot {
    std::unique_ptr<Pbo> pbo; // unpack, sized for the frame bytes when made
    u8* mapped = nullptr;     // null while unmapped
    Frame frame;              // plane 0 points into the mapping
    r64 pushTime = 0.0;
    OptionalFrameMetadata metadata;
    // A picture committed by reference: its planes lie in memory that `owner`
    // keeps; the PBO's bytes are not used. Empty for a picture in the PBO.
    Frame shared;
    std::shared_ptr<const void> owner;
};

class ImageTransfer : public ImageTransferApi, public ImageTransferThreadedApi {
public:
    // Render thread, GL context current. extras: image filter and drop
    // detector (the decoders' internal transfers go without).
    ImageTransfer(ImageTransferHost* engine, Vec2i size, i32 frameBytes, VideoCaptureFormat format,
                  TextureFilter textureFilter, bool extras);
    ~ImageTransfer() override;
    ImageTransfer(const ImageTransfer&) = delete;
    ImageTransfer& operator=(const ImageTransfer&) = delete;

    // --- ImageTransferApi ---
    bool swapTextures(const ImageTransferSettings& settings, r64 now) override;
    u64 getPicturesShown() override { return picturesShown_.load(std::memory_order_relaxed); }
    i32 getWidth() override;
    i32 getHeight() override;
    Vec2i getSize() override;
    ImageTransferStatistics getStatistics() override;
    r32 getFrameInterval() override;
    r64 getLastPushTime() override { return lastPushTime.load(); }
    r64 getLastUploadTime() override { return lastUploadTime.load(); }
    OptionalFrameMetadata getLastUploadedMetadata() override { return lastUploadedMetadata.copy(); }
    NewFrameSignal* getNewFrameSignal() override { return &newFrameSignal; }
    i32 takeNewFrameCount() override;
    void drawGui(ImageTransferSettings& settings) override;
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return &dropDetector; }
    const char* getFormatName() override { return video_capture_format_name(format); }

    // --- ImageTransferThreadedApi ---
    VideoCaptureFormat getFormat() override { return format; }
    Frame* acquireFrame() override;
    bool analyseFrame(const Frame& frame) override { return analyseSlotFrame(frame); }
    void commitFrame(OptionalFrameMetadata metadata) override;

    // Capture thread: commits a picture that stays where it is, kept by
    // `owner` until it has been uploaded or dropped (the transfer lets the
    // reference go on the render thread, or on this thread when a newer
    // picture takes its slot). The picture is copied into a slot instead,
    // as acquireFrame and commitFrame would, without an owner, with a delay
    // ring, or where the format cannot read it in place (canUploadShared).
    // False, with nothing committed, when it is not of the transfer's format
    // and size or does not hold its rows.
    bool commitSharedFrame(const Frame& picture, std::shared_ptr<const void> owner, OptionalFrameMetadata metadata);

    // Frame interval at a given time (getFrameInterval uses the clock).
    r32 frameIntervalAt(r64 now);

protected:
    // --- What each pixel format supplies ---
    virtual void recreateTextures() = 0;
    // Fills frame.planes/sizes/strides for the format's layout over data.
    virtual void describeSlotFrame(u8* data, Frame* frame) = 0;
    virtual void uploadSlot(FrameSlot& slot, const ImageTransferSettings& settings) = 0;
    virtual bool analyseSlotFrame(const Frame&) { return false; }
    // Whether uploadSlot reads this picture from its own memory (FrameSlot::shared).
    virtual bool canUploadShared(const Frame&) const { return false; }

    // Records a pending size for the next swapTextures (capture thread).
    void requestSizeAndBytes(Vec2i size, i32 frameBytes);
    // The output (or the filter's output when apply_filter is set); the
    // filter runs after the format's upload when asked.
    Texture outputOrFiltered(const ImageTransferSettings& settings, const Texture& output);
    void applyFilter(const ImageTransferSettings& settings, const Texture& output);

    ImageTransferHost* engine;
    TextureFilter textureFilter;
    Vec2i size;      // guarded by lock on the capture side; the render thread owns changes
    i32 frameBytes;  // bytes of one frame in the slot layout

private:
    // The swap itself; swapTextures runs the drop detector after it.
    bool swapAndUpload(const ImageTransferSettings& settings, r64 now);

    struct DelayBuffer {
        bool needsAllocation = true;
        std::vector<u8> bytes;
        OptionalFrameMetadata metadata;
    };
    struct PendingSize {
        bool pending = false;
        i32 frameBytes = 0;
        Vec2i size;
    };

    // Under lock: picks the writing slot (a reference it held goes into
    // `dropped`, to be let go after the lock); its frame, or null when its
    // PBO is stale.
    Frame* chooseWritingSlot(std::shared_ptr<const void>* dropped);
    void pickWritingSlot(std::shared_ptr<const void>* dropped);
    void mapSlot(FrameSlot& slot);

    VideoCaptureFormat format;
    r64 creationTime;
    // Guards the slots and their roles (captureA, captureB, ready, readyNewer, writing, renderSlot), size and
    // frameBytes, and pendingSize between the capture and render threads; slotFreed waits on it.
    std::mutex lock;
    std::condition_variable slotFreed;
    FrameSlot slots[3];
    std::vector<DelayBuffer> delayBuffers;
    std::atomic<u64> delayWriteIndex{0};
    std::atomic<u64> delayReadIndex{0};
    std::atomic<i32> delayFrames{0};
    std::atomic<u64> picturesShown_{0}; // uploads by swapTextures (render thread writes)
    Frame stagingFrame;
    FrameSlot* captureA = nullptr;
    FrameSlot* captureB = nullptr;
    FrameSlot* ready = nullptr;
    FrameSlot* readyNewer = nullptr;
    FrameSlot* writing = nullptr;
    FrameSlot* renderSlot = nullptr;
    std::atomic<r64> lastPushTime;
    std::atomic<r64> lastUploadTime;
    std::atomic<r32> frameInterval{0.0f};
    Mutex<PodRingbuf<r64>> frameTimeHistory;
    Mutex<OptionalFrameMetadata> lastUploadedMetadata{"ImageTransfer::lastUploadedMetadata"};
    NewFrameSignal newFrameSignal;
    std::unique_ptr<GpuDropDetector> dropDetector;
    PendingSize pendingSize;
    std::unique_ptr<ImageFilter> imageFilter;
    r64 coherenceTime = 0.0;
};

} // namespace Kavo
