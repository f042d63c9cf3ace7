#pragma once
// Kavo::VirtualScreen: the renderer of a 2D video (type `flat_video_config`).
// Shows the one bound stream on a screen in the scene: a rectangle with the
// cropped video's aspect ratio, optionally bent into a cylindrical arc, with
// fisheye dewarping, a border, edge anti-aliasing, stereo eye selection, the
// shared colour pipeline, chroma and matte keys and the video pixel-id
// output. With `view_fixed` on, the scene draw does nothing and
// drawViewFixed places the video at a fixed pixel rectangle of the view.
//
// Programs "virtual_screen" and "view_fixed" (resources/shaders); rebuilt
// only when a switch changes. Render thread.

#include <memory>
#include <vector>

#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"
#include "renderer/renderer_env.h"
#include "renderer/video_color.h"
#include "renderer/video_renderer.h"

namespace Kavo {

// Settings values as the renderer uses them: NaN and out-of-range values are
// brought into range before any checked conversion can see them.
r32 sanitize_curvature(r32 curvature);  // NaN 0, else clamped to -1..1
i32 sanitize_subdivisions(i32 subdivisions); // clamped to 8..120

// Positions (x, y, z) and texture coordinates (u, v) of the screen: the flat
// quad for |curvature| < 0.0001, else an arc of `subdivisions` segments whose
// length stays 2 (half angle pi * min(|c|, 1), radius 1 / half angle); edges
// bend toward +z for positive curvature.
void virtual_screen_arc(r32 curvature, i32 subdivisions, std::vector<r32>* positions, std::vector<r32>* uvs);

struct ViewFixedPlacement {
    Vec2i topLeft{0, 0}; // pixels from the view's top-left corner
    Vec2i size{0, 0};
};
// Where a view-fixed video lands in a view of viewSize pixels, from the
// video's size: pixels mode as set, percent mode by its size and anchor
// rules; (0, 0) and (0, 0) without a picture. Values too large for 32 bits
// are clamped rather than aborting.
ViewFixedPlacement view_fixed_placement(const Config::ViewFixedData& data, Vec2i textureSize, Vec2i viewSize);

class VirtualScreen final : public VideoRenderer {
public:
    // owner: the entity drawing the video; recorder and plug-ins feed the frame cache manager.
    static std::unique_ptr<VirtualScreen> create(RendererEnv env, i32 streamId, Config::PanoramaVideoSettings* settings,
                                                 VideoRendererOwner* owner, RawRecorderThreadedApi* recorder,
                                                 std::unique_ptr<PluginImageDispatch> plugins);
    ~VirtualScreen() override;

    std::shared_ptr<FrameCacheManager> getFrameCacheManager() override;
    void drawRendererGui(GuiParameters* gui, Config::PanoramaVideoSettings* settings,
                         const CaptureList& captures) override;
    void update(UpdateParameters* params, const Mat4& world, Config::EntitySettings* entitySettings,
                Config::PanoramaVideoSettings* settings, const CaptureList& captures) override;
    void draw(DrawParameters* params, const Mat4& model, const Mat4& viewProjection,
              Config::PanoramaVideoSettings* settings, const CaptureList& captures) override;
    Config::PanoramaVideoType getType() override { return Config::PanoramaVideoType::flat_video_config; }
    bool wantsPostRotation() override { return true; }
    bool isValid() override { return impl_ != nullptr; }

    // The screen-space pass of a view-fixed video (not for off-screen passes).
    void drawViewFixed(Config::PanoramaVideoSettings* settings, const CaptureList& captures);
    // Whether drawViewFixed, called now with the current viewport, would
    // replace every pixel of the view with an opaque picture: unrotated, flat,
    // placed over the whole view, fully opaque, no key and a texture without
    // an alpha channel. Whatever is drawn before it then cannot show.
    bool viewFixedCoversView(Config::PanoramaVideoSettings* settings, const CaptureList& captures);

    // For tests: how often each program was built, the mesh's segment count
    // (0 for the flat quad) and the colour state.
    i32 programBuilds() const;
    i32 meshSegments() const;
    ColorState* colorState();

private:
    struct Impl;
    explicit VirtualScreen(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The greyed panel of a 2D video without a renderer.
void draw_inactive_virtual_screen_gui();

} // namespace Kavo
