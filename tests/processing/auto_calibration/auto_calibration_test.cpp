// Continuous auto calibration: the quality measure, and the frame loop over
// fake captures on real GL textures and the CUDA stand-in (detections,
// keyframes one pair per frame, observations, a solve on the solver thread).

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cmath>
#include <string>
#include <thread>

#include "common/standin_path.h"
#include "gl_test_env.h"
#include "math/rotation.h"
#include "processing/auto_calibration/auto_calibration.h"
#include "processing/auto_calibration/auto_calibration_views.h"
#include "graphics/gl/global.h"
#include "graphics/mesh/mesh_factory.h"
#include "graphics/target/target.h"
#include "processing/auto_calibration/scene_texture.h"
#include "processing/auto_calibration/synthetic_rig.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using test::LogLines;

// Makes one history per inner list, with the list's index as camera number. The values are pushed
// in the given order, so the median code has to cope with unsorted rings such as 1, 3, 2.
std::vector<CameraQualityHistory> histories(const std::vector<std::vector<r32>>& values) {
    std::vector<CameraQualityHistory> out(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        out[i].camera = static_cast<i32>(i);
        for (const r32 v : values[i]) {
            out[i].errors.pushBack(v);
        }
    }
    return out;
}

// The quality is (1 - log10(m + 1) / 2.77815) squared, where m is the largest of the cameras'
// medians. An error of 0 scores 1, and the score reaches 0 near m = 599, since log10(600) is about
// 2.77815.
TEST(AutoCalibrationQuality, WorstCameraMedianDrivesTheQuality) {
    EXPECT_EQ(calibration_quality({}), 0.0f);
    // An empty ring has median 0 and an empty list has quality 0, so neither needs a check by the
    // caller.
    EXPECT_EQ(ring_median(PodRingbuf<r32>(4)), 0.0f);
    // In the second case the medians are 2 and 0. The worse one counts: 1 - 0.4771 / 2.77815 =
    // 0.828, squared 0.686. For 1000 the bracket is about -0.08, whose square would be 0.0064, so
    // negative values have to be cut to 0 before squaring.
    const struct {
        std::vector<std::vector<r32>> values;
        r32 quality;
    } cases[] = {
        {{{0.0f}}, 1.0f},
        {{{1.0f, 3.0f, 2.0f}, {0.0f}}, std::pow(1.0f - std::log10(3.0f) / 2.77815f, 2.0f)},
        {{{1.0f, 3.0f, 2.0f, 10.0f}}, std::pow(1.0f - std::log10(3.5f) / 2.77815f, 2.0f)}, // even: mean of 2 and 3
        {{{599.0f}}, std::pow(1.0f - std::log10(600.0f) / 2.77815f, 2.0f)},
        {{{1000.0f}}, 0.0f}, // "no error" scores nothing, not a rising square
        {{{5000.0f}, {0.0f}}, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(calibration_quality(histories(c.values)), c.quality, 1e-6f);
    }
    // The divisor is a rounded logarithm, so a median of 599 gives a value next to 0 and is tested
    // against a bound.
    EXPECT_LT(calibration_quality(histories({{599.0f}})), 1e-6f);
}

TEST(AutoCalibrationPanel, QualityLineCountsUntilEveryHistoryIsFull) {
    // A median of 1.5 scores 0.734.
    std::vector<CameraQualityHistory> h = histories({std::vector<r32>(40, 1.5f), std::vector<r32>(100, 1.5f)});
    const std::string calculating = quality_label_text("Quality", h);
    // rfind with position 0 finds the text only at the very start, which makes this a prefix test.
    // The text between the prefix and the counts is left open.
    EXPECT_EQ(calculating.rfind("Quality: calculating", 0), 0u) << calculating;
    // The counts are summed over the histories: 40 + 100 held out of 100 + 100. The percentage is
    // already shown while counting: 1 - 0.39794 / 2.77815 = 0.857, squared 0.734.
    EXPECT_NE(calculating.find(" (140/200, 73.4%)"), std::string::npos) << calculating;
    h = histories({std::vector<r32>(100, 1.5f), std::vector<r32>(100, 1.5f)});
    EXPECT_EQ(quality_label_text("Quality", h), "Quality: 73.4%");
    // An empty list must not pass for "all histories full", although no history in it is short.
    EXPECT_EQ(quality_label_text("Hypothesis Quality", {}).rfind("Hypothesis Quality: calculating", 0), 0u);
}

TEST(AutoCalibrationPanel, StepPreviewTurnsCamerasOutsideTheSolveOnlyWhenFlipping) {
    Config::PanoramaVideoSettings settings = test::rig_settings({1, 2, 3});
    AutoCalibrationResult result;
    result.invalid = 0;
    const Quat turned = quat_from_axis_angle(Vec3{0, 0, 1}, 0.3f);
    // Both steps hold rotations for cameras 1 and 2 only. Camera 3 is in the settings but not in
    // the solve, which is the case the flip flag decides.
    for (i32 i = 0; i < 2; ++i) {
        AutoCalibrationTraceEntry e;
        e.iteration = i;
        e.rotations = {{1, Quat{1, 0, 0, 0}}, {2, turned}};
        e.cameras = {1, 2};
        result.trace.push_back(e);
    }
    // The lambda returns a copy of the views, so each call shows the settings as they are at that
    // moment, and the rotation saved next keeps its old value.
    const auto views = [&] { return settings.typeData.panorama_video_config.camera_rig.views; };
    const Rotation third = views()[2].rotation;
    preview_auto_calibration_step(result, 1, false, settings);
    EXPECT_NEAR(views()[1].rotation.toQuat(RotationOrder::z_y_x).z, turned.z, 1e-5f);
    EXPECT_EQ(views()[2].rotation.toQuat(RotationOrder::z_y_x).y, third.toQuat(RotationOrder::z_y_x).y)
        << "the inspect window's preview leaves other cameras alone";
    preview_auto_calibration_step(result, 1, true, settings);
    // Half a turn about y is the quaternion (0, 0, 1, 0). Its negative is the same rotation, hence
    // the absolute value.
    EXPECT_NEAR(std::fabs(views()[2].rotation.toQuat(RotationOrder::z_y_x).y), 1.0f, 1e-5f) << "half a turn about y";
    preview_auto_calibration_step(result, 7, true, settings); // outside the trace: nothing
}

// The object that create returns here can still be used: getQuality gives 0 and writes the
// progress. The progress starts at 1 so that the write is visible.
TEST(AutoCalibrationCreation, NothingWithoutACudaDevice) {
    const AutoCalibration none = AutoCalibration::create(nullptr, false);
    EXPECT_FALSE(none.isValid());
    r32 progress = 1.0f;
    EXPECT_EQ(none.getQuality(&progress), 0.0f);
    EXPECT_EQ(progress, 0.0f);
}

using FakeCapture = test::PictureSource;

// Counts the requests to save the project. The loop test expects none, as its solves yield no
// valid result.
class SaveCounter : public AutoCalibrationHost {
public:
    void saveProject() override { ++saves; }
    i32 saves = 0;
};

TEST(AutoCalibrationLoop, KeyframesFillTheRingAndAFullRingIsSolvedOffTheFrameLoop) {
    KAVO_REQUIRE_GL();
    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    // The host is declared before the calibration, which holds a pointer to it. Locals are
    // destroyed in reverse order, so the host outlives the calibration.
    SaveCounter host;
    AutoCalibration calibration = AutoCalibration::create(&host, true, 7);
    ASSERT_TRUE(calibration.isValid());

    Config::PanoramaVideoSettings settings = test::rig_settings({1, 2, 3});
    settings.auto_calibration.observation_batch_size = 0; // from a file: at least one
    settings.auto_calibration.key_camera_number = -1;
    // Inactive: nothing happens.
    std::vector<FakeCapture> captures(3);
    // The three pictures show the same scene with a shift that grows by 3 per camera and a slight
    // turn, so neighbouring cameras have features to match.
    for (size_t i = 0; i < 3; ++i) {
        captures[i].texture = test::scene_texture(480, 320, {1.0, 0.02 * static_cast<double>(i), 3.0 * i, 0.0}, 21, 300);
    }
    std::vector<AutoCalibrationCapture> list;
    for (i32 i = 0; i < 3; ++i) {
        // The list points into the captures vector, which therefore must not grow from here on.
        // The numbers 1 to 3 match the views of the rig.
        list.push_back({i + 1, &captures[static_cast<size_t>(i)]});
    }
    calibration.update(settings, list);
    // The batch size is still 0: an inactive update returns without even correcting the settings.
    // The same check after activation expects 1.
    EXPECT_EQ(settings.auto_calibration.observation_batch_size, 0);
    EXPECT_EQ(calibration.keyframesTaken(), 0);

    settings.auto_calibration.active = true;
    settings.auto_calibration.min_match_score = 0.9f;
    // The first key-camera detection with more than 10 features leads straight to a keyframe.
    for (i32 frame = 0; frame < 20000 && calibration.keyframesTaken() < 1; ++frame) {
        calibration.update(settings, list);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(settings.auto_calibration.observation_batch_size, 1);
    EXPECT_EQ(settings.auto_calibration.key_camera_number, 1) << "the first detector's camera";
    ASSERT_GE(calibration.keyframesTaken(), 1);
    EXPECT_EQ(calibration.observationCount(), 1) << "a ring of one";
    // The ring is full and there is no hypothesis: a solve was asked for, and
    // its (invalid: one observation) result empties the ring when it arrives.
    for (i32 frame = 0; frame < 20000 && calibration.solvesRequested() == 0; ++frame) {
        // The request may already have been made when the first loop ends, and then this loop does
        // not run at all.
        calibration.update(settings, list);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GE(calibration.solvesRequested(), 1);
    // One observation is below the solver's minimum of 40, so there is no valid hypothesis whether
    // or not the result has arrived yet.
    EXPECT_NE(calibration.hypothesis().invalid, 0);
    EXPECT_TRUE(settings.auto_calibration.active);
    EXPECT_EQ(host.saves, 0);
    // Starting at -1 shows that getQuality writes the progress: an untouched value would fail the
    // lower bound.
    r32 progress = -1.0f;
    calibration.getQuality(&progress);
    EXPECT_GE(progress, 0.0f);
    EXPECT_LE(progress, 1.0f);
}

// The stand-in's hook that makes every event record fail while set.
void fail_event_records(bool fail) {
    // RTLD_NOLOAD returns a handle only if the library is already in the process. The switch is
    // thus set in the copy the calibration runs on, and a missing library shows as null instead of
    // being loaded afresh.
    void* lib = dlopen(standin_library_path("libkavo_cuda_standin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto set = reinterpret_cast<void (*)(bool)>(dlsym(lib, "kavo_cuda_standin_fail_event_records"));
    ASSERT_NE(set, nullptr);
    set(fail);
    // This gives back the reference taken by dlopen above. The library stays loaded through the
    // reference it had before.
    dlclose(lib);
}

// An error from CUDA inside update has to end in a cleared active flag and two log lines, one for
// the switching off and one for the cause. The caller sees no failure other than that.
TEST(AutoCalibrationLoop, AFailedEventRecordSwitchesCalibrationOffNotTheProcess) {
    KAVO_REQUIRE_GL();
    CudaDevice device = CudaDevice::create(0);
    ASSERT_TRUE(device.isValid());
    AutoCalibration calibration = AutoCalibration::create(nullptr, true);
    ASSERT_TRUE(calibration.isValid());
    Config::PanoramaVideoSettings settings = test::rig_settings({1, 2});
    settings.auto_calibration.active = true;
    std::vector<FakeCapture> captures(2);
    for (FakeCapture& c : captures) {
        c.texture = test::scene_texture(320, 240, {}, 3, 300);
    }
    const std::vector<AutoCalibrationCapture> list{{1, &captures[0]}, {2, &captures[1]}};
    LogLines log;
    // The switch holds for the whole process, so it is set around a single update and cleared
    // before the first check. Left on, it would break later tests.
    fail_event_records(true);
    calibration.update(settings, list);
    fail_event_records(false);
    EXPECT_FALSE(settings.auto_calibration.active);
    EXPECT_TRUE(log.has("Continuous Calibration switched off"));
    EXPECT_TRUE(log.has("Failed to record the feature detection event"));
}

} // namespace
} // namespace Kavo

namespace Kavo {
namespace {

// A two-step hypothesis: step 0 turns nothing, step 1 turns camera 2 a
// quarter turn about z; camera 3 has no rotation at either step.
AutoCalibrationResult views_result() {
    // The steps are entries of the trace, while the rays are kept per iteration. Both steps belong
    // to iteration 0 and so share the one set of three pairs.
    AutoCalibrationResult r;
    r.invalid = 0;
    AutoCalibrationRayPair crossing;
    crossing.camera_a = 1;
    crossing.camera_b = 2;
    // The rays cross at (0.15625, 0.15625, 0). The offset matters for the drawing test: at 3.2
    // pixels per unit it is 0.5, so the lines run through pixel centres and not along the border
    // between two rows or columns.
    crossing.ray_a = Ray{Vec3{-5.0f, 0.15625f, 0.0f}, Vec3{1.0f, 0.0f, 0.0f}};
    crossing.ray_b = Ray{Vec3{0.15625f, -5.0f, 0.0f}, Vec3{0.0f, 1.0f, 0.0f}};
    crossing.colour = Vec4{1.0f, 0.0f, 0.0f, 1.0f};
    AutoCalibrationRayPair apart; // back to back: no closest points in front
    apart.camera_a = 1;
    apart.camera_b = 2;
    apart.ray_a = Ray{Vec3{-1.0f, 0.15625f, 0.0f}, Vec3{-1.0f, 0.0f, 0.0f}};
    apart.ray_b = Ray{Vec3{1.0f, 0.15625f, 0.0f}, Vec3{1.0f, 0.0f, 0.0f}};
    apart.colour = Vec4{0.0f, 1.0f, 0.0f, 1.0f};
    // Only camera_b changes, to a camera without a rotation. Ray a of this pair can still be
    // drawn, but a bone needs both rays.
    AutoCalibrationRayPair unsolved = crossing;
    unsolved.camera_b = 3;
    r.iterationRays = {{crossing, apart, unsolved}};
    const Quat none{1, 0, 0, 0};
    r.trace.push_back({0, 2.0, {{1, none}, {2, none}}, {1, 2}});
    r.trace.push_back({0, 1.0, {{1, none}, {2, quat_from_axis_angle(kPi / 2.0f, Vec3{0, 0, 1})}}, {1, 2}});
    return r;
}

Vec3 projected_point(const Mat4& m, Vec3 p) {
    // The division by w makes the result comparable for any matrix, including one with
    // perspective.
    const Vec4 v = m * Vec4{p.x, p.y, p.z, 1.0f};
    return Vec3{v.x / v.w, v.y / v.w, v.z / v.w};
}

void expect_near(Vec3 a, Vec3 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

TEST(AutoCalibrationViews, InstancesFollowTheStepsRotationsAndSkipCamerasWithout) {
    const AutoCalibrationResult r = views_result();
    // Steps outside the trace go to its nearest end: -3 to 0 and 7 to 1. An empty trace gives 0,
    // which is then not a valid index.
    EXPECT_EQ(clamp_trace_step(r, -3), 0);
    EXPECT_EQ(clamp_trace_step(r, 7), 1);
    EXPECT_EQ(clamp_trace_step(AutoCalibrationResult{}, 4), 0);

    // Hedgehog: the line model's (0, 0, -1) end lies 10 along each rotated ray,
    // through world and view-projection; camera 3's ray is skipped.
    const Mat4 world = Mat4::translation(Vec3{0.0f, 2.0f, 0.0f});
    const Mat4 viewProjection = Mat4::scale(Vec3{0.5f, 0.5f, 0.5f});
    const std::vector<LineUniform> lines = hedgehog_instances(r, 0, world, viewProjection);
    ASSERT_EQ(lines.size(), 5u) << "two rays of two pairs, one of the third";
    // Ray a starts at x = -5 and ends 10 further at x = 5. The world matrix lifts y from 0.15625
    // to 2.15625, and the scale of 0.5 gives (2.5, 1.078125, 0).
    expect_near(projected_point(lines[0].mvp, Vec3{0, 0, -1}), Vec3{2.5f, 1.078125f, 0.0f}, "ray a end");
    expect_near(projected_point(lines[0].mvp, Vec3{0, 0, 0}), Vec3{-2.5f, 1.078125f, 0.0f}, "ray a origin");
    expect_near(projected_point(lines[1].mvp, Vec3{0, 0, -1}), Vec3{0.078125f, 3.5f, 0.0f}, "ray b end");
    EXPECT_EQ(lines[0].line_color, (Vec4{1, 0, 0, 1}));
    // Lines come in the order of the pairs, ray a before ray b, so index 2 is ray a of the second
    // pair.
    EXPECT_EQ(lines[2].line_color, (Vec4{0, 1, 0, 1}));
    // Step 1 turns camera 2's ray a quarter turn about z: up becomes left.
    const std::vector<LineUniform> turned = hedgehog_instances(r, 1, Mat4{}, Mat4{});
    // Only the direction turns, from (0, 1, 0) to (-1, 0, 0); the origin stays at (0.15625, -5,
    // 0). The end is at 0.15625 - 10 = -9.84375.
    expect_near(projected_point(turned[1].mvp, Vec3{0, 0, -1}), Vec3{-9.84375f, -5.0f, 0.0f}, "turned ray b end");

    // Dog bones: the crossing pair meets in front of both origins; the pair
    // back to back falls back to the points 3.5 along each ray; camera 3's
    // pair has no rotation for camera 3.
    const std::vector<DogBoneUniform> bones = dog_bone_instances(r, 0);
    ASSERT_EQ(bones.size(), 2u);
    expect_near(Vec3{bones[0].pos_a.x, bones[0].pos_a.y, bones[0].pos_a.z}, Vec3{0.15625f, 0.15625f, 0}, "meet a");
    expect_near(Vec3{bones[0].pos_b.x, bones[0].pos_b.y, bones[0].pos_b.z}, Vec3{0.15625f, 0.15625f, 0}, "meet b");
    EXPECT_EQ(bones[0].pos_a.w, 1.0f);
    // From x = -1, 3.5 along (-1, 0, 0) ends at -4.5, and the other ray mirrors it at 4.5.
    expect_near(Vec3{bones[1].pos_a.x, bones[1].pos_a.y, bones[1].pos_a.z}, Vec3{-4.5f, 0.15625f, 0}, "apart a");
    expect_near(Vec3{bones[1].pos_b.x, bones[1].pos_b.y, bones[1].pos_b.z}, Vec3{4.5f, 0.15625f, 0}, "apart b");
}

// Drawn for real (headless GL, read back): the hedgehog lines under the
// world matrix, the dog bones without it.
class AutoCalibrationViewsGl : public ::testing::Test {
protected:
    // The check belongs in SetUp because a skip or fatal failure there keeps the test body from
    // running.
    void SetUp() override { KAVO_REQUIRE_GL(); }
    // Rows of the 64 x 64 picture, bottom first; each pixel RGBA.
    std::vector<u8> render(const std::function<void(AutoCalibrationViews&)>& draw) {
        Texture color = Texture::create({64, 64}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Nearest,
                                        TextureWrap::ClampToEdge);
        RenderTarget target = RenderTarget::create(color, 0, TextureFormat::DepthStencil);
        AutoCalibrationViews views(shaders.instanceVertFrag("lines_instanced"), shaders.instanceVertFrag("dog_bone"),
                                   meshes.instanceLines("line"));
        EXPECT_TRUE(views.isValid());
        target.bind();
        // The background has alpha 0 and lit() asks for alpha 255, so a pixel that nothing was
        // drawn on cannot match.
        target.clear({0, 0, 0, 0});
        // Without the depth test, all instances are drawn whatever their depth. The state is
        // global to the GL context, so it is switched on again after drawing.
        gl_set_depth_test(false);
        draw(views);
        gl_set_depth_test(true);
        target.unbind();
        std::vector<u8> px(64 * 64 * 4);
        color.download({px.data(), static_cast<i32>(px.size())});
        return px;
    }
    // Whether any pixel of the row band around `row` at column `col` has the colour (R, G).
    static bool lit(const std::vector<u8>& px, i32 col, i32 row, u8 r, u8 g) {
        // One pixel of tolerance on each side absorbs rasterisation differences. The clamping to 0
        // and 63 keeps the index inside the buffer for positions at the edge.
        for (i32 y = std::max(0, row - 1); y <= std::min(63, row + 1); ++y) {
            for (i32 x = std::max(0, col - 1); x <= std::min(63, col + 1); ++x) {
                // Four bytes per pixel, row by row: column 42 of row 48 starts at (48 * 64 + 42) *
                // 4 = 12456.
                const u8* p = &px[static_cast<size_t>((y * 64 + x) * 4)];
                if (p[0] == r && p[1] == g && p[3] == 255) {
                    return true;
                }
            }
        }
        return false;
    }

    ShaderFactory shaders;
    MeshFactory meshes;
};

TEST_F(AutoCalibrationViewsGl, HedgehogLinesTakeTheWorldMatrixAndDogBonesDoNot) {
    const AutoCalibrationResult r = views_result();
    // x and y in -10..10 fill the picture (pixel 32 + 3.2 per unit).
    const Mat4 viewProjection = Mat4::scale(Vec3{0.1f, 0.1f, 0.05f});
    const Mat4 world = Mat4::translation(Vec3{0.0f, 5.0f, 0.0f});
    const std::vector<u8> hedgehog = render([&](AutoCalibrationViews& v) {
        v.drawHedgehog(hedgehog_instances(r, 0, world, viewProjection));
    });
    // Ray a lies at y = 5.15625 after the move, which is 32 + 16.5 pixels. Column 42 is clear of
    // ray b, which is red too but runs up column 32.
    EXPECT_TRUE(lit(hedgehog, 32 + 10, 32 + 16, 255, 0)) << "ray a, 5 up under the world matrix";
    EXPECT_FALSE(lit(hedgehog, 32 + 10, 32, 255, 0)) << "nothing where the world matrix moved it from";
    // Column 13 is x = -5.9, left of where the red ray starts at -5, so only the green ray, from
    // -1 to -11, passes here.
    EXPECT_TRUE(lit(hedgehog, 32 - 19, 32 + 16, 0, 255)) << "the pair back to back, its own colour";

    const std::vector<u8> bones = render([&](AutoCalibrationViews& v) {
        // The bones hold plain positions and get the view-projection when drawn, while the
        // hedgehog instances already carry theirs combined with the world matrix.
        v.drawDogBone(dog_bone_instances(r, 0), viewProjection);
    });
    EXPECT_TRUE(lit(bones, 32 + 10, 32, 0, 255)) << "the fallback segment from -4.5 to 4.5, not moved";
    EXPECT_TRUE(lit(bones, 32 - 10, 32, 0, 255));
    // The bone ends at 32 + 4.5 * 3.2 = 46.4, so column 51 stays empty. A line of length 10, as in
    // the hedgehog, would have reached it.
    EXPECT_FALSE(lit(bones, 32 + 19, 32, 0, 255)) << "the segment ends 3.5 along the ray";
    EXPECT_FALSE(lit(bones, 32 + 10, 32 + 16, 0, 255));
}

} // namespace
} // namespace Kavo
