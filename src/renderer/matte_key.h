#pragma once
// Kavo::MatteKey: cuts parts of a video away with a second picture, a still
// image file or the live picture of another capture. The renderers multiply
// each pixel's alpha by the length of the matte's RGB at the same place.
// One per renderer; render thread (the texture slot is also guarded by a
// mutex so a reader never sees a half-replaced texture).

#include <memory>
#include <mutex>
#include <string>

#include "config/panorama_video_settings.h"
#include "graphics/texture/texture.h"
#include "renderer/renderer_env.h"

namespace Kavo {

// A typed path with an open button (the program's file dialog lives in the
// GUI layer above the renderers). `edit` keeps the text between frames and
// starts from `stored`; true when the button was pressed (the path is *edit).
bool draw_path_field(const char* fieldId, const char* button, const std::string& stored, std::string* edit);

class MatteKey {
public:
    static std::unique_ptr<MatteKey> create(RendererEnv env);

    // Image mattes: loads the file when the path changed (relative paths
    // against the project folder, flipped vertically on load).
    void update(const Config::MatteKeySettings& settings);
    // Empty when inactive, unloadable or the capture is unknown. A type
    // outside the enum aborts ("Invalid enum value").
    Texture getTexture(const Config::MatteKeySettings& settings);
    static bool isActive(const Config::MatteKeySettings& settings);
    // The "Matte Key" section (Dear ImGui; a frame must be open).
    void drawGui(Config::MatteKeySettings& settings);

    // The path of the image currently loaded, as stored in the settings.
    const std::string& getLoadedPath() const { return loadedPath_; }
    i32 getLoadCount() const { return loadCount_; }

private:
    explicit MatteKey(RendererEnv env) : env_(env) {}
    RendererEnv env_;
    std::string loadedPath_;
    std::mutex slotMutex_; // MatteKey::slot
    std::shared_ptr<Texture> slot_ = std::make_shared<Texture>();
    i32 loadCount_ = 0;
    std::string pathEdit_; // text of the path field
};

} // namespace Kavo
