#pragma once
// Kavo::ImageTransferCudaMemory ("CUDAMemory"): the image transfer of sources
// that deliver 8-bit RGBA pictures in CUDA device memory. The capture thread
// pushes a device pointer with a release callable that gives the buffer back
// to its producer; the render thread copies the newest picture from device
// memory into a GL texture registered with CUDA (no host copy).
//
// Three slots (write, middle, read) hold at most three pictures; a push
// releases the picture its slot held before. A picture is never released
// while the render thread copies from it: releaseHeldBuffers waits for a
// running copy before it empties the read slot.

#include <functional>
#include <memory>

#include "common/cuda/cuda_types.h"
#include "sync/image_transfer_api.h"
#include "sync/image_transfer_host.h"

namespace Kavo {

class ImageTransferCudaMemoryThreadedApi {
public:
    virtual ~ImageTransferCudaMemoryThreadedApi() = default;
    // True when the picture was taken; false when the transfer is shutting
    // down, in which case release has already run.
    virtual bool pushCudaFrame(CUdeviceptr data, i32 width, i32 height, i32 pitch, std::function<void()> release) = 0;
    // Releases every picture the transfer holds.
    virtual void releaseHeldBuffers() = 0;
    virtual bool isValid() = 0;
};

class ImageTransferCudaMemory final : public ImageTransferApi, public ImageTransferCudaMemoryThreadedApi {
public:
    ImageTransferCudaMemory(); // holds nothing: a target for moves
    // Render thread.
    static ImageTransferCudaMemory create(ImageTransferHost* engine);
    ~ImageTransferCudaMemory() override;
    ImageTransferCudaMemory(ImageTransferCudaMemory&& other) noexcept;
    ImageTransferCudaMemory& operator=(ImageTransferCudaMemory&& other) noexcept;

    // Capture thread.
    bool pushCudaFrame(CUdeviceptr data, i32 width, i32 height, i32 pitch, std::function<void()> release) override;
    void releaseHeldBuffers() override;
    bool isValid() override { return impl != nullptr; }

    // Render thread.
    bool swapTextures(const ImageTransferSettings& settings, r64 now) override;
    Texture getTexture(const ImageTransferSettings& settings, bool secondary) override;
    i32 getWidth() override { return getSize().x; }
    i32 getHeight() override { return getSize().y; }
    Vec2i getSize() override;
    ImageTransferStatistics getStatistics() override;
    r32 getFrameInterval() override;
    r64 getLastPushTime() override;
    r64 getLastUploadTime() override;
    OptionalFrameMetadata getLastUploadedMetadata() override { return OptionalFrameMetadata(); }
    NewFrameSignal* getNewFrameSignal() override;
    i32 takeNewFrameCount() override;
    void drawGui(ImageTransferSettings& settings) override;
    std::unique_ptr<GpuDropDetector>* getDropDetector() override;
    const char* getFormatName() override { return "CUDAMemory"; }

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

} // namespace Kavo
