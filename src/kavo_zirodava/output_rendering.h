#pragma once
// Output rendering and window presentation of the render loop: the streamed
// scene drawn into the encoder's texture (optionally turned to grayscale on
// the GPU), and that texture shown fitted into the window.

#include <functional>
#include <memory>

#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"
#include "graphics/texture/texture.h"
#include "math/vec.h"

namespace Kavo {

class Engine;
class ViewerCamera;
class Scene;

// GL objects made once by the render thread and reused every frame.
struct OutputObjects {
    std::shared_ptr<MeshHandleBase> quad; // "full_render_quad"
    Shader outputShader;                  // "zirodava_output"
    RenderTarget target;                  // rebuilt to the output size
    Shader grayShader;                    // "rgba_to_gray"
    Texture grayTexture;                  // resized to the output on demand
    RenderTarget grayTarget;              // around grayTexture

    // Makes the objects from the engine's factories (render thread).
    static OutputObjects create(Engine& engine);
};

// How the output is drawn beyond the scene itself.
struct OutputRenderOptions {
    // The stream scene is chosen apart from the active one: it is seen from
    // the origin with the project's default field of view (degrees), not
    // through the viewer's camera.
    bool separateStreamScene = false;
    r32 defaultFov = 90.0f;
    // A configurator client is connected: it sees the GUI inside the stream.
    // The scene then leaves the sidebar and top bar free when `besideGui`
    // (GUI visible and the window setting shrink_view_when_gui_visible), and
    // `renderGui` draws the GUI's latest draw data into the output.
    bool configuratorConnected = false;
    bool besideGui = false;
    std::function<void()> renderGui;
};

// Infinite perspective with reversed depth and a near distance of 0.001:
// f = 1 / tan(fov / 2) in [0], f * aspect in [5], -1 in [11], 0.001 in [14].
Mat4 stream_scene_projection(r32 fovDegrees, r32 aspect);

// Draws the stream scene into outputTexture (cleared to the stream's
// background colour first) and applies the grayscale pass. True when the
// scene was drawn.
bool render_output(OutputObjects& objects, Engine& engine, ViewerCamera& camera, Scene* streamScene,
                   Texture outputTexture, Vec3 streamBackground, bool grayscale,
                   const OutputRenderOptions& options = {});

// The grayscale pass alone: outputTexture becomes its BT.709 luma in R, G and B.
void convert_output_to_gray(OutputObjects& objects, Texture outputTexture);

// The window area the output is shown in: the whole framebuffer, or, when
// `besideGui` (GUI visible, no configurator client, the window setting
// shrink_view_when_gui_visible), the part right of the sidebar and below the
// top bar; never smaller than 1 x 1.
Vec4i window_presentation_area(Vec2i framebuffer, bool besideGui);

// Draws texture fitted whole and centred into area (x, y, width, height) of
// the bound framebuffer, after clearing the area to streamBackground; the bars
// take projectBackground. An empty texture leaves the cleared area.
void present_output(OutputObjects& objects, Texture texture, Vec4i area, Vec3 streamBackground,
                    Vec3 projectBackground);

} // namespace Kavo
