/*
 * Extracts SIFT features from a float image and matches two feature sets, on the GPU or, when a
 * kernel does not load, on the calling thread over host copies of the same memory. An extraction
 * smooths the image into the pyramid's largest level in use, scales it down level by level, then
 * runs four kernels per octave from the coarsest up. They share the pyramid's scratch area and
 * counters and the feature storage, so their order on one stream matters. GPU results are ready
 * only once the stream has got that far, while the CPU path is done on return.
 */
#include "common/cuda/cudasift/cudasift.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Module images as the driver's stand-in reads them (see cuda_kernels.cpp);
// a real driver refuses them, which leaves a context that runs on the CPU.
struct SiftModule {
    // Serves both as the key sift_module_image looks up and as the entry name SiftContext::create
    // passes to the loader.
    const char* name;
    const char* image;
};
// The order must match the kernels array in SiftContext::create, which pairs the two by index.
// Swapping two rows here would load a kernel into the wrong member.
constexpr SiftModule kModules[] = {
    {"low_pass_block", "KAVO-CUDA-MODULE\nlow_pass_block low_pass_block\n"},
    {"scale_down", "KAVO-CUDA-MODULE\nscale_down scale_down\n"},
    {"laplace_multi_mem", "KAVO-CUDA-MODULE\nlaplace_multi_mem laplace_multi_mem\n"},
    {"find_max_corr", "KAVO-CUDA-MODULE\nfind_max_corr find_max_corr\n"},
    {"find_points_multi", "KAVO-CUDA-MODULE\nfind_points_multi find_points_multi\n"},
    {"compute_orientations", "KAVO-CUDA-MODULE\ncompute_orientations compute_orientations\n"},
    {"extract_sift_descriptors", "KAVO-CUDA-MODULE\nextract_sift_descriptors extract_sift_descriptors\n"},
};

constexpr size_t kFeatureBytes = sizeof(SiftFeature);
// The match fields are one contiguous run of bytes from score up to, but not including, reserved0.
// A field that matching writes has to lie between these two members, or the partial copies miss
// it.
constexpr size_t kMatchFieldsOffset = offsetof(SiftFeature, score);
constexpr size_t kMatchFieldsBytes = offsetof(SiftFeature, reserved0) - kMatchFieldsOffset;

const CudaDriverTable& cu() { return cuda_driver(); }

// Creates a device table of count floats and copies it there with a blocking call, so the values
// may be a local array of the caller.
bool upload_table(CUdeviceptr& out, const float* values, size_t count, const char* name) {
    CUresult r = cu().cuMemAlloc(&out, count * sizeof(float));
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Failed to allocate %s (%s)", name, cuda_result_name(r));
        out = 0;
        return false;
    }
    r = cu().cuMemcpyHtoD(out, values, count * sizeof(float));
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_WARN("Failed to memcpy %s (%s)", name, cuda_result_name(r));
        // The address stays in out although the copy failed: SiftContext::create then returns null
        // and the context's destructor frees the table.
        return false;
    }
    return true;
}

// Copies just the match fields of count records by treating the array as a 2D image with one
// record per row. The pitch steps over whole records and the width covers only the match fields,
// so positions and descriptors at the destination stay as they are.
void copy_match_fields(CUmemorytype srcType, const SiftFeature* src, CUmemorytype dstType, SiftFeature* dst,
                       i32 count, CUstream stream) {
    // A negative count must not reach the unsigned Height below, where it would turn into a huge
    // number of rows.
    if (count <= 0) {
        return;
    }
    CUDA_MEMCPY2D c{};
    c.srcMemoryType = srcType;
    c.dstMemoryType = dstType;
    if (srcType == CU_MEMORYTYPE_HOST) {
        c.srcHost = src;
    } else {
        c.srcDevice = reinterpret_cast<CUdeviceptr>(src);
    }
    if (dstType == CU_MEMORYTYPE_HOST) {
        c.dstHost = dst;
    } else {
        c.dstDevice = reinterpret_cast<CUdeviceptr>(dst);
    }
    // Both sides start at the same offset inside the record, so host and device must share one
    // SiftFeature layout.
    c.srcXInBytes = kMatchFieldsOffset;
    c.dstXInBytes = kMatchFieldsOffset;
    c.srcPitch = kFeatureBytes;
    c.dstPitch = kFeatureBytes;
    c.WidthInBytes = kMatchFieldsBytes;
    c.Height = KAVO_CAST(u64, count);
    cu().cuMemcpy2DAsync(&c, stream);
}

} // namespace

// A device set keeps its device address in the storage pointer. Host code must not dereference it,
// only turn it back into an address here.
CUdeviceptr sift_device_ptr(const SiftFeatureSet& set) { return reinterpret_cast<CUdeviceptr>(set.storage); }

// Compares whole names, case included, and returns null for a name that is not in the table.
const void* sift_module_image(const char* kernelName) {
    for (const SiftModule& m : kModules) {
        if (std::strcmp(m.name, kernelName) == 0) {
            return m.image;
        }
    }
    return nullptr;
}

// ---- feature sets ----

bool sift_host_allocate(SiftFeatureSet& set, i32 capacity) {
    // Storage the set already holds is forgotten here, not freed, so a set in use has to be
    // released before it is allocated again.
    set = {};
    void* p = nullptr;
    const size_t bytes = KAVO_CAST(u64, capacity) * kFeatureBytes;
    // A zero capacity and a driver without this entry point are both reported as a failed
    // allocation, and the set stays empty.
    if (bytes == 0 || cu().cuMemAllocHost == nullptr || cu().cuMemAllocHost(&p, bytes) != CUDA_SUCCESS) {
        return false;
    }
    std::memset(p, 0, bytes);
    set.capacity = capacity;
    set.storage = static_cast<SiftFeature*>(p);
    return true;
}

// Memory from cuMemAllocHost has to go back through cuMemFreeHost. Clearing the set afterwards
// means a second call finds null storage and frees nothing.
void sift_host_release(SiftFeatureSet& set) {
    if (set.storage != nullptr) {
        cu().cuMemFreeHost(set.storage);
    }
    set = {};
}

// Unlike the host variant this leaves the memory uncleared, so records hold arbitrary bytes until
// an upload or an extraction writes them.
bool sift_device_allocate(SiftFeatureSet& set, i32 capacity) {
    set = {};
    CUdeviceptr p = 0;
    const size_t bytes = KAVO_CAST(u64, capacity) * kFeatureBytes;
    if (bytes == 0 || cu().cuMemAlloc == nullptr || cu().cuMemAlloc(&p, bytes) != CUDA_SUCCESS) {
        return false;
    }
    set.capacity = capacity;
    set.storage = reinterpret_cast<SiftFeature*>(p);
    return true;
}

void sift_device_release(SiftFeatureSet& set) {
    if (set.storage != nullptr) {
        cu().cuMemFree(sift_device_ptr(set));
    }
    set = {};
}

// Queues a copy of whole records, as many as the device set has room for. The host storage has to
// stay allocated and unchanged until the stream has passed the copy.
void sift_upload(const SiftFeatureSet& host, SiftFeatureSet& device, CUstream stream) {
    const i32 count = std::min(host.count, device.capacity);
    if (count > 0) {
        cu().cuMemcpyHtoDAsync(sift_device_ptr(device), host.storage, KAVO_CAST(u64, count) * kFeatureBytes, stream);
    }
    // The count is taken over unclamped: 1000 host records into a capacity of 800 copy 800 and
    // leave device.count at 1000.
    device.count = host.count;
}

// The mirror of sift_upload, limited by the host capacity. The count is set at once, but the
// records are readable only after the stream has been synchronised.
void sift_download(const SiftFeatureSet& device, SiftFeatureSet& host, CUstream stream) {
    const i32 count = std::min(device.count, host.capacity);
    if (count > 0) {
        cu().cuMemcpyDtoHAsync(host.storage, sift_device_ptr(device), KAVO_CAST(u64, count) * kFeatureBytes, stream);
    }
    host.count = device.count;
}

// For a device set that already holds the same features in the same order: only the match fields
// travel, and the rest of each record is neither sent nor compared.
void sift_upload_matches(const SiftFeatureSet& host, SiftFeatureSet& device, CUstream stream) {
    copy_match_fields(CU_MEMORYTYPE_HOST, host.storage, CU_MEMORYTYPE_DEVICE, device.storage,
                      std::min(host.count, device.capacity), stream);
    device.count = host.count;
}

// Brings back what matchSiftData wrote without copying the descriptors again. It needs the same
// stream as the matching, or a synchronisation in between, to see the results.
void sift_download_matches(const SiftFeatureSet& device, SiftFeatureSet& host, CUstream stream) {
    copy_match_fields(CU_MEMORYTYPE_DEVICE, device.storage, CU_MEMORYTYPE_HOST, host.storage,
                      std::min(device.count, host.capacity), stream);
    host.count = device.count;
}

// ---- images ----

i64 sift_level_pitch(i32 width) { return (static_cast<i64>(KAVO_CAST(u32, width)) + 127) / 128 * 128; }

bool sift_image_allocate(SiftImage& image, i32 width, i32 height) {
    image = {};
    CUdeviceptr p = 0;
    size_t pitch = 0;
    // The level pitch is in floats, rounded up to a multiple of 128: a width of 130 gives 256
    // floats, hence 1024 bytes per row. A width of 0 gives 0 bytes and is refused below.
    const size_t rowBytes = static_cast<size_t>(sift_level_pitch(width)) * 4;
    if (rowBytes == 0 || cu().cuMemAllocPitch == nullptr ||
        cu().cuMemAllocPitch(&p, &pitch, rowBytes, KAVO_CAST(u64, height), 4) != CUDA_SUCCESS) {
        return false;
    }
    image.width = width;
    image.height = height;
    // The driver may choose a wider row than asked for and answers in bytes, while SiftImage
    // counts floats. extractFeatures later demands that this pitch equals the pyramid level's own.
    image.pitch = static_cast<i64>(pitch / 4);
    image.data = p;
    return true;
}

void sift_image_release(SiftImage& image) {
    if (image.data != 0) {
        cu().cuMemFree(image.data);
    }
    image = {};
}

// ---- pyramid ----

std::unique_ptr<SiftPyramid> SiftPyramid::allocate(i32 width, i32 height, i32 octaves) {
    // The sizes are handled as unsigned from here on, so the range check needs only a test for
    // zero and one for the upper limit.
    const u32 w = KAVO_CAST(u32, width);
    const u32 h = KAVO_CAST(u32, height);
    const u32 n = KAVO_CAST(u32, octaves);
    if (w == 0 || h == 0 || n == 0 || n > static_cast<u32>(sift_kernels::kMaxOctaves)) {
        KAVO_LOG_ERROR("Invalid SIFT pyramid %u x %u with %u octaves", w, h, n);
        return nullptr;
    }
    std::unique_ptr<SiftPyramid> pyramid(new SiftPyramid());
    pyramid->width_ = width;
    pyramid->height_ = height;
    pyramid->octaves_ = octaves;
    i64 scratch = 0;
    i64 levels = 0;
    // Runs to n inclusive, so the block has room for one level more than there are octaves.
    // levelByIndex walks the same sizes, and any change to the rounding or the halving must be
    // made in both places.
    for (u32 i = 0; i <= n; ++i) {
        const i64 hi = static_cast<i64>(h >> i);
        const i64 pi = sift_level_pitch(static_cast<i32>(w >> i));
        // Each level gets eight planes of its own size as scratch. For 640 x 480 with one octave
        // the two levels take 480 * 640 + 240 * 384 = 399360 floats, and the scratch eight times
        // that, 3194880.
        scratch += 8 * hi * pi;
        levels += hi * pi;
    }
    // The scratch area comes first in the block and the image levels follow it, so this is also
    // the offset of level 0, in floats.
    pyramid->levelOffset_ = scratch;
    const i64 total = scratch + levels;
    pyramid->blockBytes_ = static_cast<u64>(total) * 4;
    size_t pitch = 0;
    // Rounds up to whole groups of 4096 floats, each four rows of 4096 bytes: a total of 3594240
    // floats gives 878 groups, or 3512 rows. The rows only serve to size the block, which is then
    // addressed linearly with the levels' own pitches.
    const size_t rows = static_cast<size_t>((total + 4095) / 4096 * 4);
    CUresult r = cu().cuMemAllocPitch(&pyramid->block_, &pitch, 4096, rows, 4);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to allocate SIFT pyramid (%s)", cuda_result_name(r));
        // A zero address tells the destructor, which runs as the pointer goes out of scope, that
        // there is nothing to free.
        pyramid->block_ = 0;
        return nullptr;
    }
    r = cu().cuMemAlloc(&pyramid->counters_, sift_kernels::kCounterCount * sizeof(u32));
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to allocate SIFT point counters (%s)", cuda_result_name(r));
        pyramid->counters_ = 0;
        return nullptr;
    }
    // One texture per processed level, indexed by octaves - octave.
    for (i32 i = 0; i < octaves; ++i) {
        // The texture is a view of the level's own memory, not a copy, so it shows what lowPass
        // and scaleDown write there later and can be created once for all extractions.
        const SiftImage level = pyramid->levelByIndex(i);
        CUDA_RESOURCE_DESC res{};
        res.resType = CU_RESOURCE_TYPE_PITCH2D;
        res.res.pitch2D.devPtr = level.data;
        res.res.pitch2D.format = CU_AD_FORMAT_FLOAT;
        res.res.pitch2D.numChannels = 1;
        res.res.pitch2D.width = KAVO_CAST(u64, level.width);
        res.res.pitch2D.height = KAVO_CAST(u64, level.height);
        res.res.pitch2D.pitchInBytes = static_cast<size_t>(level.pitch) * 4;
        CUDA_TEXTURE_DESC tex{};
        // Samples outside the image repeat the nearest edge pixel, which matters for features
        // whose sampling window crosses the border.
        tex.addressMode[0] = CU_TR_ADDRESS_MODE_CLAMP;
        tex.addressMode[1] = CU_TR_ADDRESS_MODE_CLAMP;
        tex.filterMode = CU_TR_FILTER_MODE_LINEAR;
        // Without the normalised-coordinates flag the texture is addressed in pixels, not in 0 to
        // 1.
        tex.flags = 0;
        CUtexObject object = 0;
        cu().cuTexObjectCreate(&object, &res, &tex, nullptr);
        pyramid->textures_.push_back(object);
    }
    return pyramid;
}

// The textures go first because they refer to the block that is freed after them.
SiftPyramid::~SiftPyramid() {
    for (CUtexObject t : textures_) {
        if (t != 0) {
            cu().cuTexObjectDestroy(t);
        }
    }
    if (block_ != 0) {
        cu().cuMemFree(block_);
    }
    if (counters_ != 0) {
        cu().cuMemFree(counters_);
    }
}

// Index 0 is the largest level. The offset is the sum of all larger levels: in a 640 x 480
// pyramid, index 1 starts 480 * 640 = 307200 floats after levelOffset_ and is 320 x 240 with a
// pitch of 384. The view owns nothing and is valid only as long as the pyramid.
SiftImage SiftPyramid::levelByIndex(i32 index) const {
    i64 offset = levelOffset_;
    for (i32 i = 0; i < index; ++i) {
        offset += static_cast<i64>(height_ >> i) * sift_level_pitch(width_ >> i);
    }
    SiftImage view;
    view.width = width_ >> index;
    view.height = height_ >> index;
    view.pitch = sift_level_pitch(view.width);
    // Offsets are counted in floats and device addresses in bytes, hence the factor of 4.
    view.data = block_ + static_cast<CUdeviceptr>(offset) * 4;
    return view;
}

// Octave numbers run against the index: with five octaves, octave 5 is index 0, the full size, and
// octave 1 is index 4, the smallest that is processed.
SiftImage SiftPyramid::level(i32 octave) const { return levelByIndex(octaves_ - octave); }

// Uses the same mapping as level(). Octave 0 would be the extra level that has memory but no
// texture, and gives 0.
CUtexObject SiftPyramid::texture(i32 octave) const {
    const i32 index = KAVO_CAST(i32, KAVO_CAST(u32, octaves_ - octave));
    return index < static_cast<i32>(textures_.size()) ? textures_[static_cast<size_t>(index)] : 0;
}

// ---- the CPU path ----

// Host copies of the device memory one extraction's launches address, each
// found by its device address; the normaliser rebuilt with host pointers.
struct SiftContext::HostRun {
    struct Range {
        CUdeviceptr device = 0;
        u64 size = 0;
        // Held by pointer, so the addresses add() has handed out stay valid when the vector of
        // ranges grows and moves its elements.
        std::unique_ptr<u8[]> host;
    };
    std::vector<Range> ranges;
    // These two vectors back the addresses stored in normalizer and must not be resized once those
    // are set.
    std::vector<i32> normalizerSteps;
    std::vector<float> normalizerValues;
    DescriptorNormalizerData normalizer{};
    bool hasNormalizer = false;

    // A zeroed copy of [device, device + size); filled from the device when asked.
    u8* add(CUdeviceptr device, u64 size, bool download) {
        Range r{device, size, std::make_unique<u8[]>(size)};
        if (download && size > 0) {
            const CUresult result = cu().cuMemcpyDtoH(r.host.get(), device, size);
            if (result != CUDA_SUCCESS) {
                KAVO_LOG_ERROR("Failed to copy SIFT input to the host (%s)", cuda_result_name(result));
            }
        }
        ranges.push_back(std::move(r));
        return ranges.back().host.get();
    }
    // Translates an address anywhere inside a copied range, keeping its offset, so one range for
    // the pyramid block serves every level in it. The end is exclusive: an address at device +
    // size does not match.
    template <typename T> T* at(CUdeviceptr device) const {
        for (const Range& r : ranges) {
            if (device >= r.device && device < r.device + r.size) {
                return reinterpret_cast<T*>(r.host.get() + (device - r.device));
            }
        }
        // Stops the program instead of returning null, since a kernel would write through the
        // result. A launch that needs further memory has to add() it to the run first.
        dump_core_and_abort("SIFT on the CPU: a launch addresses memory the run did not copy");
    }
    // The normaliser's header holds device pointers to its steps and values.
    void addNormalizer(CUdeviceptr device) {
        // The header is read first because its counts give the sizes of the two arrays. Every
        // early return leaves hasNormalizer false, which makes extractSiftDescriptors log an error
        // and skip the descriptors.
        DescriptorNormalizerData header;
        if (device == 0 || cu().cuMemcpyDtoH(&header, device, sizeof header) != CUDA_SUCCESS ||
            header.stepCount < 0 || header.valueCount < 0) {
            return;
        }
        normalizerSteps.resize(static_cast<size_t>(header.stepCount));
        normalizerValues.resize(static_cast<size_t>(header.valueCount));
        if ((!normalizerSteps.empty() &&
             cu().cuMemcpyDtoH(normalizerSteps.data(), header.steps, normalizerSteps.size() * 4) != CUDA_SUCCESS) ||
            (!normalizerValues.empty() &&
             cu().cuMemcpyDtoH(normalizerValues.data(), header.values, normalizerValues.size() * 4) != CUDA_SUCCESS)) {
            return;
        }
        normalizer = header;
        // The 64-bit fields that held device addresses now hold host addresses, so the CPU kernel
        // can follow them just as the GPU kernel does.
        normalizer.steps = reinterpret_cast<u64>(normalizerSteps.data());
        normalizer.values = reinterpret_cast<u64>(normalizerValues.data());
        hasNormalizer = true;
    }
};

namespace {

// The stream's queued work, which the CPU path's copies come after.
bool drain(CUstream stream) {
    // The CPU path's copies take no stream and would not wait for work queued on this one, such as
    // the upload of the image.
    const CUresult r = cu().cuStreamSynchronize(stream);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to synchronize CUDA stream (%s)", cuda_result_name(r));
        return false;
    }
    return true;
}

} // namespace

// Stands in for the CUDA texture of the same octave, describing the level's host copy by pointer,
// size and pitch in floats. It works only while hostRun_ is set.
sift_kernels::FloatTexture SiftContext::hostTexture(const SiftPyramid& pyramid, i32 octave) const {
    const SiftImage level = pyramid.levelByIndex(pyramid.octaves() - octave);
    return {hostRun_->at<float>(level.data), level.width, level.height, level.pitch};
}

// ---- context ----

std::unique_ptr<SiftContext> SiftContext::create(i32 capacity, i32 octaves, float initialBlur) {
    std::unique_ptr<SiftContext> context(new SiftContext());
    context->capacity_ = KAVO_CAST(i32, KAVO_CAST(u32, capacity));
    // Same order as kModules, since the loop below uses one index for both.
    CuKernel* kernels[] = {&context->lowPass_,    &context->scaleDown_,    &context->laplace_,
                           &context->findMaxCorr_, &context->findPoints_,  &context->orientations_,
                           &context->descriptors_};
    // Stops at the first kernel that does not load: the set is used whole or not at all, so GPU
    // and CPU steps never mix within a context.
    for (size_t i = 0; i < std::size(kModules) && !context->onCpu_; ++i) {
        const CUresult r = cu_try_load_kernel(kModules[i].image, *kernels[i], kModules[i].name);
        if (r != CUDA_SUCCESS) {
            cu_warn_fallback_once("The SIFT kernels", r, "features are extracted and matched on the CPU");
            context->onCpu_ = true;
        }
    }
    // The weights are computed before the paths part, so both filter with the same numbers.
    float lowPass[9];
    sift_kernels::low_pass_weights(initialBlur, lowPass);
    float scaleDown[5];
    sift_kernels::scale_down_weights(scaleDown);
    std::vector<float> scaleKernels(sift_kernels::kScaleKernelFloats, 0.0f);
    sift_kernels::compute_scale_kernels(octaves, scaleKernels.data());
    if (context->onCpu_) {
        // Kernels loaded before the failure are dropped as well: if the third module fails, the
        // first two are reset here.
        for (CuKernel* k : kernels) {
            *k = CuKernel();
        }
        context->lowPassHost_.assign(lowPass, lowPass + 9);
        context->scaleDownHost_.assign(scaleDown, scaleDown + 5);
        context->scaleKernelHost_ = std::move(scaleKernels);
        return context;
    }
    // The uploads stop at the first failure, and the destructor frees the tables that were already
    // made.
    if (!upload_table(context->lowPassTable_, lowPass, 9, "d_lowPassKernel") ||
        !upload_table(context->scaleDownTable_, scaleDown, 5, "d_scaleDownKernel") ||
        !upload_table(context->scaleKernelTable_, scaleKernels.data(), scaleKernels.size(), "d_laplaceKernel")) {
        return nullptr;
    }
    return context;
}

SiftContext::~SiftContext() {
    for (CUdeviceptr p : {lowPassTable_, scaleDownTable_, scaleKernelTable_}) {
        if (p != 0) {
            cu().cuMemFree(p);
        }
    }
}

// The grid is the number of blocks and bx by by the threads in each, one layer deep. An invalid
// kernel gives an error code, which the callers log under their own step's name.
CUresult SiftContext::launch(const CuKernel& kernel, sift_kernels::Grid grid, u32 bx, u32 by, CUstream stream,
                             void** params) const {
    if (!kernel.isValid() || cu().cuLaunchKernel == nullptr) {
        return kCudaErrorNotInitialized;
    }
    // The driver copies the argument values during this call, so params may point at the caller's
    // locals even though the kernel runs later.
    return cu().cuLaunchKernel(kernel.function, grid.x, grid.y, 1, bx, by, 1, 0, stream, params, nullptr);
}

// Takes width, height and pitch from dst alone and applies them to both images. src must therefore
// have the same layout, which extractFeatures checks before it calls this.
void SiftContext::lowPass(const SiftImage& src, const SiftImage& dst, CUstream stream) const {
    i32 w = dst.width;
    i32 p = KAVO_CAST(i32, dst.pitch);
    i32 h = dst.height;
    // A set hostRun_ means an extraction is running on the CPU. Device addresses are then looked
    // up in its copies and the stream is not used.
    if (hostRun_ != nullptr) {
        sift_kernels::low_pass_block(lowPassHost_.data(), hostRun_->at<float>(src.data), hostRun_->at<float>(dst.data),
                                     w, p, h, sift_kernels::low_pass_grid(w, h));
        return;
    }
    CUdeviceptr table = lowPassTable_, s = src.data, d = dst.data;
    // The driver receives bare addresses without types, so order and size of each entry must match
    // the kernel's parameter list. That is why the values are first put into locals of the exact
    // type.
    void* params[] = {&table, &s, &d, &w, &p, &h};
    const CUresult r = launch(lowPass_, sift_kernels::low_pass_grid(w, h), 32, 4, stream, params);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch lowPass (%s)", cuda_result_name(r));
    }
}

void SiftContext::scaleDown(const SiftImage& src, const SiftImage& dst, CUstream stream) const {
    if (src.data == 0 || dst.data == 0) {
        KAVO_LOG_INFO("scaleDown: missing data");
        return;
    }
    // Size and grid come from the source level. The target adds only its pitch, as its halved size
    // follows from the pyramid.
    i32 w = src.width;
    i32 p = KAVO_CAST(i32, src.pitch);
    i32 h = src.height;
    i32 dp = KAVO_CAST(i32, dst.pitch);
    if (hostRun_ != nullptr) {
        sift_kernels::scale_down(scaleDownHost_.data(), hostRun_->at<float>(dst.data), hostRun_->at<float>(src.data), w,
                                 p, h, dp, sift_kernels::scale_down_grid(w, h));
        return;
    }
    CUdeviceptr table = scaleDownTable_, d = dst.data, s = src.data;
    void* params[] = {&table, &d, &s, &w, &p, &h, &dp};
    const CUresult r = launch(scaleDown_, sift_kernels::scale_down_grid(w, h), 68, 1, stream, params);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch scaleDown (%s)", cuda_result_name(r));
    }
}

// Filters one level with the table for its octave and leaves the results in the pyramid's scratch
// area, where findPointsMulti reads them. It must come before that call on the same stream.
void SiftContext::laplaceMulti(const SiftImage& level, const SiftPyramid& pyramid, i32 octave, CUstream stream) const {
    i32 w = level.width;
    i32 p = KAVO_CAST(i32, level.pitch);
    i32 h = level.height;
    i32 o = octave;
    if (hostRun_ != nullptr) {
        sift_kernels::laplace_multi_mem(hostRun_->at<float>(level.data), hostRun_->at<float>(pyramid.scratch()), w, p,
                                        h, o, scaleKernelHost_.data(), sift_kernels::laplace_grid(w, h));
        return;
    }
    CUdeviceptr image = level.data, scratch = pyramid.scratch(), table = scaleKernelTable_;
    void* params[] = {&image, &scratch, &w, &p, &h, &o, &table};
    const CUresult r = launch(laplace_, sift_kernels::laplace_grid(w, h), 136, 1, stream, params);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch laplaceMulti (%s)", cuda_result_name(r));
    }
}

// Searches the scratch planes of one level for feature points and writes them to the feature
// storage, with the pyramid's counters keeping track of how many there are.
void SiftContext::findPointsMulti(const SiftImage& level, const SiftPyramid& pyramid, SiftFeatureSet& features,
                                  float subsampling, float lowestScale, float threshold, i32 octave,
                                  CUstream stream) const {
    if (pyramid.scratch() == 0) {
        KAVO_LOG_INFO("findPointsMulti: missing data");
        return;
    }
    CUdeviceptr scratch = pyramid.scratch(), storage = sift_device_ptr(features), counters = pyramid.counters();
    i32 w = level.width;
    i32 p = KAVO_CAST(i32, level.pitch);
    i32 h = level.height;
    float f = subsampling, lowest = lowestScale, t = threshold, factor = 0.2f, edge = 10.0f;
    i32 o = octave;
    // The limit handed to the kernel is the context's capacity, not features.capacity, so the set
    // should have at least that many slots.
    i32 c = capacity_;
    if (hostRun_ != nullptr) {
        sift_kernels::find_points_multi(hostRun_->at<float>(scratch), hostRun_->at<SiftFeature>(storage),
                                        hostRun_->at<u32>(counters), w, p, h, f, lowest, t, factor, edge, o, c,
                                        sift_kernels::find_points_grid(w, h));
        return;
    }
    void* params[] = {&scratch, &storage, &counters, &w, &p, &h, &f, &lowest, &t, &factor, &edge, &o, &c};
    const CUresult r = launch(findPoints_, sift_kernels::find_points_grid(w, h), 32, 1, stream, params);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch findPointsMulti (%s)", cuda_result_name(r));
    }
}

// Works on the points findPointsMulti has just stored, reading the level through its texture. The
// grid has a fixed size because the number of points is known only to the device counters when
// this is launched.
void SiftContext::computeOrientations(const SiftPyramid& pyramid, SiftFeatureSet& features, i32 octave,
                                      CUstream stream) const {
    CUtexObject tex = pyramid.texture(octave);
    CUdeviceptr storage = sift_device_ptr(features), counters = pyramid.counters();
    i32 o = octave;
    i32 c = capacity_;
    if (hostRun_ != nullptr) {
        sift_kernels::compute_orientations(hostTexture(pyramid, octave), hostRun_->at<SiftFeature>(storage),
                                           hostRun_->at<u32>(counters), o, c, {sift_kernels::kFeatureBlocks, 1});
        return;
    }
    void* params[] = {&tex, &storage, &counters, &o, &c};
    const CUresult r = launch(orientations_, {sift_kernels::kFeatureBlocks, 1}, 121, 1, stream, params);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch computeOrientation (%s)", cuda_result_name(r));
    }
}

// Fills in the descriptors of the octave's features, so it has to follow computeOrientations.
void SiftContext::extractSiftDescriptors(const SiftPyramid& pyramid, SiftFeatureSet& features, CUdeviceptr normalizer,
                                         float subsampling, i32 octave, CUstream stream) const {
    CUtexObject tex = pyramid.texture(octave);
    CUdeviceptr storage = sift_device_ptr(features), counters = pyramid.counters();
    float f = subsampling;
    i32 o = octave;
    i32 c = capacity_;
    if (hostRun_ != nullptr) {
        // The CPU path uses the run's host copy of the normaliser and not the device address in
        // the parameter, so it depends on addNormalizer having succeeded.
        if (!hostRun_->hasNormalizer) {
            KAVO_LOG_ERROR("Failed to launch extractSiftDescriptors (no descriptor normaliser)");
            return;
        }
        sift_kernels::extract_sift_descriptors(hostTexture(pyramid, octave), hostRun_->at<SiftFeature>(storage),
                                               &hostRun_->normalizer, hostRun_->at<u32>(counters), f, o, c,
                                               {sift_kernels::kFeatureBlocks, 1});
        return;
    }
    void* params[] = {&tex, &storage, &normalizer, &counters, &f, &o, &c};
    const CUresult r = launch(descriptors_, {sift_kernels::kFeatureBlocks, 1}, 16, 8, stream, params);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch extractSiftDescriptors (%s)", cuda_result_name(r));
    }
}

// ---- normaliser ----

CUdeviceptr sift_upload_normalizer(const std::vector<i32>& steps, const std::vector<float>& values) {
    // Header, steps and values share one allocation, so a single cuMemFree by the caller releases
    // the whole normaliser.
    const size_t bytes = sizeof(DescriptorNormalizerData) + 4 * (steps.size() + values.size());
    CUdeviceptr p = 0;
    CUresult r = cu().cuMemAlloc(&p, bytes);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to allocate the descriptor normaliser (%s)", cuda_result_name(r));
        return 0;
    }
    std::vector<u8> buffer(bytes);
    DescriptorNormalizerData header;
    header.stepCount = KAVO_CAST(i32, steps.size());
    header.valueCount = KAVO_CAST(i32, values.size());
    // These are absolute device addresses inside the new block, known before the upload. The block
    // therefore cannot be copied to another address without rewriting them.
    header.steps = p + sizeof header;
    header.values = header.steps + 4 * steps.size();
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + sizeof header, steps.data(), 4 * steps.size());
    std::memcpy(buffer.data() + sizeof header + 4 * steps.size(), values.data(), 4 * values.size());
    r = cu().cuMemcpyHtoD(p, buffer.data(), bytes);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to upload the descriptor normaliser (%s)", cuda_result_name(r));
        cu().cuMemFree(p);
        return 0;
    }
    return p;
}

// Five steps and one value, so 24 bytes follow the header: the steps at its end and the value 20
// bytes after that. Returns 0 on failure, like the function it calls.
CUdeviceptr sift_upload_default_normalizer() { return sift_upload_normalizer({1, 4, 1, 3, 0}, {0.2f}); }

// The caller owns the stream. A null result means failure, but null is also CUDA's handle for the
// default stream, so test it before use.
CUstream sift_create_lowest_priority_stream() {
    int least = 0, greatest = 0;
    CUresult r = cu().cuCtxGetStreamPriorityRange(&least, &greatest);
    if (r != CUDA_SUCCESS) {
        // Not fatal: least is still 0 from its initialisation, and the stream is then created with
        // that priority.
        KAVO_LOG_ERROR("Failed to cuCtxGetStreamPriorityRange (%s)", cuda_result_name(r));
    }
    CUstream stream = nullptr;
    r = cu().cuStreamCreateWithPriority(&stream, 1, least);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to cuStreamCreateWithPriority (%s)", cuda_result_name(r));
        return nullptr;
    }
    return stream;
}

// ---- extraction and matching ----

namespace {

// Runs the four kernels of one octave, each reading what the one before it left in the scratch
// area, the counters or the feature records. The order is fixed.
void extract_octave(const SiftContext& context, SiftFeatureSet& features, CUdeviceptr normalizer,
                    const SiftImage& level, i32 octave, float subsampling, float threshold, float lowestScale,
                    SiftPyramid& pyramid, CUstream stream) {
    context.laplaceMulti(level, pyramid, octave, stream);
    // The lowest scale is given in full-size pixels and divided down to this level's pixels: a
    // limit of 2.0 becomes 0.5 where subsampling is 4.
    context.findPointsMulti(level, pyramid, features, subsampling, lowestScale / subsampling, threshold, octave,
                            stream);
    context.computeOrientations(pyramid, features, octave, stream);
    context.extractSiftDescriptors(pyramid, features, normalizer, subsampling, octave, stream);
}

// All scale-downs from large to small, then the octaves from the coarsest to level 0.
void extract_octaves(const SiftContext& context, SiftFeatureSet& features, CUdeviceptr normalizer,
                     const SiftImage& level, i32 octave, float subsampling, float threshold, float lowestScale,
                     SiftPyramid& pyramid, CUstream stream) {
    // Recursing before the extraction gives the coarse-first order. With three octaves the
    // scale-downs 3 to 2 and 2 to 1 come first, then the octaves 1, 2 and 3 with subsampling 4, 2
    // and 1.
    if (octave > 1) {
        const SiftImage next = pyramid.level(octave - 1);
        context.scaleDown(level, next, stream);
        extract_octaves(context, features, normalizer, next, octave - 1, subsampling * 2.0f, threshold, lowestScale,
                        pyramid, stream);
    }
    extract_octave(context, features, normalizer, level, octave, subsampling, threshold, lowestScale, pyramid,
                   stream);
}

} // namespace

// Fills the feature storage and reports the number found through hostCount, but does not set
// features.count, which is left to the caller. When an argument is refused, hostCount is not
// written.
void extractFeatures(const SiftContext& context, SiftFeatureSet& features, const CUdeviceptr* normalizer,
                     const SiftImage& image, i32 octaves, float threshold, float lowestScale, SiftPyramid& pyramid,
                     u32* hostCount, CUstream stream) {
    const i32 n = KAVO_CAST(i32, KAVO_CAST(u32, octaves));
    if (n < 1 || n > pyramid.octaves()) {
        KAVO_LOG_ERROR("extractFeatures: %d octaves for a pyramid of %d", n, pyramid.octaves());
        return;
    }
    // Fewer octaves than the pyramid has start at a smaller level: with n = 4 in a 1280 x 720
    // pyramid of five, the image must be 640 x 360.
    const SiftImage level0 = pyramid.level(n);
    if (image.width != level0.width || image.height != level0.height || image.pitch != level0.pitch) {
        KAVO_LOG_ERROR("extractFeatures: image %d x %d (pitch %lld) does not fit the pyramid %d x %d (pitch %lld)",
                       image.width, image.height, static_cast<long long>(image.pitch), level0.width, level0.height,
                       static_cast<long long>(level0.pitch));
        return;
    }
    const CUdeviceptr normalizerPtr = normalizer != nullptr ? *normalizer : 0;
    if (!context.onCpu()) {
        // The counters run on from octave to octave, so they are cleared once per extraction, on
        // the stream and ahead of the first kernel.
        cu().cuMemsetD32Async(pyramid.counters(), 0, sift_kernels::kCounterCount, stream);
        context.lowPass(image, level0, stream);
        extract_octaves(context, features, normalizerPtr, level0, n, 1.0f, threshold, lowestScale, pyramid, stream);
        // Counter 2 * n is read after octave n, the last to run: for n = 5 that is counter 10, at
        // byte 40. The copy is only queued, so hostCount must stay valid and be read after a
        // synchronisation.
        cu().cuMemcpyDtoHAsync(hostCount, pyramid.counters() + static_cast<CUdeviceptr>(2 * n) * sizeof(u32),
                               sizeof(u32), stream);
        return;
    }
    // The same launches on this thread over host copies; the features and
    // the count go back as the GPU's copies would leave them.
    if (!drain(stream)) {
        return;
    }
    SiftContext::HostRun run;
    run.add(image.data, static_cast<u64>(image.pitch) * static_cast<u64>(image.height) * 4, true);
    // Not filled from the device, because lowPass and scaleDown write the levels before anything
    // reads them. One range covers scratch and levels alike.
    run.add(pyramid.scratch(), pyramid.blockBytes(), false);
    const u32* counters = reinterpret_cast<const u32*>(
        run.add(pyramid.counters(), sift_kernels::kCounterCount * sizeof(u32), false));
    // The records as the device holds them: the kernels write some fields of each slot and leave the rest.
    const u8* found = run.add(sift_device_ptr(features), static_cast<u64>(features.capacity) * sizeof(SiftFeature), true);
    run.addNormalizer(normalizerPtr);
    // The steps find the run through the context, which is shared state: on the CPU path a context
    // can serve one extraction at a time.
    context.hostRun_ = &run;
    context.lowPass(image, level0, stream);
    extract_octaves(context, features, normalizerPtr, level0, n, 1.0f, threshold, lowestScale, pyramid, stream);
    // Cleared before run goes out of scope, as the context would otherwise keep a pointer to a
    // dead local.
    context.hostRun_ = nullptr;
    const u32 count = counters[2 * n];
    // The count can be higher than the number of slots. With 5000 found and a capacity of 4096,
    // 4096 records are copied back while hostCount still reports 5000.
    const u64 written = std::min<u64>(count, static_cast<u64>(features.capacity)) * sizeof(SiftFeature);
    if (written > 0) {
        const CUresult r = cu().cuMemcpyHtoD(sift_device_ptr(features), found, written);
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to copy SIFT features to the device (%s)", cuda_result_name(r));
        }
    }
    *hostCount = count;
}

// Matches the features of set1 against those of set2 and writes the results into set1's records,
// while set2 is only read. If either set is empty, nothing runs and set1 keeps the match fields it
// had.
void matchSiftData(const SiftContext& context, SiftFeatureSet& set1, const SiftFeatureSet& set2, CUstream stream) {
    if (set1.count <= 0 || set2.count <= 0) {
        return;
    }
    CUdeviceptr a = sift_device_ptr(set1), b = sift_device_ptr(set2);
    i32 c1 = set1.count, c2 = set2.count;
    if (context.onCpu()) {
        if (!drain(stream)) {
            return;
        }
        // A count may exceed the capacity, since uploads take it over unclamped, so only records
        // that have storage are copied.
        const u64 bytes1 = static_cast<u64>(std::min(c1, set1.capacity)) * sizeof(SiftFeature);
        const u64 bytes2 = static_cast<u64>(std::min(c2, set2.capacity)) * sizeof(SiftFeature);
        // Used here just to hold the two host copies. The kernel gets their pointers directly, so
        // hostRun_ is not set.
        SiftContext::HostRun run;
        auto* host1 = reinterpret_cast<SiftFeature*>(run.add(a, bytes1, true));
        const auto* host2 = reinterpret_cast<const SiftFeature*>(run.add(b, bytes2, true));
        // The kernel must see the clamped counts: for a count of 5000 and a capacity of 4096, c1
        // becomes 4096, the length of the host copy.
        c1 = static_cast<i32>(bytes1 / sizeof(SiftFeature));
        c2 = static_cast<i32>(bytes2 / sizeof(SiftFeature));
        sift_kernels::find_max_corr(host1, host2, c1, c2, sift_kernels::find_max_corr_grid(c1));
        // Writes whole records back, which leaves the other fields as they were read. The call
        // blocks, so the matches are on the device on return, whereas the GPU path only queues its
        // work.
        const CUresult r = cu().cuMemcpyHtoD(a, host1, bytes1);
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to copy SIFT matches to the device (%s)", cuda_result_name(r));
        }
        return;
    }
    void* params[] = {&a, &b, &c1, &c2};
    // The grid depends on set1's count alone, and set2's size reaches the kernel as a parameter.
    const CUresult r =
        context.launch(context.findMaxCorr_, sift_kernels::find_max_corr_grid(c1), 32, 8, stream, params);
    if (r != CUDA_SUCCESS) {
        KAVO_LOG_ERROR("Failed to launch findMaxCorr (%s)", cuda_result_name(r));
    }
}

} // namespace Kavo
