/*
 * Test doubles that stand in for the engine: each answers from plain public fields and records the
 * requests it receives in others. PluginApplicationTest hooks a FakeApplication, a view and two
 * settings records into the host before a case runs; the case then calls the plug-in's function
 * records and reads the fake's fields to see what got through. The fakes do little checking of
 * their own, so a clamped, refused or rewritten value seen by a case was produced by the layer
 * between plug-in and fake. PluginRigTest adds three videos on top. The remaining types are handed
 * over by the cases themselves.
 */
#pragma once
// The fake engine behind the application functions the fixture plug-in calls
// (FakeApplication), the fixtures that load the plug-in against it, one with
// a camera rig of stitched, flat and equirectangular videos, and the scene
// parameter record and link list and the fake capture the cases share.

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

// Selectors are matched as literal words such as "camera", "layout" or "remote", and the Uuid that
// comes with them is mostly ignored. Pointers handed out lead into this object's own fields, so a
// write through them shows up in the field at once.
class FakeApplication final : public PluginApplication {
public:
    std::string projectDirectory() override { return directory; }
    void requestLoadProject(const std::string& path) override { loads.push_back(path); }
    void requestCloseProject() override { closes += 1; }
    bool saveProject() override { return saveResult; }
    bool projectHasUnsavedChanges() override { return unsaved; }
    bool importTemplate(const std::string& path) override { return path == "good.template"; }
    // Folds the ids 4, 2, 3 into the range the caller passes in, so the result depends on the
    // starting values. From a high first and a low second value the pair goes (4, 4), then (2, 4),
    // and stays there. A pair of -1 would keep -1 as its lower end. The path is recorded before
    // the failure check, and a path containing "broken" leaves ids as they were.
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
    // Accepts an id that is in scenes and keeps it in requestedScene; active does not change, as
    // for a request that is carried out later.
    bool requestActiveScene(i32 id) override {
        if (std::find(scenes.begin(), scenes.end(), id) == scenes.end()) {
            return false;
        }
        requestedScene = id;
        return true;
    }
    // An empty name stands for an unknown id. With the default scenes, 1 gives "Lobby", 5 gives
    // "Scene 5" and 9 gives nothing.
    std::string sceneName(i32 id) override {
        if (std::find(scenes.begin(), scenes.end(), id) == scenes.end()) {
            return {};
        }
        return id == 1 ? "Lobby" : "Scene " + std::to_string(id);
    }
    void requestRemoveScene(i32 id) override { removed.push_back(id); }
    // Knows one entity, self, which the fixture sets to the plug-in's own uuid. The 7 is not among
    // the default scenes, so it cannot be mistaken for an id taken from that list.
    bool sceneOfEntity(const Uuid& entity, i32* id) override {
        if (entity != self) {
            return false;
        }
        *id = 7;
        return true;
    }
    // Besides "camera", every key of videos counts as an entity, so adding a video to the map also
    // makes its selector exist.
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
    // Each call with false adds to stops, even when nothing was running, so a case can count the
    // stop requests that arrived.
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
    // True for everybody while recording is set; with soloEntity alone it is true just for the
    // plug-in's own entity.
    bool isRecording(const Uuid& entity) override { return recording || (soloEntity && entity == self); }
    // Empty while not recording. The path has 12 characters, so a C string buffer for it needs 13.
    std::string recordingDirectory() override { return recording ? "/data/rec_1/" : ""; }
    bool isPlaybackRunning() override { return playing; }
    void resumePlayback() override { playing = true; }
    void pausePlayback() override { playing = false; }
    // The range is fixed at 10 to 70 seconds, and position is reported exactly as it was last
    // stored.
    void playbackTimes(r64* start, r64* end, r64* current) override {
        *start = 10.0, *end = 70.0, *current = position;
    }
    // Stores any value, even one outside 10 to 70 or a NaN. Limits must therefore be applied
    // before this call, which is what lets a case detect that they were.
    void seekPlayback(r64 seconds) override { position = seconds; }
    void setPlaybackLoop(bool value) override { loop = value; }
    // An empty selector is accepted and leaves the log entry with a leading space, as in " send
    // on". A refused selector leaves no entry.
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
    // Takes effect at once, so the next outputSize call reports the requested numbers.
    bool requestOutputSize(i32 w, i32 h) override {
        output[0] = w, output[1] = h;
        return true;
    }
    // A null name is accepted and gets the same text as "Lobby"; any other name is refused with
    // out untouched.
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
    // Returns the live record, not a copy, so changes made by the caller remain in camera or
    // flexbox for the case to inspect.
    Config::EntitySettings* entitySettings(const std::string& selector, const Uuid&) override {
        return selector == "camera" ? &camera : selector == "layout" ? &flexbox : nullptr;
    }
    // "flat" (one stream, one hit), "sphere" (a stitched video of three
    // streams), "equirect"; the ray's origin x is kept.
    i32 rayVideoHits(const std::string& selector, const Uuid&, const r32 ray[6], bool intersect, i32* kind,
                     i32* streams, std::vector<VideoRayHit>* hits) override {
        // Kept before the selector is checked, so the origin is visible even for a ray that is
        // answered with not found.
        rayOriginX = ray[0];
        if (selector != "flat" && selector != "sphere" && selector != "equirect") {
            return KAVO_SCENE_PARAM_NOT_FOUND;
        }
        *kind = selector == "flat" ? 2 : selector == "sphere" ? 0 : 1;
        *streams = selector == "sphere" ? 3 : 1;
        // Counts the calls that ask for real hits. Without intersect the kind and stream count are
        // still filled in, while hits is left alone.
        intersections += intersect ? 1 : 0;
        if (intersect) {
            VideoRayHit hit;
            hit.hit = 1;
            hit.u = 0.25f, hit.v = 0.75f, hit.pixelU = 160.0f, hit.pixelV = 270.0f;
            hit.point[2] = -2.0f;
            // One equal hit per stream, at least one, so the element changed next exists. For
            // "sphere" this makes three entries of which the first then becomes a miss, and the
            // other two keep their values.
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
    // A parent that starts with "Nowhere@" plays the scene that does not exist: the call is
    // refused, nothing is recorded and uuid is not written. Otherwise the uuid comes from the
    // record itself, and a null parent is logged as "(null)" to tell it from an empty one.
    bool addEntity(Config::EntitySettings record, const char* parent, Uuid* uuid) override {
        if (parent != nullptr && std::string(parent).rfind("Nowhere@", 0) == 0) {
            return false;
        }
        added.push_back({record.id, parent != nullptr ? parent : "(null)"});
        *uuid = record.uuid;
        return true;
    }
    // The selector is logged before it is judged, so root and unknown entities appear in
    // removedEntities too. A missing entry means that the call did not get this far.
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
    // The count is in floats, so one triangle is 9. The range is copied without a check, which
    // means the caller must pass a count that is not negative and matches the array. The copy is
    // made before the answer, so geometry is filled even when the selector is refused.
    bool setExternalGeometry(const std::string& selector, const Uuid&, const r32* vertices, i32 count) override {
        geometry.assign(vertices, vertices + count);
        return selector == "camera";
    }
    // Rigs by selector: "stitched" (type 0), "flat" (type 2), "equirect" (type 1).
    Config::PanoramaVideoSettings* panoramaVideoSettings(const std::string& selector, const Uuid&) override {
        auto it = videos.find(selector);
        return it != videos.end() ? &it->second : nullptr;
    }
    // Overwrites the whole live record and counts a rebuild. An edit made directly through
    // panoramaVideoSettings leaves rebuilds alone, so the counter tells the two ways of changing a
    // video apart.
    bool replacePanoramaVideoSettings(const std::string& selector, const Uuid& from,
                                      const Config::PanoramaVideoSettings& settings) override {
        // The record is replaced in place, so pointers obtained earlier for this video stay valid
        // and see the new settings.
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
    // Copies all 16 floats. The matrix starts as zeros, not as an identity, until a case or
    // setEntityLocalMatrix fills it.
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
    // The request is logged for unknown paths as well, for example "lamp off", and only the return
    // value tells them from "camera".
    bool setEntityEnabled(const std::string& path, const Uuid&, bool enabled) override {
        enabledRequests.push_back(path + (enabled ? " on" : " off"));
        return path == "camera";
    }
    // Null even for "eye" until a case points virtualCameraFake at an object, which the case owns
    // and must keep alive during the calls.
    PluginVirtualCamera* virtualCamera(const std::string& selector, const Uuid&) override {
        return selector == "eye" ? virtualCameraFake : nullptr;
    }
    std::vector<i32> faultCodes() override { return faults; }
    Config::OutputAlignmentData* outputAlignmentData(const std::string& selector, const Uuid&) override {
        return selector == "aligned" ? &alignment : nullptr;
    }
    // Reports two kinds of failure: found is false when the selector has no labels at all, and
    // true with a false return when the index is outside its list. With two labels, index 1
    // succeeds, while 2 and -1 fail with found set.
    bool captureLabel(const std::string& selector, const Uuid&, i32 index, bool* found, std::string* out) override {
        auto it = labels.find(selector);
        *found = it != labels.end();
        // The sign is tested before the cast, because a negative index turned into size_t would
        // become a huge number.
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
    // The pointers lead into models, so they hold until that vector is resized or reassigned.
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

    // Answers 3 for an unknown selector, 4 for an index outside its captures, and otherwise the
    // code stored with the capture. The history is copied for code 0 alone, so out keeps its old
    // content on every other answer.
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
    // Identity of the entity the plug-in runs as; sceneOfEntity and isRecording compare against
    // it.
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
    // Starts at the beginning of the fixed playback range.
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
    // Not owned; see virtualCamera.
    PluginVirtualCamera* virtualCameraFake = nullptr;
    std::vector<i32> faults;
    Config::OutputAlignmentData alignment;
    std::map<std::string, std::vector<std::string>> labels; // capture labels by selector
    std::map<std::string, Uuid> cloneOwners;                 // clone sources to their owners
    std::vector<Config::EntitySettings> models;              // glTF models in register order
    std::vector<StreamSize> streamSizes;                     // of the remote streamer "remote"
    // A code other than 0 makes the capture fail with that number, whatever its history holds.
    struct DecoderCapture {
        i32 code = 0; // what the engine answers for this capture
        std::vector<DecodedPicture> history;
    };
    std::map<std::string, std::vector<DecoderCapture>> decoders; // captures by selector
    Config::EntitySettings flexbox;                          // "layout"
    std::vector<FlexboxItem> flexboxCells;                   // its laid-out items
};

// Host and plug-in reach these members through raw pointers, so a case may change app_ or a
// settings record between two calls, or clear a host pointer to act out a missing engine.
class PluginApplicationTest : public PluginInstanceTest {
protected:
    // The base set-up runs first, and the host pointers are then directed at this fixture's
    // members. A derived fixture must call this before it relies on app_.self.
    void SetUp() override {
        PluginInstanceTest::SetUp();
        host_.application_ = &app_;
        host_.viewHost = &view_;
        host_.appSettings = &appSettings_;
        host_.projectRecord = &project_;
        // The same uuid goes to the plug-in's settings as text and to the fake in parsed form,
        // which is how the fake recognises the plug-in's own entity. If parsing failed, the
        // assertion would end this function and the test body would not run.
        settings_.uuid = "12345678-1234-4234-8234-123456789abc";
        ASSERT_TRUE(parse_uuid(settings_.uuid.c_str(), &app_.self));
    }
    FakeApplication app_;
    FakeView view_;
    Config::KavoSettings appSettings_;
    Config::ProjectSettings project_;
};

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
        // View 2 starts as a copy of view 1, so number and coefficients differ while offset,
        // position and max_theta are equal.
        Config::CameraRigSettingsView two = one;
        two.no = 2;
        two.k = {1.0f, 0.0f, 0.0f, 0.0f};
        auto& rig = stitched.typeData.panorama_video_config.camera_rig;
        rig.views = {one, two};
        rig.global_position = Vec3{7.0f, 8.0f, 9.0f};
        rig.global_rotation = Rotation::fromEulerDeg(Vec3{0.0f, 90.0f, 0.0f});
        // Both streams carry id 3 but different crops, 0.1 on the left against 0.2. A value read
        // back by id therefore shows which of the two was picked.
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
    // Indexing the map adds a default record for a name that is not there, after which
    // entityExists answers true for it. Use it with "stitched", "flat" or "equirect" unless that
    // is wanted.
    Config::PanoramaVideoSettings& video(const std::string& name) { return app_.videos[name]; }
    Config::CameraRigSettings& rig() { return video("stitched").typeData.panorama_video_config.camera_rig; }
};

// Writes each call as one line of text, so a case can compare both values and order. Position logs
// x alone and rotation its third angle alone. Floats go through std::to_string and get six
// decimals, so a field of view of 60 becomes "fov 60.000000".
class FakeVirtualCamera final : public PluginVirtualCamera {
public:
    void setPosition(const r32 p[3]) override { calls.push_back("position " + std::to_string(p[0])); }
    void setRotation(const r32 e[3]) override { calls.push_back("rotation " + std::to_string(e[2])); }
    void setFov(r32 degrees) override { calls.push_back("fov " + std::to_string(degrees)); }
    void setResolution(i32 w, i32 h) override { calls.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
    void setCircularCrop(r32 value) override { calls.push_back("crop " + std::to_string(value)); }
    std::vector<std::string> calls;
};

// A scene parameter record with room for the largest payload (the decode
// table of id 5 ends at byte 540).
struct ParamRecord {
    // 540 rounded up to a multiple of 8. The alignment suits the pointer inside the header that
    // param() lays over these bytes, and the zero fill means a payload field that was not put
    // reads as 0.
    alignas(8) u8 bytes[544] = {};
    // Links to the other record by address, so next must outlive this one and must not move. A
    // chain is built from its last record to its first.
    ParamRecord(u32 id, ParamRecord* next = nullptr) {
        param()->id = id;
        param()->next = next != nullptr ? next->param() : nullptr;
    }
    KavoSceneParam_s* param() { return reinterpret_cast<KavoSceneParam_s*>(bytes); }
    // Copies the bytes out instead of casting a pointer, so any offset works, aligned or not.
    // There is no bounds check: offset plus the size of T must stay within 544, and T must be
    // trivially copyable.
    template <typename T> T get(size_t offset) const {
        T v;
        std::memcpy(&v, bytes + offset, sizeof(T));
        return v;
    }
    template <typename T> void put(size_t offset, const T& v) { std::memcpy(bytes + offset, &v, sizeof(T)); }
};

// Serves links from a list that the case fills and may edit. Everything about the network answers
// false or empty, leaving the output arguments untouched.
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

// The has and valid flags decide the return values alone. Outputs are written even when the answer
// is false, so a case can check that the caller ignores them.
class FakeCapture final : public PluginCapture {
public:
    bool captureState(i32* out) override {
        *out = state;
        return hasState;
    }
    // State 2 is running and 1 is stopped. Repeated commands count too, so commands shows how many
    // arrived rather than how many changed something.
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
    // The last change is in nanoseconds, so 5'000'000'000 is five seconds.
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

} // namespace Kavo::test
