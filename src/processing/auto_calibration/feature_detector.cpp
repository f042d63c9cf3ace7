/*
 * Extracts SIFT features from a capture's pictures as a small state machine that detect() advances
 * by one step per call. The first step makes a half-size grey image, with a CUDA kernel or on the
 * CPU, queues the extraction and records an event behind it. A later step finds the event
 * complete, reads the feature count and can let a PID controller choose the next threshold. After
 * that detect() leaves the features alone until reset() makes the machine idle again. Stream,
 * event and count word in Impl link the two steps, and the failed flag stops both.
 */
#include "processing/auto_calibration/feature_detector.h"

#include <vector>

#include "common/cuda/cuda_kernels.h"
#include "common/cuda/kernel_math.h"
#include "utils/checked_cast.h"
#include "math/pid_controller.h"
#include "utils/log.h"

namespace Kavo {

namespace {

constexpr i32 kCapacity = 1024;
// The pyramid is allocated for this many octaves and the extraction runs with the same number, so
// both must keep using this constant.
constexpr i32 kOctaves = 5;

const CudaDriverTable& cu() { return cuda_driver(); }

// Target and measured value are both negated feature counts. With the usual PID error of target
// minus measurement, 1000 features give -976 + 1000 = 24, a positive error that raises the
// threshold, and a higher threshold lets fewer features through.
Config::PidSettings threshold_controller_settings() {
    Config::PidSettings s;
    s.target = -976.0f;
    s.pid_p = 1e-9f;
    s.pid_i = 0.005f;
    s.pid_d = 0.0f;
    s.pid_state_clamp_low = 0.0f;
    s.pid_state_clamp_high = 5000.0f;
    return s;
}

} // namespace

struct FeatureDetector::Impl {
    CUstream stream = nullptr;
    // Stamp of the last picture looked at. It starts at 0, so a source reporting stamp 0 starts
    // nothing on a new detector.
    u64 lastStamp = 0;
    std::unique_ptr<CudaGlImage> glImage;
    SiftImage gray;
    CuKernel grayKernel;
    SiftFeatureSet features;
    std::unique_ptr<SiftPyramid> pyramid;
    CUdeviceptr normalizer = 0;
    i32 state = 0;
    CUevent event = nullptr;
    // Host memory that the queued extraction writes the feature count to; its value means
    // something only after the event has completed.
    u32* countWord = nullptr;
    // Not positive until the controller has run once; until then the configured threshold applies.
    r32 adaptiveThreshold = -1.0f;
    PidController controller;
    // Once set it stays set: reset() does not clear it, and detect() then returns at once.
    bool failed = false;
    i32 extractions = 0;
    // The CPU grey conversion's read-back and result, kept between pictures.
    std::vector<u8> rgba;
    std::vector<float> grayHost;

    // A part that fails here is logged and the object still gets built. A null stream, event or
    // count word later makes startExtraction return before it queues work.
    explicit Impl(CuKernel kernel) : grayKernel(std::move(kernel)) {
        if (!sift_device_allocate(features, kCapacity)) {
            KAVO_LOG_ERROR("Failed to allocate the feature set");
        }
        normalizer = sift_upload_default_normalizer();
        controller.setState(750.0);
        stream = sift_create_lowest_priority_stream();
        CUresult r = cu().cuEventCreate(&event, 2);
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to cuEventCreate (%s)", cuda_result_name(r));
            event = nullptr;
        }
        void* word = nullptr;
        r = cu().cuMemAllocHost(&word, 4);
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to cuMemAllocHost (%s)", cuda_result_name(r));
            word = nullptr;
        }
        countWord = static_cast<u32*>(word);
    }

    ~Impl() {
        // Queued work may still write the pyramid, features and count word:
        // wait for it before anything is freed.
        if (stream != nullptr) {
            const CUresult r = cu().cuStreamSynchronize(stream);
            if (r != CUDA_SUCCESS) {
                KAVO_LOG_ERROR("Failed to synchronize CUDA stream (%s)", cuda_result_name(r));
            }
        }
        if (event != nullptr) {
            cu().cuEventDestroy(event);
        }
        if (countWord != nullptr) {
            cu().cuMemFreeHost(countWord);
        }
        if (stream != nullptr) {
            const CUresult r = cu().cuStreamDestroy(stream);
            if (r != CUDA_SUCCESS) {
                KAVO_LOG_ERROR("Failed to destroy CUDA stream (%s)", cuda_result_name(r));
            }
        }
        if (normalizer != 0) {
            cu().cuMemFree(normalizer);
        }
        pyramid.reset();
        sift_device_release(features);
        sift_image_release(gray);
        glImage.reset();
    }

    // Sides are halved by integer division: 1920 x 1080 gives 960 x 540, and 1281 gives 640. The
    // pyramid has to match the grey image's size, so the two are replaced together.
    void rebuild(const Texture& texture) {
        glImage = CudaGlImage::create(texture);
        sift_image_release(gray);
        pyramid.reset();
        const i32 w = texture.getWidth() / 2;
        const i32 h = texture.getHeight() / 2;
        if (!sift_image_allocate(gray, w, h)) {
            KAVO_LOG_ERROR("Failed to allocate the %d x %d grey image", w, h);
        }
        pyramid = SiftPyramid::allocate(w, h, kOctaves);
    }

    void startExtraction(const SiftContext& context, const Config::AutoCalibrationSettings& settings,
                         FeatureDetectorSource& source) {
        if (!source.hasTransfer()) {
            return;
        }
        const u64 stamp = source.pictureStamp();
        if (stamp == lastStamp) {
            return;
        }
        // Stored before the checks below, so a picture that fails one of them is not tried again
        // on the next frame; the next attempt waits for a new stamp.
        lastStamp = stamp;
        Texture texture = source.currentTexture();
        if (!texture.isValid()) {
            return;
        }
        const bool large = texture.getWidth() >= 2 && texture.getHeight() >= 2;
        // A new GL texture name needs a new CUDA registration, and a changed half size needs new
        // buffers; either one triggers the rebuild.
        if (large && (glImage == nullptr || getGlTexture(*glImage).getGlName() != texture.getGlName() ||
                      texture.getWidth() / 2 != gray.width || texture.getHeight() / 2 != gray.height)) {
            rebuild(texture);
        }
        if (glImage == nullptr || gray.data == 0 || pyramid == nullptr || stream == nullptr || event == nullptr ||
            countWord == nullptr) {
            return;
        }
        CudaGreyImage target{gray.width, gray.height, KAVO_CAST(i32, gray.pitch), gray.data};
        // The kernel path queues the conversion on the same stream as the extraction, so the grey
        // image is written before it is read. The CPU path has copied its result to the device by
        // the time it returns.
        if (grayKernel.isValid()) {
            rgb_to_gray(grayKernel, *glImage, target, stream);
        } else if (!grayOnCpu(texture, target)) {
            return;
        }
        const r32 threshold = settings.sift_threshold_auto && adaptiveThreshold > 0.0f ? adaptiveThreshold
                                                                                         : settings.sift_threshold;
        extractFeatures(context, features, &normalizer, gray, kOctaves, threshold, 0.0f, *pyramid, countWord, stream);
        // Recorded behind the extraction, so its completion covers all the work queued above. The
        // state changes only after a successful record: an event that was never recorded reports
        // completion at once, and the count would be read too early.
        const CUresult r = cu().cuEventRecord(event, stream);
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to record the feature detection event (%s)", cuda_result_name(r));
            failed = true;
            return;
        }
        ++extractions;
        state = 1;
    }

    // The kernel's arithmetic over a read-back of the texture (rows
    // bottom-up, as the kernel reads them), copied into the grey image once
    // the stream's earlier work that reads it is done.
    bool grayOnCpu(Texture& texture, const CudaGreyImage& target) {
        rgba.resize(static_cast<size_t>(texture.getWidth()) * static_cast<size_t>(texture.getHeight()) * 4);
        texture.downloadRgba8(Slice<u8>{rgba.data(), static_cast<i32>(rgba.size())});
        const kernel_math::TexelImage picture{rgba.data(), texture.getWidth(), texture.getHeight(),
                                              static_cast<i64>(texture.getWidth()) * 4};
        // The pitch counts floats, not bytes, and row padding is part of the buffer, so one linear
        // copy fills the device image. A pitch of 1024 with 540 rows makes 552,960 floats, or
        // 2,211,840 bytes.
        grayHost.assign(static_cast<size_t>(target.pitch) * static_cast<size_t>(target.height), 0.0f);
        for (i32 y = 0; y < target.height; ++y) {
            for (i32 x = 0; x < target.width; ++x) {
                kernel_math::rgb_to_gray(picture, grayHost.data(), target.width, target.height, target.pitch, x, y);
            }
        }
        CUresult r = cu().cuStreamSynchronize(stream);
        if (r == CUDA_SUCCESS) {
            r = cu().cuMemcpyHtoD(target.data, grayHost.data(), grayHost.size() * sizeof(float));
        }
        if (r != CUDA_SUCCESS) {
            KAVO_LOG_ERROR("Failed to copy the grey image to the device (%s)", cuda_result_name(r));
            failed = true;
            return false;
        }
        return true;
    }

    void finishExtraction(const Config::AutoCalibrationSettings& settings) {
        // Asks without waiting; while the extraction is still running, the state stays 1 and the
        // next call asks again.
        if (cu().cuEventQuery(event) != CUDA_SUCCESS) {
            return;
        }
        cu().cuStreamSynchronize(stream);
        const u32 count = *countWord;
        // The reported count can exceed the room in the set: 1500 found with a capacity of 1024
        // gives 1024. Comparing as unsigned before the cast keeps a huge count from turning
        // negative.
        features.count = static_cast<i32>(std::min<u32>(count, static_cast<u32>(features.capacity)));
        state = 2;
        if (settings.sift_threshold_auto) {
            // The controller sees the clamped count, so an overshoot beyond the capacity looks no
            // larger than the capacity itself. The new threshold takes effect with the next
            // extraction.
            const r64 output = controller.update(threshold_controller_settings(), -static_cast<r64>(features.count),
                                                 0.1, 1.0f);
            adaptiveThreshold = KAVO_CAST(r32, output);
        }
    }
};

FeatureDetector::FeatureDetector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to destroy it.
FeatureDetector::~FeatureDetector() = default;
FeatureDetector::FeatureDetector(FeatureDetector&&) noexcept = default;
FeatureDetector& FeatureDetector::operator=(FeatureDetector&&) noexcept = default;

std::unique_ptr<FeatureDetector> FeatureDetector::create() {
    CuKernel kernel;
    const CUresult r = cu_try_load_kernel(rgb_to_gray_image(), kernel, "rgb_to_gray");
    if (r != CUDA_SUCCESS) {
        // Not fatal: the kernel stays invalid, and startExtraction then takes the CPU path for
        // each picture.
        cu_warn_fallback_once("The rgb_to_gray kernel", r, "grey images for feature detection are made on the CPU");
    }
    return std::unique_ptr<FeatureDetector>(new FeatureDetector(std::make_unique<Impl>(std::move(kernel))));
}

// Starting and finishing fall into separate calls, so even a very quick extraction is reported
// done by a later call than the one that queued it. In state 2 nothing happens until reset().
void FeatureDetector::detect(const SiftContext& context, const Config::AutoCalibrationSettings& settings,
                             FeatureDetectorSource& source) {
    if (impl_->failed) {
        return;
    }
    switch (impl_->state) {
    case 0: impl_->startExtraction(context, settings, source); break;
    case 1: impl_->finishExtraction(settings); break;
    default: break;
    }
}

bool FeatureDetector::isDone() const { return impl_->state == 2; }
// Only the state goes back. The last stamp stays, so the same picture is not extracted twice, and
// the threshold and controller carry on from where they were.
void FeatureDetector::reset() { impl_->state = 0; }
SiftFeatureSet& FeatureDetector::getFeatures() { return impl_->features; }
bool FeatureDetector::hasFailed() const { return impl_->failed; }
i32 FeatureDetector::state() const { return impl_->state; }
r32 FeatureDetector::adaptiveThreshold() const { return impl_->adaptiveThreshold; }
r64 FeatureDetector::controllerState() const { return impl_->controller.getState(); }
Vec2i FeatureDetector::grayImageSize() const { return {impl_->gray.width, impl_->gray.height}; }
i32 FeatureDetector::extractionsStarted() const { return impl_->extractions; }

} // namespace Kavo
