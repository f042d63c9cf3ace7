#pragma once
// Kavo::RemoteStitchedVideo: the player's entity (kind `remote_stitched_video`)
// that shows a stitched panorama configured on a remote streamer. Through the
// links of a Kavo::RemoteZirodava it asks the streamer's remote entity server
// which stitched videos exist and for the chosen one's settings
// (Config::RemoteEntityRequest / Response as libconfig text on
// "REMOTE_CONFIG_REQUEST_ID" / "REMOTE_CONFIG_RESPONSE_ID"), then renders that
// description with its own stitched renderer (Kavo::VideoCube) whose inputs
// are clones of the RemoteZirodava's stream 1. A change reported by the
// streamer is fetched again; the renderer and clones are rebuilt unless every
// change was whitelisted. "Convert to Stitch Video" replaces the entity by a
// local stitched video of the description.
//
// Registration: call register_remote_stitched_video_entity_kind() once at
// start-up with the com channels (the same adapter the RemoteZirodava uses).
// Render thread only.

#include <memory>
#include <vector>

#include "config/remote_entity_settings.h"
#include "entity/entity.h"
#include "entity/remote_zirodava.h"

namespace Kavo {

class RawRecorder;
class VideoCaptureClone;
class VideoCube;

// The request as text on the request channel to the links of the entity
// (nil: every link).
void send_remote_config_request(RemoteZirodavaChannels* channels, const Config::RemoteEntityRequest& request,
                                const Uuid& linkOwner);
// This frame's responses from the entity's links in arrival order; messages
// that do not parse are dropped.
std::vector<Config::RemoteEntityResponse> poll_remote_config_responses(RemoteZirodavaChannels* channels,
                                                                       const Uuid& linkOwner);
// "name (sent / count)", or "Stitched Video (sent / count)" for an unnamed entity.
std::string remote_entity_label(const Config::RemoteEntityAvailableEntity& entity);

struct RemoteStitchedVideoServices {
    RemoteZirodavaChannels* channels = nullptr;
};

class RemoteStitchedVideo final : public Entity, public HasRawRecorder {
public:
    RemoteStitchedVideo(SceneHost* host, Config::EntitySettings* settings, RemoteStitchedVideoServices services);
    ~RemoteStitchedVideo() override;

    const char* getTypeName() override { return "Remote Stitched Video"; }
    const char* getIcon() override { return "\xee\x83\x9d"; }

    RawRecorder* getRawRecorder() override;

    // The description last applied (type `panorama_video` once one arrived).
    const Config::EntitySettings& getRemoteEntitySettings() const;
    const std::vector<Config::RemoteEntityAvailableEntity>& getAvailableEntities() const;
    // The renderer (null until a description with streams was applied) and its inputs.
    VideoCube* getRenderer() const;
    std::vector<VideoCaptureClone*> getClones() const;
    // How many times the renderer and clones were built.
    i32 getBuildCount() const;

    // The panel's actions.
    void requestAvailableEntities();
    // Chooses the remote entity (nil: none); the next update asks for its settings.
    void chooseRemoteEntity(const Uuid& remoteEntity);
    // Replaces the scene's selected entity by a local stitched video of the
    // description with copies of its children; false when nothing was done.
    bool convertToStitchedVideo();

    void doDrawGuiProperties(GuiParameters* gui) override;

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;
    void doDraw(DrawParameters* params, const Mat4* model, const Mat4* viewProjection) override;

private:
    void applyDescription(const Config::RemoteEntityRequestConfigResponse& response, RemoteZirodava* remote);
    std::unique_ptr<Impl> impl_;
};

void register_remote_stitched_video_entity_kind(RemoteStitchedVideoServices services = {});

} // namespace Kavo
