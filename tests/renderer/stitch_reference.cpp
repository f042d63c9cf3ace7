/*
 * Computes on the CPU the colour that a rig of cameras gives for a world point, as a reference to
 * compare rendered pictures with. stitch_cameras and stitch_settings turn the configuration into
 * plain inputs, and camera_picture paints what a view sees of a scene. stitch_reference then
 * projects the point into each camera, weighs the cameras by their distance from the picture's
 * limits, bends the weights by the pair adjustments, sharpens them and mixes the bilinear samples.
 * Weights, samples and margins share the camera's index throughout, and the pair adjustments refer
 * to cameras by it.
 */
#include "stitch_reference.h"

#include <algorithm>
#include <cmath>

#include "config/lens_coefficients.h"
#include "config/lens_projection.h"
#include "config/panorama_video_settings_helpers.h"

namespace Kavo::test {

namespace {

// Needs e0 and e1 to differ. For 0.3, 0.7 and x = 0.4, t is 0.25 and the result 0.15625.
r32 smoothstep(r32 e0, r32 e1, r32 x) {
    const r32 t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

r32 mix(r32 a, r32 b, r32 t) {
    return a + (b - a) * t;
}

} // namespace

// `pictures` runs parallel to `ids` and must be at least as long. Only the pointers are kept, so
// the pictures must outlive the result.
std::vector<StitchCamera> stitch_cameras(Config::PanoramaVideoSettings& settings, const std::vector<i32>& ids,
                                         const std::vector<const Picture*>& pictures) {
    const CameraUniforms u = camera_uniforms(settings, ids);
    std::vector<StitchCamera> out;
    for (size_t i = 0; i < ids.size(); ++i) {
        StitchCamera c;
        c.worldToCamera = u.worldToCamera[i];
        // The coefficients lie packed, five to a camera: camera 2 has elements 10 to 14.
        std::copy_n(u.k.begin() + static_cast<std::ptrdiff_t>(i * 5), 5, c.k.begin());
        c.offset = u.offsets[i];
        c.maxTheta = u.maxTheta[i];
        const Config::PanoramaVideoStream* stream =
            find_stream_by_id({settings.streams.data(), static_cast<i32>(settings.streams.size())}, ids[i]);
        if (stream != nullptr) {
            c.crop = stream->typeData.video.crop;
        }
        c.picture = pictures[i];
        out.push_back(c);
    }
    return out;
}

StitchSettings stitch_settings(const Config::PanoramaVideoSettings& s, const std::vector<i32>& ids) {
    const Config::PanoramaVideoPanoramaVideoConfig& c = s.typeData.panorama_video_config;
    StitchSettings out;
    out.blendDistance = clamp_unit_interval(c.blend_distance);
    out.blendCurve = clamp_unit_interval(c.blend_curve);
    out.gamma = c.use_gamma_correction;
    out.showStitch = c.show_stitch_zones;
    out.alpha = c.alpha;
    out.adjustments = stitch_adjustment_uniforms(c.stitch_adjustments, ids, 0, Vec2i{-1, -1});
    return out;
}

Vec3 sample_bilinear(const Picture& p, Vec2 st) {
    // Texel centres sit at half positions. With width 4, st.x = 0.5 gives x = 1.5, an equal mix of
    // columns 1 and 2.
    const r32 x = st.x * static_cast<r32>(p.width) - 0.5f;
    const r32 y = st.y * static_cast<r32>(p.height) - 0.5f;
    const r32 fx = std::floor(x);
    const r32 fy = std::floor(y);
    const r32 ax = x - fx;
    const r32 ay = y - fy;
    auto texel = [&](i32 tx, i32 ty) {
        // Clamping each texel after the floor repeats the border: st.x = 0 asks for columns -1 and
        // 0 and gets column 0 twice.
        tx = std::clamp(tx, 0, p.width - 1);
        ty = std::clamp(ty, 0, p.height - 1);
        const u8* c = p.at(tx, ty);
        return Vec3{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
    };
    const i32 ix = static_cast<i32>(fx);
    const i32 iy = static_cast<i32>(fy);
    const Vec3 top = texel(ix, iy) * (1.0f - ax) + texel(ix + 1, iy) * ax;
    const Vec3 bottom = texel(ix, iy + 1) * (1.0f - ax) + texel(ix + 1, iy + 1) * ax;
    return top * (1.0f - ay) + bottom * ay;
}

Vec4 stitch_reference(const std::vector<StitchCamera>& cameras, const StitchSettings& s, Vec3 point,
                      bool* discarded) {
    const size_t n = cameras.size();
    std::vector<Vec2> samples(n, Vec2{0, 0});
    std::vector<r32> weights(n, 0.0f);
    std::vector<r32> margins(n, 0.0f);
    for (size_t i = 0; i < n; ++i) {
        const StitchCamera& cam = cameras[i];
        const Vec3 q = transform_point(cam.worldToCamera, point);
        const r32 d = std::max(length(q), 0.0000001f);
        // The camera looks along -z, so theta is the angle off its axis. The clamp keeps rounding
        // from pushing acos outside its domain.
        const r32 theta = std::acos(std::clamp(-q.z / d, -1.0f, 1.0f));
        const std::array<r32, 5>& k = cam.k;
        const r32 r = theta * (k[0] + theta * (k[1] + theta * (k[2] + theta * (k[3] + theta * k[4]))));
        const r32 rho = std::sqrt(q.x * q.x + q.y * q.y);
        // On the axis the direction is undefined, and the point goes to the centre before the
        // offset is added.
        Vec2 pos = rho > 0.0f ? Vec2{q.x / rho * r, q.y / rho * r} : Vec2{0, 0};
        pos = Vec2{pos.x + cam.offset.x, pos.y + cam.offset.y};
        const r32 a = static_cast<r32>(cam.picture->width) / static_cast<r32>(cam.picture->height);
        const Config::CropData& c = cam.crop;
        // Positions here run from -a to a across and -1 to 1 upwards. With a = 2 and a quarter
        // cropped on the left, corner.x is -1, e.x 1.5 and the middle m.x 0.5.
        const Vec2 corner{2.0f * a * c.left - a, 2.0f * c.down - 1.0f};
        const Vec2 e{a * (1.0f - c.left - c.right), 1.0f - c.down - c.up};
        const Vec2 m{corner.x + e.x, corner.y + e.y};
        const r32 le = std::sqrt(e.x * e.x + e.y * e.y);
        const r32 dx = pos.x - m.x;
        const r32 dy = pos.y - m.y;
        // Without `circular` this is 1 at the crop's middle and 0 at its corners; a value of 0.25
        // drops what lies beyond three quarters of the half diagonal.
        const r32 g = (le - std::sqrt(dx * dx + dy * dy)) / le - c.circular;
        pos.x /= a;
        const Vec2 u{pos.x * 0.5f + 0.5f, pos.y * 0.5f + 0.5f};
        const r32 t = cam.maxTheta - theta;
        // A camera that misses the point keeps weight 0 and its slot, so later indices still
        // match.
        if (t < 0.0f || u.x < c.left || u.x > 1.0f - c.right || u.y < c.down || u.y > 1.0f - c.up || g < 0.0f) {
            continue;
        }
        // Flipped because u.y points up while picture row 0 is at t = 0.
        samples[i] = Vec2{u.x, 1.0f - u.y};
        const r32 edge = std::min(std::min(u.x - c.left, 1.0f - u.x - c.right),
                                  std::min((u.y - c.down) / (a * a), (1.0f - u.y - c.up) / (a * a)));
        weights[i] = std::max(std::min(edge, 0.1f * std::min(t, g)), 0.0f);
        margins[i] = std::min(t, g);
    }

    i32 highlight = s.showStitch ? 1 : 0;
    const StitchAdjustmentUniforms& adj = s.adjustments;
    if (!adj.camId1.empty()) {
        r32 sum = 0.0f;
        for (r32 w : weights) {
            sum += w;
        }
        // The pair code below reads weights as shares of 1. Without pairs this step can be left
        // out, as the cut and the final division are independent of scale.
        if (sum > 0.0f) {
            for (r32& w : weights) {
                w /= sum;
            }
        }
        // Pairs are applied in order, each working on the weights left by those before it.
        for (size_t j = 0; j < adj.camId1.size(); ++j) {
            const i32 c1 = adj.camId1[j];
            const i32 c2 = adj.camId2[j];
            if (c1 < 0 || c2 < 0 || c1 >= static_cast<i32>(n) || c2 >= static_cast<i32>(n) ||
                !(weights[c1] > 0.0f && weights[c2] > 0.0f)) {
                continue;
            }
            highlight += adj.highlight[j];
            const Vec4 plane = adj.plane[j];
            if (plane.x > -9990.0f) {
                const Vec3 nrm = normalize(Vec3{plane.x, plane.y, plane.z});
                const r32 dist = dot(point, nrm) - plane.w;
                // The seam widens with distance: blendDistance 0.1 at length 5 gives 0.5 to either
                // side. A point 0.25 on the positive side then gets 0.156 for c1 and 0.844 for c2,
                // replacing their former weights.
                const r32 w = std::max(s.blendDistance * length(point), 0.0000001f);
                weights[c1] = smoothstep(-w, w, -dist);
                weights[c2] = smoothstep(-w, w, dist);
            } else {
                const Vec3 as = adj.asymmetric[j];
                const r32 amount = adj.amount[j];
                const r32 ax = mix(as.x * 0.8f + 0.1f, amount * 0.8f + 0.1f, smoothstep(0.3f, 0.7f, samples[c1].x));
                const r32 ay = mix(as.y * 0.8f + 0.1f, as.z * 0.8f + 0.1f, smoothstep(0.3f, 0.7f, samples[c1].y));
                r32 b = (ax + ay) / 2.0f;
                // Other cameras weaken the bias: a pair holding 0.9 moves b by 0.3 of the way to
                // 0.5, and one holding two thirds or less reaches 0.5, which leaves its weights
                // unchanged.
                const r32 others = std::min(1.0f, 3.0f * (1.0f - (weights[c1] + weights[c2])));
                b = mix(b, 0.5f, others);
                weights[c1] *= 2.0f * b;
                weights[c2] *= 2.0f * (1.0f - b);
            }
        }
    }

    const r32 c = 1.0f - s.blendCurve;
    // Runs from 5 at curve 0 down to 1 at curve 1; the middle setting gives 1.5.
    const r32 exponent = 1.0f + 4.0f * c * c * c;
    r32 largest = 0.0f;
    for (r32 w : weights) {
        largest = std::max(largest, w);
    }
    // Weights 0.6 and 0.4 with blendDistance 0.5 are cut by about 0.3, leaving 0.3 and 0.1. The
    // factor just under 1 lets the strongest camera survive a blendDistance of 0.
    const r32 cut = (0.9999999f - s.blendDistance) * largest;
    r32 total = 0.0f;
    for (r32& w : weights) {
        w = std::pow(std::max(w - cut, 0.0f), exponent);
        total += w;
    }
    Vec3 sum{0, 0, 0};
    i32 counted = 0;
    r32 strongest = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const r32 w = total > 0.0f ? weights[i] / total : 0.0f;
        strongest = std::max(strongest, w);
        // Also keeps out cameras that miss the point: at blendDistance 1 the cut is slightly
        // negative and gives them a tiny share.
        if (!(w > 0.0019f)) {
            continue;
        }
        Vec3 v = sample_bilinear(*cameras[i].picture, samples[i]);
        if (s.gamma) {
            v = Vec3{std::pow(std::max(v.x, 0.0f), 2.2f), std::pow(std::max(v.y, 0.0f), 2.2f),
                     std::pow(std::max(v.z, 0.0f), 2.2f)};
        }
        const r32 vc = cameras[i].crop.vignetting_compensation;
        const r32 vl = cameras[i].crop.vignetting_linearity;
        // The gain fades to 1 where the margin reaches 1. Compensation 0.2, linearity 0 and margin
        // 0.5 give 1 + 0.2 * 0.03125 = 1.00625.
        v = v * (1.0f + vc * (1.0f + 5.0f * vl) * std::pow(1.0f - std::min(1.0f, margins[i]), 5.0f + 10.0f * vl));
        sum = sum + v * w;
        ++counted;
    }
    if (discarded != nullptr) {
        *discarded = counted == 0;
    }
    if (counted == 0) {
        return Vec4{0, 0, 0, 0};
    }
    if (highlight > 0 && counted > 1) {
        // Strongest where cameras share equally: two halves add 0.1, 0.2 and 0.3. It is added
        // before the gamma is undone.
        const r32 f = 1.0f - strongest;
        sum = Vec3{std::clamp(sum.x + f * 0.2f, 0.0f, 1.0f), std::clamp(sum.y + f * 0.4f, 0.0f, 1.0f),
                   std::clamp(sum.z + f * 0.6f, 0.0f, 1.0f)};
    }
    if (s.gamma) {
        const r32 inv = 1.0f / 2.2f;
        sum = Vec3{std::pow(std::max(sum.x, 0.0f), inv), std::pow(std::max(sum.y, 0.0f), inv),
                   std::pow(std::max(sum.z, 0.0f), inv)};
    }
    return Vec4{sum.x * s.alpha, sum.y * s.alpha, sum.z * s.alpha, s.alpha};
}

Picture camera_picture(const Config::CameraRigSettingsView& view, i32 width, i32 height,
                       const std::function<Vec3(Vec3)>& scene) {
    Picture p{width, height, std::vector<u8>(static_cast<size_t>(width) * height * 4)};
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            // Both coordinates are divided by the height, and y is flipped to point up: pixel (0,
            // 0) of a 4x2 picture maps to (0.25, 0.75).
            const Vec2 imagePoint{(static_cast<r32>(x) + 0.5f) / static_cast<r32>(height),
                                  1.0f - (static_cast<r32>(y) + 0.5f) / static_cast<r32>(height)};
            const CameraViewRay ray =
                camera_view_pixel_to_ray(view, width, height, Vec3{0, 0, 0}, Quat{1, 0, 0, 0}, imagePoint);
            const Vec3 c = scene(ray.direction);
            u8* px = &p.rgba[(static_cast<size_t>(y) * width + x) * 4];
            // Clamped before the cast, since a value outside 0..255 would wrap in a u8.
            px[0] = static_cast<u8>(std::lround(std::clamp(c.x, 0.0f, 1.0f) * 255.0f));
            px[1] = static_cast<u8>(std::lround(std::clamp(c.y, 0.0f, 1.0f) * 255.0f));
            px[2] = static_cast<u8>(std::lround(std::clamp(c.z, 0.0f, 1.0f) * 255.0f));
            px[3] = 255;
        }
    }
    return p;
}

} // namespace Kavo::test
