// The input, view, viewer camera and GUI visibility functions, called by the
// fixture plug-in through its records, against a fake window, GUI and camera
// control, the real settings records and a real raw recorder.
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "fake_plugin_view.h"
#include "plugin_test_support.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "utils/chrono.h"
#include "utils/crc32.h"

namespace Kavo::test {
namespace {

// Connects the host to a fake view and to settings and project records owned by the fixture. The
// host holds plain pointers to them, so a test can change a record, or set a host pointer to null,
// between two calls and the next call works with the new state.
class PluginViewTest : public PluginInstanceTest {
protected:
    void SetUp() override {
        PluginInstanceTest::SetUp();
        host_.viewHost = &view_;
        host_.appSettings = &appSettings_;
        host_.projectRecord = &project_;
    }
    FakeView view_;
    Config::KavoSettings appSettings_;
    Config::ProjectSettings project_;
};

// Checks that pointer position and viewport are measured in the part of the window the GUI leaves
// free. The position is the cursor less the panel and menu bar, divided by the remaining size.
TEST_F(PluginViewTest, MouseAndViewportLeaveOutTheGuiThatShrinksTheView) {
    struct Case {
        bool guiVisible;
        bool shrink;
        r32 scale;
        r32 cursor[2];
        r32 expectedPos[2];
        r32 expectedPixels[2];
        i32 expectedViewport[2];
    };
    // The window is 1000 x 600. In the second case 1000 - 400 = 600 and 600 - 24 = 576 remain, and
    // the cursor at (700, 312) becomes (300, 288), which is (0.5, 0.5). At scale 1.5 the offsets
    // are 600 and 36, so 400 x 564 remains and (800, 318) becomes (200, 282).
    const Case cases[] = {
        // GUI hidden: the whole window; its centre is (0.5, 0.5).
        {false, true, 1.0f, {500, 300}, {0.5f, 0.5f}, {500, 300}, {1000, 600}},
        // GUI shown and shrinking: side panel 400 and menu bar 24 come off first.
        {true, true, 1.0f, {700, 312}, {0.5f, 0.5f}, {300, 288}, {600, 576}},
        // Scale 1.5: floor(600) and floor(36).
        {true, true, 1.5f, {800, 318}, {0.5f, 0.5f}, {200, 282}, {400, 564}},
        // Shown but not shrinking the view.
        {true, false, 1.0f, {250, 150}, {0.25f, 0.25f}, {250, 150}, {1000, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gui " << c.guiVisible << " shrink " << c.shrink << " scale " << c.scale);
        view_.guiVisible = c.guiVisible;
        view_.scale = c.scale;
        appSettings_.window.shrink_view_when_gui_visible = c.shrink;
        // The fake keeps the cursor and the pixel position as separate inputs. Both get the same
        // point, so that the two mouse functions can be checked against one case.
        view_.cursor[0] = c.cursor[0], view_.cursor[1] = c.cursor[1];
        view_.pixels[0] = static_cast<i32>(c.cursor[0]), view_.pixels[1] = static_cast<i32>(c.cursor[1]);
        inUpdate([&](KavoPluginUpdateParams_s& r) {
            float pos[2] = {-1, -1};
            r.mouse_pos(pos);
            EXPECT_FLOAT_EQ(pos[0], c.expectedPos[0]);
            EXPECT_FLOAT_EQ(pos[1], c.expectedPos[1]);
            const KavoPluginVec2_s pixels = r.mouse_pos_pixels();
            EXPECT_EQ(pixels.x, c.expectedPixels[0]);
            EXPECT_EQ(pixels.y, c.expectedPixels[1]);
            KavoViewportInfo_s info;
            // The fill pattern makes a field the call leaves unwritten show up, which matters most
            // for x and y, whose expected value is zero.
            std::memset(&info, 0x55, sizeof(info));
            r.viewport_info(&info);
            EXPECT_EQ(info.width, c.expectedViewport[0]);
            EXPECT_EQ(info.height, c.expectedViewport[1]);
            EXPECT_EQ(info.x, 0);
            EXPECT_EQ(info.y, 0);
            EXPECT_EQ(info.gui_scale, c.scale);
            EXPECT_EQ(info.gui_scale_again, c.scale);
            // Null output pointers must be accepted; the check is that both calls return.
            r.mouse_pos(nullptr);
            r.viewport_info(nullptr);
        });
    }
}

TEST_F(PluginViewTest, MinimisedWindowAndMissingHostGiveSafeAnswers) {
    // A window without area must still give a viewport of at least 1 x 1. Dividing the cursor's 3
    // by a width of 0 would give infinity, which the isfinite check below would catch.
    view_.render[0] = view_.render[1] = 0;
    view_.window[0] = view_.window[1] = 0;
    view_.cursor[0] = 3.0f;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        KavoViewportInfo_s info{};
        r.viewport_info(&info);
        EXPECT_EQ(info.width, 1);
        EXPECT_EQ(info.height, 1);
        float pos[2];
        r.mouse_pos(pos);
        EXPECT_TRUE(std::isfinite(pos[0]) && std::isfinite(pos[1]));
    });
    // The record's functions stay callable without a view host or settings. Queries return false
    // or neutral values, and requests have no effect that the plug-in could notice.
    host_.viewHost = nullptr;
    host_.appSettings = nullptr;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        KavoViewportInfo_s info{};
        r.viewport_info(&info);
        EXPECT_EQ(info.width, 1);
        float pos[2] = {5, 5};
        r.mouse_pos(pos);
        EXPECT_EQ(pos[0], 0.0f);
        EXPECT_FALSE(r.mouse_pressed_since_last_swap());
        int32_t count = 7;
        EXPECT_FALSE(r.monitor_rects(nullptr, &count));
        EXPECT_EQ(count, 0);
        r.set_separate_projections(true);
        r.reset_view_to_default();
        r.set_camera_fov_range_and_pose(1, 2, nullptr);
        KavoPluginCameraPose_s pose;
        EXPECT_FALSE(r.get_camera_pose(&pose));
        int32_t eye = 9;
        EXPECT_FALSE(r.get_camera_eye(&eye));
        // A failed eye query leaves the caller's integer as it was, unlike the monitor query
        // above, which sets its count to 0.
        EXPECT_EQ(eye, 9);
    });
}

// Monitors come in with y growing downwards and go out with x from the left edge and y from the
// bottom edge of the box around them all. A grid replaces the monitors only in fullscreen with
// separate projections and the override switched on.
TEST_F(PluginViewTest, MonitorRectanglesFromTheLeftAndBottomEdges) {
    using Mode = Config::WindowMode;
    struct Case {
        const char* name;
        Mode mode;
        bool separate;
        bool overrideGrid;
        Vec2i grid;
        std::vector<PluginMonitorRect> monitors;
        std::vector<i32> expected; // four values per rectangle
    };
    // The box around these two spans x from 0 to 3200 and y from -200 to 1080, so it is 3200 x
    // 1280. The second monitor ends at -200 + 1024 = 824, which is 1080 - 824 = 256 above the
    // bottom edge.
    const std::vector<PluginMonitorRect> two = {{0, 0, 1920, 1080}, {1920, -200, 1280, 1024}};
    // The 2 x 2 grid cuts the 3200 x 1280 box into cells of 1600 x 640. They are listed column by
    // column, each from the top down, so the first cell has y = 640 and the second y = 0. With the
    // left monitor at x = -1280, the x values shift by 1280 and its bottom edge lies 1080 - 1024 =
    // 56 up.
    const Case cases[] = {
        {"windowed: the window alone", Mode::windowed, true, true, {2, 1}, two, {0, 0, 1000, 600}},
        {"fullscreen: the monitors", Mode::fullscreen, false, false, {1, 1}, two,
         {0, 0, 1920, 1080, 1920, 256, 1280, 1024}},
        {"left monitor at negative x", Mode::fullscreen, false, false, {1, 1},
         {{-1280, 0, 1280, 1024}, {0, 0, 1920, 1080}}, {0, 56, 1280, 1024, 1280, 0, 1920, 1080}},
        {"grid asked but not separate projections", Mode::fullscreen, false, true, {2, 1}, two,
         {0, 0, 1920, 1080, 1920, 256, 1280, 1024}},
        {"grid of 2 x 2 over the bounding box", Mode::fullscreen, true, true, {2, 2}, two,
         {0, 640, 1600, 640, 0, 0, 1600, 640, 1600, 640, 1600, 640, 1600, 0, 1600, 640}},
        {"grid of 0 columns counts as one", Mode::fullscreen, true, true, {0, 1}, two, {0, 0, 3200, 1280}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appSettings_.window.window_mode = c.mode;
        appSettings_.window.rendering_mode =
            c.separate ? Config::RenderingMode::separate_projections : Config::RenderingMode::single_projection;
        appSettings_.window.per_monitor_projections_override_monitors = c.overrideGrid;
        appSettings_.window.per_monitor_projections_monitors = c.grid;
        view_.monitors = c.monitors;
        inUpdate([&](KavoPluginUpdateParams_s& r) {
            const int32_t total = static_cast<int32_t>(c.expected.size() / 4);
            int32_t count = -1;
            // Asking without an array returns false even though it succeeds in giving the count,
            // so a caller must read the count and not the result.
            EXPECT_FALSE(r.monitor_rects(nullptr, &count));
            EXPECT_EQ(count, total);
            // The buffer has room for one rectangle more than is asked for; the resize below cuts
            // that off so that the vectors have equal length when compared.
            std::vector<int32_t> rects(c.expected.size() + 4, -7);
            count = total;
            EXPECT_TRUE(r.monitor_rects(rects.data(), &count));
            rects.resize(c.expected.size());
            EXPECT_EQ(rects, c.expected);
            // Room for fewer: the first ones, false and the full count.
            if (total > 1) {
                std::vector<int32_t> first(4, -7);
                count = 1;
                EXPECT_FALSE(r.monitor_rects(first.data(), &count));
                EXPECT_EQ(count, total);
                EXPECT_EQ(first, std::vector<int32_t>(c.expected.begin(), c.expected.begin() + 4));
            }
            // Without a count the function cannot know the room in the array, so it refuses.
            EXPECT_FALSE(r.monitor_rects(rects.data(), nullptr));
        });
    }
}

// Follows requests made inside callbacks to where they end up: counters and values in the fake
// view, or the rendering mode in the settings record.
TEST_F(PluginViewTest, RequestsReachTheWindowSceneAndCamera) {
    PluginFrameRays rays;
    for (int i = 0; i < 3; ++i) {
        // The twelve numbers differ, so a mixed-up vector or component is noticed: the mouse ray
        // holds 1 to 3 and 4 to 6, the camera ray 7 to 9 and 10 to 12.
        rays.mouseOrigin[i] = 1.0f + i;
        rays.mouseDirection[i] = 4.0f + i;
        rays.cameraPosition[i] = 7.0f + i;
        rays.cameraForward[i] = 10.0f + i;
    }
    view_.pressed = true;
    appSettings_.window.rendering_mode = Config::RenderingMode::single_projection;
    inUpdate(
        [&](KavoPluginUpdateParams_s& r) {
            float a[3] = {}, b[3] = {};
            r.mouse_ray(a, b);
            EXPECT_EQ(a[2], 3.0f);
            EXPECT_EQ(b[0], 4.0f);
            // Either half of a ray can be left out by passing null; the other half is still
            // written.
            r.camera_ray(a, nullptr);
            EXPECT_EQ(a[1], 8.0f);
            r.camera_ray(nullptr, b);
            EXPECT_EQ(b[2], 12.0f);
            EXPECT_TRUE(r.mouse_pressed_since_last_swap());
            EXPECT_FALSE(r.mouse_released_since_last_swap());

            r.reset_view_to_default();
            const float position[3] = {1, 2, 3};
            r.set_camera_fov_range_and_pose(30.0f, 90.0f, position);
            r.set_separate_projections(true);
            EXPECT_FALSE(r.plugin_set_curtain());
        },
        0.016, &rays);
    EXPECT_EQ(view_.resets, 1);
    EXPECT_EQ(view_.fovRange, (std::vector<r32>{30.0f, 90.0f}));
    EXPECT_EQ(view_.pose, (std::vector<r32>{1, 2, 3}));
    EXPECT_EQ(appSettings_.window.rendering_mode, Config::RenderingMode::separate_projections);

    // Without rays (a global instance) they read zero; no active scene: no reset.
    view_.hasScene = false;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // The nines show that zeros are really written when the update has no rays, and that the
        // arrays are not just left alone.
        float a[3] = {9, 9, 9}, b[3] = {9, 9, 9};
        r.mouse_ray(a, b);
        EXPECT_EQ(a[0], 0.0f);
        EXPECT_EQ(b[2], 0.0f);
        r.reset_view_to_default();
    });
    // The count is still the 1 from the first update, so the request made without a scene was
    // dropped.
    EXPECT_EQ(view_.resets, 1);

    // The projection switch and the curtain are in the draw and gui records too.
    inDraw([&](KavoPluginDrawParams_s& r) {
        r.set_separate_projections(false);
        EXPECT_FALSE(r.plugin_set_curtain());
    });
    EXPECT_EQ(appSettings_.window.rendering_mode, Config::RenderingMode::single_projection);
    inGui([&](KavoPluginGuiParams_s& r) { r.set_separate_projections(true); });
    EXPECT_EQ(appSettings_.window.rendering_mode, Config::RenderingMode::separate_projections);
}

// The recording's files: one per stream id the recorder is given.
class OneFileLayout final : public RawRecordingLayout {
public:
    explicit OneFileLayout(i32 streamId) : streamId_(streamId) {}
    // Each part gets one file holding one stream. For the name "plugin" and part 0 this gives
    // raw_recording_plugin_0.qraw.
    std::vector<RawRecordingFileSpec> files(const std::string& name, i32 part) override {
        return {{streamId_, "raw_recording_" + name + "_" + std::to_string(part) + ".qraw"}};
    }
    // Reports success without writing anything, since this test needs no project copy.
    bool writeProjectCopy(const std::string&, const std::string&, i32) override { return true; }

private:
    i32 streamId_;
};

// Writes blocks through the plug-in's record function and reads them back from the file. The
// checksum of the type's UUID serves as stream id on both sides, so blocks stored under another id
// would be missing from the result.
TEST_F(PluginViewTest, RecordedDataBlocksCarryTheTypeTag) {
    RawRecorder* recorder = entity_->rawRecorder(); // the fixture's type has a playback callback
    ASSERT_NE(recorder, nullptr);
    const u32 tag = crc32_of(kGoodUuid);
    RawRecordingStart start;
    start.startSeconds = time_now_seconds();
    start.folder = folder_ + "recording";
    start.name = "plugin";
    start.layout = std::make_shared<OneFileLayout>(static_cast<i32>(tag));
    ASSERT_TRUE(recorder->startRecord(start));
    // Of the five calls only the first and last have both data and a positive size, so two records
    // are expected. The sizes leave out the terminating zero of the strings.
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.record_data("first", 5);
        r.record_data("nothing", 0);
        r.record_data("negative", -1);
        r.record_data(nullptr, 4);
        r.record_data("second block", 12);
    });
    // The recorder drops what is still queued when it stops: wait for both.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Records are written some time after record_data returns, so the test polls the counter. The
    // deadline keeps a recorder that never gets there from hanging the run; the ASSERT after the
    // loop then fails.
    while (recorder->getRecordsWritten() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(recorder->getRecordsWritten(), 2) << "the recorder did not write two blocks within 30 s";
    recorder->stopRecord();
    const std::vector<std::string> files = recorder->getFilePaths();
    ASSERT_EQ(files.size(), 1u);
    // The filter takes the same tag as the layout, cast to a signed id in the same way.
    auto reader =
        RawRecordingReader::New::open(files[0], "recording", RawRecordingKindFilter::only(static_cast<i32>(tag)));
    ASSERT_NE(reader, nullptr);
    std::vector<std::string> payloads;
    for (size_t i = 0; i < reader->entries().size(); ++i) {
        RawRecordingRecord record;
        ASSERT_EQ(reader->readRecord(i, &record), RawRecordingError::none);
        payloads.emplace_back(record.payload.begin(), record.payload.end());
    }
    // Comparing the whole list checks the order as well, and would also reveal an empty or refused
    // block that had reached the file.
    EXPECT_EQ(payloads, (std::vector<std::string>{"first", "second block"}));

    // Not recording: the blocks go nowhere and nothing fails.
    inUpdate([&](KavoPluginUpdateParams_s& r) { r.record_data("late", 4); });
}

TEST_F(PluginViewTest, FieldOfViewIsClampedAndOtherRequestsPassThrough) {
    // Requests are limited to 1 to 360 degrees. NaN needs care because it compares false with both
    // limits and would slip through a plain clamp; here it must come out as 1.
    const std::pair<float, float> fovCases[] = {{0.5f, 1.0f}, {400.0f, 360.0f}, {75.0f, 75.0f},
                                                {-10.0f, 1.0f}, {NAN, 1.0f}};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (const auto& [given, requested] : fovCases) {
            r.set_camera_fov(given);
            EXPECT_EQ(view_.fovRequests.back(), requested) << given;
        }
        r.set_hmd_camera_value(0.25f);
        r.set_camera_eye(1);
        EXPECT_EQ(view_.eye, 1);
        // Eye 1 is passed on as it is, while 2 reaches the view as mode 0.
        r.set_camera_eye(2);
        EXPECT_EQ(view_.eye, 0);
        // The view is asked to hide the GUI, so the flag is inverted on the way: visible false is
        // recorded as hidden true.
        r.set_gui_visible(false);
        r.set_gui_visible(true);
        KavoPluginMat4_s m{};
        m.m[12] = 2.0f;
        r.multiply_camera_transform(&m);
        // The null matrix must be ignored; the 2 from the call before is still expected in the
        // view at the end.
        r.multiply_camera_transform(nullptr);
        KavoPluginMat4_s out{};
        // The flag picks one of two matrices. The fake gives them different values at index 5, 1
        // and 2, so a swapped choice would fail.
        EXPECT_TRUE(r.get_hmd_matrix(&out, true));
        EXPECT_EQ(out.m[5], 1.0f);
        EXPECT_TRUE(r.get_hmd_matrix(&out, false));
        EXPECT_EQ(out.m[5], 2.0f);
        EXPECT_FALSE(r.get_hmd_matrix(nullptr, false));
    });
    EXPECT_EQ(view_.hmdValue, 0.25f);
    EXPECT_EQ(view_.guiHiddenRequests, (std::vector<bool>{true, false}));
    EXPECT_EQ(view_.transform[12], 2.0f);
}

// Reads the camera from within a draw call, which offers the same pose and eye queries as the
// update record.
TEST_F(PluginViewTest, CameraPoseAndEyeMode) {
    view_.camera.position[1] = 1.5f;
    view_.camera.yaw = 0.25f;
    view_.camera.fov = 80.0f;
    struct EyeCase {
        i32 mode;
        int32_t expected;
    };
    const EyeCase eyes[] = {{0, 0}, {1, 1}, {2, -5}}; // mode 2 leaves the integer alone
    inDraw([&](KavoPluginDrawParams_s& r) {
        KavoPluginCameraPose_s pose{};
        EXPECT_TRUE(r.get_camera_pose(&pose));
        EXPECT_EQ(pose.position[1], 1.5f);
        EXPECT_EQ(pose.yaw, 0.25f);
        EXPECT_EQ(pose.fov, 80.0f);
        EXPECT_FALSE(r.get_camera_pose(nullptr));
        for (const EyeCase& e : eyes) {
            view_.eye = e.mode;
            // The marker -5 tells a written 0 from an untouched integer. For mode 2 the query
            // returns true and yet writes nothing, so a caller has to set a default first.
            int32_t out = -5;
            EXPECT_TRUE(r.get_camera_eye(&out));
            EXPECT_EQ(out, e.expected) << e.mode;
        }
        EXPECT_FALSE(r.get_camera_eye(nullptr));
    });
}

// The count is the room in the array on the way in and the number of states copied on the way out.
// Without an array it becomes the total.
TEST_F(PluginViewTest, SavedCameraStatesByTwoCalls) {
    project_.saved_camera_states.resize(3);
    for (size_t i = 0; i < 3; ++i) {
        project_.saved_camera_states[i].position = {static_cast<r32>(i), 0.0f, 0.0f};
        project_.saved_camera_states[i].fov = 60.0f + static_cast<r32>(i);
        project_.saved_camera_states[i].camera_speed = 3.0f;
    }
    inGui([&](KavoPluginGuiParams_s& r) {
        int32_t count = -1;
        r.list_saved_camera_states(nullptr, &count);
        EXPECT_EQ(count, 3);
        KavoPluginCameraPose_s poses[4];
        std::memset(poses, 0, sizeof(poses));
        count = 2;
        r.list_saved_camera_states(poses, &count);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(poses[1].position[0], 1.0f);
        EXPECT_EQ(poses[1].fov, 61.0f);
        // The third pose is still zero from the memset, so a room of 2 was not exceeded.
        EXPECT_EQ(poses[2].fov, 0.0f);
        count = 4;
        r.list_saved_camera_states(poses, &count);
        EXPECT_EQ(count, 3);
        r.list_saved_camera_states(poses, nullptr);

        // The valid indices are 0 to 2, and these two lie just outside. The marker in fov shows
        // that nothing is written for them.
        for (int32_t index : {-1, 3}) {
            KavoPluginCameraPose_s out{};
            out.fov = -1.0f;
            r.get_saved_camera_state(index, &out);
            EXPECT_EQ(out.fov, -1.0f) << index;
        }
        KavoPluginCameraPose_s pose = {{5, 6, 7}, 0.5f, -0.5f, 45.0f};
        r.set_saved_camera_state(2, &pose);
        // Index 3 is one past the end. It must be ignored and not append a state, which the size
        // check after the callback confirms.
        r.set_saved_camera_state(3, &pose);
        r.set_saved_camera_state(0, nullptr);
        KavoPluginCameraPose_s back{};
        r.get_saved_camera_state(2, &back);
        EXPECT_EQ(std::memcmp(&back, &pose, sizeof(pose)), 0);
        r.get_saved_camera_state(2, nullptr);
    });
    ASSERT_EQ(project_.saved_camera_states.size(), 3u);
    EXPECT_EQ(project_.saved_camera_states[2].position.z, 7.0f);
    // A pose carries no speed, so storing one must change the existing state in place; replacing
    // the whole state would lose this 3.
    EXPECT_EQ(project_.saved_camera_states[2].camera_speed, 3.0f); // kept

    host_.projectRecord = nullptr; // no project open
    // Without a project the list is empty and a store is dropped.
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t count = 5;
        r.list_saved_camera_states(nullptr, &count);
        EXPECT_EQ(count, 0);
        KavoPluginCameraPose_s pose{};
        r.set_saved_camera_state(0, &pose);
    });
}

// The move is linear in time. With a duration of 2 s, an update of 1 s covers half of it: x goes
// from 0 to 2 on the way to 4, and the field of view from 90 to 70 on the way to 50.
TEST_F(PluginViewTest, MoveCameraToReachesTheTargetOverItsDuration) {
    view_.camera.position[0] = 0.0f;
    view_.camera.fov = 90.0f;
    view_.camera.r = 7.0f;
    const KavoPluginCameraPose_s target = {{4, 0, 0}, 1.0f, 0.0f, 50.0f};
    inUpdate([&](KavoPluginUpdateParams_s& r) { r.move_camera_to(&target, 2.0f); }, 0.5);
    EXPECT_EQ(view_.camera.position[0], 0.0f); // the asking call adds no time
    inUpdate([](KavoPluginUpdateParams_s&) {}, 1.0);
    EXPECT_FLOAT_EQ(view_.camera.position[0], 2.0f);
    EXPECT_FLOAT_EQ(view_.camera.fov, 70.0f);
    EXPECT_EQ(view_.camera.r, 7.0f); // fields beyond the pose kept
    // This brings the elapsed time to 2.5 s, past the duration of 2 s. The camera must stop at the
    // target and not overshoot to x = 5.
    inUpdate([](KavoPluginUpdateParams_s&) {}, 1.5);
    EXPECT_FLOAT_EQ(view_.camera.position[0], 4.0f);
    EXPECT_FLOAT_EQ(view_.camera.yaw, 1.0f);
    // An unchanged write count shows that a finished move no longer touches the camera, which
    // leaves it free for the user.
    const i32 writes = view_.viewInfoWrites;
    inUpdate([](KavoPluginUpdateParams_s&) {}, 1.0);
    EXPECT_EQ(view_.viewInfoWrites, writes); // finished

    // Duration 0 reaches the target at the next step.
    const KavoPluginCameraPose_s back = {{0, 0, 0}, 0.0f, 0.0f, 90.0f};
    // One update is enough here: the move is stepped after the callback has asked for it, with no
    // time added, and a duration of 0 is over at once.
    inUpdate([&](KavoPluginUpdateParams_s& r) { r.move_camera_to(&back, 0.0f); });
    EXPECT_EQ(view_.camera.position[0], 0.0f);
    EXPECT_EQ(view_.camera.fov, 90.0f);
}

// A move must give way when something else changes the camera. Otherwise each update would
// overwrite the user's input until the duration ran out.
TEST_F(PluginViewTest, MoveCameraToStopsWhereTheUserLeftTheCamera) {
    const KavoPluginCameraPose_s target = {{10, 0, 0}, 0.0f, 0.0f, 90.0f};
    inUpdate([&](KavoPluginUpdateParams_s& r) { r.move_camera_to(&target, 10.0f); });
    inUpdate([](KavoPluginUpdateParams_s&) {}, 1.0);
    EXPECT_FLOAT_EQ(view_.camera.position[0], 1.0f);
    view_.camera.position[2] = -3.0f; // dragged
    const PluginCameraState dragged = view_.camera;
    // Three more seconds would have taken x from 1 to 4 if the move were still running.
    for (int i = 0; i < 3; ++i) {
        inUpdate([](KavoPluginUpdateParams_s&) {}, 1.0);
    }
    // Comparing all bytes of the state also catches a change in a field the pose does not contain.
    EXPECT_EQ(std::memcmp(&view_.camera, &dragged, sizeof(dragged)), 0);

    // A null target is ignored.
    inUpdate([&](KavoPluginUpdateParams_s& r) { r.move_camera_to(nullptr, 1.0f); });
    EXPECT_EQ(std::memcmp(&view_.camera, &dragged, sizeof(dragged)), 0);
}

// Cursor kinds 0 to 6 pass unchanged and larger ones become 0. The close veto returns the value it
// had before the call, so the first request gives false and the second true.
TEST_F(PluginViewTest, CursorRequestsAndTheCloseVeto) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (uint32_t c : {0u, 1u, 6u, 7u, 9u, 0xffffffffu}) {
            r.set_mouse_cursor(c);
        }
        EXPECT_FALSE(r.window_close_intercepted());
        EXPECT_FALSE(r.intercept_window_close()); // the previous value
        EXPECT_TRUE(r.intercept_window_close());
        // The flag is set by hand to show that the query reports the view's own state.
        view_.closeIntercepted = true;
        EXPECT_TRUE(r.window_close_intercepted());
    });
    // Out-of-range kinds show the arrow.
    EXPECT_EQ(view_.cursorRequests, (std::vector<i32>{0, 1, 6, 0, 0, 0}));
    // Draw and gui records offer the cursor but not the close veto.
    inDraw([&](KavoPluginDrawParams_s& r) { EXPECT_NE(r.set_mouse_cursor, nullptr); });
    inGui([&](KavoPluginGuiParams_s& r) { EXPECT_NE(r.key_down, nullptr); });
}

// Modifiers must match exactly, not just be included: with shift held, asking for no modifiers
// fails, and so does asking for shift and ctrl. A null pointer skips the comparison.
TEST_F(PluginViewTest, KeyQueriesMatchEveryModifierUnlessThePointerIsNull) {
    constexpr int32_t kKeyA = 65;
    // Held keys and the list of presses are separate inputs of the fake. Both describe A with
    // shift, so that key_down and key_pressed share their expected results.
    view_.held = {kKeyA};
    view_.heldModifiers = kPluginModShift;
    view_.pressedList = {{kKeyA, kPluginModShift}};
    struct Case {
        const char* what;
        bool nullModifiers;
        uint32_t modifiers;
        bool expected;
    } cases[] = {
        {"any modifiers", true, 0, true},
        {"none while shift is held", false, 0, false},
        {"exactly shift", false, KavoKeyModShift, true},
        {"shift and ctrl", false, KavoKeyModShift | KavoKeyModCtrl, false},
        {"ctrl alone", false, KavoKeyModCtrl, false},
    };
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (const Case& c : cases) {
            const uint32_t* m = c.nullModifiers ? nullptr : &c.modifiers;
            EXPECT_EQ(r.key_down(kKeyA, m), c.expected) << c.what;
            EXPECT_EQ(r.key_pressed(kKeyA, m), c.expected) << c.what;
            // The neighbouring key is not held, so it must give false even when the modifiers
            // match or are not compared.
            EXPECT_FALSE(r.key_down(kKeyA + 1, m)) << c.what;
        }
    });
}

TEST_F(PluginViewTest, PressedKeysAndWindowEventsByTwoCalls) {
    view_.pressedList = {{65, kPluginModCtrl}, {66, 0}, {67, kPluginModAlt | kPluginModSuper}};
    for (int i = 0; i < 3; ++i) {
        // An event is handed over as raw bytes: the kind begins at byte 0 and the payload at byte
        // 8. Setting the lowest byte of the key is enough for 70 to 72 on a little-endian machine.
        PluginWindowEvent e;
        e.bytes[0] = 1;
        e.bytes[8] = static_cast<u8>(70 + i);
        e.bytes[12] = 1;
        view_.events.push_back(e);
    }
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t count = -5;
        // Unlike monitor_rects, the counting call returns true here, and a room that is too small
        // yields the number copied instead of the full count.
        EXPECT_TRUE(r.pressed_keys(nullptr, nullptr, &count));
        EXPECT_EQ(count, 3);
        int32_t keys[3] = {};
        uint32_t mods[3] = {};
        count = 2; // room for two: two copied
        EXPECT_TRUE(r.pressed_keys(keys, mods, &count));
        EXPECT_EQ(count, 2);
        EXPECT_EQ(keys[0], 65);
        EXPECT_EQ(mods[0], uint32_t{KavoKeyModCtrl});
        EXPECT_EQ(keys[1], 66);
        EXPECT_EQ(keys[2], 0);
        count = 10; // more room than keys; modifiers optional
        EXPECT_TRUE(r.pressed_keys(keys, nullptr, &count));
        EXPECT_EQ(count, 3);
        EXPECT_EQ(keys[2], 67);
        count = -1; // a negative room copies nothing
        EXPECT_TRUE(r.pressed_keys(keys, mods, &count));
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(r.pressed_keys(keys, mods, nullptr));

        EXPECT_FALSE(r.window_events(nullptr, nullptr));
        count = 0;
        EXPECT_TRUE(r.window_events(nullptr, &count));
        EXPECT_EQ(count, 3);
        KavoWindowEvent_s events[3] = {};
        count = 3;
        EXPECT_TRUE(r.window_events(events, &count));
        EXPECT_EQ(count, 3);
        for (int i = 0; i < 3; ++i) {
            int32_t key = 0;
            std::memcpy(&key, events[i].payload, 4);
            EXPECT_EQ(events[i].kind, 1u);
            EXPECT_EQ(key, 70 + i);
        }
    });
    // Without a window: empty lists, false queries.
    host_.viewHost = nullptr;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t count = 7;
        EXPECT_TRUE(r.window_events(nullptr, &count));
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(r.key_down(65, nullptr));
        EXPECT_FALSE(r.intercept_window_close());
        r.set_mouse_cursor(2);
    });
}

// A remote calibration session whose rig data arrives when the test says so.
class FakeRemoteCalibration final : public PluginRemoteCalibration {
public:
    bool update() override {
        updates += 1;
        // One arrival is reported by a single true, because the exchange clears the flag. The code
        // that polls the session has to remember that views are waiting.
        return std::exchange(arrived, false);
    }
    i32 status() override { return 4; }
    std::vector<PluginRemoteCameraView> views() override { return rig; }
    void globalPose(r32 position[3], r32 rotation[4]) override {
        position[0] = 10.0f, position[1] = 20.0f, position[2] = 30.0f;
        rotation[0] = 1.0f, rotation[1] = 0.0f, rotation[2] = 0.0f, rotation[3] = 0.0f;
    }
    bool arrived = false;
    i32 updates = 0;
    std::vector<PluginRemoteCameraView> rig;
};

// Views stay pending from their arrival until a call with an array reads them. Counting them does
// not use them up, so a plug-in can ask for the size first and then fetch.
TEST_F(PluginViewTest, RemoteCameraViewsArePendingUntilRead) {
    std::vector<FakeRemoteCalibration*> sessions;
    std::vector<std::string> keys;
    host_.remoteCalibrations = [&](const Uuid& a, const Uuid& b) {
        auto session = std::make_unique<FakeRemoteCalibration>();
        PluginRemoteCameraView five;
        five.k = {1, 2, 3, 4, 5};
        five.maxTheta = 1.5f;
        PluginRemoteCameraView three;
        three.k = {7, 8, 9};
        three.position[0] = 2.0f;
        session->rig = {five, three};
        // The session is handed over to the caller, and this plain pointer only lets the test set
        // arrivals and read counters. It must not be used once its owner has released the session.
        sessions.push_back(session.get());
        keys.push_back(uuid_to_string(a) + uuid_to_string(b));
        return session;
    };
    const uint8_t first[16] = {1};
    const uint8_t second[16] = {2};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t count = 0;
        EXPECT_FALSE(r.remote_camera_views(first, second, nullptr, nullptr, nullptr));
        EXPECT_FALSE(r.remote_camera_views(first, second, &count, nullptr, nullptr)); // nothing arrived yet
        ASSERT_EQ(sessions.size(), 1u);
        sessions[0]->arrived = true;
        EXPECT_FALSE(r.remote_camera_views(first, second, &count, nullptr, nullptr)); // the size; still pending
        EXPECT_EQ(count, 2);
        KavoPluginCameraView_s views[2];
        std::memset(views, 0, sizeof(views));
        // The second camera has three coefficients where the record has room for five. The marker
        // shows that such a set is not copied, not even in part.
        views[1].k[0] = -1.0f;
        int32_t status = 0;
        EXPECT_TRUE(r.remote_camera_views(first, second, &count, views, &status));
        EXPECT_EQ(status, 4);
        EXPECT_EQ(views[0].k[4], 5.0f);
        EXPECT_EQ(views[0].max_theta, 1.5f);
        EXPECT_EQ(views[0].global_position[2], 30.0f);
        EXPECT_EQ(views[0].rotation[0], 1.0f); // w first
        EXPECT_EQ(views[0].global_rotation[0], 1.0f);
        EXPECT_EQ(views[1].k[0], -1.0f); // three coefficients: the plug-in's value stays
        EXPECT_EQ(views[1].position[0], 2.0f);
        EXPECT_FALSE(r.remote_camera_views(first, second, &count, views, &status)); // read: no longer pending
        // A smaller room than the rig writes only what fits.
        sessions[0]->arrived = true;
        count = 1;
        std::memset(views, 0, sizeof(views));
        EXPECT_TRUE(r.remote_camera_views(first, second, &count, views, nullptr));
        EXPECT_EQ(views[1].position[0], 0.0f);
        // A negative room is accepted; the call still returns true for the views that have just
        // arrived.
        count = -3;
        sessions[0]->arrived = true;
        EXPECT_TRUE(r.remote_camera_views(first, second, &count, views, nullptr));
        // Another pair is another session.
        EXPECT_FALSE(r.remote_camera_views(second, first, &count, views, nullptr));
        EXPECT_FALSE(r.remote_camera_views(nullptr, first, &count, views, nullptr));
    });
    // Just two sessions were made: the calls with a null id or a null count asked for none.
    ASSERT_EQ(keys.size(), 2u);
    // Each UUID takes 36 characters as text, so a pair takes 72.
    EXPECT_EQ(keys[0].size(), 72u);
    // The calls for the first pair that pass a count number six, and each polls the session once.
    // The very first call has a null count and is refused before polling.
    EXPECT_EQ(sessions[0]->updates, 6);
    // Without remote calibration: false.
    host_.remoteCalibrations = nullptr;
    // The entity is made anew after the factory has been cleared, so that the query starts from
    // one that has not used a session. This comes after the last use of the session pointers
    // above.
    entity_.reset();
    entity_ = PluginEntity::create(*manager_, &settings_, false);
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t count = 0;
        EXPECT_FALSE(r.remote_camera_views(first, second, &count, nullptr, nullptr));
    });
}

} // namespace
} // namespace Kavo::test
