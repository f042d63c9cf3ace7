// The GPU depth solver on llvmpipe: two cameras looking at a textured wall
// 3 m away (pictures made on the CPU through the lens model) settle on the
// wall's distance; one camera leaves the map at the row profile's 2.5; lock
// and reset; the set-up formulas (candidate distances, pixel density,
// temporal constants, quality table) against their definitions.
#include <gtest/gtest.h>

#include <cmath>

#include "config/lens_projection.h"
#include "config/panorama_video_settings_helpers.h"
#include "entity/video_cube/gpu_auto.h"
#include "entity/video_cube/video_cube_program.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

constexpr r32 kWallDistance = 3.0f;
constexpr i32 kPictureSize = 512;

// Value noise on the wall (metres), 0..1.
r32 wall_pattern(r32 x, r32 y) {
    const r32 cell = 0.04f;
    const r32 fx = x / cell, fy = y / cell;
    const i32 ix = static_cast<i32>(std::floor(fx)), iy = static_cast<i32>(std::floor(fy));
    auto hash = [](i32 a, i32 b) {
        u32 h = static_cast<u32>(a) * 374761393u + static_cast<u32>(b) * 668265263u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return static_cast<r32>((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
    };
    const r32 tx = fx - static_cast<r32>(ix), ty = fy - static_cast<r32>(iy);
    const r32 top = hash(ix, iy) * (1 - tx) + hash(ix + 1, iy) * tx;
    const r32 bottom = hash(ix, iy + 1) * (1 - tx) + hash(ix + 1, iy + 1) * tx;
    return top * (1 - ty) + bottom * ty;
}

Config::PanoramaVideoSettings rig_settings(const std::vector<Vec3>& positions) {
    Config::PanoramaVideoSettings pv;
    pv.type = Config::PanoramaVideoType::panorama_video_config;
    for (size_t i = 0; i < positions.size(); ++i) {
        Config::PanoramaVideoStream stream;
        stream.id = static_cast<i32>(i) + 1;
        stream.typeData.video.width = kPictureSize;
        stream.typeData.video.height = kPictureSize;
        pv.streams.push_back(stream);
        Config::CameraRigSettingsView view = default_camera_view(stream.id);
        view.position = positions[i];
        view.max_theta = 0.45f; // the wall fills the view: every direction seen twice is on it near 3 m
        pv.typeData.panorama_video_config.camera_rig.views.push_back(view);
    }
    return pv;
}

// What camera `view` sees of the wall z = -kWallDistance, through the lens model's inverse.
Texture wall_picture(const Config::CameraRigSettingsView& view) {
    std::vector<u8> rgba(static_cast<size_t>(kPictureSize) * kPictureSize * 4);
    for (i32 row = 0; row < kPictureSize; ++row) {
        for (i32 col = 0; col < kPictureSize; ++col) {
            const Vec2 image{(col + 0.5f) / kPictureSize, 1.0f - (row + 0.5f) / kPictureSize};
            const CameraViewRay ray = camera_view_pixel_to_ray(view, kPictureSize, kPictureSize,
                                                               Vec3{0, 0, 0}, Quat{1, 0, 0, 0}, image);
            u8 v = 0;
            if (ray.direction.z < -1e-3f) {
                const r32 t = (-kWallDistance - ray.origin.z) / ray.direction.z;
                const Vec3 hit = ray.origin + t * ray.direction;
                v = static_cast<u8>(std::lround(255.0f * wall_pattern(hit.x, hit.y)));
            }
            u8* px = &rgba[(static_cast<size_t>(row) * kPictureSize + col) * 4];
            px[0] = px[1] = px[2] = v;
            px[3] = 255;
        }
    }
    Texture t = Texture::create({kPictureSize, kPictureSize}, TextureKind::Tex2d, TextureFormat::RGBA,
                                TextureFilter::Linear, TextureWrap::ClampToEdge);
    t.uploadBytes(Slice<const u8>{rgba.data(), static_cast<i32>(rgba.size())});
    return t;
}

std::vector<r32> read_depth(const Texture& depth) {
    std::vector<r32> v(static_cast<size_t>(depth.getWidth()) * depth.getHeight());
    gl_finish();
    glGetTextureImage(depth.getTex()->name(), 0, GL_RED, GL_FLOAT,
                      static_cast<GLsizei>(v.size() * sizeof(r32)), v.data());
    return v;
}

class GpuAutoTest : public test::VideoGlTest {
protected:
    std::unique_ptr<GpuAuto> makeSolver(Config::PanoramaVideoSettings* pv) {
        std::vector<i32> ids;
        for (const Config::PanoramaVideoStream& s : pv->streams) {
            ids.push_back(s.id);
        }
        return GpuAuto::create(env(), static_cast<i32>(ids.size()), pv, ids, "GPU Auto");
    }
    std::vector<Texture> pictures(const Config::PanoramaVideoSettings& pv) {
        std::vector<Texture> t;
        for (const Config::CameraRigSettingsView& v : pv.typeData.panorama_video_config.camera_rig.views) {
            t.push_back(wall_picture(v));
        }
        return t;
    }
};

TEST_F(GpuAutoTest, TwoCamerasSettleOnTheWallAndOneCameraOnTheRowProfile) {
    Config::PanoramaVideoSettings pv = rig_settings({{-0.1f, 0, 0}, {0.1f, 0, 0}});
    // The fastest temporal filter: confidence builds up within a few dozen frames.
    pv.typeData.panorama_video_config.gpu_auto_settings.speed = 10.0f;
    auto solver = makeSolver(&pv);
    ASSERT_TRUE(solver->isValid());
    const GpuAutoSize size = solver->size();
    const std::vector<Texture> textures = pictures(pv);
    for (i32 frame = 0; frame < 40; ++frame) {
        solver->update(nullptr, &pv, Mat4::identity(), textures, nullptr);
    }
    const std::vector<r32> depth = read_depth(solver->getDepthTexture());
    const std::vector<r32>& candidates = solver->candidateDistances();
    // The directions around straight ahead (-z): the map's middle columns and rows.
    i32 checked = 0;
    for (i32 y = size.height / 2 - 2; y < size.height / 2 + 2; ++y) {
        for (i32 x = size.width / 2 - 2; x < size.width / 2 + 2; ++x) {
            const r32 azimuth = kPi - kPi * ((x + 0.5f) / size.width * 2 - 1);
            const r32 inclination = kPi / 2 - kPi / 2 * ((y + 0.5f) / size.height * 2 - 1);
            const r32 forward = -std::sin(inclination) * std::cos(azimuth);
            const r32 truth = kWallDistance / forward;
            // One candidate step around the truth.
            r32 step = candidates.back() - candidates.front();
            for (size_t i = 0; i + 1 < candidates.size(); ++i) {
                if (candidates[i] <= truth && truth <= candidates[i + 1]) {
                    step = candidates[i + 1] - candidates[i];
                }
            }
            const r32 got = depth[static_cast<size_t>(y) * size.width + x];
            EXPECT_NEAR(got, truth, step) << "texel " << x << "," << y;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 16);

    // One camera: no direction has two pictures to compare.
    Config::PanoramaVideoSettings single = rig_settings({{0, 0, 0}});
    auto lone = makeSolver(&single);
    ASSERT_TRUE(lone->isValid());
    const std::vector<Texture> one = pictures(single);
    for (i32 frame = 0; frame < 3; ++frame) {
        lone->update(nullptr, &single, Mat4::identity(), one, nullptr);
    }
    for (r32 d : read_depth(lone->getDepthTexture())) {
        ASSERT_FLOAT_EQ(d, 2.5f);
    }
}

TEST_F(GpuAutoTest, LockFreezesTheMapAndResetStartsOver) {
    Config::PanoramaVideoSettings pv = rig_settings({{-0.1f, 0, 0}, {0.1f, 0, 0}});
    auto solver = makeSolver(&pv);
    ASSERT_TRUE(solver->isValid());
    const std::vector<Texture> textures = pictures(pv);
    solver->update(nullptr, &pv, Mat4::identity(), textures, nullptr);
    const std::vector<r32> first = read_depth(solver->getDepthTexture());
    const i32 middle = solver->size().height / 2 * solver->size().width + solver->size().width / 2;
    EXPECT_NE(first[static_cast<size_t>(middle)], 2.5f) << "the first frame takes the selection as it is";

    solver->setLocked(true);
    EXPECT_TRUE(solver->isLocked());
    solver->requestReset();
    solver->update(nullptr, &pv, Mat4::identity(), {}, nullptr);
    EXPECT_EQ(read_depth(solver->getDepthTexture()), first) << "a locked solver keeps its map";
    solver->setLocked(false);
    solver->update(nullptr, &pv, Mat4::identity(), textures, nullptr);
    EXPECT_EQ(read_depth(solver->getDepthTexture()), first) << "the pending reset starts it over";

    // Later frames follow the temporal memory; "Reset" forgets it again.
    for (i32 frame = 0; frame < 3; ++frame) {
        solver->update(nullptr, &pv, Mat4::identity(), textures, nullptr);
    }
    EXPECT_NE(read_depth(solver->getDepthTexture()), first);
    solver->requestReset();
    solver->update(nullptr, &pv, Mat4::identity(), textures, nullptr);
    EXPECT_EQ(read_depth(solver->getDepthTexture()), first);
}

TEST_F(GpuAutoTest, StreamWithoutAViewKeepsLaterStreamsInLine) {
    // The first stream has no rig view (it takes the default view) and a crop
    // that hides its picture; the second and third keep their own views, so
    // the wall is still found where they overlap.
    Config::PanoramaVideoSettings pv = rig_settings({{0, 0, 0}, {-0.1f, 0, 0}, {0.1f, 0, 0}});
    pv.typeData.panorama_video_config.gpu_auto_settings.speed = 10.0f;
    std::vector<Texture> textures = pictures(pv);
    auto& views = pv.typeData.panorama_video_config.camera_rig.views;
    views.erase(views.begin());
    pv.streams[0].typeData.video.crop.circular = 1.0f;
    auto solver = makeSolver(&pv);
    ASSERT_TRUE(solver->isValid());
    for (i32 frame = 0; frame < 20; ++frame) {
        solver->update(nullptr, &pv, Mat4::identity(), textures, nullptr);
    }
    EXPECT_EQ(views.size(), 2u) << "the solver does not write views";
    const GpuAutoSize size = solver->size();
    const r32 centre = read_depth(
        solver->getDepthTexture())[static_cast<size_t>(size.height / 2) * size.width + size.width / 2];
    EXPECT_NEAR(centre, kWallDistance, 0.683f);
}

TEST(GpuAutoSetUp, FormulasOfTheSolver) {
    // Quality rows; an unknown stored value uses the first.
    const std::pair<Config::GpuAutoQuality, std::array<i32, 3>> rows[] = {
        {Config::GpuAutoQuality::low, {64, 32, 16}},
        {Config::GpuAutoQuality::medium, {128, 64, 24}},
        {Config::GpuAutoQuality::high, {256, 128, 32}},
        {Config::GpuAutoQuality::ultra_high, {512, 256, 32}},
        {static_cast<Config::GpuAutoQuality>(9), {64, 32, 16}},
    };
    for (const auto& [q, want] : rows) {
        const GpuAutoSize s = gpu_auto_size(q);
        EXPECT_EQ((std::array<i32, 3>{s.width, s.height, s.distanceCount}), want);
    }

    // Candidate distances: first a, last b, denser near the rig; the baseline
    // is half the mean spacing of consecutive views (0.05 for one view).
    struct Case {
        std::vector<Vec3> positions;
        r32 baseline;
    };
    const Case cases[] = {{{{0, 0, 0}}, 0.05f},
                          {{{-0.1f, 0, 0}, {0.1f, 0, 0}}, 0.1f},
                          {{{0, 0, 0}, {0.3f, 0, 0}, {0.3f, 0.1f, 0}}, 0.1f},
                          {{{0, 0, 0}, {0, 0, 0}}, 0.005f}};
    for (const Case& c : cases) {
        const Config::PanoramaVideoSettings pv = rig_settings(c.positions);
        const std::vector<r32> d =
            gpu_auto_candidate_distances(0.8f, 15.0f, pv.typeData.panorama_video_config.camera_rig.views, 16);
        ASSERT_EQ(d.size(), 16u);
        EXPECT_NEAR(d.front(), 0.8f, 1e-4f);
        EXPECT_NEAR(d.back(), 15.0f, 1e-2f);
        const r32 a0 = std::atan2(0.8f, c.baseline), a1 = std::atan2(15.0f, c.baseline);
        EXPECT_NEAR(d[5], c.baseline * std::tan(a0 + 5 * (a1 - a0) / 15), 1e-3f);
        for (size_t i = 1; i + 1 < d.size(); ++i) {
            EXPECT_LT(d[i] - d[i - 1], d[i + 1] - d[i]) << "steps grow with distance";
        }
    }

    // Pixel density: k = (1, 0...) and 512 rows give sqrt(2) 0.707 256 (pi / 180) pixels per degree.
    Config::PanoramaVideoSettings pv = rig_settings({{0, 0, 0}, {0.1f, 0, 0}});
    const r32 v = 0.017453292f * 0.707f * 256.0f;
    EXPECT_NEAR(gpu_auto_radians_per_pixel(pv, {1, 2}), 0.017453292f / std::sqrt(2.0f * v * v), 1e-7f);
    // An id without a stream or view counts with the default view and 1080 rows.
    const r32 v1080 = 0.017453292f * 0.707f * 540.0f;
    EXPECT_NEAR(gpu_auto_radians_per_pixel(pv, {1, 99}),
                2.0f / (std::sqrt(2.0f * v * v) + std::sqrt(2.0f * v1080 * v1080)) * 0.017453292f, 1e-7f);

    const Vec2 t = gpu_auto_temporal(0.5f);
    EXPECT_NEAR(t.x, 0.9945f, 1e-6f);
    EXPECT_NEAR(t.y, 0.00525f, 1e-6f);
}

} // namespace
} // namespace Kavo
