#pragma once
// Kavo::PluginApplication: what the project, scene, streamer, recording,
// playback and audio functions of plug-ins reach of the engine. Most calls
// are requests the engine carries out at its next update (project load and
// close, streamer start and stop, scene switch and removal, audio switches).
// Settings records that plug-ins write in place come through
// PluginHost::projectSettings and PluginHost::applicationSettings. The engine
// implements it; tests use small fakes. Render thread.

#include <string>
#include <vector>

#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

namespace Config {
struct EntitySettings;
struct OutputAlignmentData;
struct PanoramaVideoSettings;
struct RawRecorderSettings;
}

// A virtual camera entity as plug-ins steer it (its own setters: the pose
// goes to the camera's own pose while that is in use, else to the entity's).
class PluginVirtualCamera {
public:
    virtual ~PluginVirtualCamera() = default;
    virtual void setPosition(const r32 position[3]) = 0;
    virtual void setRotation(const r32 eulerRadians[3]) = 0;
    virtual void setFov(r32 degrees) = 0;
    virtual void setResolution(i32 width, i32 height) = 0;
    virtual void setCircularCrop(r32 value) = 0;
};

class PluginApplication {
public:
    virtual ~PluginApplication() = default;

    // --- Projects ---
    // The open project's folder ending in '/', empty without one.
    virtual std::string projectDirectory() = 0;
    // Loaded (or closed) at the engine's next update.
    virtual void requestLoadProject(const std::string& path) = 0;
    virtual void requestCloseProject() = 0;
    // Saves to the open project's path.
    virtual bool saveProject() = 0;
    virtual bool projectHasUnsavedChanges() = 0;
    virtual bool importTemplate(const std::string& path) = 0;
    // Adds the scenes of a project file, or one entity tree, as scenes;
    // ids: the smallest and largest id added. False when the file is neither.
    virtual bool importSceneFile(const std::string& path, i32 ids[2]) = 0;

    // --- Scenes ---
    virtual std::vector<i32> sceneIds() = 0;
    virtual i32 activeSceneId() = 0;
    // Switches at the scene manager's next update; false when no scene has the id.
    virtual bool requestActiveScene(i32 id) = 0;
    // The scene's name, or "Scene <id>" when it has none; empty for an unknown id.
    virtual std::string sceneName(i32 id) = 0;
    virtual void requestRemoveScene(i32 id) = 0;
    // The scene holding the entity of that uuid.
    virtual bool sceneOfEntity(const Uuid& entity, i32* id) = 0;

    // --- Entities ---
    // Selector: a uuid text or "scene/entity" path, relative to the entity
    // with uuid `from` (nil: none).
    virtual bool entityExists(const std::string& selector, const Uuid& from) = 0;
    // The display name of the entity's kind (a text that lives as long as
    // the program); null for an unknown selector.
    virtual const char* entityKindName(const std::string& selector, const Uuid& from) = 0;
    virtual std::vector<Uuid> entityUuids() = 0;
    // The raw recorder settings of a plug-in or stitched video entity; null
    // for other kinds.
    virtual Config::RawRecorderSettings* rawRecorderSettings(const std::string& selector, const Uuid& from) = 0;

    // --- Streamer ---
    // The shared run state the frame loop follows; stop also raises the stop flag.
    virtual void setZirodavaRunning(bool run) = 0;
    virtual bool zirodavaRunState() = 0;
    // The float the frame loop stored at the end of the last frame.
    virtual r32 zirodavaStateValue() = 0;
    // The bandwidth preset service: presets 0, 1, 2.
    virtual void setBandwidthPreset(i32 preset) = 0;
    virtual i32 bandwidthPreset() = 0;

    // --- Recording ---
    virtual bool startRecording() = 0;
    virtual void stopRecording() = 0;
    // True while the project records or while the entity records alone.
    virtual bool isRecording(const Uuid& entity) = 0;
    // Empty without a current recording.
    virtual std::string recordingDirectory() = 0;

    // --- Playback of recordings ---
    virtual bool isPlaybackRunning() = 0;
    virtual void resumePlayback() = 0;
    virtual void pausePlayback() = 0;
    // Seconds of the loaded recording's first and last timestamps and the position.
    virtual void playbackTimes(r64* start, r64* end, r64* current) = 0;
    // Moves to the absolute time (the owner clamps it to the range).
    virtual void seekPlayback(r64 seconds) = 0;
    virtual void setPlaybackLoop(bool loop) = 0;

    // --- Audio of the streamer (null selector) or a remote streamer entity ---
    // False for an unknown selector.
    virtual bool requestAudio(const std::string& selector, bool sending, bool enable) = 0;

    // --- Input, headset, force feedback ---
    virtual void inhibitMouseLook() = 0;
    virtual void setHmdFlag(bool value) = 0;
    // Nothing without a force-feedback device.
    virtual void setForceFeedbackAngle(r32 angle) = 0;
    virtual void setForceFeedbackForce(r32 force) = 0;

    // --- Scene parameters (each answers "not available" until the engine offers it) ---
    // The streamer's output size, and a request for a fixed one.
    virtual bool outputSize(i32* /*width*/, i32* /*height*/) { return false; }
    virtual bool requestOutputSize(i32 /*width*/, i32 /*height*/) { return false; }
    // The uuid of a video capture: `text` is a capture uuid, or the selector
    // of an entity with video captures and `index` its capture. 0, or 3 for
    // an unknown entity, 4 for a missing capture.
    virtual i32 videoCaptureUuid(const std::string& /*text*/, i32 /*index*/, const Uuid& /*from*/, Uuid* /*out*/) {
        return 3;
    }
    // Captures the window at the end of the frame.
    virtual void requestScreenshot() {}
    // A scene's entity tree as libconfig text: by display name (null: the
    // active scene) or by id (-1: the active scene). False for an unknown scene.
    virtual bool sceneTextByName(const char* /*name*/, std::string* /*out*/) { return false; }
    virtual bool sceneTextById(i32 /*id*/, bool /*writeDefaults*/, std::string* /*out*/) { return false; }
    // Adds an entity tree given as libconfig text as a scene; false when the text is not one.
    virtual bool addSceneText(const std::string& /*text*/) { return false; }
    // The uuids of a scene's entities, depth first; false for an unknown scene.
    virtual bool sceneEntityUuids(i32 /*id*/, std::vector<Uuid>* /*out*/) { return false; }
    // The entity's settings record (null for an unknown selector), and
    // whether neither it nor an ancestor is disabled.
    virtual Config::EntitySettings* entitySettings(const std::string& /*selector*/, const Uuid& /*from*/) {
        return nullptr;
    }
    virtual bool entityEnabled(const std::string& /*selector*/, const Uuid& /*from*/, bool* /*enabled*/) {
        return false;
    }
    // The folder recordings go to when the project names none and has no path.
    virtual std::string defaultRecordingFolder() { return std::string(); }
    // Whether the window holds the focus (or a configurator client is
    // connected), and a request to focus it.
    virtual bool windowFocus() { return false; }
    virtual void focusWindow() {}
    // The uuid of the entity a selector names and of its parent; false for
    // an unknown selector (and, for the parent, a scene root).
    virtual bool entityUuid(const std::string& /*selector*/, const Uuid& /*from*/, Uuid* /*out*/) { return false; }
    virtual bool parentUuid(const std::string& /*selector*/, const Uuid& /*from*/, Uuid* /*out*/) { return false; }
    // The active scene's view controller stops scene-switch shortcuts for a frame.
    virtual void inhibitShortcuts() {}

    // --- Entities added and removed by plug-ins (each answers "not available"
    // until the engine offers it) ---
    // Queues the record in the scene the parent's scene part names (the
    // active scene without one or with a null parent) under its entity part
    // (empty or "Root": the scene's root), after giving it the uuids the
    // project does not use yet; *uuid: the record's uuid as queued. False,
    // nothing queued, when there is no such scene.
    virtual bool addEntity(Config::EntitySettings /*record*/, const char* /*parent*/, Uuid* /*uuid*/) {
        return false;
    }
    enum class RemoveResult { removed, root, pendingRemoved, unknown };
    // Queues the removal of the entity the selector names, or drops a
    // pending addition whose uuid the selector is.
    virtual RemoveResult removeEntity(const std::string& /*selector*/, const Uuid& /*from*/) {
        return RemoveResult::unknown;
    }
    // Hands a triangle list to the external geometry of the cube renderer of
    // the panorama video the selector names; false when there is none or
    // the geometry refuses the list.
    virtual bool setExternalGeometry(const std::string& /*selector*/, const Uuid& /*from*/, const r32* /*vertices*/,
                                     i32 /*count*/) {
        return false;
    }

    // --- Camera rigs, entity transforms, virtual cameras and faults (each
    // answers "not available" until the engine offers it) ---
    // Whether the selector names a stitched video entity (whatever its settings).
    virtual bool isPanoramaVideo(const std::string& /*selector*/, const Uuid& /*from*/) { return false; }
    // Points the glTF model the selector names at `path` (relative to the
    // project) and reloads it; false for another entity or a missing file.
    virtual bool setModelFile(const std::string& /*selector*/, const Uuid& /*from*/, const std::string& /*path*/) {
        return false;
    }
    // The live panorama video settings of the entity the selector names
    // (null: none, or not a panorama video).
    virtual Config::PanoramaVideoSettings* panoramaVideoSettings(const std::string& /*selector*/,
                                                                 const Uuid& /*from*/) {
        return nullptr;
    }
    // Replaces every field of the entity's panorama video settings and
    // rebuilds the video from them; false for an unknown selector.
    virtual bool replacePanoramaVideoSettings(const std::string& /*selector*/, const Uuid& /*from*/,
                                              const Config::PanoramaVideoSettings& /*settings*/) {
        return false;
    }
    // Name, local matrix (column-major) and enabled state of the entity a path
    // names; false for an unknown path.
    virtual bool entityName(const std::string& /*path*/, const Uuid& /*from*/, std::string* /*out*/) { return false; }
    virtual bool entityLocalMatrix(const std::string& /*path*/, const Uuid& /*from*/, r32 /*out*/[16]) {
        return false;
    }
    virtual bool setEntityLocalMatrix(const std::string& /*path*/, const Uuid& /*from*/, const r32 /*m*/[16]) {
        return false;
    }
    virtual bool setEntityEnabled(const std::string& /*path*/, const Uuid& /*from*/, bool /*enabled*/) {
        return false;
    }
    // The virtual camera the selector names (null: none). Valid until the next call.
    virtual PluginVirtualCamera* virtualCamera(const std::string& /*selector*/, const Uuid& /*from*/) {
        return nullptr;
    }
    // The fault handler's current fault codes, in list order.
    virtual std::vector<i32> faultCodes() { return {}; }
    // The output-alignment data of the flat video the selector names when its
    // parent is an output alignment (null otherwise, or not available).
    virtual Config::OutputAlignmentData* outputAlignmentData(const std::string& /*selector*/, const Uuid& /*from*/) {
        return nullptr;
    }

    // --- Captures and models listed by the scene parameters ---
    // The display label of capture `index` of the entity with video captures
    // the selector names: a remote streamer's remote stream name, else the
    // stream's name, else the capture's own name. False for an unknown entity
    // (*found false) or a missing capture (*found true).
    virtual bool captureLabel(const std::string& /*selector*/, const Uuid& /*from*/, i32 /*index*/, bool* found,
                              std::string* /*out*/) {
        *found = false;
        return false;
    }
    // The entity with video captures that a clone's source text names (a
    // capture uuid or an entity selector): its uuid; false when none.
    virtual bool cloneSourceOwner(const std::string& /*source*/, const Uuid& /*from*/, Uuid* /*out*/) { return false; }
    // The settings of the glTF model entities, in the entity register's order.
    virtual std::vector<const Config::EntitySettings*> gltfModels() { return {}; }
    // {stream id, texture width, texture height} of each remote-stream capture
    // of the remote streamer the selector names; false when it names none.
    struct StreamSize {
        i32 streamId = 0;
        i32 width = 0;
        i32 height = 0;
    };
    virtual bool remoteStreamSizes(const std::string& /*selector*/, const Uuid& /*from*/,
                                   std::vector<StreamSize>* /*out*/) {
        return false;
    }
    // The laid-out items of the flexbox the selector names, in layout order:
    // the cell (x, y, width, height in view pixels), the layout properties
    // that shaped it (grow, shrink, width, height) and the align-items code;
    // false when it names no flexbox.
    struct FlexboxItem {
        i32 box[4] = {0, 0, 0, 0};
        r32 layout[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        i32 alignment = 0;
    };
    virtual bool flexboxItems(const std::string& /*selector*/, const Uuid& /*from*/,
                              std::vector<FlexboxItem>* /*out*/) {
        return false;
    }
    // A ray (origin x, y, z, direction x, y, z; world space) on the video of
    // the panorama video entity the selector names. *kind: its panorama type
    // (0 stitched, 1 equirectangular, 2 flat); *streams: its stream count.
    // With `intersect`, the hits: a flat video at most one, a stitched video
    // one entry per stream (hit or not). A KAVO_SCENE_PARAM_* code: 3 for no
    // such entity or no intersection of its kind, 1 for a flat video without
    // streams, 10 without its texture.
    struct VideoRayHit {
        u8 hit = 0;
        r32 u = 0.0f; // 0..1 across the video, v from the top
        r32 v = 0.0f;
        r32 pixelU = 0.0f; // u and v in texels
        r32 pixelV = 0.0f;
        r32 point[3] = {0.0f, 0.0f, 0.0f}; // the hit in world space
    };
    virtual i32 rayVideoHits(const std::string& /*selector*/, const Uuid& /*from*/, const r32 /*ray*/[6],
                             bool /*intersect*/, i32* /*kind*/, i32* /*streams*/, std::vector<VideoRayHit>* /*hits*/) {
        return 3;
    }
    // The decode history of capture `index` of the entity with video
    // captures the selector names, oldest first: one entry per picture that
    // carried sender metadata (its 16-bit value and the decoder's frame
    // status). A KAVO_SCENE_PARAM_* code: 3 for no such entity or a capture
    // whose image transfer does not decode in hardware, 4 for a missing
    // capture, stream or image transfer.
    struct DecodedPicture {
        u16 value16 = 0;
        u8 frameStatus = 0;
    };
    virtual i32 hwDecodeHistory(const std::string& /*selector*/, const Uuid& /*from*/, i32 /*index*/,
                                std::vector<DecodedPicture>* /*out*/) {
        return 3;
    }
};

} // namespace Kavo
