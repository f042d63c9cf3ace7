/*
 * Turns a video's colour settings into shader state and edits them in the GUI. A renderer calls
 * refresh with the current settings; it caches the switches to compile into the programs, reports
 * whether they changed, and rebuilds the one-row lookup texture when the tone curve is on and
 * changed. While drawing, setUniforms sends the values of stages that are on both in the settings
 * and in the cached switches. The renderer must therefore rebuild its programs when refresh
 * returns true, before it sets uniforms. The GUI plot and the lookup texture use the same curve
 * evaluation, so they agree.
 */
#include "renderer/video_color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "utils/checked_cast.h"
#include "utils/kavo_assert.h"
#include "utils/path.h"
#include "window/imgui_compat.h"

namespace Kavo {

namespace {

constexpr r32 kCurveEpsilon = 0.00011920929f;
constexpr i32 kCurveSamples = 256;

bool close(r32 a, r32 b) {
    return std::fabs(a - b) < kCurveEpsilon;
}

// de Casteljau on one coordinate.
r32 bezier(r32 a, r32 b, r32 c, r32 d, r32 t) {
    const r32 ab = a + (b - a) * t;
    const r32 bc = b + (c - b) * t;
    const r32 cd = c + (d - c) * t;
    const r32 abc = ab + (bc - ab) * t;
    const r32 bcd = bc + (cd - bc) * t;
    return abc + (bcd - abc) * t;
}

r32 clamp01(r32 v) {
    return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; // NaN -> 0
}

} // namespace

bool curves_equal(const Config::CurveData& a, const Config::CurveData& b) {
    return close(a.p1.x, b.p1.x) && close(a.p1.y, b.p1.y) && close(a.p2.x, b.p2.x) && close(a.p2.y, b.p2.y) &&
           close(a.p3.x, b.p3.x) && close(a.p3.y, b.p3.y) && close(a.p4.x, b.p4.x) && close(a.p4.y, b.p4.y);
}

bool curves_differ(const Config::CurveData& a, const Config::CurveData& b) {
    return !curves_equal(a, b);
}

// Bisects the Bezier parameter t, which assumes that the curve's x grows with t, and then reads y
// at the t found. For x = 0.3 on a curve whose x equals t, t goes 0.5, 0.25, 0.375 and closes in
// on 0.3. Each step halves the interval, so the 8 steps used in this file leave t within 1/512.
r32 evaluate_curve(r32 x, const Config::CurveData& c, i32 iterations) {
    if (x <= 0.0f) {
        return c.p1.y;
    }
    if (x >= 1.0f) {
        return c.p4.y;
    }
    r32 t = 0.5f;
    r32 lo = 0.0f;
    r32 hi = 1.0f;
    for (i32 i = 0; i < iterations; ++i) {
        const r32 xt = bezier(c.p1.x, c.p2.x, c.p3.x, c.p4.x, t);
        if (x > xt) {
            lo = t;
        } else {
            hi = t;
        }
        t = 0.5f * (lo + hi);
    }
    return bezier(c.p1.y, c.p2.y, c.p3.y, c.p4.y, t);
}

// Reads the alpha of the active type only; the other configurations may hold different values. A
// type outside the three handled here aborts the program.
r32 video_alpha(const Config::PanoramaVideoSettings& settings) {
    switch (settings.type) {
    case Config::PanoramaVideoType::panorama_video_config: return settings.typeData.panorama_video_config.alpha;
    case Config::PanoramaVideoType::equirectangular_video_config:
        return settings.typeData.equirectangular_video_config.alpha;
    case Config::PanoramaVideoType::flat_video_config: return settings.typeData.flat_video_config.alpha;
    default: dump_core_and_abort("Invalid enum value");
    }
}

// Clamping comes first so that floor and the cast work on 0..255. A channel of 0.5 becomes
// floor(127.5) = 127 and goes to the shader as 127/255, about 0.498.
Vec3 chroma_key_color_8bit(Vec3 color) {
    auto channel = [](r32 v) {
        const i32 q = KAVO_CAST(i32, std::floor(clamp01(v) * 255.0f));
        return static_cast<r32>(std::clamp(q, 0, 255)) / 255.0f;
    };
    return Vec3{channel(color.x), channel(color.y), channel(color.z)};
}

std::string define_line(const char* prefix, bool on) {
    return std::string(prefix) + (on ? "1" : "0");
}

ColorSwitches ColorSwitches::from(const Config::PanoramaVideoSettings& s) {
    ColorSwitches w;
    w.curve = s.use_curve;
    w.basic = s.basic_color_adjustments;
    w.lut = s.use_lut;
    w.matte = MatteKey::isActive(s.matte_key);
    w.chromaKey = s.use_chroma_key;
    w.grayscale = s.grayscale;
    return w;
}

ColorState::ColorState(RendererEnv env, const Config::PanoramaVideoSettings& settings)
    : env_(env), lut_(Lut::create()), matte_(MatteKey::create(env)) {
    if (settings.use_lut) {
        loadLut(settings.lut);
    }
    // Must follow the table load: currentSwitches keeps the LUT switch only when the loaded table
    // has a valid texture.
    switches_ = currentSwitches(settings);
}

ColorSwitches ColorState::currentSwitches(const Config::PanoramaVideoSettings& settings) const {
    ColorSwitches w = ColorSwitches::from(settings);
    // Without a table the LUT stage is not compiled in: an unbound 3D texture
    // would darken the picture instead of leaving it alone.
    w.lut = w.lut && lut_ != nullptr && lut_->getTexture().isValid();
    return w;
}

// A load that gives no valid texture clears the LUT switch at the next refresh, which then asks
// for programs without that stage.
void ColorState::loadLut(const std::string& path) {
    lut_ = Lut::fromPath(env_.resolvePath(path));
}

// The result speaks only of the switches. A new curve shape changes texture contents, not
// programs, so it is handled here without returning true; a new LUT path goes through loadLut
// instead.
bool ColorState::refresh(const Config::PanoramaVideoSettings& settings) {
    const ColorSwitches now = currentSwitches(settings);
    const bool changed = !(now == switches_);
    switches_ = now;
    // The cached curve starts with all points at zero, so the first ordinary curve counts as
    // changed. With the curve off nothing is rebuilt, and an edit made meanwhile is caught when it
    // is switched on again.
    if (settings.use_curve && curves_differ(settings.curve, cachedCurve_)) {
        if (!curveTexture_.isValid()) {
            curveTexture_ = Texture::create({kCurveSamples, 1}, TextureKind::Tex2d, TextureFormat::R32,
                                            TextureFilter::Linear, TextureWrap::ClampToEdge, TextureWrap::Repeat);
        }
        std::vector<r32> samples(kCurveSamples);
        for (i32 i = 0; i < kCurveSamples; ++i) {
            // Dividing by 255 rather than 256 puts the first sample at x = 0 and the last at x =
            // 1, which return p1.y and p4.y exactly.
            samples[static_cast<size_t>(i)] = evaluate_curve(static_cast<r32>(i) / 255.0f, settings.curve, 8);
        }
        if (curveTexture_.isValid()) {
            curveTexture_.uploadFloats({samples.data(), kCurveSamples});
        }
        cachedCurve_ = settings.curve;
        ++curveBuilds_;
    }
    return changed;
}

// Settings can change after the last refresh, for example through the GUI, while the program still
// has the old stages. The basic, chroma key, LUT and matte values are therefore sent only when the
// setting and the cached switch are both on.
void ColorState::setUniforms(Shader& shader, Config::PanoramaVideoSettings& s, bool withMatte) {
    if (s.basic_color_adjustments && switches_.basic) {
        shader.setFloat("contrast", s.contrast);
        shader.setFloat("brightness", s.brightness);
        shader.setVec3("master_color_gains", s.gain);
        shader.setVec3("hsv_adjustment", s.hsv_adjustment);
    }
    if (s.use_chroma_key && switches_.chromaKey) {
        const Config::ChromaKeyData& k = s.chroma_key;
        shader.setVec3("chroma_key_color", chroma_key_color_8bit(k.color));
        shader.setVec3("chroma_key_hsv_sensitivity", k.hsv_sensitivity);
        shader.setFloat("chroma_key_threshold_cut", k.threshold_cut);
        shader.setFloat("chroma_key_threshold_blend", k.threshold_blend);
        shader.setFloat("chroma_key_threshold_color_subtract", k.threshold_color_subtract);
        shader.setFloat("chroma_key_color_subtraction", k.color_subtraction);
    }
    shader.setFloat("alpha", video_alpha(s));
    if (s.use_lut && lut_ != nullptr && lut_->getTexture().isValid() && switches_.lut) {
        shader.setTexture3d("lut", lut_->getTexture());
        shader.setInt("lut_size", lut_->getSize());
        shader.setFloat("lut_contribution", s.lut_contribution);
    }
    if (curveTexture_.isValid()) {
        shader.setTexture("curve_tex", curveTexture_);
    }
    if (withMatte && switches_.matte && MatteKey::isActive(s.matte_key)) {
        shader.setInt("matte_flip", s.matte_key.matte_type == Config::MatteKeyType::image ? 1 : 0);
        Texture matte = matte_->getTexture(s.matte_key);
        if (!matte.isValid()) {
            // No matte picture (unloadable file, unknown capture): the video
            // is drawn unmasked rather than vanishing.
            if (!openMatte_.isValid()) {
                openMatte_ = Texture::create({1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                             TextureWrap::ClampToEdge);
                const u8 unit[4] = {255, 0, 0, 255}; // RGB length 1: alpha unchanged
                openMatte_.uploadBytes({unit, 4});
            }
            matte = openMatte_;
        }
        shader.setTexture("matte_tex", matte);
    }
}

void ColorState::drawGui(Config::PanoramaVideoSettings& s) {
    if (!ImGui::CollapsingHeader("Color")) {
        return;
    }
    r32* alpha = &s.typeData.flat_video_config.alpha;
    if (s.type == Config::PanoramaVideoType::panorama_video_config) {
        alpha = &s.typeData.panorama_video_config.alpha;
    } else if (s.type == Config::PanoramaVideoType::equirectangular_video_config) {
        alpha = &s.typeData.equirectangular_video_config.alpha;
    }
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    ImGui::DragFloat("Opacity", alpha, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
    ImGui::Checkbox("Basic Adjustments", &s.basic_color_adjustments);
    if (s.basic_color_adjustments) {
        ImGui::DragFloat("Contrast", &s.contrast, 0.0001f, 0.0f, 5.0f, "%.3f", clamp);
        ImGui::DragFloat("Brightness", &s.brightness, 0.0001f, 0.0f, 5.0f, "%.3f", clamp);
        if (s.gain_lock) {
            // With the lock on, one slider edits the mean and all channels are scaled by the same
            // factor, which keeps their ratios: gain (1, 2, 3) has mean 2, and an edit to 3 gives
            // (1.5, 3, 4.5). A zero mean would divide by zero, so the edit is dropped.
            const r32 mean = (s.gain.x + s.gain.y + s.gain.z) / 3.0f;
            r32 edited = mean;
            if (ImGui::DragFloat("Gain", &edited, 0.001f, 0.001f, 100.0f, "%.3f", clamp) && mean != 0.0f) {
                // Scaling by 0 would wipe out the ratios for good, so a tiny gain is used instead.
                if (std::fabs(edited) <= 0.000001f) {
                    edited = 0.0000001f;
                }
                const r32 f = edited / mean;
                s.gain = Vec3{s.gain.x * f, s.gain.y * f, s.gain.z * f};
            }
        } else if (ImGui::DragFloat3("Gain", &s.gain.x, 0.001f, 0.001f, 100.0f, "%.3f", clamp)) {
            for (r32* g : {&s.gain.x, &s.gain.y, &s.gain.z}) {
                // A channel at exactly 0 could not be scaled up again by a locked edit.
                if (*g == 0.0f) {
                    *g = 0.0000001f;
                }
            }
        }
        ImGui::SameLine();
        ImGui::Checkbox("##gain_lock", &s.gain_lock);
        ImGui::DragFloat("Hue", &s.hsv_adjustment.x, 0.0001f, -1.0f, 1.0f, "%.4f", clamp);
        ImGui::DragFloat("Saturation", &s.hsv_adjustment.y, 0.0001f, -1.0f, 1.0f, "%.4f", clamp);
    }
    ImGui::Checkbox("Grayscale", &s.grayscale);
    ImGui::Checkbox("Use LUT", &s.use_lut);
    if (s.use_lut) {
        if (draw_path_field("##lut_path", "Open LUT", s.lut, &lutPathEdit_)) {
            s.lut = lutPathEdit_;
            loadLut(s.lut);
        }
        if (lut_ != nullptr && !s.lut.empty()) {
            ImGui::TextUnformatted(path_file_name(s.lut).c_str());
            ImGui::SameLine();
            ImGui::DragFloat("LUT Contribution", &s.lut_contribution, 0.0005f, 0.0f, 1.0f, "%.03f", clamp);
        }
    }
    ImGui::Checkbox("Curve", &s.use_curve);
    if (s.use_curve) {
        // p2 and p3 are editable; p1 and p4 stay fixed.
        ImGui::DragFloat2("##curve_p2", &s.curve.p2.x, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
        ImGui::DragFloat2("##curve_p3", &s.curve.p3.x, 0.001f, 0.0f, 1.0f, "%.3f", clamp);
        ImVec2 size(160.0f, 160.0f);
        ImVec2 origin = ImGui::GetCursorScreenPos();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        for (i32 i = 0; i <= 10; ++i) {
            const r32 f = static_cast<r32>(i) / 10.0f;
            draw->AddLine(ImVec2(origin.x + f * size.x, origin.y), ImVec2(origin.x + f * size.x, origin.y + size.y),
                          IM_COL32(80, 80, 80, 255));
            draw->AddLine(ImVec2(origin.x, origin.y + f * size.y), ImVec2(origin.x + size.x, origin.y + f * size.y),
                          IM_COL32(80, 80, 80, 255));
        }
        // Screen y grows downwards, so the curve value is turned over: 0.25 lands at 160 * 0.75 =
        // 120 pixels below the top of the plot.
        ImVec2 last(origin.x, origin.y + size.y * (1.0f - evaluate_curve(0.0f, s.curve, 8)));
        for (i32 i = 1; i <= 64; ++i) {
            const r32 x = static_cast<r32>(i) / 64.0f;
            const ImVec2 p(origin.x + x * size.x, origin.y + size.y * (1.0f - evaluate_curve(x, s.curve, 8)));
            draw->AddLine(last, p, IM_COL32(255, 255, 255, 255));
            last = p;
        }
        // Draw list calls do not move the layout cursor; this reserves the plot's area so that the
        // next widget starts below it.
        ImGui::Dummy(size);
    }
}

} // namespace Kavo


