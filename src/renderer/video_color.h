#pragma once
// What every video renderer shares about colour: the tone curve and its
// lookup texture, the shader switches that compile colour features in, the
// colour uniforms, and the "Color" GUI section. The per-pixel pipeline itself
// is resources/shaders/video_color.glsl (chroma key, matte, gain, curve, HSV,
// contrast/brightness, LUT, premultiplied output, grayscale).
//
// Kavo::ColorState is the colour state a renderer holds: the LUT holder, the
// curve texture and the curve it was built from, the six cached switches and
// the matte key. Render thread.

#include <memory>
#include <string>
#include <vector>

#include "config/panorama_video_settings.h"
#include "graphics/shader/shader.h"
#include "graphics/texture/texture.h"
#include "renderer/lut.h"
#include "renderer/matte_key.h"
#include "renderer/renderer_env.h"

namespace Kavo {

// Equal when every coordinate differs by less than 0.00011920929.
bool curves_equal(const Config::CurveData& a, const Config::CurveData& b);
bool curves_differ(const Config::CurveData& a, const Config::CurveData& b);
// The cubic Bezier tone curve at x (bisection on x, `iterations` steps);
// x <= 0 gives p1.y, x >= 1 gives p4.y.
r32 evaluate_curve(r32 x, const Config::CurveData& curve, i32 iterations);

// The opacity of the settings' current type (`alpha` of its configuration).
r32 video_alpha(const Config::PanoramaVideoSettings& settings);

// The key colour as the shader gets it: each channel truncated to 8 bits
// (NaN and values outside 0..1 clamped first, so the conversion never fails).
Vec3 chroma_key_color_8bit(Vec3 color);

// "#define NAME 1" or "... 0".
std::string define_line(const char* prefix, bool on);

struct ColorSwitches {
    bool curve = false;
    bool basic = false;
    bool lut = false;
    bool matte = false;
    bool chromaKey = false;
    bool grayscale = false;

    static ColorSwitches from(const Config::PanoramaVideoSettings& settings);
    bool operator==(const ColorSwitches&) const = default;
};

class ColorState {
public:
    // LUT holder with the built-in table, replaced by the settings' table
    // when `use_lut` is on; switches from the settings; a matte key.
    ColorState(RendererEnv env, const Config::PanoramaVideoSettings& settings);

    // Stores changed switches (true when any changed: rebuild the programs)
    // and rebuilds the curve texture when the curve is on and changed.
    bool refresh(const Config::PanoramaVideoSettings& settings);

    // The colour uniforms of the switches compiled into the program.
    // withMatte: the program has the matte stage.
    void setUniforms(Shader& shader, Config::PanoramaVideoSettings& settings, bool withMatte);

    // Replaces the LUT holder by the table of the (project-relative) path; empty on failure.
    void loadLut(const std::string& path);

    // The "Color" section (Dear ImGui; a frame must be open).
    void drawGui(Config::PanoramaVideoSettings& settings);

    const ColorSwitches& switches() const { return switches_; }
    Lut* lut() const { return lut_.get(); }
    MatteKey& matte() { return *matte_; }
    const Texture& curveTexture() const { return curveTexture_; }
    i32 curveBuilds() const { return curveBuilds_; }

private:
    ColorSwitches currentSwitches(const Config::PanoramaVideoSettings& settings) const;

    RendererEnv env_;
    std::unique_ptr<Lut> lut_;
    Texture curveTexture_;
    Config::CurveData cachedCurve_{{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    ColorSwitches switches_;
    std::unique_ptr<MatteKey> matte_;
    i32 curveBuilds_ = 0;
    std::string lutPathEdit_;
    Texture openMatte_; // 1 x 1 of RGB length 1: the matte where no matte picture is available
};

} // namespace Kavo
