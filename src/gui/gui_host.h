#pragma once
// What the GUI manager and the keyboard shortcuts ask of the program that
// hosts them (the engine, or a test fixture): the window, the live settings
// and project, the scene manager and the project file operations. Render
// thread only.

#include <string>
#include <vector>

#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class Entity;
class SceneHost;
class SceneManager;
class Window;

// A scene as the "Startup Scene" combo offers it.
struct SceneChoice {
    std::string name;
    Uuid uuid;
};

class GuiHost {
public:
    virtual ~GuiHost() = default;
    virtual Window* getWindow() = 0;
    virtual Config::KavoSettings& getSettings() = 0;
    virtual Config::ProjectSettings& getProjectSettings() = 0;
    virtual SceneManager* getSceneManager() = 0; // may be null
    virtual SceneHost* getSceneHost() = 0;       // may be null
    // 0 player, 1 other, 2 streamer.
    virtual i32 getApplicationType() = 0;
    virtual std::string getApplicationName() = 0;
    virtual std::string getProjectPath() = 0;
    virtual std::string getProjectDirectory() = 0;
    virtual std::string getDocsDirectory() = 0;
    // The folder of the program's settings file, ending in '/', where the GUI
    // keeps its window layout ("imgui.ini"); empty: the layout is not kept.
    virtual std::string getSettingsDirectory() { return {}; }
    virtual bool hasUnsavedChanges() = 0;
    // Writes the project (empty path: its own path); false when nothing was written.
    virtual bool saveProject(const std::string& path) = 0;
    virtual void requestLoadProject(const std::string& path) = 0;
    virtual void requestCloseProject() = 0;
    virtual bool importTemplate(const std::string& path) = 0;
    virtual bool exportTemplate(const std::string& path) = 0;
    // Writes the project with its recorded sources pointed back at the live
    // ones (the open project stays as it is); false when nothing was written.
    virtual bool convertRecordingToLive(const std::string& /*path*/) { return false; }
    // The camera rig of the stitched video selected in the active scene; null
    // when none is selected (the Import/Export "Camera" items).
    virtual Config::CameraRigSettings* getSelectedCameraRig() { return nullptr; }
    // Gives the selected stitched video a new rig (applied at once, its
    // captures refreshed); false when none is selected.
    virtual bool setSelectedCameraRig(const Config::CameraRigSettings& /*rig*/) { return false; }
    virtual bool isConfiguratorConnected() = 0;
    virtual r64 getFramesPerSecond() = 0;
    // The "Statistics" section's content: the frame statistics panel (the
    // video streams' frame rates, the performance metrics and the frame time
    // monitor). Hosts without the service show the frame rate only.
    virtual void drawStatisticsGui();
    virtual bool canUndo() = 0;
    virtual bool canRedo() = 0;
    // OpenGL vendor, renderer and version texts (System Information).
    virtual std::string getGlInfo(i32 which) = 0;
    // Captures the next rendered frame (the Print Screen shortcut); hosts without screenshots ignore it.
    virtual void requestScreenshot(bool /*copyToClipboard*/) {}

    // --- The "Raw Recording" section ---
    // What follows "Raw Recording" in its title: the recording's figures while
    // the project records, the playback position while a recording plays,
    // else nothing.
    virtual std::string getRawRecordingStatus() { return {}; }
    // Its content: the playback controls while a recording plays, else the
    // recording manager's tab. Hosts without recording draw nothing.
    virtual void drawRawRecordingGui() {}
    // --- Services the settings panels reach (defaults: the service is absent) ---
    // The project's force feedback was switched on (a new service for its
    // settings) or off (none).
    virtual void setForceFeedbackEnabled(bool /*enabled*/) {}
    virtual void drawForceFeedbackGui() {}
    virtual void drawInputSyncGui() {}
    virtual bool isDomeRendererAvailable() { return false; }
    virtual void drawDomeRendererGui() {}
    virtual bool isCylindricalRendererAvailable() { return false; }
    virtual void drawCylindricalRendererGui() {}
    // Whether the entity is a remote streamer, and its automatic video packing details.
    virtual bool isRemoteStreamer(Entity& /*entity*/) { return false; }
    // --- The scenes the settings panels list (defaults: none) ---
    // The project's valid scenes in order (scene/scene_listing.h lists them).
    virtual std::vector<SceneChoice> getSceneChoices() { return {}; }
    // The active scene's remote streamers, depth first.
    virtual std::vector<Entity*> getActiveSceneRemoteStreamers() { return {}; }
    virtual void drawVideoPackingInfo(Entity& /*entity*/) {}
};

} // namespace Kavo
