// The project, scene, streamer, recording, playback and audio functions,
// called by the fixture plug-in through its records, against a fake engine
// and the real project and application settings records.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>
#include <string>

#include "config/camera_rig_settings.h"
#include "config/entity_settings.h"
#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "config/panorama_video_settings.h"
#include "config/raw_recorder_settings.h"
#include "math/rotation.h"
#include "fake_plugin_view.h"
#include "plugin_test_support.h"
#include "utils/log_lines.h"
#include "services/plugin_manager/plugin_link_list.h"
#include "services/plugin_manager/plugin_application.h"
#include "services/plugin_manager/plugin_captures.h"

namespace Kavo::test {
namespace {

class FakeApplication final : public PluginApplication {
public:
    std::string projectDirectory() override { return directory; }
    void requestLoadProject(const std::string& path) override { loads.push_back(path); }
    void requestCloseProject() override { closes += 1; }
    bool saveProject() override { return saveResult; }
    bool projectHasUnsavedChanges() override { return unsaved; }
    bool importTemplate(const std::string& path) override { return path == "good.template"; }
    bool importSceneFile(const std::string& path, i32 ids[2]) override {
        imported.push_back(path);
        if (path.find("broken") != std::string::npos) {
            return false;
        }
        for (i32 id : {4, 2, 3}) {
            ids[0] = std::min(ids[0], id);
            ids[1] = std::max(ids[1], id);
        }
        return true;
    }
    std::vector<i32> sceneIds() override { return scenes; }
    i32 activeSceneId() override { return active; }
    bool requestActiveScene(i32 id) override {
        if (std::find(scenes.begin(), scenes.end(), id) == scenes.end()) {
            return false;
        }
        requestedScene = id;
        return true;
    }
    std::string sceneName(i32 id) override {
        if (std::find(scenes.begin(), scenes.end(), id) == scenes.end()) {
            return {};
        }
        return id == 1 ? "Lobby" : "Scene " + std::to_string(id);
    }
    void requestRemoveScene(i32 id) override { removed.push_back(id); }
    bool sceneOfEntity(const Uuid& entity, i32* id) override {
        if (entity != self) {
            return false;
        }
        *id = 7;
        return true;
    }
    bool entityExists(const std::string& selector, const Uuid&) override {
        return selector == "camera" || videos.count(selector) != 0;
    }
    const char* entityKindName(const std::string& selector, const Uuid&) override {
        return selector == "camera" ? "Stitched video" : nullptr;
    }
    std::vector<Uuid> entityUuids() override { return uuids; }
    Config::RawRecorderSettings* rawRecorderSettings(const std::string& selector, const Uuid&) override {
        return selector == "plugin" ? &recorder : nullptr;
    }
    void setZirodavaRunning(bool run) override {
        running = run;
        stops += run ? 0 : 1;
    }
    bool zirodavaRunState() override { return running; }
    r32 zirodavaStateValue() override { return stateValue; }
    void setBandwidthPreset(i32 value) override { preset = value; }
    i32 bandwidthPreset() override { return preset; }
    bool startRecording() override {
        recording = true;
        return true;
    }
    void stopRecording() override { recording = false; }
    bool isRecording(const Uuid& entity) override { return recording || (soloEntity && entity == self); }
    std::string recordingDirectory() override { return recording ? "/data/rec_1/" : ""; }
    bool isPlaybackRunning() override { return playing; }
    void resumePlayback() override { playing = true; }
    void pausePlayback() override { playing = false; }
    void playbackTimes(r64* start, r64* end, r64* current) override {
        *start = 10.0, *end = 70.0, *current = position;
    }
    void seekPlayback(r64 seconds) override { position = seconds; }
    void setPlaybackLoop(bool value) override { loop = value; }
    bool requestAudio(const std::string& selector, bool sending, bool enable) override {
        if (!selector.empty() && selector != "remote") {
            return false;
        }
        audio.push_back(selector + (sending ? " send " : " receive ") + (enable ? "on" : "off"));
        return true;
    }
    void inhibitMouseLook() override { inhibits += 1; }
    void setHmdFlag(bool value) override { hmdFlag = value; }
    void setForceFeedbackAngle(r32 angle) override { ffAngle = angle; }
    void setForceFeedbackForce(r32 force) override { ffForce = force; }
    bool outputSize(i32* w, i32* h) override {
        *w = output[0], *h = output[1];
        return true;
    }
    bool requestOutputSize(i32 w, i32 h) override {
        output[0] = w, output[1] = h;
        return true;
    }
    bool sceneTextByName(const char* name, std::string* out) override {
        if (name != nullptr && std::string(name) != "Lobby") {
            return false;
        }
        *out = "name = \"root\";";
        return true;
    }
    bool sceneEntityUuids(i32 id, std::vector<Uuid>* out) override {
        if (id != 1) {
            return false;
        }
        *out = uuids;
        return true;
    }
    Config::EntitySettings* entitySettings(const std::string& selector, const Uuid&) override {
        return selector == "camera" ? &camera : selector == "layout" ? &flexbox : nullptr;
    }
    // "flat" (one stream, one hit), "sphere" (a stitched video of three
    // streams), "equirect"; the ray's origin x is kept.
    i32 rayVideoHits(const std::string& selector, const Uuid&, const r32 ray[6], bool intersect, i32* kind,
                     i32* streams, std::vector<VideoRayHit>* hits) override {
        rayOriginX = ray[0];
        if (selector != "flat" && selector != "sphere" && selector != "equirect") {
            return KAVO_SCENE_PARAM_NOT_FOUND;
        }
        *kind = selector == "flat" ? 2 : selector == "sphere" ? 0 : 1;
        *streams = selector == "sphere" ? 3 : 1;
        intersections += intersect ? 1 : 0;
        if (intersect) {
            VideoRayHit hit;
            hit.hit = 1;
            hit.u = 0.25f, hit.v = 0.75f, hit.pixelU = 160.0f, hit.pixelV = 270.0f;
            hit.point[2] = -2.0f;
            hits->assign(static_cast<size_t>(*streams), hit);
            (*hits)[0].hit = selector == "sphere" ? 0 : 1; // a camera that does not see it
        }
        return KAVO_SCENE_PARAM_OK;
    }
    r32 rayOriginX = 0.0f;
    i32 intersections = 0;
    bool flexboxItems(const std::string& selector, const Uuid&, std::vector<FlexboxItem>* out) override {
        if (selector != "layout") {
            return false;
        }
        *out = flexboxCells;
        return true;
    }
    bool windowFocus() override { return true; }
    void focusWindow() override { focusRequests += 1; }
    bool addEntity(Config::EntitySettings record, const char* parent, Uuid* uuid) override {
        if (parent != nullptr && std::string(parent).rfind("Nowhere@", 0) == 0) {
            return false;
        }
        added.push_back({record.id, parent != nullptr ? parent : "(null)"});
        *uuid = record.uuid;
        return true;
    }
    RemoveResult removeEntity(const std::string& selector, const Uuid&) override {
        removedEntities.push_back(selector);
        if (selector == "root") {
            return RemoveResult::root;
        }
        if (selector == "camera") {
            return RemoveResult::removed;
        }
        return RemoveResult::unknown;
    }
    bool setExternalGeometry(const std::string& selector, const Uuid&, const r32* vertices, i32 count) override {
        geometry.assign(vertices, vertices + count);
        return selector == "camera";
    }
    // Rigs by selector: "stitched" (type 0), "flat" (type 2), "equirect" (type 1).
    Config::PanoramaVideoSettings* panoramaVideoSettings(const std::string& selector, const Uuid&) override {
        auto it = videos.find(selector);
        return it != videos.end() ? &it->second : nullptr;
    }
    bool replacePanoramaVideoSettings(const std::string& selector, const Uuid& from,
                                      const Config::PanoramaVideoSettings& settings) override {
        Config::PanoramaVideoSettings* live = panoramaVideoSettings(selector, from);
        if (live == nullptr) {
            return false;
        }
        *live = settings;
        rebuilds += 1;
        return true;
    }
    bool entityName(const std::string& path, const Uuid&, std::string* out) override {
        auto it = names.find(path);
        if (it == names.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
    bool entityLocalMatrix(const std::string& path, const Uuid&, r32 out[16]) override {
        if (path != "camera") {
            return false;
        }
        std::copy(matrix, matrix + 16, out);
        return true;
    }
    bool setEntityLocalMatrix(const std::string& path, const Uuid&, const r32 m[16]) override {
        if (path != "camera") {
            return false;
        }
        std::copy(m, m + 16, matrix);
        return true;
    }
    bool setEntityEnabled(const std::string& path, const Uuid&, bool enabled) override {
        enabledRequests.push_back(path + (enabled ? " on" : " off"));
        return path == "camera";
    }
    PluginVirtualCamera* virtualCamera(const std::string& selector, const Uuid&) override {
        return selector == "eye" ? virtualCameraFake : nullptr;
    }
    std::vector<i32> faultCodes() override { return faults; }
    Config::OutputAlignmentData* outputAlignmentData(const std::string& selector, const Uuid&) override {
        return selector == "aligned" ? &alignment : nullptr;
    }
    bool captureLabel(const std::string& selector, const Uuid&, i32 index, bool* found, std::string* out) override {
        auto it = labels.find(selector);
        *found = it != labels.end();
        if (!*found || index < 0 || static_cast<size_t>(index) >= it->second.size()) {
            return false;
        }
        *out = it->second[static_cast<size_t>(index)];
        return true;
    }
    bool cloneSourceOwner(const std::string& source, const Uuid&, Uuid* out) override {
        auto it = cloneOwners.find(source);
        if (it == cloneOwners.end()) {
            return false;
        }
        *out = it->second;
        return true;
    }
    std::vector<const Config::EntitySettings*> gltfModels() override {
        std::vector<const Config::EntitySettings*> out;
        for (const Config::EntitySettings& model : models) {
            out.push_back(&model);
        }
        return out;
    }
    bool remoteStreamSizes(const std::string& selector, const Uuid&, std::vector<StreamSize>* out) override {
        if (selector != "remote") {
            return false;
        }
        *out = streamSizes;
        return true;
    }

    i32 hwDecodeHistory(const std::string& selector, const Uuid&, i32 index,
                        std::vector<DecodedPicture>* out) override {
        auto it = decoders.find(selector);
        if (it == decoders.end()) {
            return 3;
        }
        if (index < 0 || static_cast<size_t>(index) >= it->second.size()) {
            return 4;
        }
        const DecoderCapture& capture = it->second[static_cast<size_t>(index)];
        if (capture.code == 0) {
            *out = capture.history;
        }
        return capture.code;
    }

    std::string directory = "/projects/demo/";
    std::vector<std::string> loads;
    i32 closes = 0;
    bool saveResult = true;
    bool unsaved = false;
    std::vector<std::string> imported;
    std::vector<i32> scenes = {1, 2, 5};
    i32 active = 2;
    i32 requestedScene = -1;
    std::vector<i32> removed;
    Uuid self;
    std::vector<Uuid> uuids;
    Config::RawRecorderSettings recorder;
    bool running = false;
    i32 stops = 0;
    r32 stateValue = 0.75f;
    i32 preset = 0;
    bool recording = false;
    bool soloEntity = false;
    bool playing = false;
    r64 position = 10.0;
    bool loop = false;
    std::vector<std::string> audio;
    i32 inhibits = 0;
    bool hmdFlag = false;
    r32 ffAngle = 0.0f;
    r32 ffForce = 0.0f;
    i32 output[2] = {1920, 1080};
    Config::EntitySettings camera;
    i32 focusRequests = 0;
    std::vector<std::pair<std::string, std::string>> added; // entity name, parent
    std::vector<std::string> removedEntities;
    std::vector<r32> geometry;
    std::map<std::string, Config::PanoramaVideoSettings> videos;
    i32 rebuilds = 0;
    std::map<std::string, std::string> names;
    r32 matrix[16] = {};
    std::vector<std::string> enabledRequests;
    PluginVirtualCamera* virtualCameraFake = nullptr;
    std::vector<i32> faults;
    Config::OutputAlignmentData alignment;
    std::map<std::string, std::vector<std::string>> labels; // capture labels by selector
    std::map<std::string, Uuid> cloneOwners;                 // clone sources to their owners
    std::vector<Config::EntitySettings> models;              // glTF models in register order
    std::vector<StreamSize> streamSizes;                     // of the remote streamer "remote"
    struct DecoderCapture {
        i32 code = 0; // what the engine answers for this capture
        std::vector<DecodedPicture> history;
    };
    std::map<std::string, std::vector<DecoderCapture>> decoders; // captures by selector
    Config::EntitySettings flexbox;                          // "layout"
    std::vector<FlexboxItem> flexboxCells;                   // its laid-out items
};

class PluginApplicationTest : public PluginInstanceTest {
protected:
    void SetUp() override {
        PluginInstanceTest::SetUp();
        host_.application_ = &app_;
        host_.viewHost = &view_;
        host_.appSettings = &appSettings_;
        host_.projectRecord = &project_;
        settings_.uuid = "12345678-1234-4234-8234-123456789abc";
        ASSERT_TRUE(parse_uuid(settings_.uuid.c_str(), &app_.self));
    }
    FakeApplication app_;
    FakeView view_;
    Config::KavoSettings appSettings_;
    Config::ProjectSettings project_;
};

TEST_F(PluginApplicationTest, ProjectsAreRequestedWithPathsResolvedAgainstTheProject) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.load_project("next.kproj");
        r.load_project("/abs/other.kproj");
        r.load_project("sub\\win.kproj");
        r.load_project(nullptr);
        EXPECT_TRUE(r.save_project());
        EXPECT_FALSE(r.project_has_unsaved_changes());
        r.close_project();
        EXPECT_TRUE(r.import_template("good.template"));
        EXPECT_FALSE(r.import_template("bad.template"));
        EXPECT_FALSE(r.import_template(nullptr));

        int32_t ids[2] = {-1, -1};
        EXPECT_TRUE(r.import_scene_file("scenes.kproj", ids));
        EXPECT_EQ(ids[0], 2);
        EXPECT_EQ(ids[1], 4);
        ids[0] = ids[1] = -1;
        EXPECT_FALSE(r.import_scene_file("broken.kproj", ids));
        EXPECT_EQ(ids[0], -1); // untouched on failure
        EXPECT_FALSE(r.import_scene_file(nullptr, ids));
        EXPECT_FALSE(r.import_scene_file("scenes.kproj", nullptr));
    });
    EXPECT_EQ(app_.loads, (std::vector<std::string>{"/projects/demo/next.kproj", "/abs/other.kproj",
                                                    "/projects/demo/sub/win.kproj"}));
    EXPECT_EQ(app_.closes, 1);
    EXPECT_EQ(app_.imported, (std::vector<std::string>{"/projects/demo/scenes.kproj", "/projects/demo/broken.kproj"}));
}

TEST_F(PluginApplicationTest, ScenesByTwoCalls) {
    inDraw([&](KavoPluginDrawParams_s& r) {
        int32_t count = -1;
        EXPECT_TRUE(r.scene_ids(nullptr, &count));
        EXPECT_EQ(count, 3);
        int32_t ids[3] = {-1, -1, -1};
        count = 2;
        EXPECT_TRUE(r.scene_ids(ids, &count));
        EXPECT_EQ(count, 2);
        EXPECT_EQ(ids[1], 2);
        EXPECT_EQ(ids[2], -1);
        EXPECT_FALSE(r.scene_ids(ids, nullptr));
        EXPECT_EQ(r.active_scene_id(), 2);
        EXPECT_TRUE(r.set_active_scene(5));
        EXPECT_FALSE(r.set_active_scene(9));

        struct NameCase {
            int32_t id;
            bool result;
            std::string text;
        };
        const NameCase names[] = {{1, true, "Lobby"}, {5, true, "Scene 5"}, {9, false, ""}, {-1, false, ""}};
        for (const NameCase& c : names) {
            int32_t len = 0;
            const bool asked = r.scene_name(c.id, nullptr, &len);
            EXPECT_EQ(asked, c.result) << c.id;
            if (c.id >= 0) {
                EXPECT_EQ(len, static_cast<int32_t>(c.text.size() + 1)) << c.id;
            }
            char buf[4] = {'x', 'x', 'x', 'x'};
            len = sizeof(buf);
            if (c.result) {
                EXPECT_TRUE(r.scene_name(c.id, buf, &len));
                EXPECT_EQ(std::string(buf), c.text.substr(0, 3)); // cut and terminated
            }
        }
        EXPECT_FALSE(r.scene_name(1, nullptr, nullptr));
        r.remove_scene(5);
        int32_t sceneId = -1;
        EXPECT_TRUE(r.entity_scene_id(&sceneId));
        EXPECT_EQ(sceneId, 7);
        EXPECT_FALSE(r.entity_scene_id(nullptr));
    });
    EXPECT_EQ(app_.requestedScene, 5);
    EXPECT_EQ(app_.removed, (std::vector<i32>{5}));

    app_.scenes.clear();
    inGui([&](KavoPluginGuiParams_s& r) {
        int32_t count = 4;
        EXPECT_FALSE(r.scene_ids(nullptr, &count));
    });
}

TEST_F(PluginApplicationTest, EntitiesAndTheirRecorderSettings) {
    app_.uuids.resize(3);
    for (size_t i = 0; i < 3; ++i) {
        app_.uuids[i].bytes[0] = static_cast<u8>(i + 1);
    }
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        EXPECT_TRUE(r.entity_exists("camera"));
        EXPECT_FALSE(r.entity_exists("lamp"));
        EXPECT_FALSE(r.entity_exists(nullptr));
        EXPECT_STREQ(r.entity_type_name("camera"), "Stitched video");
        EXPECT_EQ(r.entity_type_name("lamp"), nullptr);
        EXPECT_EQ(r.entity_type_name(nullptr), nullptr);

        int32_t count = 0;
        EXPECT_TRUE(r.all_entity_uuids(nullptr, &count));
        EXPECT_EQ(count, 3);
        uint8_t uuids[5][16] = {};
        count = 5; // room for more than there are: the written count comes back
        EXPECT_TRUE(r.all_entity_uuids(uuids, &count));
        EXPECT_EQ(count, 3);
        EXPECT_EQ(uuids[2][0], 3);
        count = 1;
        EXPECT_TRUE(r.all_entity_uuids(uuids, &count));
        EXPECT_EQ(count, 1);
        EXPECT_FALSE(r.all_entity_uuids(uuids, nullptr));

        EXPECT_TRUE(r.set_raw_recording_size_limit_mb("plugin", 512));
        EXPECT_TRUE(r.enable_raw_recording_ring_buffer("plugin"));
        EXPECT_FALSE(r.set_raw_recording_size_limit_mb("camera", 512));
        EXPECT_FALSE(r.enable_raw_recording_ring_buffer(nullptr));
    });
    EXPECT_EQ(app_.recorder.size_limit_mb, 512);
    EXPECT_TRUE(app_.recorder.use_ring_buffer);
}

TEST_F(PluginApplicationTest, StreamerRunStateAndFrameMetadata) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        float value = -5.0f;
        EXPECT_FALSE(r.zirodava_state_value(&value)); // not running
        EXPECT_EQ(value, -5.0f);
        r.start_zirodava();
        EXPECT_TRUE(r.is_zirodava_running());
        EXPECT_TRUE(r.zirodava_state_value(&value));
        EXPECT_EQ(value, 0.75f);
        EXPECT_FALSE(r.zirodava_state_value(nullptr));
        r.stop_zirodava();
        EXPECT_FALSE(r.is_zirodava_running());

        EXPECT_TRUE(r.set_zirodava_frame_metadata("meta", 4));
        EXPECT_FALSE(r.set_zirodava_frame_metadata("more", 4)); // once per frame
        EXPECT_TRUE(r.set_zirodava_frame_metadata("", 0));
        EXPECT_FALSE(r.set_zirodava_frame_metadata(nullptr, 4));
        EXPECT_FALSE(r.set_zirodava_frame_metadata("x", -1));
    });
    EXPECT_EQ(app_.stops, 1);
    EXPECT_EQ(manager_->takeZirodavaFrameMetadata(), (std::vector<u8>{'m', 'e', 't', 'a'}));

    host_.appType = 0; // the player has no streamer
    inUpdate([&](KavoPluginUpdateParams_s& r) { EXPECT_FALSE(r.set_zirodava_frame_metadata("meta", 4)); });
    EXPECT_TRUE(manager_->takeZirodavaFrameMetadata().empty());
}

TEST_F(PluginApplicationTest, BitrateAndBandwidthRequests) {
    struct BitrateCase {
        float mbps;
        i64 stored;
    };
    const BitrateCase bitrates[] = {{250.0f, 200'000'000}, {-3.0f, 0}, {12.5f, 12'500'000}, {NAN, 0}};
    struct ModeCase {
        int32_t set;
        int32_t read;
        i32 preset;
    };
    const ModeCase modes[] = {{0, 0, 0}, {1, 1, 2}, {2, 2, 1}, {3, 3, 0}, {0, 0, 0}, {7, 3, 0}};
    auto& bitrate = project_.stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (const BitrateCase& c : bitrates) {
            EXPECT_TRUE(r.set_zirodava_bitrate_mbps(c.mbps));
            EXPECT_EQ(bitrate, c.stored) << c.mbps;
        }
        for (const ModeCase& c : modes) {
            r.set_bandwidth_mode(c.set);
            EXPECT_EQ(r.bandwidth_mode(), c.read) << c.set;
            EXPECT_EQ(app_.preset, c.preset) << c.set;
        }
        EXPECT_TRUE(r.set_zirodava_bytes_in_flight_target(64.0f));
        // Not a target: refused, the last one kept.
        for (float bad : {NAN, -0.5f, INFINITY, -INFINITY}) {
            EXPECT_FALSE(r.set_zirodava_bytes_in_flight_target(bad)) << bad;
        }
    });
    r32 target = 0.0f;
    EXPECT_TRUE(manager_->getBandwidthRequest(&target));
    EXPECT_EQ(target, 64.0f);

    host_.appType = 0; // stored in the player as well, but reported false
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        EXPECT_FALSE(r.set_zirodava_bitrate_mbps(20.0f));
        EXPECT_FALSE(r.set_zirodava_bytes_in_flight_target(1.0f));
    });
    EXPECT_EQ(bitrate, 20'000'000);
}

TEST_F(PluginApplicationTest, RecordingAndPlayback) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t len = 0;
        EXPECT_FALSE(r.recording_directory(nullptr, &len));
        EXPECT_FALSE(r.is_recording());
        EXPECT_TRUE(r.start_recording());
        EXPECT_TRUE(r.is_recording());
        EXPECT_TRUE(r.recording_directory(nullptr, &len));
        EXPECT_EQ(len, 13);
        char folder[32];
        len = sizeof(folder);
        EXPECT_TRUE(r.recording_directory(folder, &len));
        EXPECT_STREQ(folder, "/data/rec_1/");
        EXPECT_FALSE(r.recording_directory(folder, nullptr));
        r.stop_recording();
        EXPECT_FALSE(r.is_recording());
        app_.soloEntity = true;
        EXPECT_TRUE(r.is_recording());

        struct MoveCase {
            const char* name;
            bool skip;
            double seconds;
            double position;
        };
        const MoveCase moves[] = {{"seek inside", false, 30.0, 30.0},   {"seek past the end", false, 1e9, 70.0},
                                  {"skip back", true, -20.0, 50.0},     {"skip before the start", true, -1e9, 10.0},
                                  {"seek before the start", false, 0.0, 10.0}, {"skip forward", true, 5.0, 15.0},
                                  {"NaN leaves it", false, NAN, 15.0}};
        for (const MoveCase& m : moves) {
            (m.skip ? r.skip_playback : r.seek_playback)(m.seconds);
            double start = 0, end = 0, current = 0;
            EXPECT_TRUE(r.playback_times(&start, &end, &current));
            EXPECT_EQ(current, m.position) << m.name;
        }
        double t = 0;
        EXPECT_FALSE(r.playback_times(&t, nullptr, &t));
        r.resume_playback();
        EXPECT_TRUE(r.is_playback_running());
        r.pause_playback();
        EXPECT_FALSE(r.is_playback_running());
        r.set_playback_loop(2);
        EXPECT_TRUE(app_.loop);
        r.set_playback_loop(0);
        EXPECT_FALSE(app_.loop);
    });
}

TEST_F(PluginApplicationTest, AudioSwitchesInputAndConstantSlots) {
    inGui([&](KavoPluginGuiParams_s& r) {
        EXPECT_TRUE(r.set_audio_sending_enable(nullptr, true));
        EXPECT_TRUE(r.set_audio_receiving_enable("remote", false));
        EXPECT_FALSE(r.set_audio_receiving_enable("lamp", true));
        r.inhibit_mouse_look();
        r.set_hmd_camera_flag(true);
        r.set_hmd_draw_controllers(false);
        r.set_force_feedback_angle(0.5f);
        r.set_force_feedback_force(-0.25f);

        uint8_t pad[60];
        std::memset(pad, 0xab, sizeof(pad));
        for (uint32_t index = 0; index < 16; ++index) {
            EXPECT_FALSE(r.gamepad_state(index, pad));
        }
        EXPECT_EQ(pad[0], 0xab);
        EXPECT_EQ(pad[59], 0xab);
        bool (*falseSlots[])() = {r.reserved_slot_1,  r.reserved_slot_2,  r.reserved_slot_3,  r.reserved_slot_5,
                                  r.reserved_slot_7,  r.reserved_slot_8,  r.reserved_slot_9,  r.reserved_slot_10,
                                  r.reserved_slot_11, r.reserved_slot_12, r.reserved_slot_13, r.reserved_slot_14,
                                  r.reserved_slot_15, r.reserved_slot_16};
        for (auto slot : falseSlots) {
            ASSERT_NE(slot, nullptr);
            EXPECT_FALSE(slot());
        }
        EXPECT_EQ(r.reserved_slot_4(), -1);
        EXPECT_EQ(r.reserved_slot_6(), -1);
        EXPECT_EQ(r.reserved_slot_17(), 0);
        r.no_operation_b();
    });
    EXPECT_EQ(app_.audio, (std::vector<std::string>{" send on", "remote receive off"}));
    EXPECT_EQ(app_.inhibits, 1);
    EXPECT_TRUE(app_.hmdFlag);
    EXPECT_FALSE(appSettings_.window.hmd_draw_controllers);
    EXPECT_EQ(app_.ffAngle, 0.5f);
    EXPECT_EQ(app_.ffForce, -0.25f);

    host_.appType = 0; // the player with a null selector has no audio of its own
    inUpdate([&](KavoPluginUpdateParams_s& r) { EXPECT_FALSE(r.set_audio_sending_enable(nullptr, true)); });
}

TEST_F(PluginApplicationTest, WithoutTheEngineEverythingAnswersNotAvailable) {
    host_.application_ = nullptr;
    host_.projectRecord = nullptr;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.load_project("x");
        EXPECT_FALSE(r.save_project());
        int32_t count = 3;
        EXPECT_FALSE(r.scene_ids(nullptr, &count));
        EXPECT_EQ(r.active_scene_id(), -1);
        EXPECT_TRUE(r.all_entity_uuids(nullptr, &count));
        EXPECT_EQ(count, 0);
        EXPECT_FALSE(r.start_recording());
        double t = 0;
        EXPECT_FALSE(r.playback_times(&t, &t, &t));
        r.seek_playback(3.0);
        r.skip_playback(3.0);
        EXPECT_FALSE(r.set_zirodava_bitrate_mbps(10.0f));
        r.set_bandwidth_mode(1);
        EXPECT_EQ(r.bandwidth_mode(), 3);
        EXPECT_FALSE(r.set_audio_sending_enable(nullptr, true));
        EXPECT_FALSE(r.is_zirodava_running());
        uint8_t uuid[16];
        std::memset(uuid, 0xee, sizeof(uuid));
        r.add_entity(uuid, "id = \"x\";\ntype = \"text\";", nullptr);
        EXPECT_EQ(std::count(uuid, uuid + 16, 0), 16);
        r.remove_entity("camera");
        const float triangle[9] = {};
        EXPECT_FALSE(r.set_external_geometry("camera", triangle, 9));
    });
}

TEST_F(PluginApplicationTest, AddedEntitiesAreParsedHereAndQueuedByTheEngine) {
    LogLines log;
    Config::EntitySettings marker;
    marker.id = "marker";
    ASSERT_TRUE(parse_uuid("0a0a0a0a-1111-4222-8333-444444444444", &marker.uuid));
    std::string saved;
    ASSERT_TRUE(marker.saveToMemory(&saved, false));
    const char* text = saved.c_str();
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        uint8_t uuid[16];
        // A text that is no entity record, and no text at all: nil and one error each.
        for (const char* bad : {"id = ;;", static_cast<const char*>(nullptr)}) {
            std::memset(uuid, 0xee, sizeof(uuid));
            r.add_entity(uuid, bad, nullptr);
            EXPECT_EQ(std::count(uuid, uuid + 16, 0), 16) << (bad != nullptr ? bad : "(null)");
        }
        r.add_entity(uuid, text, "Main@Root");
        EXPECT_EQ(uuid_to_string(*reinterpret_cast<Uuid*>(uuid)), "0a0a0a0a-1111-4222-8333-444444444444");
        r.add_entity(uuid, text, nullptr);
        // A parent in a scene that does not exist: nil and a warning, nothing queued.
        std::memset(uuid, 0xee, sizeof(uuid));
        r.add_entity(uuid, text, "Nowhere@Root");
        EXPECT_EQ(std::count(uuid, uuid + 16, 0), 16);
        r.add_entity(nullptr, text, nullptr); // nowhere to write the uuid: nothing added
    });
    EXPECT_TRUE(log.has("Invalid Entity config!")); // a repeat within seconds is folded into one line
    EXPECT_TRUE(log.has("no scene to add the entity to (parent \"Nowhere@Root\")"));
    const std::vector<std::pair<std::string, std::string>> expected = {{"marker", "Main@Root"}, {"marker", "(null)"}};
    EXPECT_EQ(app_.added, expected);
}

TEST_F(PluginApplicationTest, RemovalsWarnAboutTheRootAndUnknownEntities) {
    LogLines log;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        r.remove_entity("camera");
        r.remove_entity("root");
        r.remove_entity("ghost");
        r.remove_entity(nullptr);
    });
    EXPECT_EQ(app_.removedEntities, (std::vector<std::string>{"camera", "root", "ghost"}));
    EXPECT_EQ(log.count("cannot remove Root entity"), 1);
    EXPECT_EQ(log.count("called with unknown entity: \"ghost\""), 1);
    EXPECT_FALSE(log.has("\"camera\""));
}

TEST_F(PluginApplicationTest, ExternalGeometryTakesWholeTrianglesOnly) {
    const std::vector<float> nine(9, 1.0f), ten(10, 1.0f);
    struct Case {
        const char* entity;
        const float* vertices;
        int32_t count;
        bool result;
        bool reachesEngine;
    } cases[] = {
        {"camera", nine.data(), 9, true, true},
        {"other", nine.data(), 9, false, true}, // no such entity or renderer
        {"camera", ten.data(), 10, false, false},
        {"camera", nine.data(), 0, false, false},
        {"camera", nine.data(), -9, false, false},
        {"camera", nullptr, 9, false, false},
        {"", nine.data(), 9, false, false},
        {nullptr, nine.data(), 9, false, false},
    };
    for (const Case& c : cases) {
        app_.geometry.clear();
        inUpdate([&](KavoPluginUpdateParams_s& r) {
            EXPECT_EQ(r.set_external_geometry(c.entity, c.vertices, c.count), c.result)
                << (c.entity != nullptr ? c.entity : "(null)") << " " << c.count;
        });
        EXPECT_EQ(app_.geometry.size(), c.reachesEngine ? 9u : 0u) << c.count;
    }
}

// A stitched rig with views 1 (five coefficients) and 2 (four), a flat video
// and an equirectangular one, as the engine's live settings.
class PluginRigTest : public PluginApplicationTest {
protected:
    void SetUp() override {
        PluginApplicationTest::SetUp();
        Config::PanoramaVideoSettings stitched;
        stitched.type = Config::PanoramaVideoType::panorama_video_config;
        Config::CameraRigSettingsView one;
        one.no = 1;
        one.k = {1.0f, 0.1f, 0.2f, 0.3f, 0.4f};
        one.offset = Vec2{0.5f, -0.5f};
        one.position = Vec3{1.0f, 2.0f, 3.0f};
        one.max_theta = 1.25f;
        Config::CameraRigSettingsView two = one;
        two.no = 2;
        two.k = {1.0f, 0.0f, 0.0f, 0.0f};
        auto& rig = stitched.typeData.panorama_video_config.camera_rig;
        rig.views = {one, two};
        rig.global_position = Vec3{7.0f, 8.0f, 9.0f};
        rig.global_rotation = Rotation::fromEulerDeg(Vec3{0.0f, 90.0f, 0.0f});
        Config::PanoramaVideoStream first, later;
        first.id = 3;
        first.typeData.video.crop.left = 0.1f;
        later.id = 3;
        later.typeData.video.crop = Config::CropData{0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.0f, 0.5f};
        stitched.streams = {first, later};
        app_.videos["stitched"] = stitched;
        Config::PanoramaVideoSettings flat;
        flat.type = Config::PanoramaVideoType::flat_video_config;
        flat.typeData.flat_video_config.dewarping_view.k = {2.0f, 0.5f}; // fewer than five
        app_.videos["flat"] = flat;
        Config::PanoramaVideoSettings equirect;
        equirect.type = Config::PanoramaVideoType::equirectangular_video_config;
        app_.videos["equirect"] = equirect;
    }
    Config::PanoramaVideoSettings& video(const std::string& name) { return app_.videos[name]; }
    Config::CameraRigSettings& rig() { return video("stitched").typeData.panorama_video_config.camera_rig; }
};

TEST_F(PluginRigTest, RigRotationAndStitchDistanceOfAPanoramaVideo) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        float euler[3] = {};
        EXPECT_TRUE(r.camera_rig_rotation("stitched", euler));
        EXPECT_NEAR(euler[1], 90.0f, 1e-3f);
        const float set[3] = {10.0f, 20.0f, 30.0f};
        EXPECT_TRUE(r.set_camera_rig_rotation("stitched", set));
        EXPECT_TRUE(r.set_stitch_distance("stitched", 4.5f));
        for (const char* bad : {"nobody", static_cast<const char*>(nullptr)}) {
            EXPECT_FALSE(r.camera_rig_rotation(bad, euler));
            EXPECT_FALSE(r.set_camera_rig_rotation(bad, set));
            EXPECT_FALSE(r.set_stitch_distance(bad, 1.0f));
        }
        EXPECT_FALSE(r.camera_rig_rotation("stitched", nullptr));
        EXPECT_FALSE(r.set_camera_rig_rotation("stitched", nullptr));
    });
    EXPECT_EQ(rig().global_rotation.kind, 2); // Euler degrees
    EXPECT_EQ(rig().global_rotation.values[2], 30.0f);
    EXPECT_EQ(rig().global_rotation.values[3], 0.0f);
    EXPECT_EQ(video("stitched").typeData.panorama_video_config.stitch_distance, 4.5f);
}

TEST_F(PluginRigTest, CameraViewsRoundTripAndRefuseWhatTheyCannotHold) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        KavoPluginCameraView_s view{};
        ASSERT_TRUE(r.get_camera_view("stitched", 1, &view));
        EXPECT_EQ(view.k[4], 0.4f);
        EXPECT_EQ(view.offset[1], -0.5f);
        EXPECT_EQ(view.position[2], 3.0f);
        EXPECT_EQ(view.max_theta, 1.25f);
        EXPECT_EQ(view.rotation[0], 1.0f); // identity, w first
        EXPECT_EQ(view.global_position[0], 7.0f);
        EXPECT_NEAR(view.global_rotation[0], std::sqrt(0.5f), 1e-5f); // 90 degrees about y
        view.k[0] = 3.0f;
        view.position[0] = -1.0f;
        view.rotation[0] = 0.0f, view.rotation[3] = 1.0f; // 180 degrees about z
        view.global_position[2] = -9.0f;
        EXPECT_TRUE(r.set_camera_view("stitched", 1, &view));

        struct Case {
            const char* what;
            const char* selector;
            int32_t stream;
        } refused[] = {
            {"four coefficients", "stitched", 2},
            {"no view for the stream", "stitched", 9},
            {"negative stream id", "stitched", -1},
            {"equirectangular video", "equirect", 1},
            {"flat view with two coefficients", "flat", 0},
            {"unknown selector", "nobody", 1},
            {"null selector", nullptr, 1},
        };
        for (const Case& c : refused) {
            KavoPluginCameraView_s out{};
            EXPECT_FALSE(r.get_camera_view(c.selector, static_cast<uint32_t>(c.stream), &out)) << c.what;
            EXPECT_FALSE(r.set_camera_view(c.selector, c.stream, &view)) << c.what;
        }
        EXPECT_FALSE(r.get_camera_view("stitched", 1, nullptr));
        EXPECT_FALSE(r.set_camera_view("stitched", 1, nullptr));
        EXPECT_FALSE(r.get_camera_view("stitched", 0x80000001u, &view)); // no stream id that large
    });
    const Config::CameraRigSettingsView& stored = rig().views[0];
    EXPECT_EQ(stored.k, (std::vector<float>{3.0f, 0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(stored.position.x, -1.0f);
    EXPECT_EQ(stored.rotation.kind, 3); // a quaternion
    EXPECT_EQ(stored.rotation.values[3], 1.0f);
    EXPECT_EQ(rig().global_position.z, -9.0f);
    EXPECT_EQ(rig().views[1].k.size(), 4u); // the refused view is unchanged
}

TEST_F(PluginRigTest, StreamCropReadsTheLastStreamWithTheId) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        KavoPluginImageCrop_s crop{};
        ASSERT_TRUE(r.stream_crop("stitched", 3, &crop));
        EXPECT_EQ(crop.left, 0.2f);
        EXPECT_EQ(crop.right, 0.3f);
        EXPECT_EQ(crop.up, 0.4f);
        EXPECT_EQ(crop.down, 0.5f);
        EXPECT_EQ(crop.circular, 0.6f);
        EXPECT_FALSE(r.stream_crop("stitched", 4, &crop));
        EXPECT_FALSE(r.stream_crop("stitched", 3, nullptr));
        EXPECT_FALSE(r.stream_crop("nobody", 3, &crop));
    });
}

TEST_F(PluginRigTest, DewarpingOfFlatVideosWithOptionalArguments) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        bool on = true;
        float fov = 0.0f, k[5], offset[2] = {}, euler[3] = {};
        std::fill(k, k + 5, -1.0f);
        ASSERT_TRUE(r.get_dewarping("flat", &on, &fov, k, offset, euler));
        EXPECT_FALSE(on);
        EXPECT_EQ(fov, 120.0f);
        // Two coefficients stored: the rest read as zero, nothing past the list is touched.
        EXPECT_EQ(std::vector<float>(k, k + 5), (std::vector<float>{2.0f, 0.5f, 0.0f, 0.0f, 0.0f}));
        EXPECT_TRUE(r.get_dewarping("flat", nullptr, nullptr, nullptr, nullptr, nullptr));

        const float newFov = 95.0f, newK[5] = {1, 2, 3, 4, 5}, newOffset[2] = {0.25f, 0.5f};
        const float newEuler[3] = {5.0f, 0.0f, 0.0f};
        EXPECT_TRUE(r.set_dewarping("flat", true, &newFov, newK, newOffset, newEuler));
        EXPECT_TRUE(r.set_dewarping("flat", true, nullptr, nullptr, nullptr, nullptr)); // only the switch
        EXPECT_FALSE(r.get_dewarping("stitched", &on, &fov, k, offset, euler));
        EXPECT_FALSE(r.set_dewarping("equirect", true, &newFov, newK, newOffset, newEuler));
        EXPECT_FALSE(r.get_dewarping(nullptr, &on, &fov, k, offset, euler));
    });
    const auto& flat = video("flat").typeData.flat_video_config;
    EXPECT_TRUE(flat.dewarping);
    EXPECT_EQ(flat.dewarping_fov_deg, 95.0f);
    EXPECT_EQ(flat.dewarping_view.k, (std::vector<float>{1, 2, 3, 4, 5}));
    EXPECT_EQ(flat.dewarping_view.offset.y, 0.5f);
    EXPECT_EQ(flat.dewarping_view.rotation.kind, 2);
    EXPECT_EQ(flat.dewarping_view.rotation.values[0], 5.0f);
}

TEST_F(PluginRigTest, DoubleSphereDescriptionsBecomeTheStreamsView) {
    LogLines log;
    const char* camera = R"({"intrinsics": {"double_sphere": {"f": 349.7, "cx": 367.2, "cy": 248.4,)"
                         R"( "xi": -0.25, "alpha": 0.56, "width": 752, "height": 480}}})";
    const Config::CameraRigSettingsView one = rig().views[0];
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("double_sphere:2:stitched", camera));
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("double_sphere:7:stitched", camera));
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("double_sphere:4:flat", camera));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:1:equirect", camera));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:1:nobody", camera));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:1:camera", camera));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:1:stitched", "{\"intrinsics\": 1}"));
    });
    ASSERT_EQ(rig().views.size(), 3u) << "stream 2's view replaced, stream 7's appended";
    EXPECT_EQ(rig().views[0].k, one.k) << "other views stay";
    for (size_t i : {size_t{1}, size_t{2}}) {
        const Config::CameraRigSettingsView& v = rig().views[i];
        EXPECT_EQ(v.no, i == 1 ? 2 : 7);
        ASSERT_EQ(v.k.size(), 5u);
        // Near the axis the camera images f / (1 + xi) pixels per radian: in half image heights.
        EXPECT_NEAR(v.k[0], 349.7f / 0.75f / 240.0f, 0.1f);
        EXPECT_NEAR(v.offset.x, (367.2f - 376.0f) / 240.0f, 2e-3f);
        EXPECT_EQ(v.position.x, 0.0f);
    }
    const Config::CameraRigSettingsView& dewarping = video("flat").typeData.flat_video_config.dewarping_view;
    EXPECT_EQ(dewarping.no, 4);
    EXPECT_EQ(dewarping.k, rig().views[1].k);
    EXPECT_TRUE(log.has("Unsupported panorama video type for target entity"));
    EXPECT_TRUE(log.has("Target entity not found: nobody (double_sphere:1:nobody)"));
    EXPECT_TRUE(log.has("Failed to get target PV settings"));
    EXPECT_TRUE(log.has("missing double_sphere intrinsics"));
}

TEST_F(PluginRigTest, CalibrationAndSettingsTexts) {
    LogLines log;
    Config::CameraRigSettings newRig;
    Config::CameraRigSettingsView only;
    only.no = 5;
    only.max_theta = 2.0f;
    newRig.views = {only};
    newRig.distance_to_floor = 1.5f;
    std::string rigText;
    ASSERT_TRUE(newRig.saveToMemory(&rigText, false));
    Config::PanoramaVideoSettings replacement;
    replacement.type = Config::PanoramaVideoType::flat_video_config;
    replacement.brightness = 2.0f;
    std::string settingsText;
    ASSERT_TRUE(replacement.saveToMemory(&settingsText, false));

    inUpdate([&](KavoPluginUpdateParams_s& r) {
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("stitched", rigText.c_str()));
        EXPECT_TRUE(r.plugin_set_camera_calibration_string("flat", rigText.c_str()));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("equirect", rigText.c_str()));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("stitched", "views = (;"));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("nobody", rigText.c_str()));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string(nullptr, rigText.c_str()));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("stitched", nullptr));
        // Double-sphere targets: the format is checked before anything else.
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:2", "{}"));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:x2:stitched", "{}"));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:99999999999:stitched", "{}"));
        EXPECT_FALSE(r.plugin_set_camera_calibration_string("double_sphere:2:stitched", "{\"intrinsics\": 1}"));

        EXPECT_TRUE(r.set_panorama_video_settings_string("equirect", settingsText.c_str()));
        EXPECT_FALSE(r.set_panorama_video_settings_string("equirect", "type = ;"));
        EXPECT_FALSE(r.set_panorama_video_settings_string("nobody", settingsText.c_str()));
        EXPECT_FALSE(r.set_panorama_video_settings_string(nullptr, settingsText.c_str()));
        EXPECT_FALSE(r.set_panorama_video_settings_string("equirect", nullptr));
    });
    EXPECT_EQ(rig().views.size(), 1u);
    EXPECT_EQ(rig().distance_to_floor, 1.5f);
    EXPECT_EQ(video("flat").typeData.flat_video_config.dewarping_view.no, 5);
    EXPECT_TRUE(log.has("Invalid double_sphere calibration format. Expected: double_sphere:stream_id:entity_id"));
    EXPECT_TRUE(log.has("Invalid stream_id in double_sphere calibration: x2"));
    EXPECT_TRUE(log.has("Invalid stream_id in double_sphere calibration: 99999999999"));
    EXPECT_TRUE(log.has("missing double_sphere intrinsics"));
    EXPECT_EQ(video("equirect").type, Config::PanoramaVideoType::flat_video_config);
    EXPECT_EQ(video("equirect").brightness, 2.0f);
    EXPECT_EQ(app_.rebuilds, 1);
}

class FakeVirtualCamera final : public PluginVirtualCamera {
public:
    void setPosition(const r32 p[3]) override { calls.push_back("position " + std::to_string(p[0])); }
    void setRotation(const r32 e[3]) override { calls.push_back("rotation " + std::to_string(e[2])); }
    void setFov(r32 degrees) override { calls.push_back("fov " + std::to_string(degrees)); }
    void setResolution(i32 w, i32 h) override { calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
    void setCircularCrop(r32 value) override { calls.push_back("crop " + std::to_string(value)); }
    std::vector<std::string> calls;
};

TEST_F(PluginRigTest, EntitiesVirtualCamerasAndFaults) {
    FakeVirtualCamera camera;
    app_.virtualCameraFake = &camera;
    app_.names = {{"camera", "Front camera"}, {"blank", ""}};
    app_.faults = {7, 3, 11};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t len = 0;
        ASSERT_TRUE(r.entity_name("camera", nullptr, &len));
        EXPECT_EQ(len, 13);
        char name[6];
        len = sizeof(name);
        EXPECT_TRUE(r.entity_name("camera", name, &len));
        EXPECT_STREQ(name, "Front");
        len = 0;
        EXPECT_FALSE(r.entity_name("camera", name, &len));
        EXPECT_FALSE(r.entity_name("blank", nullptr, &len)); // an empty name
        EXPECT_FALSE(r.entity_name("nobody", nullptr, &len));
        EXPECT_FALSE(r.entity_name("camera", nullptr, nullptr));

        float m[16];
        std::iota(m, m + 16, 1.0f);
        r.set_entity_local_matrix("camera", m);
        r.set_entity_local_matrix("camera", nullptr);
        r.set_entity_local_matrix(nullptr, m);
        float back[16] = {};
        EXPECT_TRUE(r.entity_local_matrix("camera", back));
        EXPECT_EQ(back[15], 16.0f);
        EXPECT_FALSE(r.entity_local_matrix("nobody", back));
        EXPECT_FALSE(r.entity_local_matrix("camera", nullptr));
        r.set_entity_enabled("camera", false);
        r.set_entity_enabled(nullptr, true);

        const float p[3] = {1.5f, 0.0f, 0.0f}, e[3] = {0.0f, 0.0f, 0.25f};
        r.set_virtual_camera_position("eye", p);
        r.set_virtual_camera_rotation("eye", e);
        r.set_virtual_camera_position("eye", nullptr);
        r.set_virtual_camera_position("nobody", p);
        for (float fov : {60.0f, 0.0f, -5.0f, 180.0f, std::nanf("")}) {
            r.set_virtual_camera_fov("eye", fov); // only 60 makes a projection
        }
        r.set_virtual_camera_resolution("eye", 640, 480);
        r.set_virtual_camera_resolution("eye", 0, 480);
        r.set_virtual_camera_resolution("eye", 640, -480);
        r.set_virtual_camera_resolution("eye", 0x80000000u, 480);
        r.set_virtual_camera_circular_crop("eye", 0.75f);
        r.set_virtual_camera_circular_crop(nullptr, 0.75f);

        int32_t count = 0;
        r.fault_codes(&count, nullptr);
        EXPECT_EQ(count, 3);
        int32_t codes[3] = {};
        count = 2;
        r.fault_codes(&count, codes);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(codes[1], 3);
        EXPECT_EQ(codes[2], 0);
        count = -4;
        r.fault_codes(&count, codes);
        EXPECT_EQ(count, 0);
        r.fault_codes(nullptr, codes);
    });
    EXPECT_EQ(app_.matrix[0], 1.0f);
    EXPECT_EQ(app_.enabledRequests, (std::vector<std::string>{"camera off"}));
    EXPECT_EQ(camera.calls, (std::vector<std::string>{"position 1.500000", "rotation 0.250000", "fov 60.000000",
                                                      "size 640x480", "crop 0.750000"}));
}

// A scene parameter record with room for the largest payload (the decode
// table of id 5 ends at byte 540).
struct ParamRecord {
    alignas(8) u8 bytes[544] = {};
    ParamRecord(u32 id, ParamRecord* next = nullptr) {
        param()->id = id;
        param()->next = next != nullptr ? next->param() : nullptr;
    }
    KavoSceneParam_s* param() { return reinterpret_cast<KavoSceneParam_s*>(bytes); }
    template <typename T> T get(size_t offset) const {
        T v;
        std::memcpy(&v, bytes + offset, sizeof(T));
        return v;
    }
    template <typename T> void put(size_t offset, const T& v) { std::memcpy(bytes + offset, &v, sizeof(T)); }
};

class ParamLinkList final : public PluginLinkList {
public:
    std::vector<Config::LinkSettings>& links() override { return list; }
    bool hasNetwork() override { return false; }
    bool timeSinceLastReceivedNs(const Uuid&, u64*) override { return false; }
    bool p2pStatus(const Uuid&, LinkStatusRecord*) override { return false; }
    bool linkStatistics(const Uuid&, PodVec<net::link::ExtendedLinkStat>*) override { return false; }
    std::vector<SenderReceiveStats> receiveStatistics() override { return {}; }
    std::vector<Config::LinkSettings> list;
};

TEST_F(PluginApplicationTest, SceneParameterListsAreWalkedInOrderUntilAFailure) {
    view_.guiVisible = true;
    view_.overGui = true;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        EXPECT_EQ(r.plugin_get_scene_param(nullptr), KAVO_SCENE_PARAM_NULL);
        EXPECT_EQ(r.plugin_set_scene_param(nullptr), KAVO_SCENE_PARAM_NULL);

        struct Case {
            const char* name;
            bool set;
            std::vector<u32> ids;
            i32 result;
        };
        const Case cases[] = {
            {"id 44 is unknown", false, {44}, KAVO_SCENE_PARAM_UNKNOWN_ID},
            {"id 44 is unknown to set", true, {44}, KAVO_SCENE_PARAM_UNKNOWN_ID},
            {"sync source is set only", false, {4}, KAVO_SCENE_PARAM_SET_ONLY},
            {"view controller code is set only", false, {40}, KAVO_SCENE_PARAM_SET_ONLY},
            {"link index is read only", true, {9}, KAVO_SCENE_PARAM_UNKNOWN_ID},
            {"model list cannot be set", true, {21}, KAVO_SCENE_PARAM_GET_ONLY},
            {"crop of a missing stream ends the walk", false, {41, 22}, KAVO_SCENE_PARAM_NOT_FOUND},
            {"a later failure keeps the earlier records", false, {22, 6, 44, 22}, KAVO_SCENE_PARAM_UNKNOWN_ID},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::vector<ParamRecord> records;
            records.reserve(c.ids.size());
            for (u32 id : c.ids) {
                records.emplace_back(id);
            }
            for (size_t i = 0; i + 1 < records.size(); ++i) {
                records[i].param()->next = records[i + 1].param();
            }
            const i32 result = c.set ? r.plugin_set_scene_param(records[0].param())
                                     : r.plugin_get_scene_param(records[0].param());
            EXPECT_EQ(result, c.result);
            if (c.ids == std::vector<u32>{41, 22}) {
                EXPECT_FALSE(records[1].get<bool>(16)); // untouched
            }
            if (c.ids == std::vector<u32>{22, 6, 44, 22}) {
                EXPECT_TRUE(records[0].get<bool>(16));
                EXPECT_TRUE(records[1].get<bool>(16));
                EXPECT_FALSE(records[3].get<bool>(16));
            }
        }

        // Id 36 ends a setting walk: the GUI record after it is not applied.
        ParamRecord gui(22);
        ParamRecord end(36, &gui);
        EXPECT_EQ(r.plugin_set_scene_param(end.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_TRUE(view_.guiHiddenRequests.empty());
        gui.put<bool>(16, false);
        EXPECT_EQ(r.plugin_set_scene_param(gui.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(view_.guiHiddenRequests, std::vector<bool>{true});
    });
}

TEST_F(PluginApplicationTest, SceneParametersOfSettingsAndWindow) {
    using Mode = Config::WindowMode;
    const std::pair<Mode, i32> modes[] = {
        {Mode::windowed, 0}, {Mode::windowed_fullscreen, 1}, {Mode::fullscreen, 3}, {Mode::spanning_fullscreen, 2}};
    project_.default_recording_path = "";
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (const auto& [mode, reported] : modes) {
            appSettings_.window.window_mode = mode;
            ParamRecord p(8);
            EXPECT_EQ(r.plugin_get_scene_param(p.param()), 0);
            EXPECT_EQ(p.get<i32>(16), reported);
        }

        ParamRecord bitrate(16);
        bitrate.put<float>(16, 250.0f);
        EXPECT_EQ(r.plugin_set_scene_param(bitrate.param()), 0);
        bitrate.put<float>(16, 0.0f);
        EXPECT_EQ(r.plugin_get_scene_param(bitrate.param()), 0);
        EXPECT_EQ(bitrate.get<float>(16), 200.0f);

        ParamRecord packing(34);
        packing.put<bool>(16, true);
        EXPECT_EQ(r.plugin_set_scene_param(packing.param()), 0);
        EXPECT_TRUE(project_.automatic_video_packing);

        ParamRecord size(3);
        size.put<i32>(16, 1280);
        size.put<i32>(20, 720);
        EXPECT_EQ(r.plugin_set_scene_param(size.param()), 0);
        size.put<i32>(16, 0);
        EXPECT_EQ(r.plugin_get_scene_param(size.param()), 0);
        EXPECT_EQ(size.get<i32>(16), 1280);

        // The recording folder: the project's own path, else the project folder.
        int32_t len = 0;
        ParamRecord folder(25);
        folder.put<int32_t*>(24, &len);
        EXPECT_EQ(r.plugin_get_scene_param(folder.param()), 0);
        EXPECT_EQ(len, static_cast<int32_t>(std::strlen("/projects/demo/") + 1));
        ParamRecord setFolder(25);
        setFolder.put<const char*>(16, "/rec");
        EXPECT_EQ(r.plugin_set_scene_param(setFolder.param()), 0);
        char buf[8];
        len = sizeof(buf);
        folder.put<char*>(16, buf);
        EXPECT_EQ(r.plugin_get_scene_param(folder.param()), 0);
        EXPECT_STREQ(buf, "/rec");
        folder.put<int32_t*>(24, nullptr);
        EXPECT_EQ(r.plugin_get_scene_param(folder.param()), KAVO_SCENE_PARAM_NULL);

        ParamRecord volume(38);
        volume.put<float>(24, 0.5f);
        EXPECT_EQ(r.plugin_set_scene_param(volume.param()), 0);
        EXPECT_EQ(project_.stream_settings.typeData.realtime_nvenc_gstreamer.audio_zirodava_settings.outputVolume,
                  0.5f);

        ParamRecord focus(37);
        focus.put<bool>(16, true);
        ParamRecord after(44);
        focus.param()->next = after.param(); // setting id 37 ends the walk
        EXPECT_EQ(r.plugin_set_scene_param(focus.param()), 0);
        EXPECT_EQ(app_.focusRequests, 1);

        // The entity's scale, read and written; both end the walk.
        ParamRecord scale(43, &after);
        scale.put<const char*>(16, "camera");
        scale.put<float>(24, 2.0f);
        scale.put<float>(28, 3.0f);
        scale.put<float>(32, 4.0f);
        EXPECT_EQ(r.plugin_set_scene_param(scale.param()), 0);
        EXPECT_EQ(app_.camera.scale.y, 3.0f);
        scale.put<const char*>(16, "lamp");
        EXPECT_EQ(r.plugin_get_scene_param(scale.param()), KAVO_SCENE_PARAM_NOT_FOUND);
    });

    host_.appType = 0; // the player has no streamer output or bitrate
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        for (u32 id : {3u, 11u, 16u}) {
            ParamRecord p(id);
            EXPECT_EQ(r.plugin_get_scene_param(p.param()), KAVO_SCENE_PARAM_WRONG_APPLICATION) << id;
            EXPECT_EQ(r.plugin_set_scene_param(p.param()), KAVO_SCENE_PARAM_WRONG_APPLICATION) << id;
        }
    });
}

TEST_F(PluginApplicationTest, SceneParametersOfLinksScenesAndEntities) {
    ParamLinkList links;
    host_.project = &links;
    links.list.resize(2);
    links.list[1].bind_device = "eth1";
    app_.uuids.resize(3);
    app_.uuids[2].bytes[0] = 9;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // Link index by uuid: found, unknown uuid, empty list.
        ParamRecord index(9);
        index.put<const uint8_t*>(24, links.list[1].uuid.bytes);
        EXPECT_EQ(r.plugin_get_scene_param(index.param()), 0);
        EXPECT_EQ(index.get<i32>(32), 1);
        EXPECT_EQ(index.get<i32>(36), KavoLinkErrorOk);
        const uint8_t unknown[16] = {1, 2, 3};
        index.put<const uint8_t*>(24, unknown);
        EXPECT_EQ(r.plugin_get_scene_param(index.param()), KAVO_SCENE_PARAM_FAILED);
        EXPECT_EQ(index.get<i32>(36), KavoLinkErrorInvalidLinkUuid);

        ParamRecord uuid(10);
        uuid.put<i32>(24, 0);
        EXPECT_EQ(r.plugin_get_scene_param(uuid.param()), 0);
        EXPECT_EQ(std::memcmp(uuid.bytes + 28, links.list[0].uuid.bytes, 16), 0);
        uuid.put<i32>(24, 2);
        EXPECT_EQ(r.plugin_get_scene_param(uuid.param()), KAVO_SCENE_PARAM_FAILED);
        EXPECT_EQ(uuid.get<i32>(44), KavoLinkErrorInvalidLinkIndex);

        ParamRecord encryption(30);
        encryption.put<i32>(24, 1);
        encryption.put<bool>(28, true);
        encryption.put<i32>(32, -1);
        EXPECT_EQ(r.plugin_get_scene_param(encryption.param()), 0);
        EXPECT_EQ(encryption.get<i32>(32), 0);
        EXPECT_TRUE(links.list[1].encryption_settings.enable);

        // Bind device: the text rule of the link getters; bad index 4, no list 3.
        char device[8] = {};
        int32_t len = sizeof(device);
        ParamRecord bind(39);
        bind.put<i32>(24, 1);
        bind.put<char*>(32, device);
        bind.put<int32_t*>(40, &len);
        EXPECT_EQ(r.plugin_get_scene_param(bind.param()), 0);
        EXPECT_STREQ(device, "eth1");
        EXPECT_EQ(len, 4);
        bind.put<i32>(24, 5);
        EXPECT_EQ(r.plugin_get_scene_param(bind.param()), KAVO_SCENE_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(bind.get<i32>(48), KavoLinkErrorInvalidLinkIndex);
        bind.put<const char*>(16, "no such streamer");
        EXPECT_EQ(r.plugin_get_scene_param(bind.param()), KAVO_SCENE_PARAM_NOT_FOUND);

        // Scene texts and entity lists.
        ParamRecord text(12);
        int32_t textLen = 0;
        text.put<const char*>(16, "Nowhere");
        text.put<int32_t*>(32, &textLen);
        EXPECT_EQ(r.plugin_get_scene_param(text.param()), KAVO_SCENE_PARAM_FAILED);
        text.put<const char*>(16, "Lobby");
        EXPECT_EQ(r.plugin_get_scene_param(text.param()), 0);
        EXPECT_EQ(textLen, static_cast<int32_t>(std::strlen("name = \"root\";") + 1));

        ParamRecord entities(14);
        int32_t count = 0;
        entities.put<i32>(16, 8);
        entities.put<int32_t*>(32, &count);
        EXPECT_EQ(r.plugin_get_scene_param(entities.param()), KAVO_SCENE_PARAM_NOT_FOUND);
        entities.put<i32>(16, 1);
        EXPECT_EQ(r.plugin_get_scene_param(entities.param()), 0);
        EXPECT_EQ(count, 3);
        uint8_t two[2][16] = {};
        count = 2; // room for two of three
        entities.put<uint8_t*>(24, &two[0][0]);
        EXPECT_EQ(r.plugin_get_scene_param(entities.param()), 0);
        EXPECT_EQ(count, 2);
        entities.put<int32_t*>(32, nullptr);
        EXPECT_EQ(r.plugin_get_scene_param(entities.param()), KAVO_SCENE_PARAM_NULL);
    });
    EXPECT_EQ(links.list[1].bind_device, "eth1");
    links.list.clear();
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        ParamRecord index(9);
        const uint8_t any[16] = {};
        index.put<const uint8_t*>(24, any);
        EXPECT_EQ(r.plugin_get_scene_param(index.param()), KAVO_SCENE_PARAM_FAILED);
        EXPECT_EQ(index.get<i32>(36), KavoLinkErrorNoLinksConfigured);
    });
}

class FakeCapture final : public PluginCapture {
public:
    bool captureState(i32* out) override {
        *out = state;
        return hasState;
    }
    bool setRunning(bool running) override {
        state = running ? 2 : 1;
        commands += 1;
        return true;
    }
    bool textureSize(i32* w, i32* h) override {
        *w = 640, *h = 360;
        return hasTexture;
    }
    bool serialText(std::string* out) override {
        *out = serial;
        return hasSerial;
    }
    bool currentTimestampNs(u64* ns) override {
        *ns = 1234;
        return true;
    }
    bool frameStatistics(r32* fps, r32* reading, u64* lastChange) override {
        *fps = 29.5f, *reading = 41.0f, *lastChange = 5'000'000'000ull;
        return statsValid;
    }
    void setBrightnessTarget(i32 value) override { brightness.push_back(value); }
    bool lastUploadedMetadata(std::vector<u8>* bytes, u64* value) override {
        *bytes = metadata;
        *value = metadataValue;
        return hasMetadata;
    }
    std::vector<u8> metadata;
    u64 metadataValue = 0;
    bool hasMetadata = false;
    bool statsValid = true;
    std::vector<i32> brightness;
    i32 state = 1;
    bool hasState = true;
    bool hasTexture = true;
    bool hasSerial = false;
    std::string serial;
    i32 commands = 0;
};

TEST_F(PluginApplicationTest, CapturesStartStopAndReportTheirState) {
    FakeCapture rtsp;
    FakeCapture gige;
    gige.hasSerial = true;
    gige.serial = "12345";
    FakeCapture image; // no run state, no texture
    image.hasState = false;
    image.hasTexture = false;
    host_.captures = {{"camera:0", &rtsp}, {"camera:1", &gige}, {"still:0", &image}};
    inDraw([&](KavoPluginDrawParams_s& r) {
        struct StateCase {
            i32 own;
            int32_t reported;
        };
        for (const StateCase& c : {StateCase{1, 1}, StateCase{2, 3}, StateCase{3, 2}, StateCase{0, 0}}) {
            rtsp.state = c.own;
            int32_t state = -1;
            EXPECT_TRUE(r.capture_state("camera", 0, &state));
            EXPECT_EQ(state, c.reported) << c.own;
        }
        rtsp.state = 1;
        EXPECT_TRUE(r.set_capture_state("camera", 0, KAVO_CAPTURE_RUNNING));
        EXPECT_EQ(rtsp.state, 2);
        EXPECT_TRUE(r.set_capture_state("camera", 0, KAVO_CAPTURE_RUNNING)); // already running: no command
        EXPECT_EQ(rtsp.commands, 1);
        EXPECT_TRUE(r.set_capture_state("camera", 0, KAVO_CAPTURE_STOPPED));
        EXPECT_EQ(rtsp.state, 1);
        for (int32_t other : {0, 2, 4, -1}) {
            EXPECT_FALSE(r.set_capture_state("camera", 0, other)) << other;
        }
        int32_t state = -1;
        EXPECT_FALSE(r.capture_state("still", 0, &state));
        EXPECT_FALSE(r.set_capture_state("still", 0, KAVO_CAPTURE_RUNNING));
        EXPECT_FALSE(r.capture_state("camera", 7, &state));
        EXPECT_FALSE(r.capture_state(nullptr, 0, &state));
        EXPECT_FALSE(r.capture_state("camera", 0, nullptr));
        EXPECT_EQ(state, -1);

        int32_t size[2] = {-1, -1};
        EXPECT_TRUE(r.capture_texture_size("camera", 0, size));
        EXPECT_EQ(size[1], 360);
        size[0] = -1;
        EXPECT_FALSE(r.capture_texture_size("still", 0, size));
        EXPECT_EQ(size[0], -1);

        uint64_t serial = 7;
        EXPECT_TRUE(r.camera_serial_number("camera", 1, &serial));
        EXPECT_EQ(serial, 12345u);
        gige.serial = "A-17";
        EXPECT_TRUE(r.camera_serial_number("camera", 1, &serial));
        EXPECT_EQ(serial, 0u);
        serial = 7;
        EXPECT_FALSE(r.camera_serial_number("camera", 0, &serial));
        EXPECT_FALSE(r.camera_serial_number("camera", -1, &serial));
        EXPECT_EQ(serial, 7u);

        uint64_t ns = 0;
        EXPECT_TRUE(r.camera_current_timestamp("camera", 0, &ns));
        EXPECT_EQ(ns, 1234u);
        EXPECT_FALSE(r.camera_last_frame_timestamp("camera", 0, &ns));
        EXPECT_FALSE(r.capture_control_float("camera", 0, 1.0f));
        EXPECT_FALSE(r.capture_control_two_values("camera", 0, 1, 2));
        uint8_t out[20];
        std::memset(out, 0xcd, sizeof(out));
        EXPECT_FALSE(r.clone_remote_stream("camera", 0, out));
        EXPECT_EQ(out[0], 0xcd);
    });
}

TEST_F(PluginRigTest, SceneParametersOfCropsClonesAlignmentAndRenderLists) {
    // Stream 4 of the stitched video is a clone.
    Config::PanoramaVideoStream clone;
    clone.id = 4;
    clone.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
    video("stitched").streams.push_back(clone);
    app_.camera.type = Config::EntityType::virtual_camera;
    Uuid listed[3];
    for (int i = 0; i < 3; ++i) {
        listed[i].bytes[0] = static_cast<u8>(i + 1);
    }
    app_.camera.typeData.virtual_camera.only_render_entities.assign(listed, listed + 3);
    FakeVirtualCamera camera;
    app_.virtualCameraFake = &camera;
    app_.alignment.scale = 0.5f;
    app_.alignment.id = 12;
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        // Id 41: crops written within 1 per pair; the later stream of an id counts.
        ParamRecord crop(41);
        crop.put<const char*>(16, "stitched");
        crop.put<i32>(24, 3);
        const float values[5] = {0.7f, 0.5f, 1.5f, 0.2f, 2.0f};
        std::memcpy(crop.bytes + 28, values, sizeof(values));
        ParamRecord after(22, nullptr);
        crop.param()->next = after.param();
        after.put<bool>(16, true);
        EXPECT_EQ(r.plugin_set_scene_param(crop.param()), 0); // ends the walk: 22 not applied
        EXPECT_TRUE(view_.guiHiddenRequests.empty());
        crop.param()->next = nullptr;
        std::memset(crop.bytes + 28, 0, 20);
        EXPECT_EQ(r.plugin_get_scene_param(crop.param()), 0);
        EXPECT_FLOAT_EQ(crop.get<float>(28), 0.7f);
        EXPECT_FLOAT_EQ(crop.get<float>(32), 0.3f); // 1 - left
        EXPECT_FLOAT_EQ(crop.get<float>(36), 1.0f);
        EXPECT_FLOAT_EQ(crop.get<float>(40), 0.0f); // 1 - up
        EXPECT_FLOAT_EQ(crop.get<float>(44), 1.0f);
        crop.put<i32>(24, 9);
        EXPECT_EQ(r.plugin_get_scene_param(crop.param()), KAVO_SCENE_PARAM_NOT_FOUND);
        EXPECT_EQ(r.plugin_set_scene_param(crop.param()), KAVO_SCENE_PARAM_NO_DATA);

        // Id 42: the clone's hard crop, written as (third, fourth, first, second).
        ParamRecord hard(42);
        hard.put<const char*>(16, "stitched");
        hard.put<i32>(24, 4);
        const float four[4] = {0.6f, 0.6f, 0.25f, 0.9f};
        std::memcpy(hard.bytes + 28, four, sizeof(four));
        EXPECT_EQ(r.plugin_set_scene_param(hard.param()), 0);
        std::memset(hard.bytes + 28, 0, 16);
        EXPECT_EQ(r.plugin_get_scene_param(hard.param()), 0);
        EXPECT_FLOAT_EQ(hard.get<float>(28), 0.25f);
        EXPECT_FLOAT_EQ(hard.get<float>(32), 0.75f);
        EXPECT_FLOAT_EQ(hard.get<float>(36), 0.6f);
        EXPECT_FLOAT_EQ(hard.get<float>(40), 0.4f);
        hard.put<i32>(24, 3); // not a clone
        EXPECT_EQ(r.plugin_get_scene_param(hard.param()), KAVO_SCENE_PARAM_NO_DATA);

        // Ids 0, 1, 2 and 19: output alignment of a flat video under an output alignment.
        struct AlignCase {
            const char* what;
            u32 id;
            bool set;
            const char* sel;
            float scale;
            i32 value;
            i32 code;
        } aligns[] = {
            {"scale 1.05 accepted", 1, true, "aligned", 1.05f, 0, 0},
            {"scale 1.06 refused", 1, true, "aligned", 1.06f, 0, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"negative scale refused", 1, true, "aligned", -0.1f, 0, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"rotation 3", 2, true, "aligned", 0.0f, 3, 0},
            {"rotation 4", 2, true, "aligned", 0.0f, 4, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"rotation -1", 2, true, "aligned", 0.0f, -1, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"not aligned", 1, false, "stitched", 0.0f, 0, KAVO_SCENE_PARAM_NOT_FOUND},
            {"no selector", 0, false, nullptr, 0.0f, 0, KAVO_SCENE_PARAM_NOT_FOUND},
        };
        for (const AlignCase& c : aligns) {
            ParamRecord rec(c.id);
            rec.put<const char*>(16, c.sel);
            if (c.id == 1) {
                rec.put<float>(24, c.scale);
            } else {
                rec.put<i32>(24, c.value);
            }
            EXPECT_EQ(c.set ? r.plugin_set_scene_param(rec.param()) : r.plugin_get_scene_param(rec.param()), c.code)
                << c.what;
        }
        ParamRecord position(0);
        position.put<const char*>(16, "aligned");
        position.put<i32>(24, -40);
        position.put<i32>(28, 20);
        EXPECT_EQ(r.plugin_set_scene_param(position.param()), 0);
        ParamRecord id(19);
        id.put<const char*>(16, "aligned");
        EXPECT_EQ(r.plugin_get_scene_param(id.param()), KAVO_SCENE_PARAM_NULL);
        int32_t alignmentId = 0;
        id.put<int32_t*>(24, &alignmentId);
        EXPECT_EQ(r.plugin_get_scene_param(id.param()), 0);
        EXPECT_EQ(alignmentId, 12);
        EXPECT_EQ(r.plugin_set_scene_param(id.param()), KAVO_SCENE_PARAM_UNKNOWN_ID);

        // Id 26: the render list by two calls; a smaller room writes less.
        ParamRecord only(26);
        only.put<const char*>(16, "camera");
        EXPECT_EQ(r.plugin_get_scene_param(only.param()), KAVO_SCENE_PARAM_NULL);
        int32_t count = 0;
        only.put<int32_t*>(32, &count);
        EXPECT_EQ(r.plugin_get_scene_param(only.param()), 0);
        EXPECT_EQ(count, 3);
        Uuid out[3];
        count = 2;
        only.put<Uuid*>(24, out);
        EXPECT_EQ(r.plugin_get_scene_param(only.param()), 0);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(out[1], listed[1]);
        EXPECT_TRUE(out[2].isNil());
        only.put<const char*>(16, "nobody");
        EXPECT_EQ(r.plugin_get_scene_param(only.param()), KAVO_SCENE_PARAM_NOT_FOUND);
        EXPECT_EQ(r.plugin_set_scene_param(only.param()), KAVO_SCENE_PARAM_GET_ONLY);

        // Id 23: a virtual camera's resolution; sizes that are not positive are ignored.
        ParamRecord size(23);
        size.put<const char*>(16, "eye");
        size.put<i32>(24, 800);
        size.put<i32>(28, 600);
        EXPECT_EQ(r.plugin_set_scene_param(size.param()), 0);
        size.put<i32>(28, -600);
        EXPECT_EQ(r.plugin_set_scene_param(size.param()), 0);
        EXPECT_EQ(r.plugin_get_scene_param(size.param()), KAVO_SCENE_PARAM_NOT_FOUND); // reads nothing back
    });
    EXPECT_EQ(app_.alignment.scale, 1.05f);
    EXPECT_EQ(app_.alignment.rot, Config::RotationSetting::two_hundred_seventy);
    EXPECT_EQ(app_.alignment.position_px.x, -40);
    EXPECT_EQ(camera.calls, (std::vector<std::string>{"size 800x600"}));
    const auto& cloneSettings = video("stitched").streams.back().typeData.video.capture.implData.clone;
    EXPECT_TRUE(cloneSettings.use_texture);
}

TEST_F(PluginApplicationTest, CameraReadingsOfTheCaptureServingAStream) {
    FakeCapture camera, idle;
    idle.statsValid = false;
    host_.streamCaptures = {{"rig:2", &camera}, {"rig:3", &idle}};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        float value = 0.0f;
        uint64_t ns = 0;
        EXPECT_TRUE(r.camera_frame_rate("rig", 2, &value));
        EXPECT_EQ(value, 29.5f);
        EXPECT_TRUE(r.camera_device_reading("rig", 2, &value));
        EXPECT_EQ(value, 41.0f);
        EXPECT_TRUE(r.camera_last_valid_timestamp("rig", 2, &ns));
        EXPECT_EQ(ns, 5'000'000'000ull);
        EXPECT_TRUE(r.set_camera_brightness_target("rig", 2, 120));
        struct Case {
            const char* what;
            const char* selector;
            uint32_t stream;
        } refused[] = {
            {"statistics not valid", "rig", 3},
            {"no capture for the stream", "rig", 7},
            {"stream id beyond i32", "rig", 0x80000002u},
            {"unknown entity", "other", 2},
            {"null selector", nullptr, 2},
        };
        for (const Case& c : refused) {
            value = -7.0f;
            EXPECT_FALSE(r.camera_frame_rate(c.selector, c.stream, &value)) << c.what;
            EXPECT_FALSE(r.camera_last_valid_timestamp(c.selector, c.stream, &ns)) << c.what;
            EXPECT_EQ(value, -7.0f) << c.what;
        }
        EXPECT_FALSE(r.camera_frame_rate("rig", 2, nullptr));
        EXPECT_FALSE(r.set_camera_brightness_target("rig", 7, 5));
        EXPECT_TRUE(r.set_camera_brightness_target("rig", 3, 90)); // handed over even without statistics
    });
    EXPECT_EQ(camera.brightness, (std::vector<i32>{120}));
    EXPECT_EQ(idle.brightness, (std::vector<i32>{90}));
}

TEST_F(PluginApplicationTest, CameraMetadataOfTheLastUploadedPicture) {
    FakeCapture camera, long_data, empty, none;
    camera.hasMetadata = long_data.hasMetadata = empty.hasMetadata = true;
    camera.metadata = {7, 8, 9};
    camera.metadataValue = 0x1122334455667788ull;
    long_data.metadata.resize(250);
    for (size_t i = 0; i < long_data.metadata.size(); ++i) {
        long_data.metadata[i] = static_cast<u8>(i);
    }
    host_.streamCaptures = {{"rig:1", &camera}, {"rig:2", &long_data}, {"rig:3", &empty}, {"rig:4", &none}};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        KavoCameraMetadata_s out;
        std::memset(&out, 0xcd, sizeof(out));
        ASSERT_TRUE(r.camera_temperature("rig", 1, &out));
        EXPECT_EQ(out.byte_count, 3);
        EXPECT_EQ(std::vector<u8>(out.bytes, out.bytes + 3), (std::vector<u8>{7, 8, 9}));
        EXPECT_EQ(out.bytes[3], 0xcd); // nothing beyond the count is written
        EXPECT_EQ(out.value, 0x1122334455667788ull);

        std::memset(&out, 0xcd, sizeof(out));
        ASSERT_TRUE(r.camera_temperature("rig", 2, &out));
        EXPECT_EQ(out.byte_count, 200);
        EXPECT_EQ(out.bytes[199], 199);
        EXPECT_EQ(out.pad_204[0], 0xcd); // the longer data is cut at the record's room

        struct Case {
            const char* what;
            const char* selector;
            uint32_t stream;
        } refused[] = {
            {"empty user data", "rig", 3},
            {"no metadata kept", "rig", 4},
            {"no capture for the stream", "rig", 9},
            {"stream id beyond i32", "rig", 0x80000001u},
            {"unknown entity", "other", 1},
            {"null selector", nullptr, 1},
        };
        for (const Case& c : refused) {
            std::memset(&out, 0xcd, sizeof(out));
            EXPECT_FALSE(r.camera_temperature(c.selector, c.stream, &out)) << c.what;
            EXPECT_EQ(out.byte_count, static_cast<int32_t>(0xcdcdcdcd)) << c.what;
        }
        EXPECT_FALSE(r.camera_temperature("rig", 1, nullptr));
    });
}

TEST_F(PluginApplicationTest, CameraSerialNumbersCountEveryEntryButCopyOnlyNumbers) {
    // The IDS list, then the discovery list, as the host reports them.
    host_.serialTexts = {"4103", "A-17", "", "18446744073709551615", "18446744073709551616", " 12", "0", "77"};
    inGui([&](KavoPluginGuiParams_s& r) {
        int32_t count = -1;
        r.camera_serial_numbers(nullptr, &count);
        EXPECT_EQ(count, 8);
        r.camera_serial_numbers(nullptr, nullptr); // nothing to report into

        struct Case {
            int32_t room;
            std::vector<uint64_t> written;
        } cases[] = {
            {8, {4103, 18446744073709551615ull, 77}},
            {3, {4103, 18446744073709551615ull, 77}},
            {2, {4103, 18446744073709551615ull}},
            {0, {}},
            {-5, {}}, // a negative room writes nothing
        };
        for (const Case& c : cases) {
            uint64_t serials[8];
            std::fill(std::begin(serials), std::end(serials), 5u);
            count = c.room;
            r.camera_serial_numbers(serials, &count);
            ASSERT_EQ(count, static_cast<int32_t>(c.written.size())) << c.room;
            EXPECT_EQ(std::vector<uint64_t>(serials, serials + count), c.written) << c.room;
            EXPECT_EQ(serials[count], 5u) << c.room;
        }
    });
    host_.serialTexts.clear();
    inDraw([&](KavoPluginDrawParams_s& r) {
        int32_t count = 4;
        uint64_t serial = 5;
        r.camera_serial_numbers(&serial, &count);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(serial, 5u);
    });
}

TEST_F(PluginApplicationTest, CaptureLabelsFollowTheTwoCallRule) {
    app_.labels["rig"] = {"Front camera", ""};
    inGui([&](KavoPluginGuiParams_s& r) {
        int32_t len = -1;
        ParamRecord label(33);
        label.put<const char*>(16, "rig");
        label.put<u32>(24, 0);
        label.put<int32_t*>(40, &len);
        ASSERT_EQ(r.plugin_get_scene_param(label.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(len, 13);

        // A room larger than the label never reads past it; a smaller one cuts and ends with a zero.
        struct Case {
            int32_t room;
            std::string text;
            int32_t len;
        } copies[] = {{13, "Front camera", 13}, {64, "Front camera", 13}, {5, "Fron", 5}, {1, "", 1}};
        for (const Case& c : copies) {
            char buf[64];
            std::memset(buf, 'x', sizeof(buf));
            len = c.room;
            label.put<char*>(32, buf);
            ASSERT_EQ(r.plugin_get_scene_param(label.param()), KAVO_SCENE_PARAM_OK) << c.room;
            EXPECT_EQ(std::string(buf), c.text) << c.room;
            EXPECT_EQ(len, c.len) << c.room;
            EXPECT_EQ(buf[c.len], 'x') << c.room;
        }

        char buf[8];
        struct Refusal {
            const char* what;
            const char* selector;
            u32 index;
            int32_t* len;
            i32 code;
        } refused[] = {
            {"no room", "rig", 0, &len, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"null length", "rig", 0, nullptr, KAVO_SCENE_PARAM_NULL},
            {"empty label", "rig", 1, &len, KAVO_SCENE_PARAM_NO_DATA},
            {"missing capture", "rig", 2, &len, KAVO_SCENE_PARAM_NO_DATA},
            {"index beyond i32", "rig", 0x80000000u, &len, KAVO_SCENE_PARAM_NO_DATA},
            {"unknown entity", "other", 0, &len, KAVO_SCENE_PARAM_NOT_FOUND},
            {"null selector", nullptr, 0, &len, KAVO_SCENE_PARAM_NOT_FOUND},
        };
        for (const Refusal& c : refused) {
            len = 0;
            ParamRecord refusal(33);
            refusal.put<const char*>(16, c.selector);
            refusal.put<u32>(24, c.index);
            refusal.put<char*>(32, buf);
            refusal.put<int32_t*>(40, c.len);
            EXPECT_EQ(r.plugin_get_scene_param(refusal.param()), c.code) << c.what;
        }
        EXPECT_EQ(r.plugin_set_scene_param(label.param()), KAVO_SCENE_PARAM_GET_ONLY);
    });
}

TEST_F(PluginApplicationTest, HardwareDecoderTablesCopyTheDecodeHistoryOldestFirst) {
    // Capture 0 decodes in hardware; 1 has no stream or transfer; 2 decodes
    // in software.
    std::vector<PluginApplication::DecodedPicture> history(64);
    for (size_t i = 0; i < history.size(); ++i) {
        history[i] = {static_cast<u16>(1000 + i), static_cast<u8>(i % 2)};
    }
    history.front() = {0xffff, 1}; // the oldest: zero-extended, never sign-extended
    history.back() = {0x8001, 0};
    app_.decoders["rig"] = {{0, history}, {4, {}}, {3, {}}};
    inDraw([&](KavoPluginDrawParams_s& r) {
        ParamRecord table(5);
        table.put<const char*>(16, "rig");
        table.put<u32>(24, 0);
        std::memset(table.bytes + 28, 0xab, sizeof(table.bytes) - 28);
        ParamRecord after(22, nullptr);
        table.param()->next = after.param();
        view_.guiVisible = true;
        ASSERT_EQ(r.plugin_get_scene_param(table.param()), KAVO_SCENE_PARAM_OK);
        for (size_t i = 0; i < history.size(); ++i) {
            const size_t at = 28 + 8 * i;
            EXPECT_EQ(table.get<uint32_t>(at), history[i].value16) << i;
            EXPECT_EQ(table.bytes[at + 4], history[i].frameStatus) << i;
            for (size_t pad = 5; pad < 8; ++pad) {
                EXPECT_EQ(table.bytes[at + pad], 0xab) << "entry " << i << " byte " << pad;
            }
        }
        EXPECT_EQ(table.get<uint32_t>(28), 0xffffu);
        EXPECT_EQ(table.bytes[540], 0xab); // nothing past the 64th entry
        EXPECT_TRUE(after.get<bool>(16));  // the walk went on

        struct Refusal {
            const char* what;
            const char* selector;
            u32 index;
            i32 code;
        } refused[] = {
            {"null selector", nullptr, 0, KAVO_SCENE_PARAM_NOT_FOUND},
            {"unknown entity", "other", 0, KAVO_SCENE_PARAM_NOT_FOUND},
            {"missing capture", "rig", 3, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"index beyond i32", "rig", 0x80000000u, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"no stream or image transfer", "rig", 1, KAVO_SCENE_PARAM_OUT_OF_RANGE},
            {"decoded in software", "rig", 2, KAVO_SCENE_PARAM_NOT_FOUND},
        };
        for (const Refusal& c : refused) {
            ParamRecord refusal(5);
            refusal.put<const char*>(16, c.selector);
            refusal.put<u32>(24, c.index);
            std::memset(refusal.bytes + 28, 0xab, sizeof(refusal.bytes) - 28);
            ParamRecord next(22, nullptr);
            refusal.param()->next = next.param();
            EXPECT_EQ(r.plugin_get_scene_param(refusal.param()), c.code) << c.what;
            // A refused record writes no table and ends the walk.
            EXPECT_EQ(refusal.bytes[28], 0xab) << c.what;
            EXPECT_FALSE(next.get<bool>(16)) << c.what;
        }
        EXPECT_EQ(r.plugin_set_scene_param(table.param()), KAVO_SCENE_PARAM_GET_ONLY);
    });
}

TEST_F(PluginApplicationTest, GltfModelListsCarryCollidersThroughCloneChains) {
    Config::EntitySettings crate, copy, self_clone, many;
    crate.id = "Crate";
    crate.typeData.gltf_model.dynamic = false;
    Config::GltfModelCollider box;
    box.offset = Vec3{1.0f, 2.0f, 3.0f};
    box.rotation = Quat{0.5f, 0.5f, 0.5f, 0.5f};
    box.size = Vec3{4.0f, 5.0f, 6.0f};
    box.density = 500.0f;
    box.friction_coefficient = 0.25f;
    Config::GltfModelCollider cylinder = box;
    cylinder.collider_type = Config::GltfModelColliderType::cylinder;
    crate.typeData.gltf_model.colliders = {box, cylinder};
    copy.typeData.gltf_model.clone_model = crate.uuid; // no name: shown by its uuid
    self_clone.id = std::string(300, 'n');
    self_clone.typeData.gltf_model.clone_model = self_clone.uuid; // a chain that comes back ends
    Config::GltfModelCollider odd = box;
    odd.collider_type = Config::GltfModelColliderType::last; // not a kind a slot holds
    many.typeData.gltf_model.colliders.assign(130, box);
    many.typeData.gltf_model.colliders[127] = odd;
    parse_uuid("00000000-0000-4000-8000-00000000dead", &many.typeData.gltf_model.clone_model); // names no model
    app_.models = {crate, copy, self_clone, many};

    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t count = -1;
        ParamRecord list(21);
        list.put<int32_t*>(24, &count);
        ASSERT_EQ(r.plugin_get_scene_param(list.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 4);

        struct Layout {
            u32 id;
            size_t size, slots, countAt, dynamicAt;
        } layouts[] = {{21, 6920, 256, 6912, 6916}, {31, 6936, 272, 6928, 6932}};
        for (const Layout& l : layouts) {
            std::vector<u8> records(4 * l.size, 0xcd);
            auto at = [&](size_t record, size_t offset) { return records.data() + record * l.size + offset; };
            auto word = [&](size_t record, size_t offset) {
                i32 v;
                std::memcpy(&v, at(record, offset), 4);
                return v;
            };
            auto value = [&](size_t record, size_t offset) {
                r32 v;
                std::memcpy(&v, at(record, offset), 4);
                return v;
            };
            ParamRecord models(l.id);
            models.put<u8*>(16, records.data());
            models.put<int32_t*>(24, &count);
            count = 3; // one less than the models: nothing is written
            EXPECT_EQ(r.plugin_get_scene_param(models.param()), KAVO_SCENE_PARAM_FAILED) << l.id;
            EXPECT_EQ(records[0], 0xcd) << l.id;
            count = 4;
            ASSERT_EQ(r.plugin_get_scene_param(models.param()), KAVO_SCENE_PARAM_OK) << l.id;

            EXPECT_STREQ(reinterpret_cast<const char*>(at(0, 0)), "Crate");
            EXPECT_EQ(word(0, l.slots), 0);
            EXPECT_EQ(word(0, l.slots + 52), 1);
            const r32 slotValues[12] = {1, 2, 3, 0.5f, 0.5f, 0.5f, 0.5f, 4, 5, 6, 500, 0.25f};
            for (size_t i = 0; i < 12; ++i) {
                EXPECT_EQ(value(0, l.slots + 4 + 4 * i), slotValues[i]) << l.id << " value " << i;
            }
            EXPECT_EQ(word(0, l.countAt), 2);
            EXPECT_EQ(*at(0, l.dynamicAt), 0);
            // The copy shows the crate's colliders and flag under its own uuid text.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(1, 0))), uuid_to_string(copy.uuid));
            EXPECT_EQ(word(1, l.countAt), 2);
            EXPECT_EQ(value(1, l.slots + 4), 1.0f);
            EXPECT_EQ(*at(1, l.dynamicAt), 0);
            EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(at(2, 0))), 255u);
            EXPECT_EQ(word(2, l.countAt), 0);
            EXPECT_EQ(*at(2, l.dynamicAt), 1);
            EXPECT_EQ(word(3, l.countAt), 130); // not capped at the 128 slots
            EXPECT_EQ(static_cast<u32>(word(3, l.slots + 127 * 52)), 0xcdcdcdcdu); // kind left as it was
            EXPECT_EQ(value(3, l.slots + 127 * 52 + 4), 1.0f);
            if (l.id == 31) {
                EXPECT_EQ(std::memcmp(at(1, 256), copy.uuid.bytes, 16), 0);
            }
        }
        ParamRecord nullCount(31);
        EXPECT_EQ(r.plugin_get_scene_param(nullCount.param()), KAVO_SCENE_PARAM_NULL);
    });
}

TEST_F(PluginRigTest, CloneSourcesAndRemoteStreamSizes) {
    Uuid camera;
    ASSERT_TRUE(parse_uuid("0000000a-0000-4000-8000-000000000001", &camera));
    app_.cloneOwners["cam-a"] = camera;
    auto clone_stream = [](i32 id, const char* source) {
        Config::PanoramaVideoStream stream;
        stream.id = id;
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
        stream.typeData.video.capture.implData.clone.clone_stream = source;
        return stream;
    };
    video("stitched").streams.push_back(clone_stream(4, "cam-a"));
    video("stitched").streams.push_back(clone_stream(5, "nowhere"));
    app_.streamSizes = {{1, 1920, 1080}, {2, 640, 480}};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        struct Case {
            const char* what;
            const char* selector;
            i32 stream;
            bool withOut;
            i32 code;
            bool written;
        } cases[] = {
            {"a clone of a capture's owner", "stitched", 4, true, KAVO_SCENE_PARAM_OK, true},
            {"a stream that is no clone", "stitched", 3, true, KAVO_SCENE_PARAM_OK, false},
            {"no stream with the id", "stitched", 9, true, KAVO_SCENE_PARAM_OK, false},
            {"a source that names nothing", "stitched", 5, true, KAVO_SCENE_PARAM_NOT_FOUND, false},
            {"no output pointer", "stitched", 4, false, KAVO_SCENE_PARAM_NULL, false},
            {"not a stitched video", "other", 4, true, KAVO_SCENE_PARAM_NOT_FOUND, false},
            {"null selector", nullptr, 4, true, KAVO_SCENE_PARAM_NOT_FOUND, false},
        };
        for (const Case& c : cases) {
            Uuid out;
            ParamRecord source(20);
            source.put<const char*>(16, c.selector);
            source.put<i32>(24, c.stream);
            source.put<u8*>(32, c.withOut ? out.bytes : nullptr);
            EXPECT_EQ(r.plugin_get_scene_param(source.param()), c.code) << c.what;
            EXPECT_EQ(out == camera, c.written) << c.what;
        }
        ParamRecord source(20);
        EXPECT_EQ(r.plugin_set_scene_param(source.param()), KAVO_SCENE_PARAM_UNKNOWN_ID);

        int32_t count = -1;
        ParamRecord sizes(32);
        sizes.put<const char*>(16, "remote");
        sizes.put<int32_t*>(32, &count);
        ASSERT_EQ(r.plugin_get_scene_param(sizes.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 2);
        struct Room {
            int32_t room;
            std::vector<int32_t> entries;
        } rooms[] = {{2, {1, 1920, 1080, 2, 640, 480}}, {5, {1, 1920, 1080, 2, 640, 480}}, {1, {1, 1920, 1080}}, {-3, {}}};
        for (const Room& c : rooms) {
            std::vector<int32_t> entries(15, -9);
            sizes.put<int32_t*>(24, entries.data());
            count = c.room;
            ASSERT_EQ(r.plugin_get_scene_param(sizes.param()), KAVO_SCENE_PARAM_OK) << c.room;
            ASSERT_EQ(count * 3, static_cast<int32_t>(c.entries.size())) << c.room;
            EXPECT_EQ(std::vector<int32_t>(entries.begin(), entries.begin() + count * 3), c.entries) << c.room;
            EXPECT_EQ(entries[static_cast<size_t>(count) * 3], -9) << c.room;
        }
        sizes.put<const char*>(16, "stitched");
        EXPECT_EQ(r.plugin_get_scene_param(sizes.param()), KAVO_SCENE_PARAM_NOT_FOUND);
        sizes.put<const char*>(16, "remote");
        sizes.put<int32_t*>(32, nullptr);
        EXPECT_EQ(r.plugin_get_scene_param(sizes.param()), KAVO_SCENE_PARAM_NULL);
    });
}

TEST_F(PluginApplicationTest, FlexboxLayoutItemsAndPadding) {
    app_.flexbox.type = Config::EntityType::flexbox;
    app_.flexbox.typeData.flexbox.padding = Vec4{1.0f, 2.0f, 3.0f, 4.0f};
    PluginApplication::FlexboxItem first, second;
    first = {{0, 0, 960, 540}, {1.0f, 1.0f, 0.5f, 0.0f}, 2};
    second = {{960, 0, 960, 540}, {2.0f, 0.5f, 0.0f, 0.25f}, 3};
    app_.flexboxCells = {first, second};
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        int32_t count = -1;
        ParamRecord layout(15);
        layout.put<const char*>(16, "layout");
        layout.put<int32_t*>(40, &count);
        ASSERT_EQ(r.plugin_get_scene_param(layout.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 2);

        r32 padding[4] = {};
        struct Cell {
            i32 box[4];
            r32 layout[4];
        } cells[3];
        std::memset(cells, 0xcd, sizeof(cells));
        layout.put<r32*>(24, padding);
        layout.put<Cell*>(32, cells);
        count = 3; // more room than items: the items are written, the count says how many
        ASSERT_EQ(r.plugin_get_scene_param(layout.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 2);
        EXPECT_EQ(padding[3], 4.0f);
        EXPECT_EQ(cells[1].box[0], 960);
        EXPECT_EQ(cells[1].layout[3], 0.25f);
        EXPECT_EQ(static_cast<u32>(cells[2].box[0]), 0xcdcdcdcdu);
        layout.put<r32*>(24, nullptr); // the padding is required with the items
        EXPECT_EQ(r.plugin_get_scene_param(layout.param()), KAVO_SCENE_PARAM_NULL);

        const r32 newPadding[4] = {5.0f, 6.0f, 7.0f, 8.0f};
        ParamRecord set(15);
        set.put<const char*>(16, "layout");
        set.put<const r32*>(24, newPadding);
        ASSERT_EQ(r.plugin_set_scene_param(set.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(app_.flexbox.typeData.flexbox.padding.z, 7.0f);
        set.put<const r32*>(24, nullptr);
        EXPECT_EQ(r.plugin_set_scene_param(set.param()), KAVO_SCENE_PARAM_NULL);
        set.put<const r32*>(24, newPadding);
        set.put<const char*>(16, "camera"); // not a flexbox
        EXPECT_EQ(r.plugin_set_scene_param(set.param()), KAVO_SCENE_PARAM_NOT_FOUND);

        struct Aligned {
            i32 box[4];
            i32 alignment;
        } aligned[2];
        ParamRecord items(28);
        items.put<const char*>(16, "layout");
        items.put<Aligned*>(24, aligned);
        items.put<int32_t*>(32, &count);
        count = 2;
        ASSERT_EQ(r.plugin_get_scene_param(items.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(aligned[0].box[2], 960);
        EXPECT_EQ(aligned[1].alignment, 3);
        app_.flexboxCells[1].alignment = 4; // stretch has no code here
        EXPECT_EQ(r.plugin_get_scene_param(items.param()), KAVO_SCENE_PARAM_OUT_OF_RANGE);

        struct Refusal {
            const char* what;
            u32 id;
            const char* selector;
            size_t countAt;
            i32 code;
        } refused[] = {
            {"layout of no flexbox", 15, "camera", 40, KAVO_SCENE_PARAM_NOT_FOUND},
            {"layout of nothing", 15, nullptr, 40, KAVO_SCENE_PARAM_NOT_FOUND},
            {"layout without a count", 15, "layout", 0, KAVO_SCENE_PARAM_NULL},
            {"items of no flexbox", 28, "camera", 32, KAVO_SCENE_PARAM_NOT_FOUND},
            {"items without a count", 28, "layout", 0, KAVO_SCENE_PARAM_NULL},
        };
        for (const Refusal& c : refused) {
            ParamRecord record(c.id);
            record.put<const char*>(16, c.selector);
            if (c.countAt != 0) {
                record.put<int32_t*>(c.countAt, &count);
            }
            EXPECT_EQ(r.plugin_get_scene_param(record.param()), c.code) << c.what;
        }
    });
}

TEST_F(PluginApplicationTest, RaysOnVideosByTwoCalls) {
    inUpdate([&](KavoPluginUpdateParams_s& r) {
        const r32 ray[6] = {0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f};
        int32_t count = -1;
        ParamRecord rays(27);
        rays.put<const char*>(16, "sphere");
        std::memcpy(rays.bytes + 24, ray, sizeof(ray));
        rays.put<int32_t*>(48, &count);
        ASSERT_EQ(r.plugin_get_scene_param(rays.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(app_.intersections, 0); // the count alone intersects nothing
        EXPECT_EQ(app_.rayOriginX, 0.5f);

        struct Hit {
            u8 hit;
            u8 pad[3];
            r32 values[7];
        };
        static_assert(sizeof(Hit) == 32, "hit records are 32 bytes");
        Hit hits[3];
        std::memset(hits, 0xcd, sizeof(hits));
        rays.put<Hit*>(56, hits);
        count = 2; // the first two entries only
        ASSERT_EQ(r.plugin_get_scene_param(rays.param()), KAVO_SCENE_PARAM_OK);
        EXPECT_EQ(hits[0].hit, 0);
        EXPECT_EQ(hits[1].hit, 1);
        EXPECT_EQ(hits[1].values[0], 0.25f);
        EXPECT_EQ(hits[1].values[3], 270.0f);
        EXPECT_EQ(hits[1].values[6], -2.0f);
        EXPECT_EQ(hits[2].hit, 0xcd);

        test::LogLines log;
        struct Case {
            const char* what;
            const char* selector;
            bool withCount;
            i32 code;
        } cases[] = {
            {"a flat video", "flat", true, KAVO_SCENE_PARAM_OK},
            {"an equirectangular video", "equirect", true, KAVO_SCENE_PARAM_NOT_FOUND},
            {"no panorama video", "camera", true, KAVO_SCENE_PARAM_NOT_FOUND},
            {"null selector", nullptr, true, KAVO_SCENE_PARAM_NOT_FOUND},
            {"no count", "flat", false, KAVO_SCENE_PARAM_NULL},
        };
        for (const Case& c : cases) {
            count = 3;
            ParamRecord record(27);
            record.put<const char*>(16, c.selector);
            record.put<int32_t*>(48, c.withCount ? &count : nullptr);
            record.put<Hit*>(56, hits);
            EXPECT_EQ(r.plugin_get_scene_param(record.param()), c.code) << c.what;
        }
        EXPECT_TRUE(log.has("Equirectangular Video is not supported for the ray to video intersect api function"))
            << log.all();
        ParamRecord set(27);
        EXPECT_EQ(r.plugin_set_scene_param(set.param()), KAVO_SCENE_PARAM_GET_ONLY);
    });
}

} // namespace
} // namespace Kavo::test
