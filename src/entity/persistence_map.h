#pragma once
// Kavo::PersistenceMap: renders the scene (or chosen entities) from straight
// above, orthographically, into a texture whose colour is never cleared, so
// everything ever drawn at a place stays there: a top-down trace of where
// things have been. World X runs to the right, world Z up the picture, and
// height decides which surface wins (heights -0.5 m .. 49.5 m map into the
// depth range). The map is offered as a video capture and can be read back.
// A new map starts cleared to transparent black. The pass runs as a deferred
// call after every scene was updated. Render thread only.
//
// Entry points: register_persistence_map_entity_kind, Kavo::PersistenceMap,
// persistence_map_view_projection.

#include <memory>

#include "entity/entity.h"
#include "graphics/texture/texture.h"
#include "modules/video_capture/video_capture_virtual_camera.h"

namespace Kavo {

// World to clip: (x, y, z) -> (2x / sizeX, 2z / sizeZ, 0.02 y + 0.01, 1).
Mat4 persistence_map_view_projection(i32 sizeX, i32 sizeZ);

// A finished read-back of the map: 8-bit RGB, top row first.
struct PersistenceMapImage {
    const u8* data = nullptr;
    i32 width = 0;
    i32 height = 0;
};

class PersistenceMap : public Entity, public HasVideoCaptures, public HasDownloader {
public:
    PersistenceMap(SceneHost* host, Config::EntitySettings* settings);
    ~PersistenceMap() override;

    const char* getTypeName() override { return "Persistence Map"; }
    const char* getIcon() override;
    void doDrawGuiProperties(GuiParameters* gui) override;

    // HasDownloader: the map for selector 0.
    Texture getDownloadTexture(i32 selector) override;
    // The newest read-back of the current size, or nothing; asking keeps the
    // read-back running for four more frames.
    bool getImage(PersistenceMapImage* out);

    // HasVideoCaptures: the map's one capture, stream id 0.
    std::vector<VideoCaptureInfo> getVideoCaptures() override;
    VideoCaptureBase* getVideoCapture(i32 streamId) override;
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override;
    bool isValid() override { return true; }
    Vec2i getStreamTextureSize(i32 streamId) override;
    Config::PanoramaVideoStream* getStreamSettings(i32 streamId) override;

    // The render pass (what the deferred call runs).
    void render();

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;

private:
    struct State;
    void makeTexture(Vec2i size);
    std::unique_ptr<State> state_;
};

void register_persistence_map_entity_kind();

} // namespace Kavo
