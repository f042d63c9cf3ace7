/*
 * Carries RGBA pictures in CUDA device memory from the pushing thread to a GL texture on the
 * render thread. pushCudaFrame fills the write slot and swaps it to the middle; swapTextures swaps
 * a new middle picture to the read side, copies it with upload, then filters it or refreshes its
 * mipmaps. The slot indices change under the positions lock, while readSlot guards the copy
 * itself, so a push need not wait for a copy. Impl holds all state behind one pointer, and an
 * object without it still accepts calls.
 */
#include "sync/image_transfer_cuda_memory.h"

#include <atomic>
#include <mutex>

#include "common/cuda/cuda_device.h"
#include "graphics/im_draw/image_filter.h"
#include "utils/checked_cast.h"
#include "sync/gpu_drop_detector.h"
#include "sync/image_transfer.h"
#include "sync/image_transfer_gui.h"
#include "utils/chrono.h"
#include "utils/log.h"

namespace Kavo {

namespace {

constexpr GLenum kGlTexture2d = 0x0DE1;

// One slot's picture: width and height in pixels, pitch in bytes per row. data 0 marks an empty
// slot, which swapTextures skips without an error.
struct CudaFrame {
    CUdeviceptr data = 0;
    i64 pitch = 0;
    i32 width = 0;
    i32 height = 0;
    std::function<void()> release;

    void releaseNow() {
        if (release) {
            // The callable is moved out before it runs, so a picture is given back at most once,
            // however often its slot is emptied.
            std::function<void()> r = std::move(release);
            release = nullptr;
            r();
        }
        data = 0;
        pitch = 0;
        width = 0;
        height = 0;
    }
};

// Slot indices, a permutation of 0, 1 and 2 because they only change by swaps. From the start
// values a push fills slot 0 and leaves write 1, middle 0; the next swapTextures leaves middle 2,
// read 0. dirty means that the middle slot holds a picture the render thread has not taken.
struct Positions {
    i32 write = 0;
    i32 middle = 1;
    i32 read = 2;
    bool dirty = false;
};

} // namespace

struct ImageTransferCudaMemory::Impl {
    ImageTransferHost* engine = nullptr;
    std::atomic<r32> frameInterval{0.0f};
    std::atomic<r64> lastPushTime{0.0};
    std::atomic<r64> lastUploadTime{0.0};
    Mutex<PodRingbuf<r64>> frameTimeHistory;
    NewFrameSignal newFrameSignal;
    // Held by a push from its check to its end, and by the destructor while it empties the slots,
    // so no push can refill a slot after that.
    Mutex<bool> running{"ImageTransferCudaMemory::run", true};
    CudaFrame slots[3];
    Mutex<Positions> positions{"TripleBuffer:dirty_"};
    // Held by the render thread while it copies from the read slot; whoever
    // empties the read slot takes it first, so no buffer goes during a copy.
    std::mutex readSlot;
    Texture texture;
    CUgraphicsResource resource = nullptr;
    std::unique_ptr<ImageFilter> imageFilter;
    std::unique_ptr<GpuDropDetector> dropDetector;

    explicit Impl(r64 now) : frameTimeHistory("ImageTransferCudaMemory::frameTimeHistory", PodRingbuf<r64>(200, now)) {}

    bool cudaReady() {
        const CudaDevice* device = engine->getCudaDevice();
        return device != nullptr && device->isValid();
    }

    // Waits for a running copy before it takes positions, so pushes go on in the meantime. The
    // release callables run with both locks held and must not call back into releaseHeldBuffers,
    // which would lock readSlot a second time. dirty is cleared because no slot holds a picture
    // any more.
    void releaseAll() {
        std::lock_guard<std::mutex> copy(readSlot);
        auto p = positions.lock();
        for (CudaFrame& f : slots) {
            f.releaseNow();
        }
        p->dirty = false;
    }

    void upload(const CudaFrame& frame);
};

void ImageTransferCudaMemory::Impl::upload(const CudaFrame& frame) {
    const CudaDriverTable& cu = cuda_driver();
    if (cu.cuGraphicsGLRegisterImage == nullptr || cu.cuGraphicsUnregisterResource == nullptr ||
        cu.cuGraphicsMapResources == nullptr || cu.cuGraphicsUnmapResources == nullptr ||
        cu.cuGraphicsSubResourceGetMappedArray == nullptr || cu.cuMemcpy2D == nullptr) {
        KAVO_LOG_ERROR("Failed to register GL texture for CUDA write (%s)", cuda_result_name(kCudaErrorNotInitialized));
        return;
    }
    if (!texture.isValid() || texture.getSize() != Vec2i{frame.width, frame.height}) {
        // The registration belongs to the old GL texture, so it ends before that texture is
        // replaced.
        if (resource != nullptr) {
            cu.cuGraphicsUnregisterResource(resource);
            resource = nullptr;
        }
        texture = Texture::create({frame.width, frame.height}, TextureKind::Tex2d, TextureFormat::RGBA,
                                  TextureFilter::LinearMipmap, TextureWrap::ClampToEdge);
        // Write-discard lets CUDA drop the old content, which fits because the copy below covers
        // the whole texture.
        const CUresult r = cu.cuGraphicsGLRegisterImage(&resource, texture.getGlName(), kGlTexture2d,
                                                        kCudaGraphicsRegisterWriteDiscard);
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to register GL texture for CUDA write (%s)", cuda_result_name(r));
            resource = nullptr;
        }
    }
    // Null after a failed registration. Registering is only tried along with a new texture, so
    // later frames of the same size end here too.
    if (resource == nullptr) {
        return;
    }
    CUresult r = cu.cuGraphicsMapResources(1, &resource, nullptr);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to map GL texture for CUDA (%s)", cuda_result_name(r));
        return;
    }
    CUarray array = nullptr;
    r = cu.cuGraphicsSubResourceGetMappedArray(&array, resource, 0, 0);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to get mapped array (%s)", cuda_result_name(r));
    } else {
        // Zero-initialised, so both offsets are 0 and the copy starts at the top left. Rows are
        // copied by width, not by pitch: 1920 pixels take 7680 bytes even if the pitch is 8192.
        CUDA_MEMCPY2D copy{};
        copy.srcMemoryType = CU_MEMORYTYPE_DEVICE;
        copy.srcDevice = frame.data;
        copy.srcPitch = static_cast<size_t>(frame.pitch);
        copy.dstMemoryType = CU_MEMORYTYPE_ARRAY;
        copy.dstArray = array;
        copy.WidthInBytes = static_cast<size_t>(frame.width) * 4;
        copy.Height = static_cast<size_t>(frame.height);
        r = cu.cuMemcpy2D(&copy);
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to copy RGBA to GL texture (%s)", cuda_result_name(r));
        }
    }
    // Also reached when the array lookup or the copy failed: GL must not use the texture while it
    // is mapped.
    cu.cuGraphicsUnmapResources(1, &resource, nullptr);
}

ImageTransferCudaMemory ImageTransferCudaMemory::create(ImageTransferHost* engine) {
    ImageTransferCudaMemory t;
    const r64 now = time_now_seconds();
    t.impl = std::make_unique<Impl>(now);
    t.impl->engine = engine;
    // Starting at the creation time keeps the first push from measuring its interval from 0.
    t.impl->lastPushTime.store(now);
    t.impl->imageFilter = ImageFilter::create();
    t.impl->dropDetector = GpuDropDetector::create(engine);
    return t;
}

ImageTransferCudaMemory::ImageTransferCudaMemory() = default;

ImageTransferCudaMemory::~ImageTransferCudaMemory() {
    if (!impl) {
        return;
    }
    auto run = impl->running.lock();
    *run = false;
    impl->releaseAll();
    // Unregisters while the texture still exists, since it is a member of Impl and goes later with
    // it. Skipped when the device is gone or not valid.
    if (impl->resource != nullptr && impl->cudaReady() && cuda_driver().cuGraphicsUnregisterResource != nullptr) {
        cuda_driver().cuGraphicsUnregisterResource(impl->resource);
        impl->resource = nullptr;
    }
    run.unlock();
    impl->dropDetector.reset();
    impl->imageFilter.reset();
}

ImageTransferCudaMemory::ImageTransferCudaMemory(ImageTransferCudaMemory&& other) noexcept
    : impl(std::move(other.impl)) {}

ImageTransferCudaMemory& ImageTransferCudaMemory::operator=(ImageTransferCudaMemory&& other) noexcept {
    if (this != &other) {
        // The former Impl moves into a temporary whose destructor releases its pictures and its
        // registration. Assigning over impl directly would destroy the slots without running their
        // release callables.
        ImageTransferCudaMemory old(std::move(*this));
        impl = std::move(other.impl);
    }
    return *this;
}

// Takes over release in every case: it has run by the time false is returned, and otherwise it
// stays with the slot until that is reused or emptied. Size and pitch are not checked here but in
// swapTextures.
bool ImageTransferCudaMemory::pushCudaFrame(CUdeviceptr data, i32 width, i32 height, i32 pitch,
                                            std::function<void()> release) {
    if (!impl) {
        if (release) {
            release();
        }
        return false;
    }
    auto run = impl->running.lock();
    if (!*run) {
        if (release) {
            release();
        }
        return false;
    }
    {
        auto p = impl->positions.lock();
        // The write slot is never the read slot: its old picture can go at once.
        CudaFrame& slot = impl->slots[p->write];
        slot.releaseNow();
        slot.data = data;
        slot.pitch = pitch;
        slot.width = width;
        slot.height = height;
        slot.release = std::move(release);
        // The write index now names the former middle slot, whose picture may never have been
        // shown. The next push releases it, so a slow render thread skips pictures instead of
        // holding up the producer.
        std::swap(p->write, p->middle);
        p->dirty = true;
    }
    const r64 now = time_now_seconds();
    const r32 elapsed = KAVO_CAST(r32, now - impl->lastPushTime.load());
    // Running mean that weighs the newest gap by half: steady gaps of 0.04 s give 0.02, 0.03,
    // 0.035 and so on from the initial 0.
    impl->frameInterval.store(0.5f * elapsed + 0.5f * impl->frameInterval.load());
    impl->lastPushTime.store(now);
    impl->newFrameSignal.notify();
    impl->frameTimeHistory.lock()->pushBack(now);
    return true;
}

void ImageTransferCudaMemory::releaseHeldBuffers() {
    if (impl) {
        impl->releaseAll();
    }
}

bool ImageTransferCudaMemory::swapTextures(const ImageTransferSettings& settings, r64 /*now*/) {
    if (!impl) {
        return false;
    }
    bool result = false;
    i32 read = -1;
    {
        auto p = impl->positions.lock();
        // Without a new picture the indices stay put; a swap would bring an older slot back to the
        // read side.
        if (p->dirty) {
            std::swap(p->middle, p->read);
            p->dirty = false;
            read = p->read;
        }
    }
    if (read >= 0) {
        // The read slot is only emptied under this lock (push never touches it).
        std::lock_guard<std::mutex> copy(impl->readSlot);
        const CudaFrame& frame = impl->slots[read];
        // releaseAll may empty the slot between the two locks; data is then 0 and the frame is
        // passed over quietly. A picture with data but a bad size or too small a pitch is logged,
        // for example width 1920 with a pitch below 7680.
        const bool usable = frame.data != 0 && frame.width > 0 && frame.height > 0 &&
                            frame.pitch >= static_cast<i64>(frame.width) * 4;
        if (usable && impl->cudaReady()) {
            impl->upload(frame);
            impl->lastUploadTime.store(time_now_seconds());
            if (settings.apply_filter && impl->imageFilter) {
                impl->imageFilter->apply(image_filter_settings(settings.filter), impl->texture);
            } else {
                refresh_stream_mipmaps(impl->texture, TextureFilter::LinearMipmap, settings.generate_mipmaps);
            }
            result = true;
        } else if (frame.data != 0 && !usable) {
            KAVO_LOG_ERROR("CUDA frame of %dx%d with pitch %lld refused", frame.width, frame.height,
                           static_cast<long long>(frame.pitch));
        }
    }
    // Runs on every call, with result telling whether a new picture was uploaded.
    if (impl->dropDetector) {
        impl->dropDetector->update(getTexture(settings, false), settings, result);
    }
    return result;
}

Texture ImageTransferCudaMemory::getTexture(const ImageTransferSettings& settings, bool secondary) {
    if (secondary || !impl) {
        return Texture();
    }
    // Until the filter has produced an output, the unfiltered texture is returned.
    if (settings.apply_filter && impl->imageFilter && impl->imageFilter->getOutput().isValid()) {
        return impl->imageFilter->getOutput();
    }
    return impl->texture;
}

Vec2i ImageTransferCudaMemory::getSize() { return impl ? texture_size(impl->texture) : Vec2i{0, 0}; }

ImageTransferStatistics ImageTransferCudaMemory::getStatistics() {
    ImageTransferStatistics s;
    if (!impl) {
        return s;
    }
    // Points into Impl, as do the new-frame signal and the drop detector handed out below. Moving
    // the transfer keeps these addresses, destroying it ends them.
    s.frameTimeHistory = &impl->frameTimeHistory;
    s.receiving = impl->lastUploadTime.load() > 2.22e-13;
    return s;
}

r32 ImageTransferCudaMemory::getFrameInterval() {
    if (!impl) {
        return -1.0f;
    }
    return image_transfer_frame_interval(impl->frameInterval.load(),
                                         KAVO_CAST(r32, time_now_seconds() - impl->lastPushTime.load()));
}

r64 ImageTransferCudaMemory::getLastPushTime() { return impl ? impl->lastPushTime.load() : 0.0; }

r64 ImageTransferCudaMemory::getLastUploadTime() { return impl ? impl->lastUploadTime.load() : 0.0; }

NewFrameSignal* ImageTransferCudaMemory::getNewFrameSignal() { return impl ? &impl->newFrameSignal : nullptr; }

// Reads and clears the count in one step, so a push arriving at the same time is counted now or at
// the next call.
i32 ImageTransferCudaMemory::takeNewFrameCount() { return impl ? impl->newFrameSignal.count.exchange(0) : 0; }

void ImageTransferCudaMemory::drawGui(ImageTransferSettings& settings) {
    if (impl) {
        draw_image_filter_and_drop_detector_gui(impl->imageFilter.get(), impl->dropDetector.get(), settings);
    }
}

std::unique_ptr<GpuDropDetector>* ImageTransferCudaMemory::getDropDetector() {
    return impl ? &impl->dropDetector : nullptr;
}

} // namespace Kavo
