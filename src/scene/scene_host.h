#pragma once
// What the scene and entity model asks of the program that hosts it (the
// engine, or a test fixture): project records, the scene manager, the entity
// register, the window's input and a few application settings. Entities and
// scenes keep a SceneHost pointer; every accessor may answer null. It is also
// what clone captures look their sources up with (CaptureSourceFinder, over
// the entity register and the scenes).

#include <memory>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "graphics/gl/texture_format.h"
#include "modules/video_capture/capture_source_finder.h"
#include "scene/remote_rig_follower.h"
#include "scene/scene_events.h"
#include "utils/uuid.h"
#include "utils/types.h"

namespace Kavo {

class CameraControl;
class CaptureEngine;
namespace Config {
struct KavoSettings;
}
class ComChannelSink;
class EntityRegister;
class FrameState;
class ImDrawRenderer;
class RawRecorderPanelHost;
class SceneManager;
class Window;

// An entity kind that a plug-in registered: its uuid text and display name.
struct PluginEntityTypeInfo {
    std::string uuid;
    std::string name;
};

// The texture format of the project's rendered pictures (the stream
// settings' `render_pixel_format`): 8-bit, or 16- or 32-bit float RGBA.
inline TextureFormat render_texture_format(const Config::ProjectSettings& project) {
    switch (project.stream_settings.render_pixel_format) {
    case Config::RenderPixelFormat::float16:
        return TextureFormat::RGBA16;
    case Config::RenderPixelFormat::float32:
        return TextureFormat::RGBA32;
    default:
        return TextureFormat::RGBA;
    }
}

class SceneHost : public CaptureSourceFinder {
public:
    virtual ~SceneHost() = default;
    virtual SceneManager* getSceneManager() = 0;
    virtual EntityRegister* getEntityRegister() = 0;
    virtual Config::ProjectSettings& getProjectSettings() = 0;
    // The project as last saved or loaded (unsaved-changes marks).
    virtual Config::ProjectSettings& getSavedProjectSettings() = 0;
    // Saves the open project to its file (continuous calibration after it
    // changed a rig); false when nothing was saved.
    virtual bool saveProject() { return false; }
    // 0 player, 1 other, 2 streamer.
    virtual i32 getApplicationType() = 0;
    virtual Window* getWindow() { return nullptr; }
    // The application setting that keeps the viewer camera from mouse look.
    virtual bool isMouseLookInhibited() { return false; }
    // The streamer's output size in pixels (0 x 0 while unknown).
    virtual Vec2i getOutputSize() { return Vec2i{0, 0}; }
    // Where the output alignment sends its alignment messages (may be null).
    virtual ComChannelSink* getComChannel() { return nullptr; }
    // What entities create their video captures with (null where captures
    // cannot run, as in most scene tests).
    virtual CaptureEngine* getCaptureEngine() { return nullptr; }
    // The window's size in pixels (0 x 0 without a window).
    virtual Vec2i getViewSize() { return Vec2i{0, 0}; }
    // The window setting that keeps view-fixed videos placed from the
    // window's corner while the GUI shrinks the view.
    virtual bool shrinkViewWhenGuiVisible() { return false; }
    // Appends the errors (or warnings) recorded for the entity this frame,
    // with `recursive` those of its descendants too; each text once.
    virtual void collectEntityMessages(const Uuid& /*entity*/, bool /*errors*/, bool /*recursive*/,
                                       std::vector<std::string>* /*out*/) {}
    // Records an error (or warning) for the entity for this frame (the texts
    // collectEntityMessages returns until the next frame's update).
    virtual void addEntityMessage(const Uuid& /*entity*/, bool /*error*/, const std::string& /*text*/) {}
    // The live application settings (kavo.conf), edited in place by the
    // panels that own a part of them (the calibration board); null without.
    virtual Config::KavoSettings* getApplicationSettings() { return nullptr; }
    // Camera requests of the entity tree's menu (may be null).
    virtual CameraControl* getCameraControl() { return nullptr; }
    // Whether the GUI is shown (keyboard shortcuts of the tree count only then).
    virtual bool isGuiVisible() { return true; }
    // The shared immediate renderer the gizmo's draw lists are made on (may be null).
    virtual ImDrawRenderer* getImDrawRenderer() { return nullptr; }
    // The plug-in entity kinds, in the order the add-entity menu lists them.
    virtual std::vector<PluginEntityTypeInfo> getPluginEntityTypes() { return {}; }

    // --- What the output alignment's automatic video packer reads and sets ---
    // Com channel messages of the name received before this frame, from every link.
    virtual i32 getComChannelMessageCount(const char* /*name*/) { return 0; }
    virtual std::vector<u8> getComChannelMessage(const char* /*name*/, i32 /*index*/) { return {}; }
    // The frame state, whose requested output size the packer sets (may be null).
    virtual FrameState* getFrameState() { return nullptr; }
    // What a recording entity's "Raw Recording (solo)" section needs (the
    // recording manager); null without one.
    virtual RawRecorderPanelHost* getRawRecorderPanelHost() { return nullptr; }
    // A remote calibration over the host's remote links, for a stitched
    // video's calibration; null where the host has none.
    virtual std::unique_ptr<RemoteRigFollower> makeRemoteRigFollower() { return nullptr; }
    // Raises the event on the scene manager's active scene (a stitched
    // video's calibration panel announces that it renders); nothing without
    // a scene manager.
    void raiseActiveSceneEvent(SceneEventType kind);

    // --- CaptureSourceFinder, through the entity register and the scene manager ---
    CaptureSource findCaptureSource(CaptureOwner* asking, const char* selector) override;
};

// Messages to every link of the com channel.
class ComChannelSink {
public:
    virtual ~ComChannelSink() = default;
    virtual void sendMessage(const char* messageId, const std::string& text) = 0;
};

} // namespace Kavo
