#pragma once
// Kavo::VideoComposition: the entity (kind `video_composition`) that draws
// the current pictures of several video captures into one picture of a fixed
// size, each stretched into its rectangle (pixels, origin at the picture's
// first row), later sources over earlier ones, and offers the result as a
// capture of its own (Kavo::VideoCaptureVideoComposition). It draws nothing
// in the scene.
//
// Per frame (render thread): doUpdate composes and hands the texture to the
// capture, so the capture has the picture of the same frame; a virtual
// camera used as a source contributes its picture of the previous frame.
// A source naming the composition's own capture is skipped: its texture is
// the one being drawn into.
//
// Registration: call register_video_composition_entity_kind() once at start-up.

#include <memory>

#include "entity/entity.h"
#include "graphics/gl/texture_format.h"
#include "graphics/texture/texture.h"

namespace Kavo {

class EntityRegister;
class VideoCaptureVideoComposition;



class VideoComposition final : public Entity, public HasVideoCaptures {
public:
    VideoComposition(SceneHost* host, Config::EntitySettings* settings, TextureFormat renderTextureFormat);
    ~VideoComposition() override;

    const char* getTypeName() override { return "Video Composition"; }
    const char* getIcon() override { return "\xef\x80\x89"; }

    // --- HasVideoCaptures ---
    std::vector<VideoCaptureInfo> getVideoCaptures() override;
    VideoCaptureBase* getVideoCapture(i32 streamId) override;
    std::string getName() override { return Entity::getName(); }
    Uuid getUuid() override { return Entity::getUuid(); }
    std::vector<std::pair<i32, std::string>> getStreams() override;
    bool isValid() override { return true; }
    Vec2i getStreamTextureSize(i32 streamId) override;
    Config::PanoramaVideoStream* getStreamSettings(i32 streamId) override;

    // The composed picture (empty before the first update).
    Texture getTexture() const;
    // Whether the source may be drawn: not the composition's own capture.
    bool acceptsSource(const Uuid& captureUuid) const;

    void doDrawGuiProperties(GuiParameters* gui) override;

    struct Impl;

protected:
    void doUpdate(UpdateParameters* params, const Mat4* world) override;

private:
    std::unique_ptr<Impl> impl_;
};

// Makes instantiate_entity build Kavo::VideoComposition for `video_composition` records.
void register_video_composition_entity_kind(TextureFormat renderTextureFormat = TextureFormat::RGBA);

} // namespace Kavo
