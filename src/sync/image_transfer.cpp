/*
 * Moves pictures from a capture thread to the render thread by exchanging the roles of three
 * slots. On the capture side an acquire sets writing under the lock, the caller fills the memory
 * without the lock, and a commit turns writing into ready or readyNewer and signals. On the render
 * side a swap applies a pending size, settles the delay and the coherence hold, uploads the newest
 * ready slot and trades it for the render slot. After a size change a slot is recognised as stale
 * by its PBO size and is replaced when it passes through the render thread.
 */
#include "sync/image_transfer.h"

#include <algorithm>
#include <cstring>

#include "graphics/im_draw/image_filter.h"
#include "utils/checked_cast.h"
#include "sync/gpu_drop_detector.h"
#include "utils/chrono.h"
#include "sync/image_transfer_gui.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

ImageFilterSettings image_filter_settings(const Config::FilterSettings& s) {
    ImageFilterSettings out;
    out.filter_type = static_cast<i32>(s.filter_type);
    out.blur_kernel = static_cast<i32>(s.blur_kernel);
    out.passes = s.passes;
    out.sharpen_amount = s.sharpen_amount;
    out.edge_cutoff = s.edge_cutoff;
    return out;
}

void refresh_stream_mipmaps(Texture& texture, TextureFilter filter, bool generate) {
    if (!texture.isValid() || filter != TextureFilter::LinearMipmap) {
        return;
    }
    if (generate) {
        // An earlier call with generate off may have switched the texture to plain linear
        // sampling, so the mipmap filter is put back before the levels are made.
        if (texture.getFilter() != TextureFilter::LinearMipmap) {
            texture.setFilterLinearMipmap();
        }
        texture.generateMipmaps();
    } else if (texture.getFilter() == TextureFilter::LinearMipmap) {
        texture.setFilterLinear();
    }
}

// Divides the budget by the frame size and takes the smaller of that and the request. At 8294400
// bytes a frame, 1073741824 / 8294400 gives 129, so a request for 200 becomes 129. A frame larger
// than the whole budget still gets a ring of one, and a frame size of zero is counted as one byte
// to avoid dividing by zero.
i32 image_transfer_delay_frames(i32 requested, i32 frameBytes) {
    if (requested <= 0) {
        return 0;
    }
    const i64 limit = kMaxDelayBufferBytes / std::max<i64>(frameBytes, 1);
    return static_cast<i32>(std::min<i64>(requested, std::max<i64>(limit, 1)));
}

ImageTransfer::ImageTransfer(ImageTransferHost* engine_, Vec2i size_, i32 frameBytes_, VideoCaptureFormat format_,
                             TextureFilter textureFilter_, bool extras)
    : engine(engine_), textureFilter(textureFilter_), size(size_), frameBytes(frameBytes_), format(format_),
      creationTime(time_now_seconds()), lastPushTime(creationTime), lastUploadTime(creationTime),
      frameTimeHistory("ImageTransfer::frameTimeHistory", PodRingbuf<r64>(200, creationTime)) {
    for (FrameSlot& slot : slots) {
        // A frame size of zero still gets a one-byte PBO. The later size checks use the same lower
        // bound of one, so a slot made here does not count as stale.
        slot.pbo = std::make_unique<Pbo>(PboKind::Unpack, std::max<i64>(frameBytes, 1));
    }
    // Only the capture slots start mapped. The render slot gets its mapping when a swap hands it
    // to the capture side.
    mapSlot(slots[0]);
    mapSlot(slots[1]);
    captureA = &slots[0];
    captureB = &slots[1];
    renderSlot = &slots[2];
    if (extras) {
        imageFilter = ImageFilter::create();
        dropDetector = GpuDropDetector::create(engine);
    }
}

ImageTransfer::~ImageTransfer() {
    // The capture slots are the ones that can still be mapped here; the render slot was unmapped
    // before its upload, or was never mapped.
    for (FrameSlot* slot : {captureA, captureB}) {
        if (slot->mapped != nullptr) {
            slot->pbo->unmap();
            slot->mapped = nullptr;
        }
    }
}

void ImageTransfer::mapSlot(FrameSlot& slot) {
    slot.mapped = static_cast<u8*>(slot.pbo->map(BufferAccess::Write));
}

void ImageTransfer::requestSizeAndBytes(Vec2i newSize, i32 newFrameBytes) {
    std::lock_guard<std::mutex> g(lock);
    // Asking for the size already in use also cancels a request that was not applied yet, so a
    // change to another size and back between two swaps recreates nothing.
    if (newFrameBytes == frameBytes && newSize == size) {
        pendingSize.pending = false;
        return;
    }
    pendingSize = {true, newFrameBytes, newSize};
}

// Chooses a capture slot that the render side is not about to read. With ready = A and readyNewer
// = B, A becomes writing and B becomes ready; with one picture pending, the other slot is taken.
// The first assert holds the caller to one commit per pick.
void ImageTransfer::pickWritingSlot(std::shared_ptr<const void>* dropped) {
    KAVO_ASSERT(writing == nullptr);
    if (readyNewer != nullptr) {
        KAVO_ASSERT(ready != nullptr);
        // The unuploaded older picture makes way for the newer one.
        writing = ready;
        ready = readyNewer;
        readyNewer = nullptr;
    } else if (ready == nullptr) {
        writing = captureA;
    } else if (ready == captureA) {
        writing = captureB;
    } else if (ready == captureB) {
        writing = captureA;
    } else {
        dump_core_and_abort("Illegal image transfer state");
    }
    KAVO_ASSERT(writing != nullptr);
    KAVO_ASSERT(writing != ready);
    *dropped = std::move(writing->owner);
    writing->owner = nullptr;
    writing->shared = Frame{};
}

// On a stale PBO this returns null but leaves writing set. Both callers rely on that: the slot
// must still be committed to reach the render thread, which gives it a PBO of the current size.
Frame* ImageTransfer::chooseWritingSlot(std::shared_ptr<const void>* dropped) {
    pickWritingSlot(dropped);
    if (writing->pbo->size() != std::max<i64>(frameBytes, 1) || writing->mapped == nullptr) {
        return nullptr;
    }
    writing->frame = Frame{};
    writing->frame.width = size.x;
    writing->frame.height = size.y;
    writing->frame.format = format;
    describeSlotFrame(writing->mapped, &writing->frame);
    return &writing->frame;
}

Frame* ImageTransfer::acquireFrame() {
    std::shared_ptr<const void> dropped; // let go after the lock
    std::unique_lock<std::mutex> g(lock);
    const i32 n = delayFrames.load();
    // The render thread only stores the wanted delay; the ring itself is resized here, on the
    // capture thread. Both indices restart and every buffer is marked for allocation, so pictures
    // held from before the change are not shown.
    if (static_cast<i32>(delayBuffers.size()) != n) {
        delayWriteIndex.store(0);
        delayReadIndex.store(0);
        delayBuffers.resize(KAVO_CAST(size_t, n));
        for (DelayBuffer& b : delayBuffers) {
            b.needsAllocation = true;
        }
    }
    if (delayBuffers.empty()) {
        Frame* frame = chooseWritingSlot(&dropped);
        if (frame == nullptr) {
            // A stale slot travels to the render thread and comes back resized.
            g.unlock();
            commitFrame(OptionalFrameMetadata());
            return nullptr;
        }
        return frame;
    }
    DelayBuffer& buffer = delayBuffers[delayWriteIndex.load()];
    // After a size change a buffer keeps its old length until its turn to be written comes round,
    // so each one is checked here instead of all at once.
    if (buffer.needsAllocation || static_cast<i64>(buffer.bytes.size()) != frameBytes) {
        buffer.bytes.assign(KAVO_CAST(size_t, frameBytes), 0);
        buffer.needsAllocation = false;
    }
    // With a delay the caller fills CPU memory, and no slot is picked until the commit. writing
    // therefore stays null between this acquire and its commit.
    stagingFrame = Frame{};
    stagingFrame.width = size.x;
    stagingFrame.height = size.y;
    stagingFrame.format = format;
    describeSlotFrame(buffer.bytes.data(), &stagingFrame);
    return &stagingFrame;
}

void ImageTransfer::commitFrame(OptionalFrameMetadata metadata) {
    const r64 t = time_now_seconds();
    std::shared_ptr<const void> dropped; // let go after the lock
    std::unique_lock<std::mutex> g(lock);
    const u64 n = delayBuffers.size();
    if (n > 0) {
        const u64 w = delayWriteIndex.load();
        delayBuffers[w].metadata = std::move(metadata);
        delayWriteIndex.store((w + 1) % n);
        u64 show = w;
        // The indices meet once the ring is full. With n = 3, the first two commits show their own
        // picture at once; the third wraps the write index to 0, where the read index stands, so
        // buffer 0 is shown and the read index moves to 1. From then on each commit shows the
        // picture from two commits before.
        if (delayWriteIndex.load() == delayReadIndex.load()) {
            show = delayReadIndex.load();
            delayReadIndex.store((show + 1) % n);
        }
        DelayBuffer& buffer = delayBuffers[show];
        // A buffer that was never filled has nothing to show. Leaving before a slot is picked
        // keeps writing null, as the next pick requires.
        if (buffer.needsAllocation) {
            return;
        }
        Frame* frame = chooseWritingSlot(&dropped);
        KAVO_ASSERT(writing != nullptr);
        // The buffer may date from before a size change while the slot already has the new size,
        // so the lengths must agree before the copy.
        if (frame != nullptr && static_cast<i64>(buffer.bytes.size()) == writing->pbo->size() &&
            writing->mapped != nullptr) {
            std::memcpy(writing->mapped, buffer.bytes.data(), buffer.bytes.size());
        }
        writing->metadata = buffer.metadata;
    } else {
        KAVO_ASSERT(writing != nullptr);
        writing->metadata = std::move(metadata);
    }
    KAVO_ASSERT(writing != nullptr);
    writing->pushTime = t;
    const r32 dt = KAVO_CAST(r32, t - lastPushTime.load());
    const r32 interval = frameInterval.load();
    // Moves a tenth of the way towards the newest interval: from 0.040 s, a gap of 0.020 s gives
    // 0.038 s.
    frameInterval.store(interval + (dt - interval) * 0.1f);
    lastPushTime.store(t);
    frameTimeHistory.lock()->pushBack(t);
    // The first free role is taken, so ready stays older than readyNewer. Both cannot be occupied
    // here, because picking a slot with two pictures pending empties readyNewer.
    if (ready == nullptr) {
        ready = writing;
    } else if (readyNewer == nullptr) {
        readyNewer = writing;
    } else {
        dump_core_and_abort("Illegal image transfer state");
    }
    writing = nullptr;
    // The signal has a mutex of its own, which is taken only after the transfer lock is released.
    g.unlock();
    newFrameSignal.notify();
}

bool ImageTransfer::commitSharedFrame(const Frame& picture, std::shared_ptr<const void> owner,
                                      OptionalFrameMetadata metadata) {
    if (!frame_planes_hold_layout(picture)) {
        return false;
    }
    std::shared_ptr<const void> dropped; // let go after the lock
    std::unique_lock<std::mutex> g(lock);
    if (picture.format != format || picture.width > size.x || picture.height != size.y) {
        return false;
    }
    // Both delay tests are needed. delayFrames may already be set while the ring is still empty,
    // and the ring may still hold buffers after the delay went back to 0; in either case
    // acquireFrame has to bring the ring up to date first.
    if (owner != nullptr && delayBuffers.empty() && delayFrames.load() == 0 && canUploadShared(picture)) {
        pickWritingSlot(&dropped);
        writing->shared = picture;
        writing->owner = std::move(owner);
        // commitFrame takes the same non-recursive mutex. The picked slot stays reserved through
        // writing, which the render thread does not touch.
        g.unlock();
        commitFrame(std::move(metadata));
        return true;
    }
    g.unlock();
    Frame* slot = acquireFrame();
    if (slot == nullptr) {
        return false; // a stale slot went back to be resized; the picture is lost as a copy would be
    }
    const bool copied = frame_copy_image_data(picture, slot);
    // The commit follows even a failed copy, because acquireFrame may have reserved a slot that
    // only a commit releases.
    commitFrame(std::move(metadata));
    return copied;
}

bool ImageTransfer::swapTextures(const ImageTransferSettings& settings, r64 now) {
    KAVO_ASSERT(get_thread_info() == thread_role_render);
    const bool uploaded = swapAndUpload(settings, now);
    if (uploaded) {
        picturesShown_.fetch_add(1, std::memory_order_relaxed);
    }
    // The detector runs on frames without a new picture too, and is told which case it is.
    if (dropDetector) {
        dropDetector->update(getTexture(settings, false), settings, uploaded);
    }
    return uploaded;
}

bool ImageTransfer::swapAndUpload(const ImageTransferSettings& settings, r64 now) {
    {
        std::lock_guard<std::mutex> g(lock);
        // Applied before the delay is worked out, since the delay limit depends on frameBytes.
        if (pendingSize.pending) {
            frameBytes = pendingSize.frameBytes;
            size = pendingSize.size;
            pendingSize.pending = false;
            recreateTextures();
        }
    }
    const i32 delay = image_transfer_delay_frames(settings.delay_frames, frameBytes);
    // Comparing with the delay in use keeps the warning from repeating on every rendered frame
    // while the same limit applies.
    if (delay != settings.delay_frames && settings.delay_frames > 0 && delay != delayFrames.load()) {
        KAVO_LOG_WARN("Delay of %d frames of %d bytes exceeds the delay memory budget, using %d frames",
                      settings.delay_frames, frameBytes, delay);
    }
    delayFrames.store(delay);

    if (settings.frame_group_coherence_active) {
        r64 master = lastPushTime.load();
        if (!settings.frame_group_coherence_master_uuid.isNil()) {
            ImageTransferApi* transfer =
                engine != nullptr ? engine->getVideoCaptureWithOwner(settings.frame_group_coherence_master_uuid)
                                  : nullptr;
            // A master that is not found counts as time 0.0. That can pass the test below once at
            // most; after that it equals coherenceTime and uploads are held back.
            master = transfer != nullptr ? transfer->getLastPushTime() : 0.0;
        }
        // One master picture releases one swap attempt. With a margin of 0.005 s, a master picture
        // pushed at 10.000 lets this transfer go on from 10.005, and coherenceTime then blocks
        // further attempts until the master has a newer picture.
        if (std::abs(master - coherenceTime) < 2.22e-13 || now < master + settings.frame_group_coherence_margin_s) {
            return false;
        }
        coherenceTime = master;
    }

    // References to pictures uploaded or dropped here, let go after the lock
    // (the dropped one first).
    std::shared_ptr<const void> uploaded;
    std::shared_ptr<const void> dropped;
    std::unique_lock<std::mutex> g(lock);
    if (ready == nullptr) {
        return false;
    }
    if (readyNewer != nullptr) {
        // The older picture is dropped: its slot goes back to the capture side.
        dropped = std::move(ready->owner);
        ready->owner = nullptr;
        ready->shared = Frame{};
        ready = readyNewer;
        readyNewer = nullptr;
    }
    // This is the time the picture was committed, not the time of the upload.
    lastUploadTime.store(ready->pushTime);
    // GL must not read from a buffer that is still mapped, so the unmapping comes before the
    // upload.
    ready->pbo->unmap();
    ready->mapped = nullptr;
    lastUploadedMetadata.set(ready->metadata);
    ready->metadata.reset();
    // A picture held by reference does not need the PBO (uploadSlot checks its size).
    const bool pboCurrent = ready->pbo->size() == std::max<i64>(frameBytes, 1);
    if (pboCurrent || ready->owner != nullptr) {
        uploadSlot(*ready, settings);
    }
    if (!pboCurrent) {
        // The stale buffer is replaced here, on the render thread. The slot becomes the render
        // slot below and is mapped for capture at the next swap that gets this far.
        ready->pbo = std::make_unique<Pbo>(PboKind::Unpack, std::max<i64>(frameBytes, 1));
    }
    // The upload has read the picture (GL copies client memory in the call).
    uploaded = std::move(ready->owner);
    ready->owner = nullptr;
    ready->shared = Frame{};
    // The old render slot takes over the capture role of the uploaded one. If slot 1 was captureB
    // and slot 2 the render slot, slot 2 is mapped and becomes captureB, and slot 1 becomes the
    // render slot. The capture side thus keeps two mapped slots.
    mapSlot(*renderSlot);
    if (ready == captureA) {
        captureA = renderSlot;
    } else if (ready == captureB) {
        captureB = renderSlot;
    } else {
        dump_core_and_abort("Illegal image transfer state");
    }
    renderSlot = ready;
    // readyNewer was emptied above and the lock has been held since, so this leaves no picture
    // pending.
    ready = readyNewer;
    readyNewer = nullptr;
    g.unlock();
    slotFreed.notify_all();
    return true;
}

i32 ImageTransfer::getWidth() {
    std::lock_guard<std::mutex> g(lock);
    return size.x;
}

i32 ImageTransfer::getHeight() {
    std::lock_guard<std::mutex> g(lock);
    return size.y;
}

Vec2i ImageTransfer::getSize() {
    std::lock_guard<std::mutex> g(lock);
    return size;
}

ImageTransferStatistics ImageTransfer::getStatistics() {
    ImageTransferStatistics s;
    const i32 n = delayFrames.load();
    s.delayFrames = n;
    if (n > 0) {
        const u64 w = delayWriteIndex.load();
        const u64 r = delayReadIndex.load();
        const u64 nn = static_cast<u64>(n);
        // A full ring has its write index one step behind its read index, modulo n. With n = 3,
        // write 0 and read 1 report 3 buffered frames.
        if ((w + 1) % nn == r) {
            s.bufferedFrames = n;
        } else if (w >= r) {
            s.bufferedFrames = static_cast<i32>(w - r);
        } else {
            s.bufferedFrames = static_cast<i32>(nn - r + w);
        }
    }
    s.frameTimeHistory = &frameTimeHistory;
    // lastUploadTime starts equal to creationTime and changes when a committed slot is swapped in.
    s.receiving = std::abs(lastUploadTime.load() - creationTime) >= 2.22e-13;
    return s;
}

r32 ImageTransfer::frameIntervalAt(r64 now) {
    return image_transfer_frame_interval(frameInterval.load(), KAVO_CAST(r32, now - lastPushTime.load()));
}

// For an interval of 0.04 s, an age of 0.02 gives 0.04, an age of 0.10 gives 0.07 and an age of
// 0.5 gives -1. Before the first commit the interval is 0, which also gives -1.
r32 image_transfer_frame_interval(r32 i, r32 age) {
    if (i > age) {
        return i;
    }
    if (age < 10.0f * i) {
        return i + 0.5f * (age - i);
    }
    return -1.0f;
}

r32 ImageTransfer::getFrameInterval() {
    return frameIntervalAt(time_now_seconds());
}

i32 ImageTransfer::takeNewFrameCount() {
    std::lock_guard<std::mutex> g(lock);
    // While two pictures are pending the count restarts at 1, so whoever waits on it still finds a
    // picture to take.
    return newFrameSignal.count.exchange(readyNewer != nullptr ? 1 : 0);
}

void ImageTransfer::drawGui(ImageTransferSettings& settings) {
    draw_image_transfer_format_gui(format, settings);
    draw_image_filter_and_drop_detector_gui(imageFilter.get(), dropDetector.get(), settings);
    draw_frame_group_coherence_gui(engine, settings);
}

void ImageTransfer::applyFilter(const ImageTransferSettings& settings, const Texture& output) {
    if (settings.apply_filter && imageFilter) {
        imageFilter->apply(image_filter_settings(settings.filter), output);
    }
}

Texture ImageTransfer::outputOrFiltered(const ImageTransferSettings& settings, const Texture& output) {
    if (settings.apply_filter && imageFilter) {
        Texture filtered = imageFilter->getOutput();
        // Until the filter has produced a valid texture, the unfiltered output is drawn.
        if (filtered.isValid()) {
            return filtered;
        }
    }
    return output;
}

} // namespace Kavo
