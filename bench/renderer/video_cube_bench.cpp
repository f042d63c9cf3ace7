// A four-camera 1920 x 1080 rig stitched into a 3840 x 2160 target: the
// program "video_cube_rgb" on the current GL driver (each iteration ends with
// glFinish) beside the CPU computation of the same stitch for the same pixels
// on all cores. Goal: the GL path no slower than the CPU one.
//
//   ./video_cube_bench    (headless EGL context: no display needed)
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "entity/video_cube/video_cube.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "math/rotation.h"
#include "stitch_reference.h"
#include "video_test_support.h"

namespace {

using namespace Kavo;

constexpr Vec2i kCamera{1920, 1080};
constexpr Vec2i kTarget{3840, 2160};

struct Rig {
    Config::EntitySettings record;
    std::vector<test::Picture> pictures;

    Rig() {
        record.type = Config::EntityType::panorama_video;
        Config::PanoramaVideoSettings& pv = record.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::panorama_video_config;
        for (i32 i = 0; i < 4; ++i) {
            Config::PanoramaVideoStream stream;
            stream.id = i + 1;
            stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gstreamer;
            pv.streams.push_back(stream);
            Config::CameraRigSettingsView view = default_camera_view(stream.id);
            view.k = {0.9f, 0, 0, 0, 0};
            view.rotation = Rotation::fromEulerDeg(Vec3{0, 90.0f * static_cast<r32>(i), 0});
            pv.typeData.panorama_video_config.camera_rig.views.push_back(view);
            pictures.push_back(test::camera_picture(view, kCamera.x, kCamera.y, [](Vec3 d) {
                return Vec3{0.5f + 0.4f * d.x, 0.5f + 0.4f * d.y, 0.5f + 0.4f * d.z};
            }));
        }
    }
    Config::PanoramaVideoSettings& pv() { return record.typeData.panorama_video.pv; }
};

// A viewer at the centre looking along -Z with a 100 degree vertical field of view.
constexpr r32 kFov = 100.0f * kPi / 180.0f;

Vec3 pixel_point(i32 x, i32 y) {
    const r32 t = std::tan(kFov / 2.0f);
    const r32 a = static_cast<r32>(kTarget.x) / static_cast<r32>(kTarget.y);
    return normalize(Vec3{((x + 0.5f) / kTarget.x * 2.0f - 1.0f) * t * a, (1.0f - (y + 0.5f) / kTarget.y * 2.0f) * t,
                          -1.0f}) *
           7.5f;
}

Rig& rig() {
    static Rig r;
    return r;
}

void BM_StitchFourCamerasGl(benchmark::State& state) {
    if (!test::render_thread_with_gl()) {
        state.SkipWithError(test::gl_test_context_error().c_str());
        return;
    }
    test::TestHost gl;
    test::FakeCaptureEngine engine{&gl};
    test::VideoSceneHost scene{&engine};
    test::DroppingRecorder recorder;
    Rig& r = rig();
    std::vector<std::unique_ptr<test::PictureCapture>> captures;
    CaptureList list;
    for (size_t i = 0; i < 4; ++i) {
        captures.push_back(std::make_unique<test::PictureCapture>(&engine, r.pv().streams[i], r.pictures[i],
                                                                 TextureFilter::Linear));
        list.push_back(captures.back().get());
    }
    auto cube = VideoCube::create(RendererEnv::from(&scene), &r.pv(), nullptr, &recorder, nullptr, false);
    if (!cube->isValid()) {
        state.SkipWithError("stitched renderer could not be created");
        return;
    }
    UpdateParameters params;
    cube->update(&params, Mat4::identity(), &r.record, &r.pv(), list);
    test::OffscreenTarget target(kTarget.x, kTarget.y);
    const Mat4 vp = test::perspective(kFov, static_cast<r32>(kTarget.x) / static_cast<r32>(kTarget.y));
    DrawParameters draw;
    for (auto _ : state) {
        target.target.clear(Vec4{0, 0, 0, 0});
        cube->draw(&draw, Mat4::identity(), vp, &r.pv(), list);
        gl_finish();
        if (glGetError() != GL_NO_ERROR) {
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
        pics.push_back(&p);
    }
    const std::vector<i32> ids = {1, 2, 3, 4};
    const std::vector<test::StitchCamera> cams = test::stitch_cameras(r.pv(), ids, pics);
    const test::StitchSettings settings = test::stitch_settings(r.pv(), ids);
    std::vector<u8> out(static_cast<size_t>(kTarget.x) * kTarget.y * 4);
    const i32 threads = static_cast<i32>(std::max(1u, std::thread::hardware_concurrency()));
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (i32 t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (i32 y = t; y < kTarget.y; y += threads) {
                    for (i32 x = 0; x < kTarget.x; ++x) {
                        const Vec4 c = test::stitch_reference(cams, settings, pixel_point(x, y));
                        u8* px = &out[(static_cast<size_t>(y) * kTarget.x + x) * 4];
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
BENCHMARK(BM_StitchFourCamerasCpuAllCores)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
