#pragma once
// Kavo::DomeRenderer: the picture for a dome lit by a row of projectors that
// stand side by side as one wide window. Each frame the scene is rendered from
// the viewer camera into a cube map; one full-window pass ("dome_out") then
// looks up, per output pixel, the dome direction that pixel lights (the dome
// calibration texture, xyz = direction), samples the cube map there and
// applies edge blending between projectors, top/bottom and left/right
// cutoffs and the projectors' gamma. Optionally the operator view is drawn on
// the GUI monitor of the row, which the dome output leaves black.
//
// Settings are the window settings' `dome` record of kavo.conf, read live.
// Render thread, GL context current.
//
// Canvas: monitor m covers the columns MONITOR_W * m up to MONITOR_W * (m + 1)
// and the rows 0 up to MONITOR_H; canvas row 0 is the top row of the window.

#include <memory>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "config/kavo_settings.h"
#include "graphics/environment/cubemap_renderer.h"
#include "graphics/mesh/mesh_handle.h"
#include "graphics/shader/shader.h"
#include "graphics/target/target.h"
#include "graphics/texture/texture.h"
#include "math/matrix.h"

namespace Kavo {

class DomeCalibration;

// --- Dome calibration seam ---
// What the renderer uses of the dome calibration: its per-frame update, the
// calibration texture (RGBA32 float; texel (x, y) holds the direction that
// canvas pixel (x, y) lights), its overlay and its panel.
class DomeCalibrationSource {
public:
    virtual ~DomeCalibrationSource() = default;
    virtual void update(Config::DomeOutputSettings& settings) = 0;
    virtual Texture getCalibrationTexture() const = 0;
    virtual void draw() {}
    virtual void drawGui(Config::DomeOutputSettings* /*settings*/) {}
    // The calibration object behind the seam, when it is the program's own.
    virtual DomeCalibration* calibration() { return nullptr; }
};

// Directions of an uncalibrated row of `monitors` projectors of `monitorRes`:
// azimuth from +90 degrees (left edge, looking along -x) to -90 degrees
// (right edge), elevation from 90 degrees (top row) to 0 (bottom row).
// Row-major, canvas row 0 first; w = 0.
std::vector<Vec4> dome_synthetic_calibration_texels(i32 monitors, Vec2i monitorRes);

// Holds a calibration texture that the caller sets; starts with the synthetic
// directions of one projector of 1920 x 1080.
class FixedDomeCalibration : public DomeCalibrationSource {
public:
    FixedDomeCalibration();
    // Texels row-major, canvas row 0 first; a size whose area does not match
    // the texel count, or an empty one, is refused (false, texture unchanged).
    bool setTexels(Vec2i size, const std::vector<Vec4>& texels);
    void update(Config::DomeOutputSettings&) override {}
    Texture getCalibrationTexture() const override { return texture_; }

private:
    Texture texture_;
};

// --- The CPU form of the output pass (tests compare the GL picture with it) ---
struct DomeOutPixel {
    bool outside = false;   // beyond the calibration texture: black
    bool discarded = false; // GUI monitor or hard cut: opaque black
    Vec3 direction;         // calibrated direction after the angle adjustment
    r32 weight = 1.0f;      // blend weight before max(0, .) and the gamma
};

// Calibrated direction d rotated by the adjustment (x roll, y pitch, z yaw, radians).
Vec3 dome_adjust_direction(Vec3 d, Vec3 adjustment);
// Edge blend curve over t in 0..1 (exponent 2, knee 0.5).
r32 dome_blend_function(r32 t);
// One output pixel at window pixel `fragCoord` (x from the left, y from the
// bottom, as gl_FragCoord), with the calibration texels (row-major, canvas row 0 first).
DomeOutPixel dome_out_pixel(const Config::DomeOutputSettings& settings, const std::vector<Vec4>& calibration,
                            Vec2i calibrationSize, Vec2i fragCoord);
// The output colour of a pixel whose cube-map sample is `sample`.
Vec3 dome_out_color(const Config::DomeOutputSettings& settings, const DomeOutPixel& pixel, Vec3 sample);

// The define lines of the "dome_out" program for these settings.
std::vector<std::string> dome_out_defines(const Config::DomeOutputSettings& settings);

// Sizes as built: edge of a cube face and one projector's size, kept inside
// what textures and the canvas arithmetic can take.
i32 dome_cubemap_resolution(const Config::DomeOutputSettings& settings);
Vec2i dome_monitor_res(const Config::DomeOutputSettings& settings);

// What the GUI takes of the window while it is shown (pixels).
struct DomeGuiView {
    bool guiVisible = false;
    r32 wideWidth = 0.0f;
    r32 rowHeight = 0.0f;
};

class DomeRenderer {
public:
    // Builds the renderer (program, cube map, targets); a dome output that the
    // settings still mark as enabled turns into the rendering mode `dome`.
    // `outputFormat`: RGBA, RGBA16 or RGBA32. The scene is captured into
    // `cubes` (shared with the other output projections; not owned, outlives
    // the renderer), or into a cube of its own when null.
    static std::unique_ptr<DomeRenderer> create(CameraHost* host, Config::KavoSettingsWindow* window,
                                                TextureFormat outputFormat,
                                                std::unique_ptr<DomeCalibrationSource> calibration,
                                                SharedCubemapRenderer* cubes = nullptr);
    ~DomeRenderer();
    DomeRenderer(const DomeRenderer&) = delete;
    DomeRenderer& operator=(const DomeRenderer&) = delete;

    // Once per frame before render: rebuilds when a define or size changed.
    void update();
    // Draws the dome picture into the bound framebuffer (the window's render size).
    void render(Camera& camera, const DomeGuiView& gui);
    // The settings panel (a Dear ImGui frame in progress).
    void drawGui();

    bool needsRebuild() const { return needsRebuild_; }
    // The cube the scene was last captured into (the shared one's current cube).
    Texture getCubeTexture() const;
    DomeCalibrationSource* getCalibration() const { return calibration_.get(); }
    bool isValid() const;
    // The rectangle of the operator view on the GUI monitor (x, y, width, height).
    Vec4i guiMonitorRect(const DomeGuiView& gui) const;

private:
    DomeRenderer(CameraHost* host, Config::KavoSettingsWindow* window, TextureFormat outputFormat,
                 std::unique_ptr<DomeCalibrationSource> calibration, SharedCubemapRenderer* cubes);
    void rebuild();
    // The cube for the current settings (made again when another user of the
    // shared cube changed it); null when it cannot be made.
    CubemapRenderer* acquireCube();
    void setUniforms();
    void drawBlendZonesGui(Config::DomeOutputSettings& s);

    CameraHost* host_;
    Config::KavoSettingsWindow* window_;
    TextureFormat outputFormat_;
    bool needsRebuild_ = true;
    std::unique_ptr<SharedCubemapRenderer> ownCubes_; // when no shared one was given
    SharedCubemapRenderer* cubes_;
    std::unique_ptr<DomeCalibrationSource> calibration_;
    std::shared_ptr<MeshHandleBase> quadMesh_;
    Shader shader_;
    bool showSingleColor_ = false;
    Vec3 singleColor_{0.5f, 0.5f, 0.5f};
};

} // namespace Kavo
