// The dome renderer's calibration in the running program: Kavo::DomeCalibration
// behind the renderer's seam, reaching the window (monitors, keys), the GUI
// manager (hiding, the File menu's import and export), the scenes (the
// calibration camera by its stream selector) and the calibration tools'
// surface fit. Render thread.
#include "engine/engine_dome_calibration.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "config/panorama_video_settings_helpers.h"
#include "engine/engine_impl.h"
#include "entity/panorama_video/panorama_video.h"
#include "processing/calibration/capture_image.h"
#include "processing/dome_calibration/dome_calibration.h"
#include "processing/dome_calibration/dome_surface_fit.h"
#include "services/entity_register/stream_selector.h"
#include "utils/log.h"
#include "utils/path.h"

namespace Kavo {

namespace {

// Joins two interfaces in one object: calls made through the source side go on to the owned
// DomeCalibration, which gets this same object as its host and asks it for monitors, keys, GUI
// state and cameras. The host side answers from the engine's window, GUI manager, scenes and
// entity register, and copes with a missing window, GUI manager or scene manager by returning an
// empty or default answer. Cameras are named by a selector string that is looked up afresh on each
// call, so no entity or capture pointer is kept between calls. The engine is held by reference and
// has to outlive this object.
class EngineDomeCalibration final : public DomeCalibrationSource, public DomeCalibrationHost {
public:
    explicit EngineDomeCalibration(Engine::Impl& e) : e_(e) {
        std::string name = e.applicationName;
        std::replace(name.begin(), name.end(), ' ', '_');
        // Only spaces are replaced, so an application called "My App" gets the folder name
        // "My_App", added straight onto the program data directory.
        const std::string folder = get_program_data_dir() + name;
        std::error_code ec;
        // The error_code overload reports failure without throwing, and a folder that already
        // exists is not an error. After a failure the calibration is still made, with the same
        // file path.
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            KAVO_LOG_ERROR("Dome calibration folder \"%s\" could not be made: %s", folder.c_str(),
                           ec.message().c_str());
        }
        // Made in the constructor body, when e_ is already bound, because *this is handed over as
        // the host. Until the assignment completes calibration_ is null, so the source methods
        // must not be called from within this construction.
        calibration_ = std::make_unique<DomeCalibration>(*this, folder + "/dome_calibration.bin");
    }

    // --- DomeCalibrationSource ---
    void update(Config::DomeOutputSettings& settings) override { calibration_->update(settings); }
    Texture getCalibrationTexture() const override { return calibration_->getCalibrationTexture(); }
    void draw() override { calibration_->draw(); }
    // The pointer is dereferenced unchecked, so callers have to pass settings.
    void drawGui(Config::DomeOutputSettings* settings) override { calibration_->drawGui(*settings); }
    DomeCalibration* calibration() override { return calibration_.get(); }

    // --- DomeCalibrationHost ---
    std::vector<DomeMonitorRect> monitorRects() override {
        std::vector<DomeMonitorRect> out;
        // A list set in the hooks replaces the window's monitors even when it is empty. Its z and
        // w are width and height: (1920, 0, 1280, 720) is a 1280 by 720 monitor starting at x
        // 1920.
        if (e_.hooks.monitorRects) {
            for (const Vec4i& r : *e_.hooks.monitorRects) {
                out.push_back({r.x, r.y, r.z, r.w});
            }
        } else if (e_.window) {
            for (const MonitorRect& m : e_.window->getMonitorRects()) {
                out.push_back({m.x, m.y, m.width, m.height});
            }
        }
        return out;
    }
    void setGuiHidden(bool hidden) override {
        if (e_.guiManager) {
            e_.guiManager->setGuiHidden(hidden);
        }
    }
    r64 nowSeconds() override { return e_.nowSeconds(); }
    bool fullscreen() override { return e_.settings.window.window_mode == Config::WindowMode::fullscreen; }

    std::optional<DomeCameraShot> readCalibrationCamera(const std::string& cameraId) override {
        PanoramaVideoApi* video = nullptr;
        VideoCaptureBase* capture = nullptr;
        if (!resolve(cameraId, &video, &capture)) {
            return std::nullopt;
        }
        Config::PanoramaVideoSettings* settings = video->getPanoramaVideoSettings();
        std::vector<Config::PanoramaVideoStream*> streams;
        // Keeps just the stream the capture belongs to, so that the download below covers one
        // camera and not the whole rig.
        for (Config::PanoramaVideoStream* s : get_panorama_video_streams(*settings)) {
            if (s->id == capture->getStreamId()) {
                streams.push_back(s);
            }
        }
        DomeCameraShot shot;
        const std::vector<CaptureImage> images = download_capture_images(streams, {capture});
        // Without a downloaded image the shot is still returned, with its image left as
        // constructed; nullopt means only that the selector did not resolve.
        if (!images.empty()) {
            shot.image = capture_image_to_mat(images.front());
        }
        if (const Config::CameraRigSettingsView* view = find_camera_rig_view(*settings, capture->getStreamId())) {
            shot.view = *view;
        }
        const Config::CameraRigSettings& rig = settings->typeData.panorama_video_config.camera_rig;
        // The rig's rotation is stored as angles, and the z_y_x order is part of their meaning:
        // another order would give a different orientation from the same numbers.
        shot.globalRotation = rig.global_rotation.toQuat(RotationOrder::z_y_x);
        return shot;
    }

    std::unique_ptr<DomeSurfaceFit> makeSurfaceFit() override { return std::make_unique<PolynomialDomeSurfaceFit>(); }

    std::optional<std::string> takeImportRequest() override {
        if (!e_.guiManager || !e_.guiManager->isDomeCalibrationImportRequested()) {
            return std::nullopt;
        }
        // The flag is cleared as the request is taken, so one menu choice yields one import.
        // Import and export have separate flags but read the same file path.
        e_.guiManager->clearDomeCalibrationImportRequest();
        return e_.guiManager->getDomeCalibrationFilePath();
    }
    std::optional<std::string> takeExportRequest() override {
        if (!e_.guiManager || !e_.guiManager->isDomeCalibrationExportRequested()) {
            return std::nullopt;
        }
        e_.guiManager->clearDomeCalibrationExportRequest();
        return e_.guiManager->getDomeCalibrationFilePath();
    }

    bool calibrationCameraUsable(const std::string& cameraId) override {
        PanoramaVideoApi* video = nullptr;
        VideoCaptureBase* capture = nullptr;
        if (!resolve(cameraId, &video, &capture)) {
            return false;
        }
        Config::PanoramaVideoSettings* settings = video->getPanoramaVideoSettings();
        // The type is tested first because the camera rig that readCalibrationCamera reads belongs
        // to the panorama_video_config settings. A stream without a rig view has no pose to
        // calibrate from.
        return settings->type == Config::PanoramaVideoType::panorama_video_config &&
               find_camera_rig_view(*settings, capture->getStreamId()) != nullptr;
    }
    bool drawCameraSelector(std::string* cameraId) override {
        return e_.sceneManager && draw_stream_selector(e_.sceneManager->getScenes(), cameraId, false, false);
    }
    bool keyPressed(i32 key, i32 ctrl, i32 shift) override {
        return e_.window && e_.window->wasKeyPressed(key, ctrl, shift, 0, 0);
    }
    r32 windowHeight() override {
        // The fallback height keeps the result above zero when there is no window.
        return e_.window ? static_cast<r32>(e_.window->getWindowSize().y) : 720.0f;
    }

private:
    // The entity (as a panorama video) and the capture the selector names.
    bool resolve(const std::string& cameraId, PanoramaVideoApi** video, VideoCaptureBase** capture) {
        if (!e_.sceneManager || cameraId.empty()) {
            return false;
        }
        // The same selector is looked up twice, once for the owning entity and once for its
        // capture. An owner that is null or no panorama video leaves *video null.
        HasVideoCaptures* owner =
            find_entity_by_selector(e_.entityRegister, *e_.sceneManager, nullptr, cameraId.c_str());
        *video = dynamic_cast<PanoramaVideoApi*>(owner);
        *capture = find_video_capture_by_selector(e_.entityRegister, *e_.sceneManager, nullptr, cameraId.c_str());
        // The outputs may be partly filled when this returns false, so callers use them only after
        // true. The null test on *video has to come before the settings call.
        return *video != nullptr && *capture != nullptr && (*video)->getPanoramaVideoSettings() != nullptr;
    }

    Engine::Impl& e_;
    std::unique_ptr<DomeCalibration> calibration_;
};

} // namespace

std::unique_ptr<DomeCalibrationSource> make_engine_dome_calibration(Engine::Impl& e) {
    return std::make_unique<EngineDomeCalibration>(e);
}

} // namespace Kavo
