#pragma once
// One feature detector's worth of SIFT state on the CUDA stand-in (context,
// pyramid, extraction image, normaliser, a priority stream and its event),
// for the SIFT tests and benchmark, plus matching of host feature vectors.

#include <algorithm>
#include <memory>
#include <vector>

#include "common/cuda/cudasift/cudasift.h"

namespace Kavo::test {

inline const CudaDriverTable& cu() { return cuda_driver(); }

// One detector's worth of GPU state over the stand-in, run to completion.
class SiftRig {
public:
    explicit SiftRig(i32 width, i32 height, i32 capacity = 1024) : width_(width), height_(height) {
        device_ = CudaDevice::create(0);
        if (!device_.isValid()) {
            return;
        }
        context_ = SiftContext::create(capacity, 5, 1.0f);
        pyramid_ = SiftPyramid::allocate(width, height, 5);
        sift_image_allocate(image_, width, height);
        normalizer_ = sift_upload_default_normalizer();
        int least = 0, greatest = 0;
        cu().cuCtxGetStreamPriorityRange(&least, &greatest);
        cu().cuStreamCreateWithPriority(&stream_, 1, least);
        cu().cuEventCreate(&event_, 2);
        void* word = nullptr;
        cu().cuMemAllocHost(&word, 4);
        count_ = static_cast<u32*>(word);
        sift_device_allocate(features_, capacity);
    }
    ~SiftRig() {
        if (stream_ != nullptr) {
            cu().cuStreamSynchronize(stream_);
            cu().cuStreamDestroy(stream_);
        }
        if (event_ != nullptr) {
            cu().cuEventDestroy(event_);
        }
        sift_device_release(features_);
        if (count_ != nullptr) {
            cu().cuMemFreeHost(count_);
        }
        if (normalizer_ != 0) {
            cu().cuMemFree(normalizer_);
        }
        sift_image_release(image_);
    }
    bool ok() const {
        return device_.isValid() && context_ && pyramid_ && image_.data != 0 && normalizer_ != 0 &&
               stream_ != nullptr && event_ != nullptr && count_ != nullptr && features_.storage != nullptr;
    }
    i64 pitch() const { return image_.pitch; }

    // Queues the extraction of a host image (row stride pitch()) without waiting.
    void queue(const std::vector<float>& pixels, float threshold) {
        cu().cuMemcpyHtoDAsync(image_.data, pixels.data(), pixels.size() * sizeof(float), stream_);
        extractFeatures(*context_, features_, &normalizer_, image_, 5, threshold, 0.0f, *pyramid_, count_, stream_);
        cu().cuEventRecord(event_, stream_);
    }
    // The features of a finished extraction, count clamped to the capacity.
    std::vector<SiftFeature> finish() {
        cu().cuEventSynchronize(event_);
        cu().cuStreamSynchronize(stream_);
        rawCount = *count_;
        features_.count = static_cast<i32>(std::min<u32>(rawCount, static_cast<u32>(features_.capacity)));
        std::vector<SiftFeature> out(static_cast<size_t>(features_.count));
        if (!out.empty()) {
            cu().cuMemcpyDtoH(out.data(), sift_device_ptr(features_), out.size() * sizeof(SiftFeature));
        }
        return out;
    }
    std::vector<SiftFeature> extract(const std::vector<float>& pixels, float threshold) {
        queue(pixels, threshold);
        return finish();
    }

    u32 rawCount = 0;
    CudaDevice device_;
    std::unique_ptr<SiftContext> context_;
    std::unique_ptr<SiftPyramid> pyramid_;
    SiftImage image_;
    CUdeviceptr normalizer_ = 0;
    CUstream stream_ = nullptr;
    CUevent event_ = nullptr;
    u32* count_ = nullptr;
    SiftFeatureSet features_;

private:
    i32 width_, height_;
};

// Matches set 1 against set 2 on the stand-in (host vectors in, match fields out).
inline std::vector<SiftFeature> match(const SiftContext& context, const std::vector<SiftFeature>& a,
                               const std::vector<SiftFeature>& b) {
    SiftFeatureSet da, db;
    sift_device_allocate(da, std::max<i32>(1, static_cast<i32>(a.size())));
    sift_device_allocate(db, std::max<i32>(1, static_cast<i32>(b.size())));
    cu().cuMemcpyHtoD(sift_device_ptr(da), a.data(), a.size() * sizeof(SiftFeature));
    cu().cuMemcpyHtoD(sift_device_ptr(db), b.data(), b.size() * sizeof(SiftFeature));
    da.count = static_cast<i32>(a.size());
    db.count = static_cast<i32>(b.size());
    matchSiftData(context, da, db, nullptr);
    std::vector<SiftFeature> out(a.size());
    cu().cuMemcpyDtoH(out.data(), sift_device_ptr(da), out.size() * sizeof(SiftFeature));
    sift_device_release(da);
    sift_device_release(db);
    return out;
}

} // namespace Kavo::test
