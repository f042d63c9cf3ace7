#pragma once
// SIFT feature extraction and matching on the GPU through the CUDA driver
// API (bound at run time; on this platform the CPU stand-in runs the
// kernels). The host side: feature sets, images, the per-image-size pyramid
// work memory, the context with its seven kernels and coefficient tables, and
// the order and parameters of the kernel launches. Every operation only
// queues work on the caller's stream; the caller synchronises (an event) and
// must not touch or free what queued work uses until then.
//
// A driver that refuses the kernels' module images (a real one refuses the
// project's, which carry no machine code) leaves a context that works on the
// CPU: extraction and matching wait for the stream, copy what the launches
// read into host memory, run the same C++ kernels (sift_kernels.h) on the
// calling thread and copy the results back, so callers see the same device
// sets and host count as on the GPU.

#include <memory>
#include <vector>

#include "common/cuda/cuda_device.h"
#include "common/cuda/cudasift/sift_kernels.h"

namespace Kavo {

// count features present, capacity slots; the owner frees the storage, copies
// of the record do not own it. Host sets hold page-locked memory, device sets
// a device address (reinterpret it with sift_device_ptr).
struct SiftFeatureSet {
    i32 count = 0;
    i32 capacity = 0;
    SiftFeature* storage = nullptr;
};
CUdeviceptr sift_device_ptr(const SiftFeatureSet& set);

bool sift_host_allocate(SiftFeatureSet& set, i32 capacity);
void sift_host_release(SiftFeatureSet& set);
bool sift_device_allocate(SiftFeatureSet& set, i32 capacity);
void sift_device_release(SiftFeatureSet& set);
// Whole records (count of them); the destination's count becomes the source's.
void sift_upload(const SiftFeatureSet& host, SiftFeatureSet& device, CUstream stream);
void sift_download(const SiftFeatureSet& device, SiftFeatureSet& host, CUstream stream);
// Only score, ambiguity, match, match_x and match_y of each record.
void sift_upload_matches(const SiftFeatureSet& host, SiftFeatureSet& device, CUstream stream);
void sift_download_matches(const SiftFeatureSet& device, SiftFeatureSet& host, CUstream stream);

// One-channel float image; pitch in floats. Views into a pyramid own nothing.
struct SiftImage {
    i32 width = 0;
    i32 height = 0;
    i64 pitch = 0;
    CUdeviceptr data = 0;
};
// The pitch is that of a pyramid level of the same width (width aligned up
// to 128 floats), which the low-pass step needs of the extraction image.
bool sift_image_allocate(SiftImage& image, i32 width, i32 height);
void sift_image_release(SiftImage& image);

// Pitch of a pyramid level of this width, in floats.
i64 sift_level_pitch(i32 width);

// Work memory for one image size: one device block (difference-of-Gaussian
// scratch, then the octaves + 1 level images), a texture per processed level
// and the 17 point counters.
class SiftPyramid {
public:
    ~SiftPyramid();
    SiftPyramid(const SiftPyramid&) = delete;
    SiftPyramid& operator=(const SiftPyramid&) = delete;

    // Empty on a failed allocation (logged).
    static std::unique_ptr<SiftPyramid> allocate(i32 width, i32 height, i32 octaves);

    i32 width() const { return width_; }
    i32 height() const { return height_; }
    i32 octaves() const { return octaves_; }
    // Level octaves - octave (level 0 for octave == octaves).
    SiftImage level(i32 octave) const;
    SiftImage levelByIndex(i32 index) const;
    CUtexObject texture(i32 octave) const;
    CUdeviceptr scratch() const { return block_; }
    CUdeviceptr counters() const { return counters_; }
    // The scratch and level images' bytes from scratch() on.
    u64 blockBytes() const { return blockBytes_; }

private:
    SiftPyramid() = default;
    u64 blockBytes_ = 0;
    std::vector<CUtexObject> textures_; // indexed by octaves - octave
    CUdeviceptr block_ = 0;
    i64 levelOffset_ = 0; // floats from the block start to level 0
    i32 width_ = 0;
    i32 height_ = 0;
    i32 octaves_ = 0;
    CUdeviceptr counters_ = 0;
};

class SiftContext {
public:
    ~SiftContext();
    SiftContext(const SiftContext&) = delete;
    SiftContext& operator=(const SiftContext&) = delete;

    // Loads the seven kernels and uploads the tables; empty after any failure
    // (everything made so far released). When the driver refuses the module
    // images, a context that runs on the CPU (warned once a process).
    static std::unique_ptr<SiftContext> create(i32 capacity, i32 octaves, float initialBlur);

    i32 capacity() const { return capacity_; }
    bool onCpu() const { return onCpu_; }

    // The launches, one kernel each (failures logged, the pipeline goes on).
    void lowPass(const SiftImage& src, const SiftImage& dst, CUstream stream) const;
    void scaleDown(const SiftImage& src, const SiftImage& dst, CUstream stream) const;
    void laplaceMulti(const SiftImage& level, const SiftPyramid& pyramid, i32 octave, CUstream stream) const;
    void findPointsMulti(const SiftImage& level, const SiftPyramid& pyramid, SiftFeatureSet& features,
                         float subsampling, float lowestScale, float threshold, i32 octave, CUstream stream) const;
    void computeOrientations(const SiftPyramid& pyramid, SiftFeatureSet& features, i32 octave, CUstream stream) const;
    void extractSiftDescriptors(const SiftPyramid& pyramid, SiftFeatureSet& features, CUdeviceptr normalizer,
                                float subsampling, i32 octave, CUstream stream) const;

    // The host copies of one extraction on the CPU (cudasift.cpp).
    struct HostRun;

private:
    SiftContext() = default;
    friend void matchSiftData(const SiftContext&, SiftFeatureSet&, const SiftFeatureSet&, CUstream);
    friend void extractFeatures(const SiftContext&, SiftFeatureSet&, const CUdeviceptr*, const SiftImage&, i32,
                                float, float, SiftPyramid&, u32*, CUstream);
    CUresult launch(const CuKernel& kernel, sift_kernels::Grid grid, u32 bx, u32 by, CUstream stream,
                    void** params) const;
    sift_kernels::FloatTexture hostTexture(const SiftPyramid& pyramid, i32 octave) const;

    CuKernel lowPass_, scaleDown_, laplace_, findMaxCorr_, findPoints_, orientations_, descriptors_;
    CUdeviceptr lowPassTable_ = 0;
    CUdeviceptr scaleDownTable_ = 0;
    CUdeviceptr scaleKernelTable_ = 0;
    i32 capacity_ = 0;
    // On the CPU: the tables in host memory, and the run in progress (set
    // for the length of one extraction on the calling thread).
    bool onCpu_ = false;
    std::vector<float> lowPassHost_, scaleDownHost_, scaleKernelHost_;
    mutable const HostRun* hostRun_ = nullptr;
};

// The descriptor normalisation program of the feature detector (clip at 0.2
// of the L2 norm, renormalise, write), uploaded into one device allocation.
// 0 on failure (logged).
CUdeviceptr sift_upload_normalizer(const std::vector<i32>& steps, const std::vector<float>& values);
CUdeviceptr sift_upload_default_normalizer();

// Queues the whole extraction of `image` (its pitch equal to level 0's) into
// `features`; *hostCount (page-locked) receives point counter 2N when the
// stream gets there.
void extractFeatures(const SiftContext& context, SiftFeatureSet& features, const CUdeviceptr* normalizer,
                     const SiftImage& image, i32 octaves, float threshold, float lowestScale, SiftPyramid& pyramid,
                     u32* hostCount, CUstream stream);
// Every feature of set 1 gets its best match in set 2; nothing when either is empty.
void matchSiftData(const SiftContext& context, SiftFeatureSet& set1, const SiftFeatureSet& set2, CUstream stream);

// A non-blocking stream of the context's lowest priority (what SIFT work runs
// on, behind the video path's own GPU work); null on failure (logged).
CUstream sift_create_lowest_priority_stream();

// The module images of the seven kernels, by kernel name (tests load broken ones).
const void* sift_module_image(const char* kernelName);

} // namespace Kavo
