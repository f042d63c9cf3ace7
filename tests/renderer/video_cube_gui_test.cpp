// The stitched video's panel: the rig edits it offers (stitch-zone controls
// per camera pair, the plane seam's starting angles, baking the horizon,
// re-centring on one camera) checked on the settings records, and the panel
// itself in headless Dear ImGui frames (texts through ImGui's log).
#include <imgui.h>
#include <optional>

#include "gui/headless_imgui.h"
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cmath>

#include "entity/video_cube/geometry_provider.h"
#include "entity/video_cube/video_cube_gui.h"
#include "entity/video_cube/video_cube_rig_tools.h"
#include "math/quaternion.h"
#include "utils/str.h"

namespace Kavo {
namespace {

// Builds a camera's view from an id, a position and Euler angles in degrees. The other fields keep
// their defaults, and a later check leans on one of them: the default max theta of 3 radians,
// which the panel shows as 171.9 degrees.
Config::CameraRigSettingsView rig_view(i32 no, Vec3 position, Vec3 eulerDeg) {
    Config::CameraRigSettingsView v;
    v.no = no;
    v.position = position;
    v.rotation = Rotation::fromEulerDeg(eulerDeg);
    return v;
}

// Where a view looks and where it stands in the world, rig pose included.
struct WorldPose {
    Vec3 forward;
    Vec3 position;
};

// The rig's turn is applied after the view's own, so the forward is g * q applied to (0, 0, -1).
// The position is turned by g alone, because a camera's own rotation does not move it. Comparing
// two such poses shows whether an edit moved a camera in the world, however the turn is shared
// between rig and view.
WorldPose world_pose(const Config::CameraRigSettings& rig, const Config::CameraRigSettingsView& v) {
    const Quat g = rig_rotation_quat(rig.global_rotation);
    const Quat q = quat_mul(g, rig_rotation_quat(v.rotation));
    return {quat_rotate(q, Vec3{0, 0, -1}), quat_rotate(g, v.position)};
}

void expect_near(Vec3 a, Vec3 b, r32 tolerance, const char* what) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
}

r32 distance(Vec3 a, Vec3 b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

TEST(VideoCubeRigTools, StitchAdjustmentsPerOrderedPair) {
    struct Step {
        i32 a, b;
        StitchPairResult result;
        size_t size;
    };
    // The steps run in order on one list, so each expected size includes what earlier steps left
    // behind. After {3, 1} is added, the three refused calls must keep the size at 1, and {2, 1}
    // then makes it 2.
    const Step steps[] = {
        {3, 1, StitchPairResult::added, 1},      // stored as 1 <-> 3
        {1, 3, StitchPairResult::exists, 1},     // the same pair either way round
        {3, 1, StitchPairResult::exists, 1},
        {2, 2, StitchPairResult::sameCamera, 1}, // nothing between a camera and itself
        {2, 1, StitchPairResult::added, 2},
    };
    std::vector<Config::StitchAdjustment> list;
    for (const Step& s : steps) {
        EXPECT_EQ(add_stitch_adjustment(&list, s.a, s.b), s.result) << s.a << " " << s.b;
        EXPECT_EQ(list.size(), s.size);
    }
    ASSERT_EQ(list.size(), 2u);
    // A pair is stored with the lower id first, so 3, 1 becomes 1, 3 and 2, 1 becomes 1, 2. The
    // entries themselves stay in the order they were added and are not sorted.
    EXPECT_EQ(list[0].cam_id_1, 1);
    EXPECT_EQ(list[0].cam_id_2, 3);
    EXPECT_EQ(list[1].cam_id_1, 1);
    EXPECT_EQ(list[1].cam_id_2, 2);
    EXPECT_EQ(list[0].adjustment, 0.5f);
    EXPECT_EQ(list[0].asymmetric_adjustment_up_down, (Vec2{0.5f, 0.5f}));
    EXPECT_FALSE(list[0].use_plane_adjustment);
    EXPECT_EQ(list[0].plane_adjustment, (Vec3{0, 0, 0}));
}

TEST(VideoCubeRigTools, PlaneAnglesFromTwoCameras) {
    struct Case {
        const char* name;
        Config::CameraRigSettingsView a, b;
        Vec2 expected; // phi, theta in degrees
    };
    // Two cameras 0.2 m apart on X, both looking ahead (-Z): the plane through
    // the midpoint 5 m ahead and the first camera is vertical, its normal along X.
    const Case cases[] = {
        {"side by side", rig_view(1, {-0.1f, 0, 0}, {0, 0, 0}), rig_view(2, {0.1f, 0, 0}, {0, 0, 0}), {0.0f, -90.0f}},
        // One above the other: the normal is vertical.
        {"stacked", rig_view(1, {0, 0.1f, 0}, {0, 0, 0}), rig_view(2, {0, -0.1f, 0}, {0, 0, 0}), {-90.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec2 angles = initial_plane_angles(c.a, c.b);
        // A plane has two opposite normals that describe the same seam, so either sign has to
        // pass. The absolute values accept both signs of phi, and the remainder by 180 also
        // accepts theta half a turn further: 270 leaves 90, which matches the expected -90.
        EXPECT_NEAR(std::fabs(angles.x), std::fabs(c.expected.x), 0.05f);
        EXPECT_NEAR(std::fabs(std::fmod(angles.y, 180.0f)), std::fabs(c.expected.y), 0.05f);
    }
}

TEST(VideoCubeRigTools, BakingAndRecentringKeepTheRigsShape) {
    Config::CameraRigSettings rig;
    // The ids skip 3, so camera 4 sits at index 2. An id used as an index would therefore miss its
    // view.
    rig.views = {rig_view(1, {0.1f, 0.0f, 0.05f}, {0, 30, 0}), rig_view(2, {-0.1f, 0.02f, 0.0f}, {5, -40, 0}),
                 rig_view(4, {0.0f, 0.1f, -0.1f}, {60, 0, 10})};
    rig.global_rotation = Rotation::fromEulerDeg(Vec3{4.0f, 12.0f, -3.0f});
    // The poses have to be taken now, because baking rewrites the rig's rotation and the views in
    // place.
    std::vector<WorldPose> before;
    for (const auto& v : rig.views) {
        before.push_back(world_pose(rig, v));
    }

    // Baking moves the horizon into the views: every camera keeps its pose.
    bake_rig_rotation(&rig);
    EXPECT_EQ(rig.global_rotation.kind, 2);
    EXPECT_EQ(rig.global_rotation.toEulerDeg(), (Vec3{0, 0, 0}));
    // With the rig's turn at zero, world_pose gives just the view's own rotation and position.
    // Matching the saved pose therefore means both have taken over the old turn; if only the
    // rotations had, the forwards would agree and the positions would not.
    for (size_t i = 0; i < rig.views.size(); ++i) {
        const WorldPose after = world_pose(rig, rig.views[i]);
        expect_near(after.forward, before[i].forward, 1e-4f, "forward after baking");
        expect_near(after.position, before[i].position, 1e-5f, "position after baking");
    }

    const std::vector<i32> ids{1, 2, 4};
    // Cameras 1 and 4 must be shifted by the same vector when the rig is centred on camera 2, so
    // their distance has to survive the move.
    const r32 spread = distance(rig.views[0].position, rig.views[2].position);
    center_rig_position_on(&rig, ids, 2);
    expect_near(rig.views[1].position, Vec3{0, 0, 0}, 1e-7f, "camera 2 at the origin");
    EXPECT_NEAR(distance(rig.views[0].position, rig.views[2].position), spread, 1e-6f);

    // Camera 4 turned to a new forward: it faces it, the others keep their angle to it.
    const Quat newForward = quat_from_axis_angle(0.7f, Vec3{0, 1, 0});
    // Rounding can push the dot product of two unit vectors just past 1, where acos returns NaN
    // and the comparison below would fail. The clamp keeps it in range.
    const r32 angleBefore = std::acos(std::clamp(
        [&] {
            const Vec3 a = world_pose(rig, rig.views[0]).forward;
            const Vec3 b = world_pose(rig, rig.views[2]).forward;
            return a.x * b.x + a.y * b.y + a.z * b.z;
        }(),
        -1.0f, 1.0f));
    center_rig_rotation_on(&rig, ids, 4, newForward);
    expect_near(world_pose(rig, rig.views[2]).forward, quat_rotate(newForward, Vec3{0, 0, -1}), 1e-5f,
                "camera 4 faces the new forward");
    const Vec3 a = world_pose(rig, rig.views[0]).forward;
    const Vec3 b = world_pose(rig, rig.views[2]).forward;
    // The rig has to turn as one body. If camera 4 alone were turned, it would face the new
    // forward but its angle to camera 1 would change.
    EXPECT_NEAR(std::acos(std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0f, 1.0f)), angleBefore, 1e-4f);
    EXPECT_NEAR(distance(rig.views[0].position, rig.views[2].position), spread, 1e-5f);

    // A camera without a view changes nothing.
    const Config::CameraRigSettings copy = rig;
    // Id 9 is neither in ids nor among the views, so there is no pose to centre on and the
    // positions must stay exactly equal, not just close.
    center_rig_position_on(&rig, ids, 9);
    center_rig_rotation_on(&rig, ids, 9, newForward);
    for (size_t i = 0; i < rig.views.size(); ++i) {
        EXPECT_EQ(rig.views[i].position, copy.views[i].position);
    }
}

TEST(VideoCubeRigTools, StitchingHeaderNamesProviderAndDetail) {
    Config::PanoramaVideoPanoramaVideoConfig c;
    c.geometry = GeometryType::sphere;
    c.stitch_distance = 7.5f;
    // Dear ImGui hashes only the part from "###" on into the id. The visible text can change with
    // provider, distance or quality while the header keeps its id, and with it its open state.
    EXPECT_EQ(stitching_header_label("Sphere", c), "Stitching (Sphere, 7.5 m)###_stitching_header");
    c.geometry = GeometryType::gpu_auto;
    // The low quality adds nothing to the name, while the others are spelled out. The stitch
    // distance is still 7.5 here, yet it no longer appears, since that detail belongs to the
    // sphere.
    const std::pair<Config::GpuAutoQuality, const char*> qualities[] = {
        {Config::GpuAutoQuality::low, "Stitching (GPU Auto)###_stitching_header"},
        {Config::GpuAutoQuality::medium, "Stitching (GPU Auto, Medium)###_stitching_header"},
        {Config::GpuAutoQuality::high, "Stitching (GPU Auto, High)###_stitching_header"},
        {Config::GpuAutoQuality::ultra_high, "Stitching (GPU Auto, Ultra High)###_stitching_header"},
    };
    for (const auto& [quality, label] : qualities) {
        c.gpu_auto_settings.quality = quality;
        EXPECT_EQ(stitching_header_label("GPU Auto", c), label);
    }
    c.geometry = GeometryType::model;
    EXPECT_EQ(stitching_header_label("Model", c), "Stitching (Model)###_stitching_header");
}

// The panel in a headless context, with chosen headers and nodes open.
class VideoCubePanel : public ::testing::Test {
protected:
    void SetUp() override {
        imgui.emplace(ImVec2(1200, 1400));
        // The panel gets pointers to this fixture's members, so a test can change them between
        // frames. The provider list stays empty, and parts.streamIds is empty too until a test
        // fills it.
        parts.providers = &providers;
        parts.geometryIndex = &geometryIndex;
    }
    void TearDown() override { imgui.reset(); }

    // Ids are paths of labels, "/" between the levels.
    std::string draw(Config::PanoramaVideoSettings& s, const std::vector<std::string>& open,
                     const std::vector<std::string>& closed = {}) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(1000, 1300));
        ImGui::Begin("Properties", nullptr, ImGuiWindowFlags_NoSavedSettings);
        // A header looks up its open state when it is submitted, so the states are written before
        // the panel is drawn. This has to happen after Begin, because ids and storage belong to
        // the current window.
        for (const std::string& path : open) {
            size_t depth = 0;
            size_t start = 0;
            while (true) {
                const size_t slash = path.find('/', start);
                const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
                if (slash == std::string::npos) {
                    ImGui::GetStateStorage()->SetInt(ImGui::GetID(part.c_str()), 1);
                    break;
                }
                // Each outer label is pushed as an id scope and only the last one is hashed as the
                // node. "Rig Parameters/Camera 1" thus pushes "Rig Parameters" and sets the state
                // of "Camera 1" inside it.
                ImGui::PushID(part.c_str());
                ++depth;
                start = slash + 1;
            }
            // Every push needs its pop, or the next path and the panel itself would be hashed
            // under the wrong parent.
            for (size_t i = 0; i < depth; ++i) {
                ImGui::PopID();
            }
        }
        // Stored states outlast the frame, so a header opened by an earlier draw stays open until
        // a 0 is written here. These labels are used whole, without splitting at "/".
        for (const std::string& label : closed) {
            ImGui::GetStateStorage()->SetInt(ImGui::GetID(label.c_str()), 0);
        }
        ImGui::LogToBuffer();
        draw_video_cube_gui(state, parts, &s);
        // The text is copied out first, because LogFinish clears the log buffer.
        std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }

    // Each id gets a stream with an ffmpeg input and a view of the same id at the origin, in the
    // order given, so a test can hand over unsorted ids.
    static Config::PanoramaVideoSettings rig_settings(const std::vector<i32>& ids) {
        Config::PanoramaVideoSettings s;
        s.type = Config::PanoramaVideoType::panorama_video_config;
        for (i32 id : ids) {
            Config::PanoramaVideoStream stream;
            stream.id = id;
            stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::ffmpeg;
            s.streams.push_back(stream);
            s.typeData.panorama_video_config.camera_rig.views.push_back(rig_view(id, {0, 0, 0}, {0, 0, 0}));
        }
        return s;
    }

    std::optional<test::HeadlessImGui> imgui;
    std::vector<std::unique_ptr<GeometryProvider>> providers;
    i32 geometryIndex = 0;
    VideoCubeGuiState state;
    VideoCubeGuiParts parts;
};

TEST_F(VideoCubePanel, WithoutCapturesOnlyTheGreyedPanelShows) {
    Config::PanoramaVideoSettings s = rig_settings({1, 2});
    for (auto& stream : s.streams) {
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::unspecified;
    }
    // Horizon is forced open, so the missing "Bake Angles" cannot be put down to a closed header.
    // It is absent because no stream has an input chosen.
    const std::string text = draw(s, {"Horizon"});
    for (const char* header : {"Show Camera IDs", "Stitching", "Color", "Matte Key", "Horizon",
                               "Calibration"}) {
        EXPECT_NE(text.find(header), std::string::npos) << header << "\n" << text;
    }
    EXPECT_EQ(text.find("Bake Angles"), std::string::npos) << text;
}

TEST_F(VideoCubePanel, CamerasRowsAndTools) {
    Config::PanoramaVideoSettings s = rig_settings({3, 1});
    // The views were added in the order 3, 1, so the last one belongs to camera 1.
    s.typeData.panorama_video_config.camera_rig.views.pop_back(); // camera 1 has no view
    parts.streamIds = {3, 1};
    const std::string text =
        draw(s, {"###_stitching_header", "Stitch Zone Position Control", "Calibration", "Rig Parameters",
                 "Rig Parameters/Camera 1", "Rig Parameters/Camera 3", "Horizon"});
    const auto has = [&text](const char* s) { return text.find(s) != std::string::npos; };
    EXPECT_TRUE(has("Stitching (")) << text;
    EXPECT_TRUE(has("Add Controls For Camera Pair")) << text;
    EXPECT_TRUE(has("No calibration data found")) << text;
    EXPECT_TRUE(has("171.9")) << text; // the default max theta of 3 radians, in degrees
    EXPECT_TRUE(has("Bake Angles")) << text;
    EXPECT_TRUE(has("Center Position On Camera 3") || has("Calibration Manipulation")) << text;
    // Sorted: camera 1's node comes before camera 3's.
    EXPECT_LT(text.find("Camera 1"), text.find("Camera 3")) << text;

    // A camera choice left over from a longer stream list is brought back into it.
    state.pairCam1Index = 5;
    state.pairCam2Index = -2;
    draw(s, {"###_stitching_header", "Stitch Zone Position Control"});
    // Two streams allow the indices 0 and 1, so 5 comes down to 1 and -2 goes up to 0. Drawing the
    // open controls is enough to correct them.
    EXPECT_EQ(state.pairCam1Index, 1);
    EXPECT_EQ(state.pairCam2Index, 0);

    // One stream: no stitch-zone controls at all.
    Config::PanoramaVideoSettings single = rig_settings({1});
    parts.streamIds = {1};
    EXPECT_EQ(draw(single, {"###_stitching_header", "Stitch Zone Position Control"}).find("Add Controls"),
              std::string::npos);

    // Closing the horizon header switches the drag tool off.
    state.dragToAdjust = true;
    const std::string open = draw(single, {"Horizon"});
    EXPECT_TRUE(state.dragToAdjust);
    EXPECT_NE(open.find("Click and drag in the Edit View to adjust horizon"), std::string::npos) << open;
    draw(single, {}, {"Horizon"});
    EXPECT_FALSE(state.dragToAdjust);
}

} // namespace
} // namespace Kavo
