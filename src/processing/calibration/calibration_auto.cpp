/*
 * Feeds the captures of a stitched rig to the continuous calibration and saves the project through
 * the scene on request. update() pairs captures with their stream settings, wraps each pair as a
 * feature source and hands the list to auto_, which can read stamps and textures back through it.
 * The sources borrow raw pointers to captures and streams, so both must outlive their use; the
 * next update() with a valid auto_ replaces them.
 */
#include "processing/calibration/calibration_auto.h"

#include <cstring>

#include "config/panorama_video_settings_helpers.h"
#include "utils/checked_cast.h"
#include "sync/capture_picture_source.h"
#include "scene/scene_host.h"
#include "sync/gpu_drop_detector.h"
#include "sync/image_transfer_api.h"
#include "utils/log.h"

namespace Kavo {

bool CaptureFeatureSource::hasTransfer() {
    return capture_->getImageTransfer(stream_) != nullptr;
}

// The stamp is the raw bit pattern of a time: compare stamps for equality, not for order or
// distance. A drop detector whose change time is still 0 falls through to the upload time.
u64 CaptureFeatureSource::pictureStamp() {
    ImageTransferApi* transfer = capture_->getImageTransfer(stream_);
    if (transfer == nullptr) {
        return 0;
    }
    std::unique_ptr<GpuDropDetector>* drops = transfer->getDropDetector();
    if (drops != nullptr && *drops != nullptr) {
        const i64 changed = (*drops)->getLastChangeTime();
        if (changed != 0) {
            u64 bits = 0;
            std::memcpy(&bits, &changed, sizeof(bits));
            return bits;
        }
    }
    const r64 uploaded = transfer->getLastUploadTime();
    u64 bits = 0;
    std::memcpy(&bits, &uploaded, sizeof(bits));
    return bits;
}

Texture CaptureFeatureSource::currentTexture() {
    ImageTransferApi* transfer = capture_->getImageTransfer(stream_);
    if (transfer == nullptr) {
        return Texture();
    }
    return transfer->getTexture(stream_->typeData.video.image_transfer, false);
}

CalibrationAuto::CalibrationAuto(SceneHost* scene, bool cudaDeviceValid)
    : scene_(scene), auto_(AutoCalibration::create(this, cudaDeviceValid)) {}

void CalibrationAuto::update(Config::PanoramaVideoSettings& settings,
                             const std::vector<CapturePictureSource*>& captures) {
    if (!auto_.isValid()) {
        return;
    }
    // The sources are rebuilt each frame: captures and stream records may be
    // replaced between frames, the detectors keep their state by stream number.
    std::vector<Config::PanoramaVideoStream*> streams = get_panorama_video_streams(settings);
    sources_.clear();
    std::vector<AutoCalibrationCapture> list;
    for (CapturePictureSource* capture : captures) {
        if (capture == nullptr) {
            continue;
        }
        Config::PanoramaVideoStream* stream = find_stream_ptr_by_id(
            Slice<Config::PanoramaVideoStream*>{streams.data(), KAVO_CAST(i32, streams.size())}, capture->getStreamId());
        if (stream == nullptr) {
            continue;
        }
        // The list keeps raw pointers while sources_ is still growing. Each source is its own
        // allocation, so a reallocation of the vector leaves them valid.
        sources_.push_back(std::make_unique<CaptureFeatureSource>(capture, stream));
        list.push_back({capture->getStreamId(), sources_.back().get()});
    }
    auto_.update(settings, list);
}

void CalibrationAuto::drawGui(Config::PanoramaVideoSettings& settings) {
    auto_.drawGui(settings);
}

void CalibrationAuto::saveProject() {
    // Counts attempts: projectSaves() also rises when there is no scene or the save fails.
    ++saves_;
    if (scene_ == nullptr || !scene_->saveProject()) {
        KAVO_LOG_WARN("Continuous Calibration changed the rig; the project was not saved");
    }
}

} // namespace Kavo
