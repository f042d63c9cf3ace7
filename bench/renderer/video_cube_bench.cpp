// A four-camera 1920 x 1080 rig stitched into a 3840 x 2160 target: the
// program "video_cube_rgb" on the current GL driver (each iteration ends with
// glFinish) beside the CPU computation of the same stitch for the same pixels
// on all cores. Goal: the GL path no slower than the CPU one.
//
// The fair baseline for the GL path is the best straightforward GL stitcher:
// one full-screen pass whose fragment shader computes the same stitch as the
// CPU reference (lens projection, crop, edge weights, blend distance and
// curve, linear-light blending, vignetting) from the same four pictures with
// the same bilinear sampling, with none of the renderer's meshes, programs or
// per-stream state. BM_StitchGlBesideOnePass times both alternately in one
// run and reads both pictures back to count the pixels that differ.
//
//   ./video_cube_bench    (headless EGL context: no display needed)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_pair.h"
#include "entity/video_cube/video_cube.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "math/rotation.h"
#include "stitch_reference.h"
#include "video_test_support.h"

namespace {

using namespace Kavo;

constexpr Vec2i kCamera{1920, 1080};
// Shared by pixel_point(), the projection, the one-pass viewport uniform and the offscreen
// targets, so a new size reaches every path at once. At 3840 x 2160 a picture has 8,294,400
// pixels.
constexpr Vec2i kTarget{3840, 2160};

// Settings and source pictures of the cameras, kept together because they are matched by index:
// pictures[i] is what stream i sees, and the renderer, the CPU reference and the one-pass shader
// rely on that order.
struct Rig {
    Config::EntitySettings record;
    std::vector<test::Picture> pictures;

    Rig() {
        record.type = Config::EntityType::panorama_video;
        Config::PanoramaVideoSettings& pv = record.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::panorama_video_config;
        for (i32 i = 0; i < 4; ++i) {
            Config::PanoramaVideoStream stream;
            // Ids run from 1 to 4, not from 0; the id lists {1, 2, 3, 4} in the benchmarks below
            // must name the same streams in the same order as the pictures.
            stream.id = i + 1;
            stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gstreamer;
            pv.streams.push_back(stream);
            Config::CameraRigSettingsView view = default_camera_view(stream.id);
            // In the one-pass shader's lens formula the radius is theta * (k0 + theta * (k1 +
            // ...)), so this gives r = 0.9 * theta. With no lens offset the top edge of the
            // picture, r = 1, lies 1 / 0.9 = 1.11 rad (about 64 degrees) off the axis.
            view.k = {0.9f, 0, 0, 0, 0};
            // Turns of 0, 90, 180 and 270 degrees about Y, so the cameras face four sides of a
            // circle.
            view.rotation = Rotation::fromEulerDeg(Vec3{0, 90.0f * static_cast<r32>(i), 0});
            pv.typeData.panorama_video_config.camera_rig.views.push_back(view);
            // The colour depends on the direction alone, so cameras that see the same direction
            // agree on it and blending them brings no ghosting. For a unit direction a channel
            // stays within 0.1 to 0.9, clear of clipping.
            pictures.push_back(test::camera_picture(view, kCamera.x, kCamera.y, [](Vec3 d) {
                return Vec3{0.5f + 0.4f * d.x, 0.5f + 0.4f * d.y, 0.5f + 0.4f * d.z};
            }));
        }
    }
    Config::PanoramaVideoSettings& pv() { return record.typeData.panorama_video.pv; }
};

// A viewer at the centre looking along -Z with a 100 degree vertical field of view.
constexpr r32 kFov = 100.0f * kPi / 180.0f;

// The point 7.5 units from the viewer that target pixel (x, y) looks at, taken through the pixel's
// centre. Row 0 is the top: with tan(50 degrees) = 1.192 and an aspect of 1.778, pixel (0, 0)
// looks along about (-2.118, 1.191, -1) before normalising. The one-pass shader repeats this
// formula and the 7.5; change both together, or the paths stitch different points.
Vec3 pixel_point(i32 x, i32 y) {
    const r32 t = std::tan(kFov / 2.0f);
    const r32 a = static_cast<r32>(kTarget.x) / static_cast<r32>(kTarget.y);
    return normalize(Vec3{((x + 0.5f) / kTarget.x * 2.0f - 1.0f) * t * a, (1.0f - (y + 0.5f) / kTarget.y * 2.0f) * t,
                          -1.0f}) *
           7.5f;
}

Rig& rig() {
    // Built on the first call and then shared by the benchmarks, so painting the four camera
    // pictures falls into setup and not into a timed loop.
    static Rig r;
    return r;
}

// The stitched renderer of the rig on the test GL host, its four pictures as captures.
struct GlStitch {
    // Declaration order matters: the engine takes the host's address and the scene the engine's,
    // and destruction runs backwards, so the cube goes first, then the captures, and the GL host
    // last.
    test::TestHost gl;
    test::FakeCaptureEngine engine{&gl};
    test::VideoSceneHost scene{&engine};
    test::DroppingRecorder recorder;
    std::vector<std::unique_ptr<test::PictureCapture>> captures;
    // Plain pointers into `captures`, which owns the objects; both must stay in the same order as
    // the rig's streams.
    CaptureList list;
    std::unique_ptr<VideoCube> cube;

    Rig& r;
    DrawParameters drawParameters;

    explicit GlStitch(Rig& rig) : r(rig) {
        for (size_t i = 0; i < 4; ++i) {
            // Held by unique_ptr, so the addresses stored in `list` stay valid when the vector
            // grows.
            captures.push_back(std::make_unique<test::PictureCapture>(&engine, r.pv().streams[i], r.pictures[i],
                                                                     TextureFilter::Linear));
            list.push_back(captures.back().get());
        }
        cube = VideoCube::create(RendererEnv::from(&scene), &r.pv(), nullptr, &recorder, nullptr, false);
    }

    // The benchmarks call this once before their timed loops; draw() does not call it, so its cost
    // is not part of the measured time.
    void update() {
        UpdateParameters params;
        cube->update(&params, Mat4::identity(), &r.record, &r.pv(), list);
    }

    // The stitch into `target`, cleared first, finished by the GPU; false on a GL error.
    bool draw(test::OffscreenTarget& target, const Mat4& viewProjection) {
        target.target.clear(Vec4{0, 0, 0, 0});
        cube->draw(&drawParameters, Mat4::identity(), viewProjection, &r.pv(), list);
        // GL calls may return before the GPU has done the work; without this wait the timer would
        // measure little more than the queuing of commands.
        gl_finish();
        // glGetError also reports an error left over from earlier calls, so a failure here need
        // not come from this draw.
        return glGetError() == GL_NO_ERROR;
    }
};

// The rig's stitched renderer on the test GL host, not yet updated; null, with
// the benchmark skipped, when there is no GL context or no renderer.
std::unique_ptr<GlStitch> make_gl_stitch(benchmark::State& state) {
    // Comes before any GL object is made: the benchmarks build their targets and programs after
    // this function has returned non-null.
    if (!test::render_thread_with_gl()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return nullptr;
    }
    auto stitch = std::make_unique<GlStitch>(rig());
    if (!kavo_bench::check(state, stitch->cube->isValid(), "stitched renderer could not be created")) {
        return nullptr;
    }
    return stitch;
}

Mat4 target_view_projection() {
    // Same field of view and aspect as pixel_point() and no view matrix, so the viewer stands at
    // the origin looking along -Z, as in the other two paths.
    return test::perspective(kFov, static_cast<r32>(kTarget.x) / static_cast<r32>(kTarget.y));
}

void BM_StitchFourCamerasGl(benchmark::State& state) {
    const std::unique_ptr<GlStitch> stitch = make_gl_stitch(state);
    if (!stitch) {
        return;
    }
    stitch->update();
    test::OffscreenTarget target(kTarget.x, kTarget.y);
    const Mat4 vp = target_view_projection();
    for (auto _ : state) {
        if (!stitch->draw(target, vp)) {
            state.SkipWithError("GL error while stitching");
            break;
        }
    }
    state.counters["threads"] = 1;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StitchFourCamerasGl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_StitchFourCamerasCpuAllCores(benchmark::State& state) {
    Rig& r = rig();
    std::vector<const test::Picture*> pics;
    for (const test::Picture& p : r.pictures) {
        // Pointers into the shared rig, which outlives the benchmark; nothing is copied.
        pics.push_back(&p);
    }
    const std::vector<i32> ids = {1, 2, 3, 4};
    const std::vector<test::StitchCamera> cams = test::stitch_cameras(r.pv(), ids, pics);
    const test::StitchSettings settings = test::stitch_settings(r.pv(), ids);
    std::vector<u8> out(static_cast<size_t>(kTarget.x) * kTarget.y * 4);
    // hardware_concurrency() may return 0 when the count is unknown; at least one worker must run,
    // and a step of 0 would keep the row loop from ending.
    const i32 threads = static_cast<i32>(std::max(1u, std::thread::hardware_concurrency()));
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (i32 t = 0; t < threads; ++t) {
            // `t` is captured by value because the loop goes on changing it while the thread
            // starts; the rest is shared by reference and outlives the join below.
            workers.emplace_back([&, t] {
                // Rows are dealt out in turn: with 16 threads, worker 3 takes rows 3, 19, 35 and
                // so on. This spreads costly and cheap rows evenly, and as no row has two workers,
                // `out` needs no lock.
                for (i32 y = t; y < kTarget.y; y += threads) {
                    for (i32 x = 0; x < kTarget.x; ++x) {
                        const Vec4 c = test::stitch_reference(cams, settings, pixel_point(x, y));
                        u8* px = &out[(static_cast<size_t>(y) * kTarget.x + x) * 4];
                        // Clamped first so the value fits a byte, then rounded to nearest: 0.5
                        // gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to 255.
                        px[0] = static_cast<u8>(std::clamp(c.x, 0.0f, 1.0f) * 255.0f + 0.5f);
                        px[1] = static_cast<u8>(std::clamp(c.y, 0.0f, 1.0f) * 255.0f + 0.5f);
                        px[2] = static_cast<u8>(std::clamp(c.z, 0.0f, 1.0f) * 255.0f + 0.5f);
                        px[3] = static_cast<u8>(std::clamp(c.w, 0.0f, 1.0f) * 255.0f + 0.5f);
                    }
                }
            });
        }
        for (std::thread& w : workers) {
            w.join();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["threads"] = threads;
    state.SetItemsProcessed(state.iterations());
}
// Wall time is needed here: the main thread mostly waits in join(), so its own CPU time would hide
// the workers' cost.
BENCHMARK(BM_StitchFourCamerasCpuAllCores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The one-pass stitcher: a full-screen triangle and the stitch in its fragment shader.
constexpr const char* kOnePassVertex = R"(#version 450 core
void main() {
    vec2 p = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID & 2) * 2 - 1));
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Coefficients of camera i start at k[i * 5]. The first loop projects the point into each camera
// and weighs it by its distance from the crop edges; a point outside keeps weight 0. Weights below
// about (1 - blendDistance) of the largest are then cut: with blendDistance 0.2 and a largest
// weight of 0.05 the cut is 0.04, so 0.03 drops out and 0.05 leaves 0.01. The exponent runs from 5
// at blendCurve 0 to 1 at blendCurve 1. Shares up to 0.0019 are skipped, and a pixel with no share
// left is discarded, keeping the cleared background.
constexpr const char* kOnePassFragment = R"(#version 450 core
uniform sampler2D pictures[4];
uniform mat4 worldToCamera[4];
uniform float k[20];
uniform vec2 offsets[4];
uniform float maxTheta[4];
uniform vec4 crop[4];      // left, right, down, up
uniform vec3 cropExtra[4]; // circular, vignetting compensation, vignetting linearity
uniform float aspect[4];
uniform vec2 viewport;
uniform float tanHalfFov;
uniform float blendDistance;
uniform float blendCurve;
uniform bool gammaOn;
uniform float alpha;
out vec4 colour;
void main() {
    vec2 ndc = gl_FragCoord.xy / viewport * 2.0 - 1.0;
    vec3 point = normalize(vec3(ndc.x * tanHalfFov * viewport.x / viewport.y, ndc.y * tanHalfFov, -1.0)) * 7.5;
    float weights[4];
    float margins[4];
    vec2 samples[4];
    float largest = 0.0;
    for (int i = 0; i < 4; ++i) {
        weights[i] = 0.0;
        margins[i] = 0.0;
        samples[i] = vec2(0.0);
        vec3 q = (worldToCamera[i] * vec4(point, 1.0)).xyz;
        float d = max(length(q), 0.0000001);
        float theta = acos(clamp(-q.z / d, -1.0, 1.0));
        int b = i * 5;
        float r = theta * (k[b] + theta * (k[b + 1] + theta * (k[b + 2] + theta * (k[b + 3] + theta * k[b + 4]))));
        float rho = length(q.xy);
        vec2 pos = rho > 0.0 ? q.xy / rho * r : vec2(0.0);
        pos += offsets[i];
        float a = aspect[i];
        vec4 c = crop[i];
        vec2 corner = vec2(2.0 * a * c.x - a, 2.0 * c.z - 1.0);
        vec2 e = vec2(a * (1.0 - c.x - c.y), 1.0 - c.z - c.w);
        float le = length(e);
        float g = (le - length(pos - (corner + e))) / le - cropExtra[i].x;
        pos.x /= a;
        vec2 u = pos * 0.5 + 0.5;
        float t = maxTheta[i] - theta;
        if (t < 0.0 || u.x < c.x || u.x > 1.0 - c.y || u.y < c.z || u.y > 1.0 - c.w || g < 0.0) {
            continue;
        }
        samples[i] = vec2(u.x, 1.0 - u.y);
        float edge = min(min(u.x - c.x, 1.0 - u.x - c.y), min((u.y - c.z) / (a * a), (1.0 - u.y - c.w) / (a * a)));
        weights[i] = max(min(edge, 0.1 * min(t, g)), 0.0);
        margins[i] = min(t, g);
        largest = max(largest, weights[i]);
    }
    float cc = 1.0 - blendCurve;
    float exponent = 1.0 + 4.0 * cc * cc * cc;
    float cut = (0.9999999 - blendDistance) * largest;
    float total = 0.0;
    for (int i = 0; i < 4; ++i) {
        weights[i] = pow(max(weights[i] - cut, 0.0), exponent);
        total += weights[i];
    }
    vec3 sum = vec3(0.0);
    int counted = 0;
    for (int i = 0; i < 4; ++i) {
        float w = total > 0.0 ? weights[i] / total : 0.0;
        if (!(w > 0.0019)) {
            continue;
        }
        vec3 v = texture(pictures[i], samples[i]).rgb;
        if (gammaOn) {
            v = pow(max(v, vec3(0.0)), vec3(2.2));
        }
        float vc = cropExtra[i].y;
        float vl = cropExtra[i].z;
        v *= 1.0 + vc * (1.0 + 5.0 * vl) * pow(1.0 - min(1.0, margins[i]), 5.0 + 10.0 * vl);
        sum += v * w;
        ++counted;
    }
    if (counted == 0) {
        discard;
    }
    if (gammaOn) {
        sum = pow(max(sum, vec3(0.0)), vec3(1.0 / 2.2));
    }
    colour = vec4(sum * alpha, alpha);
}
)";

// Owns a program, a vertex array and four textures, so the GL context must be current from
// construction to destruction. Uniforms are set once in the constructor; draw() just binds and
// draws.
class OnePassStitcher {
public:
    // Throws nothing on a shader failure: the message is kept in error_, and the caller must look
    // at error() before drawing.
    OnePassStitcher(const std::vector<test::StitchCamera>& cams, const test::StitchSettings& s) {
        program_ = glCreateProgram();
        for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, kOnePassVertex},
                                  std::pair{GL_FRAGMENT_SHADER, kOnePassFragment}}) {
            const GLuint shader = glCreateShader(type);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            GLint compiled = 0;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
            if (compiled != GL_TRUE) {
                char log[2048] = {};
                glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
                error_ = log;
            }
            glAttachShader(program_, shader);
            // Only marks the shader: GL keeps it while it is attached and frees it with the
            // program.
            glDeleteShader(shader);
        }
        glLinkProgram(program_);
        GLint linked = 0;
        glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        // Failed compilation also makes the link fail; the compiler's log says more, so it is not
        // overwritten.
        if (linked != GL_TRUE && error_.empty()) {
            error_ = "the one-pass program did not link";
        }
        // Stays empty, since the vertex shader works from gl_VertexID, but a core profile refuses
        // to draw without a bound vertex array.
        glGenVertexArrays(1, &vao_);
        glUseProgram(program_);
        // Gives -1 for a name the linked program lacks, and glUniform calls silently ignore -1, so
        // a misspelt uniform raises no error and keeps its zero.
        auto at = [&](const std::string& name) { return glGetUniformLocation(program_, name.c_str()); };
        for (size_t i = 0; i < cams.size() && i < 4; ++i) {
            const test::StitchCamera& c = cams[i];
            const std::string n = "[" + std::to_string(i) + "]";
            glGenTextures(1, &textures_[i]);
            glBindTexture(GL_TEXTURE_2D, textures_[i]);
            // Plain RGBA8, not an sRGB format: the shader does the 2.2 gamma step itself, and a
            // conversion during sampling would apply it twice.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, c.picture->width, c.picture->height, 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, c.picture->rgba.data());
            // The default minifying filter wants mipmaps; with level 0 alone uploaded the texture
            // would be incomplete and sample as black.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glUniform1i(at("pictures" + n), static_cast<GLint>(i));
            // The matrix memory goes to GL as it lies: sixteen floats, read column by column
            // because transpose is GL_FALSE.
            glUniformMatrix4fv(at("worldToCamera" + n), 1, GL_FALSE, reinterpret_cast<const GLfloat*>(&c.worldToCamera));
            for (size_t j = 0; j < 5; ++j) {
                // One flat array for all cameras: i = 2, j = 2 sets k[12].
                glUniform1f(at("k[" + std::to_string(i * 5 + j) + "]"), c.k[j]);
            }
            glUniform2f(at("offsets" + n), c.offset.x, c.offset.y);
            glUniform1f(at("maxTheta" + n), c.maxTheta);
            // The order must match the shader, which reads x, y, z, w as left, right, down, up.
            glUniform4f(at("crop" + n), c.crop.left, c.crop.right, c.crop.down, c.crop.up);
            glUniform3f(at("cropExtra" + n), c.crop.circular, c.crop.vignetting_compensation,
                        c.crop.vignetting_linearity);
            glUniform1f(at("aspect" + n), static_cast<r32>(c.picture->width) / static_cast<r32>(c.picture->height));
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glUniform2f(at("viewport"), static_cast<r32>(kTarget.x), static_cast<r32>(kTarget.y));
        glUniform1f(at("tanHalfFov"), std::tan(kFov / 2.0f));
        glUniform1f(at("blendDistance"), s.blendDistance);
        glUniform1f(at("blendCurve"), s.blendCurve);
        glUniform1i(at("gammaOn"), s.gamma ? 1 : 0);
        glUniform1f(at("alpha"), s.alpha);
        glUseProgram(0);
    }
    ~OnePassStitcher() {
        // Names still 0, left when there were fewer than four cameras, are ignored by GL.
        glDeleteTextures(4, textures_);
        glDeleteVertexArrays(1, &vao_);
        glDeleteProgram(program_);
    }
    const std::string& error() const { return error_; }
    // Sets no framebuffer, viewport or blend state: it draws into whatever is bound, under the
    // state left by the caller.
    void draw() {
        glUseProgram(program_);
        for (GLuint i = 0; i < 4; ++i) {
            glActiveTexture(GL_TEXTURE0 + i);
            // Unit i must hold picture i, as the sampler uniforms were set in the constructor.
            glBindTexture(GL_TEXTURE_2D, textures_[i]);
        }
        glActiveTexture(GL_TEXTURE0);
        glBindVertexArray(vao_);
        // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3): one triangle that covers the
        // whole viewport, with no diagonal seam as two would have.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindVertexArray(0);
        glUseProgram(0);
    }

private:
    GLuint program_ = 0;
    GLuint vao_ = 0;
    GLuint textures_[4] = {};
    std::string error_;
};

// Pixels whose channels differ by more than `tolerance` levels, in per cent.
double differing_percent(const test::Picture& a, const test::Picture& b, int tolerance) {
    size_t differing = 0;
    for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
        for (size_t c = 0; c < 4; ++c) {
            // With a tolerance of 2, levels 100 and 102 count as equal and 100 and 103 as
            // different.
            if (std::abs(static_cast<int>(a.rgba[i + c]) - static_cast<int>(b.rgba[i + c])) > tolerance) {
                ++differing;
                // One channel is enough; going on would count the same pixel more than once.
                break;
            }
        }
    }
    // The share is taken of a's pixels, and the lower bound of 1 avoids dividing by zero for an
    // empty picture.
    return 100.0 * static_cast<double>(differing) / static_cast<double>(std::max<size_t>(a.rgba.size() / 4, 1));
}

void BM_StitchGlBesideOnePass(benchmark::State& state) {
    const std::unique_ptr<GlStitch> stitch = make_gl_stitch(state);
    if (!stitch) {
        return;
    }
    Rig& r = stitch->r;
    std::vector<const test::Picture*> pics;
    for (const test::Picture& p : r.pictures) {
        pics.push_back(&p);
    }
    const std::vector<i32> ids = {1, 2, 3, 4};
    const test::StitchSettings settings = test::stitch_settings(r.pv(), ids);
    // The baseline computes no stitch adjustments: the rig has none.
    if (!kavo_bench::check(state, settings.adjustments.camId1.empty() && !settings.showStitch,
                           "the rig has stitch adjustments the baseline does not compute")) {
        return;
    }
    // Declared after `stitch`, so it is destroyed first, while the GL host still exists.
    OnePassStitcher onePass(test::stitch_cameras(r.pv(), ids, pics), settings);
    if (!kavo_bench::check(state, onePass.error().empty(), onePass.error().c_str())) {
        return;
    }
    stitch->update();
    test::OffscreenTarget target(kTarget.x, kTarget.y);
    const Mat4 vp = target_view_projection();
    auto ours = [&] { return stitch->draw(target, vp); };
    auto baseline = [&] {
        // The same clear and the same finish as GlStitch::draw(), so the two timings differ just
        // by the stitch itself.
        target.target.clear(Vec4{0, 0, 0, 0});
        onePass.draw();
        gl_finish();
        return glGetError() == GL_NO_ERROR;
    };
    kavo_bench::run_pair(state, ours, baseline);
    // Drawn once more, outside the timing, because both sides share one target and the last timed
    // run may have been either. The result must be read back before baseline() draws over it.
    if (ours()) {
        const test::Picture a = target.read();
        size_t covered = 0;
        for (size_t i = 3; i < a.rgba.size(); i += 4) {
            // The target is cleared to alpha 0, so a nonzero alpha marks a pixel the stitch has
            // written.
            covered += a.rgba[i] != 0 ? 1 : 0;
        }
        state.counters["covered_pct"] = 100.0 * static_cast<double>(covered) / static_cast<double>(a.rgba.size() / 4);
        if (baseline()) {
            state.counters["differing_pixels_pct"] = differing_percent(a, target.read(), 2);
        }
    }
}
BENCHMARK(BM_StitchGlBesideOnePass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

} // namespace

// Defines main(), which must be a global function, hence its place after the namespace is closed.
BENCHMARK_MAIN();
