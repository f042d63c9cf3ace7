/*
 * Builds the pictures, textures, targets and settings the renderer tests draw with, and computes
 * on the CPU the colour a video pixel should end up with. A picture goes to GL through rgb_texture
 * or PictureTransfer, is drawn into the OffscreenTarget bound at that moment, and comes back
 * through read() with its rows flipped. The GL host is a static pointer that the suite creates
 * before its tests and SetUp hooks into the engine. reference_color runs its helpers in a fixed
 * order: key, gain, curve, HSV and contrast, LUT, premultiply, grayscale.
 */
#include "video_test_support.h"

#include <algorithm>
#include <cmath>

#include "graphics/gl/global.h"
#include "renderer/video_color.h"

namespace Kavo::test {

Picture gradient_picture(i32 width, i32 height) {
    Picture p{width, height, std::vector<u8>(static_cast<size_t>(width) * height * 4)};
    for (i32 y = 0; y < height; ++y) {
        for (i32 x = 0; x < width; ++x) {
            u8* px = &p.rgba[(static_cast<size_t>(y) * width + x) * 4];
            // The max keeps a one-pixel-wide picture from dividing by zero. With width 16 the step
            // is 255 / 15 = 17, so x = 1 gives 17 and x = 15 gives 255.
            px[0] = static_cast<u8>(x * 255 / std::max(1, width - 1));
            px[1] = static_cast<u8>(y * 255 / std::max(1, height - 1));
            px[2] = 128;
            px[3] = 255;
        }
    }
    return p;
}

Picture solid_picture(i32 width, i32 height, u8 r, u8 g, u8 b, u8 a) {
    Picture p{width, height, {}};
    for (i32 i = 0; i < width * height; ++i) {
        p.rgba.insert(p.rgba.end(), {r, g, b, a});
    }
    return p;
}

Texture rgb_texture(const Picture& p) {
    std::vector<u8> rgb;
    for (size_t i = 0; i + 3 < p.rgba.size(); i += 4) {
        rgb.insert(rgb.end(), {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]});
    }
    Texture t = Texture::create({p.width, p.height}, TextureKind::Tex2d, TextureFormat::RGB, TextureFilter::Nearest,
                                TextureWrap::ClampToEdge);
    t.uploadBytes({rgb.data(), static_cast<i32>(rgb.size())});
    return t;
}

PictureTransfer::PictureTransfer(const Picture& picture, TextureFilter filter) {
    texture = Texture::create({picture.width, picture.height}, TextureKind::Tex2d, TextureFormat::RGBA, filter,
                              TextureWrap::ClampToEdge);
    texture.uploadBytes({picture.rgba.data(), static_cast<i32>(picture.rgba.size())});
}

void VideoGlTest::SetUpTestSuite() {
    // A failed assertion returns from here and leaves gl null; TearDownTestSuite can still delete
    // it, as deleting null does nothing.
    ASSERT_TRUE(render_thread_with_gl()) << gl_test_context_error();
    gl = new TestHost();
}

void VideoGlTest::TearDownTestSuite() {
    delete gl;
    gl = nullptr;
}

void VideoGlTest::SetUp() {
    engine.host = gl;
    // The LUT and matte tests write their files into this folder and can then name them relative
    // to it.
    engine.projectPath = make_temp_dir("kavo-video-project");
}

OffscreenTarget::OffscreenTarget(i32 width, i32 height) {
    color = Texture::create({width, height}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                            TextureWrap::ClampToEdge);
    target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
    target.bind();
    target.clear(Vec4{0, 0, 0, 0});
    // Depth testing ends up off, so a test that needs it must switch it on after building the
    // target.
    gl_set_depth_test(false);
}

OffscreenTarget::~OffscreenTarget() {
    // Runs before the members are destroyed, so the target is unbound while it and its colour
    // texture still exist.
    target.unbind();
}

Picture OffscreenTarget::read() {
    gl_finish();
    std::vector<u8> raw = read_rgba(color);
    Picture p{color.getWidth(), color.getHeight(), std::vector<u8>(raw.size())};
    const size_t row = static_cast<size_t>(p.width) * 4;
    for (i32 y = 0; y < p.height; ++y) {
        // GL returns the bottom row first. In a picture 16 rows high, y = 0 copies raw row 15 and
        // y = 15 copies raw row 0.
        std::copy_n(&raw[static_cast<size_t>(p.height - 1 - y) * row], row, &p.rgba[static_cast<size_t>(y) * row]);
    }
    return p;
}

Mat4 perspective(r32 fovY, r32 aspect) {
    const r32 f = 1.0f / std::tan(fovY / 2.0f);
    const r32 n = 0.05f;
    const r32 far = 100.0f;
    Mat4 p;
    p.m[0] = f / aspect;
    p.m[5] = f;
    p.m[10] = (far + n) / (n - far);
    // Makes clip w equal to -z, so the division by w maps z = -n to -1 and z = -far to 1.
    p.m[11] = -1.0f;
    p.m[14] = 2.0f * far * n / (n - far);
    p.m[15] = 0.0f;
    return p;
}

Config::EntitySettings make_flat_video_record(Config::PanoramaVideoStreamCaptureVideoType kind) {
    Config::EntitySettings record;
    record.id = "forward";
    record.type = Config::EntityType::panorama_video;
    Config::PanoramaVideoSettings& pv = record.typeData.panorama_video.pv;
    pv.type = Config::PanoramaVideoType::flat_video_config;
    Config::PanoramaVideoStream stream;
    // Must stay the stream id that VirtualScreenTest::makeScreen passes to VirtualScreen::create.
    stream.id = 7;
    stream.typeData.video.capture.impl = kind;
    pv.streams.push_back(stream);
    return record;
}

namespace {

// Hue comes out as a fraction of a full turn: red 0, green 1/3, blue 2/3. For green, p becomes (1,
// 0, 0, -1/3) and q (1, 0, -1/3, 0), so d is 1 and the hue |-1/3|.
Vec3 rgb_to_hsv(Vec3 c) {
    // The shader's branch-free form, in the same order of operations.
    auto mix4 = [](const r32 a[4], const r32 b[4], r32 t, r32 out[4]) {
        for (int i = 0; i < 4; ++i) {
            out[i] = a[i] + (b[i] - a[i]) * t;
        }
    };
    const r32 K[4] = {0.0f, -1.0f / 3.0f, 2.0f / 3.0f, -1.0f};
    const r32 pa[4] = {c.z, c.y, K[3], K[2]};
    const r32 pb[4] = {c.y, c.z, K[0], K[1]};
    r32 p[4];
    mix4(pa, pb, c.y >= c.z ? 1.0f : 0.0f, p);
    const r32 qa[4] = {p[0], p[1], p[3], c.x};
    const r32 qb[4] = {c.x, p[1], p[2], p[0]};
    r32 q[4];
    mix4(qa, qb, c.x >= p[0] ? 1.0f : 0.0f, q);
    const r32 d = q[0] - std::min(q[3], q[1]);
    // Keeps grey and black finite: with d = 0 the hue's divisor would be zero, and for black the
    // saturation's as well.
    const r32 e = 1.0e-10f;
    return Vec3{std::fabs(q[2] + (q[3] - q[1]) / (6.0f * d + e)), d / (q[0] + e), q[0]};
}

Vec3 hsv_to_rgb(Vec3 c) {
    auto channel = [&](r32 k) {
        r32 f = c.x + k;
        f -= std::floor(f);
        const r32 p = std::fabs(f * 6.0f - 3.0f);
        const r32 t = std::clamp(p - 1.0f, 0.0f, 1.0f);
        return c.z * (1.0f + (t - 1.0f) * c.y);
    };
    return Vec3{channel(1.0f), channel(2.0f / 3.0f), channel(1.0f / 3.0f)};
}

r32 clamp01(r32 v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// The curve texture as the shader samples it (256 entries, linear, clamped).
r32 curve_lookup(const Config::CurveData& curve, r32 v) {
    // The added 1/512 is half a texel and cancels the -0.5, so pos is v * 256: 0.5 lands on entry
    // 128, while 1.0 gives 256 and is held at 255.
    const r32 pos = std::clamp((v + 0.001953125f) * 256.0f - 0.5f, 0.0f, 255.0f);
    const i32 i0 = static_cast<i32>(std::floor(pos));
    const i32 i1 = std::min(i0 + 1, 255);
    const r32 f = pos - static_cast<r32>(i0);
    const r32 a = evaluate_curve(static_cast<r32>(i0) / 255.0f, curve, 8);
    const r32 b = evaluate_curve(static_cast<r32>(i1) / 255.0f, curve, 8);
    return a + (b - a) * f;
}

// Red varies fastest in the table, then green, then blue. With n = 33 a red of 0.7 gives pr =
// 22.4, a blend of entries 22 and 23 at 0.4; at 1.0 both neighbours are entry 32, so nothing is
// read past the end.
Vec3 lut_lookup(const std::vector<r32>& lut, i32 n, Vec3 c) {
    auto at = [&](i32 r, i32 g, i32 b) {
        const size_t i = (static_cast<size_t>(b) * n * n + static_cast<size_t>(g) * n + r) * 3;
        return Vec3{lut[i], lut[i + 1], lut[i + 2]};
    };
    const r32 pr = clamp01(c.x) * (n - 1), pg = clamp01(c.y) * (n - 1), pb = clamp01(c.z) * (n - 1);
    const i32 r0 = std::min(static_cast<i32>(pr), n - 1), g0 = std::min(static_cast<i32>(pg), n - 1),
              b0 = std::min(static_cast<i32>(pb), n - 1);
    const i32 r1 = std::min(r0 + 1, n - 1), g1 = std::min(g0 + 1, n - 1), b1 = std::min(b0 + 1, n - 1);
    const r32 fr = pr - r0, fg = pg - g0, fb = pb - b0;
    auto lerp = [](Vec3 a, Vec3 b, r32 t) { return a + (b - a) * t; };
    const Vec3 c00 = lerp(at(r0, g0, b0), at(r1, g0, b0), fr);
    const Vec3 c10 = lerp(at(r0, g1, b0), at(r1, g1, b0), fr);
    const Vec3 c01 = lerp(at(r0, g0, b1), at(r1, g0, b1), fr);
    const Vec3 c11 = lerp(at(r0, g1, b1), at(r1, g1, b1), fr);
    return lerp(lerp(c00, c10, fg), lerp(c01, c11, fg), fb);
}

} // namespace

Vec4 reference_color(Vec4 rgba, const Config::PanoramaVideoSettings& s, const std::vector<r32>* lut, i32 lutSize) {
    Vec3 c{rgba.x, rgba.y, rgba.z};
    // With the chroma key on, the picture's own alpha is ignored.
    r32 a = s.use_chroma_key ? video_alpha(s) : rgba.w * video_alpha(s);
    if (s.use_chroma_key) {
        const Vec3 key = chroma_key_color_8bit(s.chroma_key.color);
        const Vec3 hc = rgb_to_hsv(c);
        const Vec3 hk = rgb_to_hsv(key);
        r32 h = std::fabs(hc.x - hk.x);
        // Hue is circular: 0.95 and 0.05 differ by 0.9 directly but by 0.1 around the circle,
        // which doubles to 0.2. Opposite hues give 1.
        h = 2.0f * std::min(h, 1.0f - h);
        r32 sat = std::fabs(hc.y - hk.y);
        const r32 v = std::fabs(hc.z - hk.z);
        const r32 meanValue = 0.5f * (hc.z + hk.z);
        // Near black, hue and saturation say little, so their weight fades: at a mean value of 0.1
        // both differences are halved.
        if (meanValue < 0.2f) {
            h *= meanValue / 0.2f;
            sat *= meanValue / 0.2f;
        }
        const Vec3 sens = s.chroma_key.hsv_sensitivity;
        const r32 d = length(Vec3{h * sens.x, sat * sens.y, v * sens.z});
        const r32 cut = s.chroma_key.threshold_cut;
        if (d < cut) {
            a = 0.0f;
        } else if (d < s.chroma_key.threshold_blend) {
            // With cut 0.05 and blend 0.3, a distance of 0.175 gives alpha 0.5.
            a = (d - cut) / (s.chroma_key.threshold_blend - cut);
        }
        if (d < s.chroma_key.threshold_color_subtract) {
            const r32 amount =
                s.chroma_key.color_subtraction * (1.0f - (d - cut) / (s.chroma_key.threshold_color_subtract - cut));
            const r32 mean = (key.x + key.y + key.z) / 3.0f;
            // The three offsets from the mean sum to zero, so before clamping the key's tint is
            // taken out without changing the channel sum.
            c = c - Vec3{key.x - mean, key.y - mean, key.z - mean} * amount;
            c = Vec3{clamp01(c.x), clamp01(c.y), clamp01(c.z)};
            Vec3 hsv = rgb_to_hsv(c);
            hsv.x = clamp01(hsv.x + amount * (hsv.x - hk.x));
            hsv.y = clamp01(hsv.y + amount * (hsv.y - hk.y));
            hsv.z = clamp01(hsv.z);
            c = hsv_to_rgb(hsv);
            c = Vec3{clamp01(c.x), clamp01(c.y), clamp01(c.z)};
        }
    }
    if (s.basic_color_adjustments) {
        c = Vec3{c.x * s.gain.x, c.y * s.gain.y, c.z * s.gain.z};
    }
    if (s.use_curve) {
        c = Vec3{curve_lookup(s.curve, c.x), curve_lookup(s.curve, c.y), curve_lookup(s.curve, c.z)};
    }
    if (s.basic_color_adjustments) {
        Vec3 hsv = rgb_to_hsv(c);
        hsv.x = hsv.x + s.hsv_adjustment.x;
        hsv.x -= std::floor(hsv.x);
        hsv.y *= 1.0f + s.hsv_adjustment.y;
        c = hsv_to_rgb(hsv);
        // Contrast pivots on 0.5, and contrast 1 with brightness 1 changes nothing. With contrast
        // 1.2 and brightness 0.9, 0.75 becomes 1.2 * 0.25 + 0.4 = 0.7.
        auto cb = [&](r32 v) { return clamp01(s.contrast * (v - 0.5f) + (s.brightness - 0.5f)); };
        c = Vec3{cb(c.x), cb(c.y), cb(c.z)};
    }
    if (s.use_lut && lut != nullptr) {
        const Vec3 mapped = lut_lookup(*lut, lutSize, c);
        c = c + (mapped - c) * s.lut_contribution;
    }
    Vec4 out{c.x * a, c.y * a, c.z * a, a};
    if (s.grayscale) {
        // The weights sum to 1 and act on premultiplied colour, which equals graying first and
        // multiplying by alpha afterwards.
        const r32 g = out.x * 0.2126f + out.y * 0.7152f + out.z * 0.0722f;
        out = Vec4{g, g, g, a};
    }
    return out;
}

} // namespace Kavo::test
