// The calibration object inside the stitched renderer on llvmpipe: fake
// captures hold the synthetic rig's pictures as textures; scene event 9
// captures an image set, the detection runs on its worker, "Do Calibration"
// solves on the calibration thread and the solved rig lands in the views the
// stitch reads. Also the refusals, the diverged state, crop offsets, and the
// panel in headless Dear ImGui frames.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "calibration_fixture.h"
#include "entity/video_cube/video_cube.h"
#include "entity/video_cube/video_cube_program.h"
#include "gui/headless_imgui.h"
#include "math/rotation.h"
#include "processing/calibration/calibration.h"
#include "processing/calibration/calibration_gui.h"
#include "processing/calibration/marker_panel.h"
#include "processing/calibration/staged_solve.h"
#include "utils/log_lines.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

// The synthetic rig's pictures, rendered once per process.
const std::vector<std::vector<CaptureImage>>& rig_pictures(const test::SyntheticRig& rig) {
    // The static is filled by the first call alone, so a later call gets the same pictures
    // whatever rig it passes. That holds here because the fixture builds the same 15-pose rig for
    // each test; a test with another rig or board needs its own pictures.
    static const std::vector<std::vector<CaptureImage>> sets = test::render_capture_sets(rig, Config::CalibrationBoard{});
    return sets;
}

// Widens tightly packed RGB to RGBA for the texture upload: pixel 2 is read from bytes 6 to 8 and
// written to bytes 8 to 11. The stride is not consulted, so rows must have no padding.
test::Picture rgba_picture(const CaptureImage& image) {
    test::Picture p{image.width, image.height, std::vector<u8>(static_cast<size_t>(image.width) * image.height * 4)};
    for (size_t i = 0; i < static_cast<size_t>(image.width) * image.height; ++i) {
        p.rgba[i * 4 + 0] = image.pixels[i * 3 + 0];
        p.rgba[i * 4 + 1] = image.pixels[i * 3 + 1];
        p.rgba[i * 4 + 2] = image.pixels[i * 3 + 2];
        p.rgba[i * 4 + 3] = 255;
    }
    return p;
}

// Turns a rig view back into solver parameters, so that what the stitch reads can be compared with
// the true rig.
CameraParameters camera_of_view(const Config::CameraRigSettingsView& v) {
    CameraParameters c;
    c.no = v.no;
    for (size_t i = 0; i < 5; ++i) {
        c.k[i] = v.k[i];
    }
    c.offset[0] = v.offset.x;
    c.offset[1] = v.offset.y;
    c.position[0] = v.position.x;
    c.position[1] = v.position.y;
    c.position[2] = v.position.z;
    // Euler angles name a rotation only together with an order, so a different order here would
    // give another rotation for the same view. The array is filled with w first.
    const Quat q = v.rotation.toQuat(RotationOrder::z_y_x);
    c.rotation[0] = q.w;
    c.rotation[1] = q.x;
    c.rotation[2] = q.y;
    c.rotation[3] = q.z;
    return c;
}

// Runs the calibration inside a real VideoCube, with one picture-backed capture per rig camera.
// Tests change the uploaded textures and call frame(), and read results from the calibration or
// from the views in pv.
class CalibrationObjectTest : public test::VideoGlTest {
protected:
    void SetUp() override {
        test::VideoGlTest::SetUp();
        pv.type = Config::PanoramaVideoType::panorama_video_config;
        for (const CameraParameters& c : rig.cameras) {
            Config::PanoramaVideoStream stream;
            stream.id = c.no;
            stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gstreamer;
            stream.typeData.video.width = rig.width;
            stream.typeData.video.height = rig.height;
            pv.streams.push_back(stream);
            // Each view starts from the defaults for its camera number, not from the true rig, so
            // the solve has to find lens, rotation and position itself.
            pv.typeData.panorama_video_config.camera_rig.views.push_back(default_camera_view(c.no));
        }
        // The streams and views must be in pv before this call, since the calibration picks its
        // cameras and the locked one while it is constructed.
        cube = VideoCube::create(env(), &pv, nullptr, &recorder, nullptr, false);
        ASSERT_TRUE(cube->isValid());
        calibration = cube->getCalibration();
        ASSERT_NE(calibration, nullptr);
        // The blank pictures have the rig's size, so captureSet can later upload a rendered
        // picture into the same texture.
        const test::Picture blank = test::solid_picture(rig.width, rig.height, 0, 0, 0, 255);
        for (const Config::PanoramaVideoStream& s : pv.streams) {
            captures.push_back(std::make_unique<test::PictureCapture>(&engine, s, blank));
        }
    }

    CaptureList captureList() {
        CaptureList list;
        for (auto& c : captures) {
            list.push_back(c.get());
        }
        return list;
    }

    // Runs one update of the cube. A capture event is raised before advanceFrame, and update reads
    // the events after it; keep that order.
    void frame(bool captureEvent = false) {
        if (captureEvent) {
            events.raise(SceneEventType::CalibrationCapture);
        }
        events.advanceFrame();
        UpdateParameters params;
        params.events = &events;
        cube->update(&params, Mat4::identity(), &record, &pv, captureList());
    }

    // Shows pose p in every camera, raises the capture event and waits for the detection.
    void captureSet(size_t p) {
        // The new pictures must be in the textures before the frame that carries the capture
        // event, or the previous pose would be captured again.
        for (size_t c = 0; c < captures.size(); ++c) {
            const test::Picture picture = rgba_picture(rig_pictures(rig)[p][c]);
            captures[c]->transfer.texture.uploadBytes(
                Slice<const u8>{picture.rgba.data(), static_cast<i32>(picture.rgba.size())});
        }
        frame(true);
        // Not being idle shows that the event really started a detection, which the wait below
        // depends on.
        ASSERT_FALSE(calibration->fields().detectionIdle);
        calibration->fields().detection.wait();
        // Waiting only ends the worker's part. This second update takes in the result and sets
        // detectionIdle again; without it the next capture request would be dropped as still
        // pending.
        frame();
        ASSERT_TRUE(calibration->fields().detectionIdle);
    }

    // Reads the views in pv rather than the calibration's own state, so a solve shows up here only
    // after a frame has written it back.
    std::vector<CameraParameters> rigCameras() {
        std::vector<CameraParameters> out;
        for (const Config::CameraRigSettingsView& v : pv.typeData.panorama_video_config.camera_rig.views) {
            out.push_back(camera_of_view(v));
        }
        return out;
    }

    const test::SyntheticRig rig = test::make_three_camera_rig(15);
    Config::EntitySettings record;
    Config::PanoramaVideoSettings pv;
    test::DroppingRecorder recorder;
    // Declared after pv and recorder, whose addresses it is given, so it is destroyed before them.
    std::unique_ptr<VideoCube> cube;
    // Points into the cube, which owns it.
    Calibration* calibration = nullptr;
    std::vector<std::unique_ptr<test::PictureCapture>> captures;
    SceneEvents events;
};

// Follows the whole path: one capture per pose, the solve on its thread, the write-back by a
// frame, and then a second run that is cancelled.
TEST_F(CalibrationObjectTest, SyntheticRigCapturedBySceneEventsDetectedAndSolved) {
    // The first rig view is locked at construction.
    {
        // The guard lives only in this block, so the data is unlocked again before the captures
        // below need it.
        auto d = calibration->data().lock();
        EXPECT_EQ(d->lockedCameraChoice, 1);
        EXPECT_EQ(d->lockedCamera, 1);
    }
    for (size_t p = 0; p < rig.poses.size(); ++p) {
        captureSet(p);
        // Set for every pose, whether or not the board was found in it.
        EXPECT_TRUE(calibration->fields().lastBoardResult.searched);
    }
    const size_t sets = calibration->liveState().lock()->captureSetPoses.size();
    // Up to three of the 15 poses may yield no capture set, for example when the board is poorly
    // seen.
    EXPECT_GE(sets, 12u);
    ASSERT_TRUE(calibration->startCalibration(pv));
    EXPECT_TRUE(calibration->isCalibrating());
    // After this the solver thread has ended, but the rig views still hold their old values until
    // the next frame.
    calibration->waitForCalibration();
    EXPECT_FALSE(calibration->isCalibrating());
    frame(); // writes the solved state into the rig views

    const std::vector<CameraParameters> solved = rigCameras();
    test::expect_rig_close(solved, rig);
    const CalibrationState live = calibration->liveState().copy();
    EXPECT_EQ(live.label, "Calibration Completed");
    // The mean reprojection error is in pixels; the pictures are synthetic, so less than half a
    // pixel is expected.
    EXPECT_LT(live.meanError, 0.5f);
    {
        auto d = calibration->data().lock();
        EXPECT_TRUE(d->finished);
        // The locked camera keeps the rotation it was given (its view's, identity here).
        EXPECT_NEAR(solved[0].rotation[0], d->lockedForward.w, 1e-4);
        EXPECT_NEAR(solved[0].rotation[2], d->lockedForward.y, 1e-4);
    }
    for (const Config::CameraRigSettingsView& v : pv.typeData.panorama_video_config.camera_rig.views) {
        EXPECT_GT(v.max_theta, 1.3f) << "max_theta follows the solved lens";
    }

    // Cancel restores the rig as it was before the run.
    ASSERT_TRUE(calibration->startCalibration(pv));
    // Cancelling is only a request. The wait lets the thread see it and put the state back, and
    // the frame then copies that state into the views.
    calibration->cancelCalibration();
    calibration->waitForCalibration();
    frame();
    EXPECT_EQ(calibration->liveState().lock()->label, "Cancelled (previous state restored)");
    const std::vector<CameraParameters> restored = rigCameras();
    // The state before this second run is the solved rig, not the defaults, so the restored values
    // are held against solved. One component each of lens, position and rotation stands for its
    // group.
    for (size_t i = 0; i < solved.size(); ++i) {
        EXPECT_NEAR(restored[i].k[0], solved[i].k[0], 1e-6);
        EXPECT_NEAR(restored[i].position[0], solved[i].position[0], 1e-6);
        EXPECT_NEAR(restored[i].rotation[1], solved[i].rotation[1], 1e-6);
    }
    // The cancellation is also kept as the last history entry, not just as the live label.
    EXPECT_EQ(calibration->data().lock()->history.back().label, "Cancelled (previous state restored)");
}

TEST_F(CalibrationObjectTest, RefusalsKeepSolveAndDetectionApart) {
    test::LogLines log;
    // No capture set: nothing to solve.
    EXPECT_FALSE(calibration->startCalibration(pv));
    EXPECT_TRUE(log.has("Cannot start calibration without capture sets"));
    // A capture requested while a detection is pending is dropped; a solve is refused.
    captureSet(0);
    // This capture is deliberately left pending: frame() is used instead of captureSet(), which
    // would wait for it.
    frame(true);
    ASSERT_FALSE(calibration->fields().detectionIdle);
    // Drops the messages logged so far, so the check below can only match one from the refusals
    // that follow.
    log.clear();
    frame(true);
    EXPECT_FALSE(calibration->startCalibration(pv));
    EXPECT_TRUE(log.has("Cannot start calibration while a capture set is being detected"));
    calibration->fields().detection.wait();
    frame();
    EXPECT_TRUE(calibration->fields().detectionIdle);
    // A capture set while a solve runs is refused.
    calibration->fields().calibrating.store(true);
    // The flag is set by hand, so the refusal is tested without a solver thread. An empty image
    // list is enough because the refusal does not depend on the images.
    EXPECT_FALSE(calibration->addCaptureSet({}, pv));
    EXPECT_TRUE(log.has("Cannot add capture set while calibrating"));
    // No thread is running that would clear the flag, so the test has to do it before the
    // calibration is torn down.
    calibration->fields().calibrating.store(false);
}

TEST_F(CalibrationObjectTest, DivergedStateIsLoggedAndNotApplied) {
    test::LogLines log;
    // A copy, since frame() writes into the very views this is compared with.
    const std::vector<Config::CameraRigSettingsView> before = pv.typeData.panorama_video_config.camera_rig.views;
    {
        auto live = calibration->liveState().lock();
        live->valid = true;
        live->label = "Final adjustment, 7";
        // 1e300 is a finite double but far above the largest float, about 3.4e38, so testing the
        // double for infinity would not catch it. The NaN below covers the other kind of failure.
        live->cameras[1].k[0] = 1e300;
        live->cameras[2].position[1] = std::nan("");
    }
    frame();
    EXPECT_TRUE(log.has("Calibration state \"Final adjustment, 7\" has values beyond the float range"));
    const auto& after = pv.typeData.panorama_video_config.camera_rig.views;
    // All views are compared, camera 0 included: one bad value rejects the whole state, and no
    // half-updated rig is left behind.
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].k, before[i].k);
        EXPECT_EQ(after[i].position.y, before[i].position.y);
    }
    // A rejected state is also marked as consumed, so later frames do not meet it again.
    EXPECT_FALSE(calibration->liveState().lock()->valid);
}

TEST_F(CalibrationObjectTest, CameraListFollowsTheStreams) {
    test::LogLines log;
    // A view with offset 0 takes its lens centre from the crop.
    pv.streams[0].typeData.video.width = 1920;
    pv.streams[0].typeData.video.height = 1080;
    pv.streams[0].typeData.video.crop.left = 0.25f;
    calibration->updateCamerasFromSettings(pv);
    {
        auto live = calibration->liveState().lock();
        ASSERT_EQ(live->cameras.size(), 3u);
        // Cropping a quarter off the left removes 480 of 1920 columns and moves the centre of the
        // rest by 240 pixels; divided by half the height, 540, that is 0.4444. Nothing is cropped
        // vertically, so the other offset stays 0.
        EXPECT_NEAR(live->cameras[0].offset[0], 0.4444444, 1e-5);
        EXPECT_NEAR(live->cameras[0].offset[1], 0.0, 1e-6);
        EXPECT_EQ(live->cameras[1].offset[0], 0.0);
    }
    // Gives the reset below a capture to drop.
    captureSet(1);
    Config::PanoramaVideoStream extra = pv.streams[0];
    // A fourth stream with an unused number. The change in count from three to four triggers the
    // reset, as observations made with the old camera list no longer fit.
    extra.id = 9;
    pv.streams.push_back(extra);
    calibration->updateCamerasFromSettings(pv);
    EXPECT_TRUE(log.has("Number of cameras has changed. Resetting calibration data"));
    EXPECT_TRUE(calibration->liveState().lock()->captureSetPoses.empty());
    EXPECT_TRUE(calibration->data().lock()->observations.empty());
    EXPECT_EQ(calibration->liveState().lock()->cameras.size(), 4u);
}

// Calls do_calibration directly on the test's thread with hand-made state, so neither a cube nor a
// renderer is needed. Observations refer to cameras by number, so a repeated number would make
// them ambiguous.
TEST(CalibrationObject, DuplicateCameraNumbersStopTheSolve) {
    test::LogLines log;
    Mutex<CalibrationData> data{"Calibration::data"};
    Mutex<CalibrationState> live{"Calibration::liveState"};
    {
        auto state = live.lock();
        state->cameras.resize(2);
        state->cameras[0].no = 4;
        state->cameras[1].no = 4;
        state->captureSetPoses.resize(1);
    }
    std::atomic<bool> keep{true};
    // Starts true, as during a real run. The function has to clear it on an early exit too, or the
    // calibration would look busy for good.
    std::atomic<bool> calibrating{true};
    do_calibration(&data, &live, CalibrationRunFlags{&keep, &calibrating});
    EXPECT_FALSE(calibrating.load());
    EXPECT_TRUE(log.has("camera number 4 appears twice"));
    EXPECT_FALSE(data.lock()->finished);
}

// Both cameras have distinct numbers and a capture set exists, but no observation belongs to it.
// No lens can be fitted, so the solve has to stop with messages and leave finished unset.
TEST(CalibrationObject, NoFinishedLensFitStopsWithAnError) {
    test::LogLines log;
    Mutex<CalibrationData> data{"Calibration::data"};
    Mutex<CalibrationState> live{"Calibration::liveState"};
    {
        auto state = live.lock();
        state->cameras.resize(2);
        state->cameras[1].no = 1;
        state->captureSetPoses.resize(1); // a set nobody observed
    }
    std::atomic<bool> keep{true};
    std::atomic<bool> calibrating{true};
    do_calibration(&data, &live, CalibrationRunFlags{&keep, &calibrating});
    EXPECT_FALSE(calibrating.load());
    EXPECT_TRUE(log.has("No captures with enough information in camera 0"));
    EXPECT_TRUE(log.has("Not enough captures, aborting"));
    EXPECT_FALSE(data.lock()->finished);
}

// --- The panel in headless frames ---

// Opens the tree node at the path (labels of the nested nodes) in the current window.
void open_node(std::initializer_list<const char*> path) {
    i32 depth = 0;
    ImGuiID id = 0;
    for (const char* label : path) {
        // An ImGui id is hashed from the label and the ids pushed before it, so each label is
        // pushed before the next is looked up. This gives the id the nested node will have when
        // drawn.
        id = ImGui::GetID(label);
        ImGui::PushID(label);
        ++depth;
    }
    // The id stack must be back to its old depth, or the ids of everything drawn afterwards in the
    // window would change.
    for (i32 i = 0; i < depth; ++i) {
        ImGui::PopID();
    }
    // ImGui keeps a tree node's open state in the window's storage under its id, 1 meaning open.
    // Writing it before the node is drawn opens it without a click.
    ImGui::GetStateStorage()->SetInt(id, 1);
}

// Draws the panel and returns its logged text. The string is overwritten in each pass, so the
// caller gets the last frame, after layout and open states have settled.
std::string panel_text(Calibration& calibration, Config::PanoramaVideoSettings& pv, i32 frames = 2) {
    std::string text;
    for (i32 i = 0; i < frames; ++i) {
        test::HeadlessImGui::beginWindowFrame("Panel", ImVec2(600, 2000), ImVec2(-1, -1), false, 1.0f / 60.0f);
        open_node({"Calibrate"});
        open_node({"Calibrate", "Options##_calibration"});
        open_node({"Calibrate", "Options##_calibration", "Calibration Board"});
        open_node({"Rig Parameters"});
        // While logging, ImGui opens plain tree nodes by itself down to the given depth, but not
        // collapsing headers, which is why nodes are also opened by hand above.
        ImGui::LogToBuffer(8);
        ImGui::SetNextItemOpen(true);
        calibration.drawGui([] { ImGui::TextUnformatted("rig editor"); }, pv);
        // Must be copied before LogFinish, which empties the buffer.
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::EndFrame();
    }
    return text;
}

TEST_F(CalibrationObjectTest, PanelStatesAndWording) {
    test::HeadlessImGui gui(ImVec2(600, 2000));
    Config::KavoSettings app;
    // The panel reads its settings through this pointer, so later changes to app show in the next
    // panel_text call.
    calibration->fields().env.settings = &app;
    std::string text = panel_text(*calibration, pv);
    for (const char* expected : {"Capture Image Set", "Do Calibration", "Locked Camera", "Look For Markers",
                                 "Square Length", "Cols", "Rows", "Fill Ratio", "Dictionary", "rig editor"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    EXPECT_EQ(text.find("Result of last capture"), std::string::npos);

    // The last capture's wording.
    Calibration::Fields& f = calibration->fields();
    // Searched but not found, with no capture set stored: the panel says so and offers nothing to
    // delete.
    f.lastBoardResult.searched = true;
    text = panel_text(*calibration, pv);
    EXPECT_NE(text.find("No calibration board found in last capture"), std::string::npos) << text;
    EXPECT_EQ(text.find("Delete Last Capture"), std::string::npos);
    app.marker_settings.look_for_markers_during_capture = true;
    f.lastBoardResult.found = true;
    // Pairs of camera number and corner count, which give the two camera lines expected below.
    f.lastBoardResult.cornerCounts = {{1, 20}, {2, 12}};
    f.lastMarkerResult.searched = true;
    text = panel_text(*calibration, pv);
    for (const char* expected : {"Result of last capture:", "Camera 1: 20 board corners", "Camera 2: 12 board corners",
                                 "(No markers found)", "Delete Last Capture", "Detecting"}) {
        // "Detecting" is the exception in this list: it must be absent because no detection is
        // pending.
        if (std::string(expected) == "Detecting") {
            EXPECT_EQ(text.find(expected), std::string::npos);
            continue;
        }
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }

    // Changing the dictionary resets the board and drops the capture sets;
    // the square length alone keeps them.
    captureSet(2);
    ASSERT_FALSE(calibration->liveState().lock()->captureSetPoses.empty());
    Config::CalibrationBoard board = app.calibration_board;
    board.square_length = 0.06f;
    calibration->setBoard(board);
    EXPECT_FALSE(calibration->liveState().lock()->captureSetPoses.empty());

    calibration->fields().calibrating.store(true);
    text = panel_text(*calibration, pv);
    EXPECT_NE(text.find("Calibrating"), std::string::npos);
    EXPECT_NE(text.find("Cancel"), std::string::npos);
    EXPECT_EQ(text.find("Capture Image Set"), std::string::npos) << "only the progress line and Cancel";
    calibration->fields().calibrating.store(false);

    struct Case {
        r32 error;
        const char* text;
    };
    // The bound of 1.5 belongs to the middle class: 1.49 is still Ok and 1.5 no longer is. An
    // error of 5.0 already counts as a possible failure.
    for (const Case& c : {Case{1.49f, "Calibration Completed Ok"}, Case{1.5f, "Calibration Completed"},
                          Case{5.0f, "Possible Calibration Failure"}}) {
        Vec4 color;
        EXPECT_STREQ(calibration_status_text(c.error, &color), c.text);
    }
    // A hand-edited board of -1 corners does not divide by zero.
    Config::CalibrationBoard broken;
    broken.rows = -1;
    broken.cols = -1;
    const CalibrationBoardLimits limits = calibration_board_limits(broken);
    EXPECT_EQ(limits.maxCols, 49);
    EXPECT_EQ(limits.maxRows, 49);
    const CalibrationBoardLimits normal = calibration_board_limits(Config::CalibrationBoard{});
    EXPECT_EQ(normal.maxCols, 6);
    EXPECT_EQ(normal.maxRows, 9);
    EXPECT_EQ(png_path("/x/board"), "/x/board.png");
    // Only a lower-case ".png" ending is recognised, so an upper-case one gets a second extension.
    EXPECT_EQ(png_path("/x/board.PNG"), "/x/board.PNG.png");
    EXPECT_EQ(png_path("/x/board.png"), "/x/board.png");
}

TEST_F(CalibrationObjectTest, CaptureSetReviewAndDeletion) {
    captureSet(0);
    captureSet(3);
    captureSet(6);
    std::vector<CaptureSetSummary> sets;
    {
        // Data is locked before liveState, here and again below. Code that takes both should keep
        // one order, or two threads could each hold the lock the other waits for.
        auto d = calibration->data().lock();
        auto live = calibration->liveState().lock();
        sets = capture_set_summaries(*d, *live);
    }
    ASSERT_EQ(sets.size(), 3u);
    // rfind with position 0 tests for a prefix only.
    EXPECT_EQ(sets[0].title.rfind("Image Set 1 (input ", 0), 0u) << sets[0].title;
    // ImGui takes the id from the part after "###", so the visible title can change without the
    // node losing its open state.
    EXPECT_NE(sets[0].title.find("err 0.00 px)###_cal_cap_1"), std::string::npos) << sets[0].title;
    const i32 second = sets[1].id;
    delete_capture_set(calibration->fields(), second);
    auto d = calibration->data().lock();
    auto live = calibration->liveState().lock();
    const std::vector<CaptureSetSummary> left = capture_set_summaries(*d, *live);
    ASSERT_EQ(left.size(), 2u);
    // The number in the title is the position in the list, not the id: the third set moves up and
    // is now shown as 2.
    EXPECT_EQ(left[1].title.rfind("Image Set 2 (", 0), 0u);
    for (const Observation& o : d->observations) {
        EXPECT_NE(o.captureSet, second);
    }
    EXPECT_EQ(d->history.size(), 1u);
}

// The single-marker panel in headless frames: the preview made when missing,
// the id kept inside a shrinking dictionary, the reset (greyed at the reset
// values, else restoring every field).
TEST_F(CalibrationObjectTest, MarkerSettingsPanel) {
    test::HeadlessImGui gui(ImVec2(600, 800));
    Config::MarkerSettings s;
    Texture preview;
    GuiOpenFile dialog;
    std::shared_ptr<MeshHandleBase> mesh;
    const auto panel = [&](const std::function<void()>& before) {
        test::HeadlessImGui::beginWindowFrame("Marker", ImVec2(600, 800), ImVec2(-1, -1), false, 1.0f / 60.0f);
        // Runs inside the window and ahead of the widgets, so ids looked up there match those of
        // the panel.
        if (before) {
            before();
        }
        const bool changed = draw_marker_settings_gui(env().graphics, &s, &mesh, &preview, &dialog);
        ImGui::End();
        ImGui::EndFrame();
        return changed;
    };
    EXPECT_TRUE(panel({})) << "the missing preview counts as a change";
    ASSERT_TRUE(preview.isValid());
    EXPECT_EQ(preview.getWidth(), 512);
    EXPECT_FALSE(panel({}));

    s.selected_marker_id = 9;
    s.dictionary_size = 8; // lowered from 10
    panel({});
    // With 8 markers the valid ids are 0 to 7, so 9 is pulled down to 7.
    EXPECT_EQ(s.selected_marker_id, 7);

    // The reset button is greyed at the default values, so three fields are first moved away from
    // them.
    s = Config::MarkerSettings{};
    s.marker_side_m = 0.151f;
    s.look_for_markers_during_capture = true;
    s.use_april_tag_detection = true;
    // ActivateItem only queues the press for the next frame, so it is the panel call after this
    // one that performs the reset and reports a change.
    panel([] { ImGui::ActivateItem(ImGui::GetID("Reset To Default Values##_calibration_marker")); });
    EXPECT_TRUE(panel({}));
    EXPECT_NEAR(s.marker_side_m, 0.15f, 1e-6f);
    EXPECT_FALSE(s.look_for_markers_during_capture);
    EXPECT_FALSE(s.use_april_tag_detection);

    // Aligning a quad: the Euler angles reproduce the marker's rotation, poles included.
    for (const Quat q : {quat_from_axis_angle(0.8f, normalize(Vec3{1, -2, 0.5f})),
                         quat_from_axis_angle(kPi / 2.0f, Vec3{0, 1, 0}), quat_from_axis_angle(-kPi / 2.0f, Vec3{0, 1, 0})}) {
        const Quat back = Rotation::fromEulerRad(marker_euler_rad(q)).toQuat(RotationOrder::z_y_x);
        // q and -q are the same rotation, so the absolute value of their dot product is compared
        // with 1.
        EXPECT_NEAR(std::fabs(back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z), 1.0f, 1e-4f);
    }
}

} // namespace
} // namespace Kavo

