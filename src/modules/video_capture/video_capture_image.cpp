/*
 * Serves one still picture as a video stream by answering the image transfer interface from a
 * single stored texture. The render loop's update() compares the configured path with the last one
 * loaded, calls loadImage() when they differ, then writes the picture's size back into the stream.
 * The panel's button takes the same loading path. Consumers reach the texture through
 * getImageTransfer(), which returns the Impl itself, so that pointer is good only while the
 * capture lives.
 */
#include "modules/video_capture/video_capture_image.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <limits>
#include <mutex>

#include "sync/image_transfer_factory.h"
#include "utils/chrono.h"
#include "utils/path.h"
#include "utils/pod_ringbuf.h"

namespace Kavo {

struct VideoCaptureImage::Impl final : ImageTransferApi {
    CaptureEngine* engine = nullptr;
    std::mutex textureMutex; // the texture is read by other threads
    Texture texture;
    std::string loadedPath;
    std::string pickedPath; // the panel's text field
    r64 loadTime = time_now_seconds();
    Mutex<PodRingbuf<r64>> frameTimeHistory{"VideoCaptureImage::Impl::frameTimeHistory",
                                            PodRingbuf<r64>(200, time_now_seconds())};

    // Returns a copy made under the lock. Callers test and use that one copy, so a load in between
    // cannot change the picture between the validity check and the size.
    Texture current() {
        std::lock_guard<std::mutex> lock(textureMutex);
        return texture;
    }

    bool swapTextures(const ImageTransferSettings&, r64) override { return true; }
    Texture getTexture(const ImageTransferSettings&, bool secondary) override {
        if (secondary) {
            return Texture();
        }
        Texture t = current();
        return t.isValid() && t.getKind() != static_cast<TextureKind>(0) ? t : Texture();
    }
    i32 getWidth() override { return getSize().x; }
    i32 getHeight() override { return getSize().y; }
    Vec2i getSize() override {
        Texture t = current();
        return t.isValid() ? t.getSize() : Vec2i{0, 0};
    }
    ImageTransferStatistics getStatistics() override {
        ImageTransferStatistics s;
        s.frameTimeHistory = &frameTimeHistory;
        s.receiving = !loadedPath.empty() && current().isValid();
        return s;
    }
    // A still picture ages: consumers that watch the frame age see it as old.
    r32 getFrameInterval() override {
        // The age is in seconds: 90.5 s after the load this returns 90.5. The comparison comes
        // before the cast because converting an out-of-range value is undefined.
        const r64 age = time_now_seconds() - loadTime;
        return age < static_cast<r64>(std::numeric_limits<r32>::max()) ? static_cast<r32>(age)
                                                                        : std::numeric_limits<r32>::max();
    }
    r64 getLastPushTime() override { return loadTime; }
    r64 getLastUploadTime() override { return loadTime; }
    OptionalFrameMetadata getLastUploadedMetadata() override { return OptionalFrameMetadata::none(); }
    NewFrameSignal* getNewFrameSignal() override { return nullptr; }
    i32 takeNewFrameCount() override { return 0; }
    void drawGui(ImageTransferSettings&) override {}
    std::unique_ptr<GpuDropDetector>* getDropDetector() override { return nullptr; }
    const char* getFormatName() override { return "Image"; }
};

namespace {

// Gives the base class its transfer, while consumers get the Impl instead. A configured size of 0
// x 1080, or no engine, yields null.
std::unique_ptr<ImageTransfer> unused_transfer(CaptureEngine* engine, const Config::PanoramaVideoStream* stream) {
    const auto& video = stream->typeData.video;
    if (engine == nullptr || video.width <= 0 || video.height <= 0) {
        return nullptr;
    }
    return instance_image_transfer(engine->getImageTransferHost(), VideoCaptureFormat::uyvy,
                                   {video.width, video.height});
}

} // namespace

VideoCaptureImage::VideoCaptureImage(CaptureEngine* engine, const Config::PanoramaVideoStream* stream)
    : VideoCaptureBase(stream->id, stream->uuid, engine, unused_transfer(engine, stream)),
      impl_(std::make_unique<Impl>()) {
    impl_->engine = engine;
    // Only the text field is filled here. loadedPath stays empty, so the first update() loads a
    // configured picture.
    impl_->pickedPath = stream->typeData.video.capture.implData.image.image_path;
}

VideoCaptureImage::~VideoCaptureImage() = default;

ImageTransferApi* VideoCaptureImage::getImageTransfer(const Config::PanoramaVideoStream*) {
    return impl_.get();
}

void VideoCaptureImage::loadImage(const std::string& path) {
    Impl& m = *impl_;
    const std::string project = m.engine != nullptr ? m.engine->getProjectPath() : std::string();
    Texture loaded =
        m.engine != nullptr ? m.engine->loadPictureTexture(path_join(path, project), "image_path") : Texture();
    {
        // The file is loaded before the lock is taken, so readers on other threads wait only for
        // the assignment.
        std::lock_guard<std::mutex> lock(m.textureMutex);
        m.texture = loaded;
    }
    // Recorded whatever the load returned, so update() tries a path once and not on every frame.
    m.loadedPath = path;
    m.loadTime = time_now_seconds();
    m.frameTimeHistory.lock()->pushBack(m.loadTime);
}

void VideoCaptureImage::update(const CaptureUpdateParams&, Config::PanoramaVideoStream* stream) {
    auto& video = stream->typeData.video;
    const std::string& path = video.capture.implData.image.image_path;
    if (!path.empty() && path != impl_->loadedPath) {
        loadImage(path);
    }
    const Vec2i size = impl_->getSize();
    // Without a valid texture this writes 0 x 0 over the configured size.
    video.width = size.x;
    video.height = size.y;
}

void VideoCaptureImage::drawStreamGui(Config::PanoramaVideoStream* stream) {
    std::string& path = stream->typeData.video.capture.implData.image.image_path;
    ImGui::InputText("Image File (png, jpg, jpeg, tga)", &impl_->pickedPath);
    // Typing changes only pickedPath. The stream's path is set on the click, so update() never
    // tries to load a half-typed name.
    if (ImGui::Button("Open Image File") && !impl_->pickedPath.empty()) {
        path = impl_->pickedPath;
        loadImage(path); // picking loads even the same file again
    }
    if (!path.empty()) {
        ImGui::TextUnformatted(path.c_str());
    }
}

} // namespace Kavo
