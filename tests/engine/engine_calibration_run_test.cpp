// Continuous calibration end to end in the running engine, in a program of
// its own that CTest runs alone: three GStreamer inputs play a turning
// panorama, and the calibration needs their pictures of one moment, which a
// machine loaded by other tests no longer delivers.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine_calibration_fixture.h"
#include "sync/image_transfer_api.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

bool histories_full(const std::vector<CameraQualityHistory>& histories) {
    return !histories.empty() && std::all_of(histories.begin(), histories.end(), [](const CameraQualityHistory& h) {
               return h.errors.len == h.errors.capacity;
           });
}


using test::EngineCalibrationTest;


// A camera of a nodal rig (every camera turns about one centre) looking
// `yawDeg` to the right, with a nearly pinhole lens wide enough for the whole
// 4:3 picture.
Config::CameraRigSettingsView panorama_rig_view(i32 no, r32 yawDeg) {
    Config::CameraRigSettingsView v;
    v.no = no;
    v.k = {1.0f, 0.0f, 1.0f / 3.0f, 0.0f, 2.0f / 15.0f};
    v.max_theta = 1.2f;
    const r32 yaw = yawDeg * kPi / 180.0f;
    v.rotation = Rotation::fromQuat(quat_from_axis_angle(-yaw, Vec3{0, 1, 0}));
    return v;
}

Quat view_rotation(const Config::CameraRigSettingsView& v) { return v.rotation.toQuat(RotationOrder::z_y_x); }

// A camera's rotation in the key camera's frame.
Quat relative_to(const Config::CameraRigSettingsView& key, const Config::CameraRigSettingsView& v) {
    const Quat k = view_rotation(key);
    return quat_mul(Quat{k.w, -k.x, -k.y, -k.z}, view_rotation(v));
}

r64 angle_between_deg(Quat a, Quat b) {
    const r64 d = std::fabs(static_cast<r64>(a.w) * b.w + static_cast<r64>(a.x) * b.x +
                            static_cast<r64>(a.y) * b.y + static_cast<r64>(a.z) * b.z);
    return 2.0 * std::acos(std::min(1.0, d)) * 180.0 / 3.14159265358979;
}

// The pictures each input of the video has delivered so far (its transfer's
// new-frame count; 0 while it has none). Read between frames, while the
// render thread is idle.
std::vector<i32> picture_counts(PanoramaVideo& video) {
    std::vector<i32> counts;
    for (Config::PanoramaVideoStream& stream : video.getPanoramaVideoSettings()->streams) {
        VideoCaptureBase* capture = video.getVideoCapture(stream.id);
        ImageTransferApi* transfer = capture != nullptr ? capture->getImageTransfer(&stream) : nullptr;
        NewFrameSignal* signal = transfer != nullptr ? transfer->getNewFrameSignal() : nullptr;
        counts.push_back(signal != nullptr ? signal->count.load() : 0);
    }
    return counts;
}

// Waits until an input delivers a picture after `seen`, for at most a 60 Hz
// display's frame, as the program's render loop waits for its video's next
// picture or the display. The calibration's work between pictures (detection
// and matching on the CUDA stand-in's worker streams) is polled by frames and
// needs no more of them than that.
void wait_for_picture(PanoramaVideo& video, const std::vector<i32>& seen) {
    constexpr i32 kDisplayFrameMs = 16;
    for (i32 waited = 0; waited < kDisplayFrameMs && picture_counts(video) == seen; ++waited) {
        time_sleep_ms(1);
    }
}

const Config::CameraRigSettingsView* view_no(const Config::CameraRigSettings& rig, i32 no) {
    for (const auto& v : rig.views) {
        if (v.no == no) {
            return &v;
        }
    }
    return nullptr;
}

// Continuous calibration end to end in the running program: a feature-rich
// panorama (far away) turns past a nodal three-camera rig whose stored
// rotations are off by up to 2 degrees; the pictures play through the program's GStreamer inputs. The
// quality of the stored rig stays below the threshold, the solved hypothesis
// scores above it and is applied by itself (log line, project saved), and the
// cameras' rotations relative to the key camera come within 0.2 degrees of
// the truth.
TEST_F(EngineCalibrationTest, ContinuousCalibrationAppliesTheSolvedRigOfATurningPanorama) {
    const Vec2i size{480, 360};
    const std::vector<Config::CameraRigSettingsView> truth = {panorama_rig_view(1, 0.0f), panorama_rig_view(2, 45.0f),
                                                              panorama_rig_view(3, 90.0f)};
    std::vector<Config::CameraRigSettingsView> stored = truth;
    stored[1].rotation = Rotation::fromQuat(
        quat_mul(view_rotation(truth[1]), quat_from_axis_angle(2.0f * kPi / 180.0f, normalize(Vec3{0.3f, 1.0f, 0.2f}))));
    stored[2].rotation = Rotation::fromQuat(quat_mul(
        view_rotation(truth[2]), quat_from_axis_angle(-1.5f * kPi / 180.0f, normalize(Vec3{1.0f, -0.4f, 0.5f}))));

    // The panorama turns in steps; each step is held for eight pictures
    // (a quarter second) and shows a scene of its own, so the cameras'
    // independent inputs, which start apart by up to a few pictures on a
    // loaded machine, pair pictures of one step most of the time, and never
    // one step's picture with another's of the same scene: such a keyframe
    // finds no matches rather than wrong ones.
    constexpr i32 kSteps = 8;
    constexpr i32 kHold = 8;
    // The pictures are raw RGB files (a step's held pictures links to one
    // file): decoding compressed pictures at 30 a second for each input cost
    // half of the run's CPU time, and no decoder is under test here.
    std::filesystem::create_directories(path("frames"));
    for (i32 p = 0; p < kSteps; ++p) {
        const test::SyntheticPanorama panorama(1024, 512, 11u + static_cast<u32>(p), 40);
        const Quat pose = quat_mul(quat_from_axis_angle(static_cast<r32>(p) * 0.7f, Vec3{0, 1, 0}),
                                   quat_from_axis_angle((p % 2 == 0 ? 0.15f : -0.12f), Vec3{1, 0, 0}));
        for (const auto& view : truth) {
            const std::vector<u8> rgb = panorama.render(view, size, pose);
            const std::string first = path(string_format("frames/cam%d_%03d.rgb", view.no, p * kHold));
            test::write_text(first, std::string(rgb.begin(), rgb.end()));
            ASSERT_EQ(std::filesystem::file_size(first), rgb.size()) << first;
            for (i32 h = 1; h < kHold; ++h) {
                const std::string file = path(string_format("frames/cam%d_%03d.rgb", view.no, p * kHold + h));
                std::filesystem::create_hard_link(first, file);
            }
        }
    }

    start();
    PanoramaVideo* entity = loadRig({1, 2, 3}, size, [&](Config::PanoramaVideoSettings& pv) {
        for (Config::PanoramaVideoStream& stream : pv.streams) {
            // Each step's picture stands still for a quarter second: no
            // "No Signal" card for a frozen feed, which would show every
            // camera the same picture.
            stream.typeData.video.image_transfer.black_frame_timeout_ms = -1.0f;
            Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = stream.typeData.video.capture.implData.gstreamer;
            gst.gui_settings.type = Config::GstreamerType::pipeline;
            gst.pixel_format = VideoCaptureFormat::rgb;
            gst.pipeline = string_format(
                "multifilesrc location=\"%s\" loop=true "
                "caps=\"video/x-raw,format=RGB,width=%d,height=%d,framerate=30/1\" "
                "! rawvideoparse use-sink-caps=true ! videoconvert ! video/x-raw,format=RGB",
                path(string_format("frames/cam%d_%%03d.rgb", stream.id)).c_str(), size.x, size.y);
        }
        pv.typeData.panorama_video_config.camera_rig.views = stored;
        Config::AutoCalibrationSettings& ac = pv.auto_calibration;
        ac.active = true;
        ac.auto_apply_hypothesis = true;
        ac.save_on_change = true;
        ac.key_camera_number = 1;
        ac.observation_batch_size = 600;
        ac.sift_threshold_auto = false;
        ac.sift_threshold = 5.0f;
    });
    ASSERT_NE(entity, nullptr);
    auto* cube = dynamic_cast<VideoCube*>(entity->getVideoRenderer());
    ASSERT_NE(cube, nullptr);
    CalibrationAuto* continuous = cube->getCalibration()->autoCalibration();
    ASSERT_NE(continuous, nullptr);
    AutoCalibration& ac = continuous->autoCalibration();
    // The 3D views of the hypothesis are drawn with the video while it runs.
    ac.panel.showHedgehog = true;
    ac.panel.showDogBone = true;

    // Until the automatic apply saves the project: the current and the
    // hypothesis quality each need 100 keyframes. A frame runs when an input
    // delivered a picture (or a display frame passed): run as fast as a core
    // allows, the loop drew hundreds of thousands of frames that found
    // nothing new.
    //
    // The loop is bounded by the keyframes that move the calibration on: those
    // that gather the first batch (no solve asked for yet) and those that score
    // a hypothesis. While the first solve runs there is no hypothesis, and the
    // keyframes of that time only refresh the ring the result empties; the
    // solver thread runs at the lowest priority, so on a loaded machine any
    // number of them pass. A loaded run needed about 180 counted keyframes
    // (pictures of inputs out of step find no matches). A run whose solves
    // keep missing the threshold ends at the solves it asks for instead: a good
    // hypothesis is applied after one (a second follows only when the first
    // hypothesis scores below the threshold).
    constexpr i32 kKeyframes = 400;
    constexpr i32 kSolves = 3;
    i32 frames = 0;
    i32 keyframesSeen = 0, keyframesCounted = 0;
    size_t hedgehogLines = 0, dogBones = 0;
    AutoCalibration::InspectLayout inspected;
    size_t inspectedObservations = 0;
    i32 solvesOverAScoredHypothesis = 0;
    for (; frames < 2000000 && keyframesCounted < kKeyframes && ac.solvesRequested() <= kSolves &&
           continuous->projectSaves() == 0;
         ++frames) {
        const std::vector<i32> seen = picture_counts(*entity);
        // A hypothesis still being scored is never thrown away by a new solve.
        const bool scoring = ac.hypothesis().invalid == 0 && !histories_full(ac.hypothesisHistories());
        const i32 solvesBefore = ac.solvesRequested();
        frame();
        wait_for_picture(*entity, seen);
        if (scoring && ac.solvesRequested() != solvesBefore) {
            ++solvesOverAScoredHypothesis;
        }
        if (ac.keyframesTaken() != keyframesSeen) {
            if (ac.solvesRequested() == 0 || ac.hypothesis().invalid == 0) {
                keyframesCounted += ac.keyframesTaken() - keyframesSeen;
            }
            keyframesSeen = ac.keyframesTaken();
        }
        if (ac.hypothesis().invalid == 0 && ac.hypothesis().trace.size() > 1) {
            const i32 last = static_cast<i32>(ac.hypothesis().trace.size()) - 1;
            hedgehogLines = hedgehog_instances(ac.hypothesis(), last, Mat4{}, Mat4{}).size();
            dogBones = dog_bone_instances(ac.hypothesis(), last).size();
            if (inspected.corners.empty()) {
                // The "Inspect" window over the keyframe pictures, in a headless frame.
                onRenderThread([&] {
                    ImGuiContext* previous = ImGui::GetCurrentContext();
                    {
                        test::HeadlessImGui gui(ImVec2(1600, 1200));
                        ImGui::NewFrame();
                        ImGui::Begin("Panel");
                        ac.panel.selectedCamera = 1;
                        ac.panel.selectedStep = last;
                        ImGui::OpenPopup("Inspect");
                        ac.drawInspectWindow(*entity->getPanoramaVideoSettings());
                        ImGui::End();
                        ImGui::EndFrame();
                    }
                    ImGui::SetCurrentContext(previous);
                });
                inspected = ac.inspectLayout;
                inspectedObservations = ac.hypothesis().observations.size();
            }
        }
    }
    ASSERT_EQ(continuous->projectSaves(), 1) << frames << " frames, " << ac.keyframesTaken() << " keyframes ("
                                             << keyframesCounted << " gathering or scoring), "
                                             << ac.solvesRequested() << " solves, quality "
                                             << ac.getQuality(nullptr);
    EXPECT_EQ(test::count_in_log("Continuous Calibration applying new calibration"), 1);
    EXPECT_EQ(solvesOverAScoredHypothesis, 0) << "solves asked for while a hypothesis was being scored";
    EXPECT_GT(dogBones, 100u) << "the solve's ray pairs at its last step";
    EXPECT_EQ(hedgehogLines, 2 * dogBones) << "every camera of the rig has a rotation in the solve";
    // Inspect: the selected camera's keyframe picture first, the two others in
    // a row below it; a green cross for each observation in both its pictures
    // and blue ones where the step's rays meet.
    ASSERT_EQ(inspected.corners.size(), 3u);
    EXPECT_GT(inspected.scale, 0.0f);
    EXPECT_EQ(inspected.corners[2].y, inspected.corners[3].y);
    EXPECT_GT(inspected.corners[2].y, inspected.corners[1].y + static_cast<r32>(size.y) * inspected.scale);
    EXPECT_GT(inspected.corners[3].x, inspected.corners[2].x + static_cast<r32>(size.x) * inspected.scale);
    EXPECT_EQ(inspected.greenCrosses, static_cast<i32>(2 * inspectedObservations));
    EXPECT_GT(inspected.blueCrosses, 0);

    const Config::CameraRigSettings live = entity->getPanoramaVideoSettings()->typeData.panorama_video_config.camera_rig;
    const auto check_rig = [&](const Config::CameraRigSettings& rig, const char* what) {
        const Config::CameraRigSettingsView* key = view_no(rig, 1);
        ASSERT_NE(key, nullptr) << what;
        for (const auto& t : truth) {
            const Config::CameraRigSettingsView* v = view_no(rig, t.no);
            ASSERT_NE(v, nullptr) << what;
            EXPECT_LT(angle_between_deg(relative_to(*key, *v), relative_to(truth[0], t)), 0.2)
                << what << ": camera " << t.no;
        }
    };
    check_rig(live, "live rig");
    // The stored rig was off by up to 2 degrees: it is gone from the saved project.
    const auto saved = Config::ProjectSettings::New::load(path("rig.qproj").c_str());
    ASSERT_TRUE(saved);
    const auto& scenes = (*saved).scene_manager.scenes;
    ASSERT_FALSE(scenes.empty());
    ASSERT_FALSE(scenes[0].root_entity.children.empty());
    check_rig(scenes[0].root_entity.children[0].typeData.panorama_video.pv.typeData.panorama_video_config.camera_rig,
              "saved rig");
}

} // namespace
} // namespace Kavo
