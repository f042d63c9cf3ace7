// Project files: defaults, whole-project round trips with and without default
// values, single-field changes, tolerant reading and refused files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "config/project_settings.h"
#include "test_support.h"
#include "utils/uuid.h"

namespace Kavo::Config {
namespace {

using Test::changed_fields;
using Test::read_text;
using Test::TempDir;
using Test::write_text;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// EXPECT is used because ASSERT cannot return from a function with a result. A bad text marks the
// test as failed, but the test goes on with the uuid as it is.
Uuid uuid_of(const char* text) {
    Uuid uuid;
    EXPECT_TRUE(parse_uuid(text, &uuid));
    return uuid;
}

// Only key and type are set. The caller fills the typeData member that belongs to the type, or
// leaves it at its default.
PluginEntitySettingsEntry entry(const char* key, PluginEntitySettingsValueType type) {
    PluginEntitySettingsEntry e;
    e.key = key;
    e.type = type;
    return e;
}

// The reference points into the project, so writing through it changes that project, and it must
// not outlive it. The type tag is not checked here; the tests stay with realtime_nvenc_gstreamer,
// the default type.
RealtimeZirodavaSettings& stream_variant(ProjectSettings& project) {
    return project.stream_settings.typeData.realtime_nvenc_gstreamer;
}

// A project that differs from the defaults almost everywhere, lists included.
ProjectSettings busy_project() {
    ProjectSettings p;
    p.stereo_mode = OutputStereoMode::left_right;
    p.left_eye_pos = {-0.04f, 0.01f, 0.0f};
    p.equirect_fxaa = true;
    p.scene_manager.next_scene_id = 3;
    // Three scenes with ids 0 to 2. Cases further down address scenes[0], scenes[1] and scenes[2]
    // by index, so the count and order matter to them.
    for (int i = 0; i < 3; i++) {
        SceneSettings scene;
        scene.scene_id = i;
        PluginEntitySettingsEntry s = entry("name", PluginEntitySettingsValueType::string);
        s.typeData.string.data = "scene " + std::to_string(i);
        // This option has an empty key and keeps its default value. The cases scene_option_int and
        // scene_option_type reach it as options[1], so it has to stay second in the list.
        PluginEntitySettingsEntry n = entry("", PluginEntitySettingsValueType::int32);
        PluginEntitySettingsEntry f = entry("gain", PluginEntitySettingsValueType::float32);
        // 0, 0.125 and 0.25 are exact in binary, so these values have no rounding that the text
        // form could change.
        f.typeData.float32.data = 0.125f * static_cast<r32>(i);
        scene.options = {s, n, f};
        scene.root_entity.id = "root " + std::to_string(i);
        p.scene_manager.scenes.push_back(scene);
    }
    // One child of every entity kind, each with a grandchild (but the external
    // scene, whose children come from its own scene file and are never saved).
    EntitySettings& root = p.scene_manager.scenes[0].root_entity;
    // The loop runs over the name table, so a kind added there is covered without a change here.
    // The child index equals the table index: the single-change cases use children[3] and
    // children[5], and children[3] must be a kind that gets a grandchild, or clearing its children
    // would change nothing.
    for (i32 kind = 0; kind < entity_type_names.count; kind++) {
        EntitySettings child;
        child.id = entity_type_names.names[kind];
        child.type = static_cast<EntityType>(entity_type_names.values[kind]);
        // x holds the table index, which makes the position differ from child to child. z is -1,
        // so the entity_position case, which sets it to 2, is a real change.
        child.position = {static_cast<r32>(kind), 0.5f, -1.0f};
        if (child.type != EntityType::external_scene) {
            child.children.emplace_back();
            child.children[0].id = "inner";
        }
        // The root reference points into the scenes vector, so no scene may be added between
        // taking it and this last use.
        root.children.push_back(child);
    }
    p.com_manager.limit_send_rate = false;
    p.com_manager.max_packet_size = 2000;
    // Quotes and a backslash need escaping in the saved text. If writer and reader disagreed on
    // that, the round trip would show it.
    p.default_recording_path = "/recordings/\"quoted\"\\path";
    p.raw_rec_ring_buffer_size_mb = 4096;
    p.raw_rec_extraction_settings.extraction_entity_selection =
        uuid_of("01234567-89ab-4def-8123-456789abcdef");
    p.raw_rec_loop_settings.stop_time_s = 12.5f;
    p.plugin_dll_paths = {"a.so", "b.so"};
    // This value still fits 32 bits. The anchor case below replaces it with 1LL << 40, which does
    // not.
    p.unix_epoc_anchor_time_sec = 1765700000;
    // Fields not named in the initialiser keep their defaults. The saved_state case later changes
    // the fov of this first entry to 60.
    p.saved_camera_states.push_back(SavedCameraState{.position = {1, 2, 3}, .yaw = 0.5f});
    // Refers to the uuid of a scene that is already in the list, so this has to come after the
    // scene loop.
    p.saved_camera_states.push_back(SavedCameraState{.override_for_scene = p.scene_manager.scenes[1].uuid});
    p.default_camera_state.startupCamera = StartupCameraType::orbit;
    p.default_camera_state.state.r = 5.0f;
    p.grid_behaviour = CameraGridBehaviour::hide;
    p.background_color = {0.2f, 0.3f, 0.4f};
    p.camera_eye = CameraEye::right;
    // Drawn anew at each call, as are the uuids of scenes, entities and links. Two calls of
    // busy_project() therefore give projects that differ, and a test that compares must work on
    // one result and its copies.
    p.player_sync_source = generate_uuid();
    p.force_feedback.enabled = true;
    p.force_feedback.device_uuid = generate_uuid();
    // Not nil, so the startup_scene case can reset it to an empty uuid and see a difference.
    p.startup_scene = p.scene_manager.scenes[0].uuid;
    p.key_mapping.remapping_active = true;
    // The second item holds only default values. A save of changed fields must still write it, or
    // the list would come back one element shorter.
    p.key_mapping.remapped_buttons = {RemapItem{1, 2}, RemapItem{0, 0}};
    p.key_mapping.remapped_axes = {RemapItem{3, 4}};
    p.automatic_video_packing_fixed_zirodava_resolution = {1920, 1080};
    p.use_fog = true;
    p.fog_color = {0.1f, 0.2f, 0.3f, 0.4f};
    NeuralNetworkSettings network;
    network.network_path = "/models/net.onnx";
    // The same holds for the blank input here, the blank network in the next line and the blank
    // scene resolution further down.
    network.inputs = {NeuralNetworkInput{"image", generate_uuid()}, NeuralNetworkInput{}};
    p.inference_settings.neural_network_settings = {network, NeuralNetworkSettings{}};

    StreamSettings& stream = p.stream_settings;
    stream.render_pixel_format = RenderPixelFormat::float16;
    stream.out_crop_left = 8;
    stream.multiple_links.interfaces = {
        MultipleLinksInterfaceSettings{.ip = "10.0.0.2", .stream_port = 7100}};
    stream.background_color = {0.0f, 0.5f, 0.0f};
    RealtimeZirodavaSettings& variant = stream_variant(p);
    variant.zirodava_max_fps = 60.0f;
    variant.sync_video_source_id = "capture:1";
    variant.packet_size = 1200;
    LinkSettings receiver;
    receiver.name = "backup";
    receiver.mode = LinkMode::receiver;
    receiver.receive_port = 47001;
    receiver.encryption_settings.enable = true;
    receiver.encryption_settings.allowed_public_keys = {"key-a", "key-b"};
    receiver.p2p_settings.excluded_subnets = {"10.0.0.0/8"};
    // A default project already has one sender link, so the receiver becomes links[1]. The cases
    // link_port and link_keys depend on that index.
    variant.net_settings.links.push_back(receiver);
    VideoEncoderSettings& encoder = variant.encoder_settings;
    encoder.codec = VideoCodec::hevc;
    // The default is -1. The encoder_fps case sets it back to that, so a save of changed fields
    // leaves it out and the loader has to supply it.
    encoder.fps = 50.0f;
    encoder.scene_resolution = {SceneResolution{1920, 1080, 0}, SceneResolution{}};
    encoder.bitrate_per_pixel = 0.25f;
    // The default is a set value, 6.0. An emptied cap must therefore be recorded in the file,
    // because a missing field would load as 6.0 again. The encoder_cap case goes the opposite way
    // and sets 6.0.
    encoder.bitrate_per_pixel_cap.reset();
    // In spite of its name this is a changed value: a new project uses high_quality. The trailing
    // underscore keeps the name apart from the C++ keyword.
    encoder.preset = NvencPreset::default_;
    encoder.profile_h264 = NvencProfileH264::high444;
    encoder.level_h265 = NvencLevelH265::hevc_62;
    encoder.level_av1 = NvencLevelAV1::a_v1_73;
    encoder.color_format = ColorFormat::y_cb_cr_sd_full;
    // Larger than the 4294967295 that fits in 32 unsigned bits, so a narrower type anywhere on the
    // way through the file would alter it.
    encoder.bitrate = 5000000000LL;
    encoder.nvmedia_encoder_settings.level_h265 = KavoNvMediaLevelH265::hevc_52;
    stream.bandwidth_control.enable_auto_mode_switch = true;
    stream.bandwidth_control.low.frames_to_skip = 4;
    variant.audio_zirodava_settings.buffer_limit_ms = 120;
    return p;
}

// GoogleTest builds a new fixture object for each test, so tests do not see each other's files.
class ProjectFiles : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(ProjectFiles, DefaultsAreThoseOfANewProject) {
    const ProjectSettings p;
    EXPECT_EQ(p.stereo_mode, OutputStereoMode::mono);
    // Floats are compared exactly here and below. The default and the expected value round from
    // the same literal, so no tolerance is needed.
    EXPECT_EQ(p.left_eye_pos.x, -0.0325f);
    EXPECT_EQ(p.equirect_supersampling, 1.2f);
    EXPECT_EQ(p.com_manager.max_packet_size, 1400);
    EXPECT_EQ(p.com_manager.max_invalid_packets_in_a_row, 25);
    EXPECT_EQ(p.raw_rec_extraction_settings.extraction_frame_amount, 200);
    EXPECT_EQ(p.default_camera_state.startupCamera, StartupCameraType::equirect);
    EXPECT_EQ(p.default_camera_state.state.theta, 0.785f);
    EXPECT_EQ(p.default_camera_state.state.phi, -0.628f);
    EXPECT_EQ(p.grid_behaviour, CameraGridBehaviour::only_for_orbit);
    EXPECT_EQ(p.background_color, (Vec3{0.12f, 0.12f, 0.12f}));
    EXPECT_EQ(p.force_feedback.max, 0.5f);
    EXPECT_EQ(p.force_feedback.deadband, 0.1f);
    EXPECT_EQ(p.automatic_video_packing_fixed_zirodava_resolution, (Vec2i{1760, 640}));
    EXPECT_EQ(p.fog_end, 1000.0f);
    EXPECT_TRUE(p.scene_manager.scenes.empty());

    const StreamSettings& s = p.stream_settings;
    EXPECT_EQ(s.vr180_horizontal_fov, 180.0f);
    EXPECT_TRUE(s.multiple_links.enabled);
    EXPECT_EQ(s.background_color, (Vec3{0, 0, 0}));
    EXPECT_EQ(s.type, StreamType::realtime_nvenc_gstreamer);
    const RealtimeZirodavaSettings& v = s.typeData.realtime_nvenc_gstreamer;
    EXPECT_EQ(v.zirodava_max_fps, 70.0f);
    EXPECT_EQ(v.packet_size, 1400);
    ASSERT_EQ(v.net_settings.links.size(), 1u);
    const LinkSettings& link = v.net_settings.links[0];
    // Unlike the other defaults this one is drawn when the link is built, so only its being set
    // can be checked.
    EXPECT_FALSE(link.uuid.isNil());
    EXPECT_EQ(link.mode, LinkMode::sender);
    EXPECT_EQ(link.bind_ip, "::");
    EXPECT_EQ(link.destination_ip, "127.0.0.1");
    EXPECT_EQ(link.destination_port, 47000);
    EXPECT_EQ(link.receive_port, 47000);
    EXPECT_TRUE(link.p2p_settings.enable);
    // Only the port is pinned; the host can change without touching this test.
    EXPECT_THAT(link.p2p_settings.stun_server, HasSubstr(":19302"));
    const VideoEncoderSettings& e = v.encoder_settings;
    EXPECT_EQ(e.width, 3840);
    EXPECT_EQ(e.fps, -1.0f);
    EXPECT_EQ(e.frame_rate, FrameRate::f_r_30);
    // The two optionals start out differently: the rate itself is empty while its cap is set.
    EXPECT_FALSE(e.bitrate_per_pixel.has_value());
    ASSERT_TRUE(e.bitrate_per_pixel_cap.has_value());
    EXPECT_EQ(*e.bitrate_per_pixel_cap, 6.0f);
    EXPECT_EQ(e.color_format, ColorFormat::y_cb_cr_hd_reduced);
    EXPECT_EQ(e.preset, NvencPreset::high_quality);
    EXPECT_EQ(e.tuning_info, NvencTuningInfo::ultra_low_latency);
    EXPECT_EQ(e.pipelining_type, NvencPipeliningType::one_wait_state);
    EXPECT_EQ(e.tegra_encoder_settings.tegra_hw_preset, V4l2HwPresetType::ultra_fast);
    EXPECT_EQ(e.tegra_encoder_settings.profile_h264, V4l2H264Profile::baseline);
    EXPECT_TRUE(e.nvmedia_encoder_settings.ultra_fast_encode);
    EXPECT_EQ(e.nvmedia_encoder_settings.instance_id, KavoNvMediaEncoderInstanceId::instance0);
    EXPECT_EQ(v.audio_zirodava_settings.buffer_limit_ms, 90);
    EXPECT_EQ(v.audio_zirodava_settings.outputVolume, 1.0f);

    const ZirodavaBandwidthControlSettings& b = s.bandwidth_control;
    EXPECT_TRUE(b.enable);
    EXPECT_EQ(b.fec_min_extra_packets, 2);
    EXPECT_TRUE(b.use_redundancy_regulation);
    EXPECT_EQ(b.max_ms_behind_for_max_channel_usage, 35.0f);
    // The three levels share one type but not their defaults, so each is checked on its own: 1400,
    // 512 and 256.
    EXPECT_EQ(b.high.max_packets_size, 1400);
    EXPECT_EQ(b.medium.max_packets_size, 512);
    EXPECT_EQ(b.low.max_packets_size, 256);
    EXPECT_EQ(b.low.resolution_scale, 0.25f);
    EXPECT_EQ(b.high.switch_up_region_time, -1.0f);
    EXPECT_EQ(b.low.switch_down_region_time, -1.0f);
    EXPECT_EQ(b.medium.bytes_in_flight_pid.pid_i, 50.0f);
    EXPECT_EQ(b.medium.bandwidth_factor_pid.pid_state_clamp_high, 2000.0f);
    // Checked on a bare tuning object, apart from the high, medium and low levels, which can bring
    // values of their own.
    EXPECT_EQ(ZirodavaBandwidthControlTuningSettings{}.bandwidth_factor_pid.target, 100.0f);

    // Two default projects differ in the uuid of their one link only.
    const ProjectSettings other;
    std::vector<Change> changes;
    // diff is called on the newer project with the older one as its argument, and reports a nested
    // difference under the name of the innermost field, here uuid.
    other.diff(p, &changes);
    EXPECT_EQ(changed_fields(changes), std::vector<std::string>{"uuid"});
}

TEST_F(ProjectFiles, RoundTripWithAndWithoutDefaultsDiffsEmpty) {
    // The list is built once, before the loop starts. Both inner passes therefore see the same
    // project with the same drawn uuids.
    for (const ProjectSettings& project : {ProjectSettings{}, busy_project()}) {
        for (bool writeDefaults : {false, true}) {
            SCOPED_TRACE(writeDefaults ? "with defaults" : "changed fields only");
            // The passes share one path, so the later saves also have to replace an existing file
            // completely.
            const std::string path = dir.file("project.qproj");
            ASSERT_TRUE(project.save(path.c_str(), writeDefaults));
            Option<ProjectSettings> loaded = ProjectSettings::New::load(path.c_str());
            ASSERT_TRUE(loaded.has_value());
            std::vector<Change> changes;
            loaded->diff(project, &changes);
            // Comparing name lists, where empty() would also do, makes a failure print the fields
            // that differ.
            EXPECT_EQ(changed_fields(changes), std::vector<std::string>{});

            std::string text;
            ASSERT_TRUE(project.saveToMemory(&text, writeDefaults));
            // Saving to a file and saving to memory must produce the same text, byte for byte.
            EXPECT_EQ(text, read_text(path));
            Option<ProjectSettings> fromText = ProjectSettings::New::loadFromMemory(text.c_str());
            ASSERT_TRUE(fromText.has_value());
            // Cleared so that the last check speaks for the in-memory load alone.
            changes.clear();
            fromText->diff(project, &changes);
            EXPECT_TRUE(changes.empty());
        }
    }
}

TEST_F(ProjectFiles, FullSaveWritesEveryFieldAndTheStreamVariantFlat) {
    std::string text;
    ASSERT_TRUE(ProjectSettings{}.saveToMemory(&text, true));
    // The names come from different depths of the project, down to the encoder groups and the PID
    // settings. The type entry is matched with its spacing, so it also fixes how the writer lays
    // out a field.
    for (const char* field :
         {"stereo_mode", "fog_end", "inference_settings", "grid_y", "plugin_dll_path", "zirodava_max_fps",
          "encoder_settings", "scene_resolution", "bitrate_per_pixel_cap",
          "type : \"realtime_nvenc_gstreamer\"", "level_av1", "excluded_subnets", "bandwidth_control",
          "bytes_in_flight_pid", "tegra_encoder_settings", "nvmedia_encoder_settings",
          "audio_zirodava_settings"}) {
        EXPECT_THAT(text, HasSubstr(field));
    }
    // The fields of the active stream variant are written directly into the stream group. The
    // wrapper member of the C++ type must not show up in the file.
    EXPECT_THAT(text, Not(HasSubstr("typeData")));
}

TEST_F(ProjectFiles, ChangedFieldsOnlySaveLeavesDefaultsOut) {
    ProjectSettings p;
    p.fog_end = 500.0f;
    std::string text;
    ASSERT_TRUE(p.saveToMemory(&text, false));
    EXPECT_THAT(text, HasSubstr("fog_end"));
    // The check runs on the raw text, so "type" also rules out longer names that contain it, such
    // as pipelining_type.
    for (const char* field : {"fog_start", "stereo_mode", "com_manager", "encoder_settings", "type",
                              "zirodava_max_fps", "scene_manager", "inference_settings", "destination_ip"}) {
        EXPECT_THAT(text, Not(HasSubstr(field))) << field;
    }
    // The default link is always written, at least with its uuid.
    EXPECT_THAT(text, HasSubstr(uuid_to_string(stream_variant(p).net_settings.links[0].uuid)));
}

// The name becomes part of the test name, so it must be unique and use only letters, digits and
// underscores. The fields are the innermost names that diff is expected to report, in order.
struct SingleChange {
    const char* name;
    std::function<void(ProjectSettings&)> change;
    std::vector<std::string> fields;
};

class ProjectSingleChanges : public ::testing::TestWithParam<SingleChange> {};

// Writer, reader and diff are tested together: a field that one of them forgets gives an empty
// list, and one that spills over into another field gives a longer one.
TEST_P(ProjectSingleChanges, FileWithOneChangedFieldDiffsToExactlyThatChange) {
    const SingleChange& c = GetParam();
    ProjectSettings base = busy_project();
    // A copy, not a second busy_project(), because that would draw new uuids and drown the one
    // change.
    ProjectSettings changed = base;
    c.change(changed);
    TempDir dir;
    // A save without defaults leaves out what equals a new project, not what equals base. A case
    // that sets a field back to its default thus tests that the loader fills it in.
    for (bool writeDefaults : {false, true}) {
        const std::string path = dir.file("changed.qproj");
        ASSERT_TRUE(changed.save(path.c_str(), writeDefaults));
        Option<ProjectSettings> loaded = ProjectSettings::New::load(path.c_str());
        ASSERT_TRUE(loaded.has_value());
        std::vector<Change> changes;
        loaded->diff(base, &changes);
        EXPECT_EQ(changed_fields(changes), c.fields);
    }
}

// A changed vector component is reported as the whole vector, so right_eye_pos.y gives
// right_eye_pos. A changed element gives the element's own field, such as scene_id, while a
// changed length gives the list, such as scenes or children.
INSTANTIATE_TEST_SUITE_P(
    Fields, ProjectSingleChanges,
    ::testing::Values(
        SingleChange{"stereo_mode",
                     [](ProjectSettings& p) { p.stereo_mode = OutputStereoMode::top_bottom; },
                     {"stereo_mode"}},
        SingleChange{"eye", [](ProjectSettings& p) { p.right_eye_pos.y = 0.001f; }, {"right_eye_pos"}},
        SingleChange{"fog_color", [](ProjectSettings& p) { p.fog_color.w = 0.5f; }, {"fog_color"}},
        SingleChange{"anchor",
                     [](ProjectSettings& p) { p.unix_epoc_anchor_time_sec = 1LL << 40; },
                     {"unix_epoc_anchor_time_sec"}},
        SingleChange{"resolution",
                     [](ProjectSettings& p) { p.automatic_video_packing_fixed_zirodava_resolution.x = 1; },
                     {"automatic_video_packing_fixed_zirodava_resolution"}},
        SingleChange{
            "startup_scene", [](ProjectSettings& p) { p.startup_scene = Uuid{}; }, {"startup_scene"}},
        SingleChange{"plugin_paths",
                     [](ProjectSettings& p) { p.plugin_dll_paths.push_back("c.so"); },
                     {"plugin_dll_paths"}},
        SingleChange{
            "scene_id", [](ProjectSettings& p) { p.scene_manager.scenes[2].scene_id = 9; }, {"scene_id"}},
        SingleChange{"scene_option_int",
                     [](ProjectSettings& p) { p.scene_manager.scenes[0].options[1].typeData.int32.data = 7; },
                     {"data"}},
        SingleChange{"scene_option_type",
                     [](ProjectSettings& p) {
                         // The option goes from an int32 to a float32 that both hold their default
                         // value. Only the type is expected in the diff, with no second entry for
                         // the data.
                         p.scene_manager.scenes[0].options[1].type = PluginEntitySettingsValueType::float32;
                     },
                     {"type"}},
        SingleChange{
            "entity_position",
            [](ProjectSettings& p) { p.scene_manager.scenes[0].root_entity.children[5].position.z = 2.0f; },
            {"position"}},
        SingleChange{
            "entity_child_count",
            [](ProjectSettings& p) { p.scene_manager.scenes[0].root_entity.children[3].children.clear(); },
            {"children"}},
        SingleChange{"entity_name",
                     [](ProjectSettings& p) { p.scene_manager.scenes[1].root_entity.id = "renamed"; },
                     {"id"}},
        SingleChange{
            "scene_count", [](ProjectSettings& p) { p.scene_manager.scenes.pop_back(); }, {"scenes"}},
        SingleChange{
            "saved_state", [](ProjectSettings& p) { p.saved_camera_states[0].fov = 60.0f; }, {"fov"}},
        SingleChange{"camera",
                     [](ProjectSettings& p) { p.default_camera_state.state.focus_point.y = 1.0f; },
                     {"focus_point"}},
        SingleChange{
            "startup_camera",
            [](ProjectSettings& p) { p.default_camera_state.startupCamera = StartupCameraType::fps; },
            {"startupCamera"}},
        SingleChange{"remap",
                     [](ProjectSettings& p) { p.key_mapping.remapped_buttons[1].new_index = 5; },
                     {"new_index"}},
        SingleChange{"feedback",
                     [](ProjectSettings& p) { p.force_feedback.proportional_towards_center = 2.0f; },
                     {"proportional_towards_center"}},
        SingleChange{"extraction",
                     [](ProjectSettings& p) { p.raw_rec_extraction_settings.extraction_path = "x"; },
                     {"extraction_path"}},
        SingleChange{"network_input",
                     [](ProjectSettings& p) {
                         // This is the blank second input, so the name goes from empty to "b"
                         // inside two nested lists.
                         p.inference_settings.neural_network_settings[0].inputs[1].input_name = "b";
                     },
                     {"input_name"}},
        SingleChange{"link_port",
                     [](ProjectSettings& p) { stream_variant(p).net_settings.links[1].destination_port = 1; },
                     {"destination_port"}},
        SingleChange{
            "link_keys",
            [](ProjectSettings& p) {
                // Drops "key-b" from the receiver. A list of plain strings has no fields of its
                // own, so the list itself is reported.
                stream_variant(p).net_settings.links[1].encryption_settings.allowed_public_keys.pop_back();
            },
            {"allowed_public_keys"}},
        SingleChange{
            "link_mode",
            [](ProjectSettings& p) { stream_variant(p).net_settings.links[0].mode = LinkMode::receiver; },
            {"mode"}},
        SingleChange{"encoder_preset",
                     [](ProjectSettings& p) {
                         // busy_project() has set default_, so this differs both from base and
                         // from the default of a new project.
                         stream_variant(p).encoder_settings.preset =
                             NvencPreset::low_latency_high_performance;
                     },
                     {"preset"}},
        SingleChange{"encoder_fps",
                     [](ProjectSettings& p) { stream_variant(p).encoder_settings.fps = -1.0f; },
                     {"fps"}},
        SingleChange{
            "encoder_cap",
            [](ProjectSettings& p) { stream_variant(p).encoder_settings.bitrate_per_pixel_cap = 6.0f; },
            {"bitrate_per_pixel_cap"}},
        SingleChange{
            "encoder_scene",
            [](ProjectSettings& p) { stream_variant(p).encoder_settings.scene_resolution[1].scene_id = 4; },
            {"scene_id"}},
        SingleChange{
            "interfaces",
            [](ProjectSettings& p) { p.stream_settings.multiple_links.interfaces[0].audio_port = 1; },
            {"audio_port"}},
        SingleChange{
            "pixel_format",
            [](ProjectSettings& p) { p.stream_settings.render_pixel_format = RenderPixelFormat::float32; },
            {"render_pixel_format"}},
        SingleChange{"bandwidth_level",
                     [](ProjectSettings& p) {
                         // busy_project() leaves the medium level alone. Without defaults the
                         // writer must therefore open the groups bandwidth_control, medium and
                         // bytes_in_flight_pid for this single value.
                         p.stream_settings.bandwidth_control.medium.bytes_in_flight_pid.pid_d = 1;
                     },
                     {"pid_d"}},
        SingleChange{"fec",
                     [](ProjectSettings& p) { p.stream_settings.bandwidth_control.use_fec = true; },
                     {"use_fec"}},
        SingleChange{"tegra",
                     [](ProjectSettings& p) {
                         // Nothing else in the Tegra group differs from its defaults, so the group
                         // is written for this one field.
                         stream_variant(p).encoder_settings.tegra_encoder_settings.profile_h265 =
                             V4l2H265Profile::main10;
                     },
                     {"profile_h265"}},
        SingleChange{
            "audio",
            [](ProjectSettings& p) { stream_variant(p).audio_zirodava_settings.device.description = "mic"; },
            {"description"}},
        SingleChange{"stream_bg",
                     [](ProjectSettings& p) { p.stream_settings.background_color.z = 1.0f; },
                     {"background_color"}}),
    [](const ::testing::TestParamInfo<SingleChange>& info) { return std::string(info.param.name); });

TEST_F(ProjectFiles, MergeFlagsMarkTheFogFields) {
    ProjectSettings a, b;
    b.fog_color.x = 0.9f;
    b.fog_start = 1.0f;
    b.grid_y = 2.0f;
    std::vector<Change> changes;
    // The changes come in the order of the field tables, not of the assignments above: grid_y was
    // set last but is listed before the fog fields. The list is asserted first because the checks
    // after it index into it.
    b.diff(a, &changes);
    // The default links' uuids differ too; the stream settings come before grid_y.
    ASSERT_EQ(changed_fields(changes),
              (std::vector<std::string>{"uuid", "grid_y", "fog_color", "fog_start"}));
    EXPECT_FALSE(changes[1].field->mergeEdits);
    EXPECT_TRUE(changes[2].field->mergeEdits);
    EXPECT_TRUE(changes[3].field->mergeEdits);
    // A change points at its entry in the static field table, so addresses can be compared. Index
    // 46 is the place of fog_color; a field inserted before it moves the index, and this number
    // has to follow.
    EXPECT_EQ(changes[2].field, &project_settings_fields[46]);
}

TEST_F(ProjectFiles, EmptyConfigGroupLoadsTheDefaults) {
    // An empty group is a valid project, whereas a file with no config group at all is refused, as
    // the broken-file cases show.
    Option<ProjectSettings> loaded = ProjectSettings::New::loadFromMemory("config : { };");
    ASSERT_TRUE(loaded.has_value());
    std::vector<Change> changes;
    loaded->diff(ProjectSettings{}, &changes);
    EXPECT_EQ(changed_fields(changes), std::vector<std::string>{"uuid"}); // the default link's
}

TEST_F(ProjectFiles, UnknownFieldsAndEnumNamesAreIgnored) {
    // The text mixes names the loader knows with ones it does not, at several depths. Enum names
    // are case-sensitive: "Left" and "Orbit" count as unknown and leave the defaults, while "hide"
    // is taken. An unknown entry must not stop its neighbours from loading.
    const char* text = R"(config : {
        stereo_mode = "side_by_side";
        grid_behaviour = "hide";
        camera_eye = "Left";
        future_field = 12;
        future_group : { a = 1; };
        fog_end = 250.0;
        default_camera_state : { startupCamera = "Orbit"; state : { r = 5.0; extra = true; }; };
        saved_camera_states = ( { position = [1.0, 2.0, 3.0]; } );
        stream_settings : {
            type = "some_future_stream";
            render_pixel_format = "last";
            zirodava_max_fps = 30.0;
            net_settings : { links = ( { mode = "last"; name = "a"; }, { mode = "bogus"; } ); };
        };
    };)";
    Option<ProjectSettings> loaded = ProjectSettings::New::loadFromMemory(text);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->stereo_mode, OutputStereoMode::mono);
    EXPECT_EQ(loaded->grid_behaviour, CameraGridBehaviour::hide);
    EXPECT_EQ(loaded->camera_eye, CameraEye::all);
    EXPECT_EQ(loaded->fog_end, 250.0f);
    EXPECT_EQ(loaded->default_camera_state.startupCamera, StartupCameraType::equirect);
    const CameraState& state = loaded->default_camera_state.state;
    // r is read although the unknown field extra sits in the same group. The fields that the file
    // does not mention keep their defaults.
    EXPECT_EQ(state.r, 5.0f);
    EXPECT_EQ(state.fov, 100.0f);
    EXPECT_EQ(state.theta, 0.785f);
    EXPECT_EQ(state.camera_speed, 1.0f);
    ASSERT_EQ(loaded->saved_camera_states.size(), 1u);
    const SavedCameraState& saved = loaded->saved_camera_states[0];
    EXPECT_EQ(saved.position, (Vec3{1, 2, 3}));
    EXPECT_EQ(saved.fov, 100.0f);
    EXPECT_EQ(saved.camera_speed, 1.0f);
    // A missing reference to a scene stays nil. It is not drawn like the uuid that identifies an
    // element.
    EXPECT_TRUE(saved.override_for_scene.isNil());
    const StreamSettings& stream = loaded->stream_settings;
    // The unknown type name leaves the default variant active, and the fields that lie flat beside
    // it, such as zirodava_max_fps, are still read into that variant.
    EXPECT_EQ(stream.type, StreamType::realtime_nvenc_gstreamer);
    EXPECT_EQ(stream.render_pixel_format, RenderPixelFormat::float32);
    const RealtimeZirodavaSettings& variant = stream.typeData.realtime_nvenc_gstreamer;
    EXPECT_EQ(variant.zirodava_max_fps, 30.0f);
    // The list from the file replaces the one default link, which gives two and not three. A bad
    // mode resets the mode to sender but does not drop its link.
    ASSERT_EQ(variant.net_settings.links.size(), 2u);
    EXPECT_EQ(variant.net_settings.links[0].mode, LinkMode::sender);
    EXPECT_EQ(variant.net_settings.links[1].mode, LinkMode::sender);

    std::string saved_text;
    ASSERT_TRUE(loaded->saveToMemory(&saved_text, true));
    // Matches future_field, future_group and some_future_stream alike: what the loader does not
    // know is lost on the next save.
    EXPECT_THAT(saved_text, Not(HasSubstr("future")));
    EXPECT_THAT(saved_text, HasSubstr("render_pixel_format : \"float32\""));
}

TEST_F(ProjectFiles, ElementsWithoutUuidGetANewOneAtEveryLoad) {
    const char* text = R"(config : {
        scene_manager : { scenes = ( { scene_id = 4; } ); };
        inference_settings : { neural_network_settings = ( { network_path = "n"; } ); };
        stream_settings : { net_settings : { links = ( { name = "a"; } ); }; };
    };)";
    Option<ProjectSettings> first = ProjectSettings::New::loadFromMemory(text);
    // Both loads read the same text, so a difference between them can only come from values drawn
    // while loading.
    Option<ProjectSettings> second = ProjectSettings::New::loadFromMemory(text);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->scene_manager.scenes[0].scene_id, 4);
    std::vector<Change> changes;
    second->diff(*first, &changes);
    // Scene, its root entity, network, link.
    EXPECT_EQ(changed_fields(changes), (std::vector<std::string>{"uuid", "uuid", "uuid", "uuid"}));

    // Saving writes the drawn uuids, so the next load keeps them.
    std::string saved;
    // Saved without defaults, which shows that uuids are written even when only changed fields
    // are.
    ASSERT_TRUE(first->saveToMemory(&saved, false));
    Option<ProjectSettings> third = ProjectSettings::New::loadFromMemory(saved.c_str());
    ASSERT_TRUE(third.has_value());
    changes.clear();
    third->diff(*first, &changes);
    EXPECT_TRUE(changes.empty());
}

TEST_F(ProjectFiles, RequiredPairsAreWrittenWholeEvenAtTheirDefaults) {
    ProjectSettings p;
    // The elements built here hold default values throughout, apart from drawn uuids, so a writer
    // that skipped defaults everywhere would leave them blank.
    p.key_mapping.remapped_axes = {RemapItem{}};
    NeuralNetworkSettings network;
    network.inputs = {NeuralNetworkInput{}};
    p.inference_settings.neural_network_settings = {network};
    SceneSettings scene;
    scene.options = {entry("", PluginEntitySettingsValueType::int32)};
    p.scene_manager.scenes = {scene};
    std::string text;
    ASSERT_TRUE(p.saveToMemory(&text, false));
    EXPECT_THAT(text, HasSubstr("index : 0;"));
    EXPECT_THAT(text, HasSubstr("new_index : 0;"));
    EXPECT_THAT(text, HasSubstr("input_name : \"\";"));
    // A nil uuid is written out in full as zeros and not left out.
    EXPECT_THAT(text, HasSubstr("video_stream_uuid : \"00000000-0000-0000-0000-000000000000\";"));
    EXPECT_THAT(text, HasSubstr("key : \"\";"));
    // An option's type is written together with its data, since the data can only be read back
    // once its type is known.
    EXPECT_THAT(text, HasSubstr("type : \"int32\";"));
    EXPECT_THAT(text, HasSubstr("data : 0;"));
    EXPECT_THAT(text, HasSubstr(uuid_to_string(network.uuid)));
    // The rule applies to single fields, not to whole elements: an empty network_path is still
    // left out of the same network that writes its uuid.
    EXPECT_THAT(text, Not(HasSubstr("network_path")));
}

TEST_F(ProjectFiles, OlderQtripFilesLoadAsSceneTrees) {
    // Files of the older project format hold one entity tree, like scene files.
    const ProjectSettings project = busy_project();
    const EntitySettings& root = project.scene_manager.scenes[0].root_entity;
    const std::string path = dir.file("old.qtrip");
    // The root entity is saved on its own, without the project around it, and read back by the
    // loader of EntitySettings.
    ASSERT_TRUE(root.save(path.c_str(), false));
    Option<EntitySettings> loaded = EntitySettings::New::load(path.c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->children.size(), root.children.size());
    std::vector<Change> changes;
    loaded->diff(root, &changes);
    // The external scene child was built without children. As those are not saved, a child there
    // would appear as a difference.
    EXPECT_TRUE(changes.empty());
}

// The text is a std::string because one case contains a zero byte, at which a C string would end.
// The logged part only has to occur somewhere in the captured output.
struct BrokenFile {
    const char* name;
    std::string text;
    const char* logged;
};

class ProjectBrokenFiles : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(ProjectBrokenFiles, FailedLoadIsEmptyLoggedAndLeavesTheFileUntouched) {
    TempDir dir;
    const std::string path = dir.file("broken.qproj");
    write_text(path, GetParam().text);
    struct stat before {};
    // Taken after the file is written and before it is loaded, so that a later difference can only
    // stem from the load.
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    CaptureStderr();
    Option<ProjectSettings> loaded = ProjectSettings::New::load(path.c_str());
    // Ends the capture before the checks, so that it covers the load and nothing else.
    const std::string log = GetCapturedStderr();
    EXPECT_FALSE(loaded.has_value());
    EXPECT_THAT(log, HasSubstr(GetParam().logged)) << log;

    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(read_text(path), GetParam().text);
    // An equal text alone would not reveal a rewrite with the same content. The modification time
    // shows a write in place, and the inode number shows a new file moved over the old one.
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// Defaults are included, so the text is long enough for both cuts below to end inside the config
// group. The cases call this while the tests are being registered, before a test body runs.
std::string saved_busy_project() {
    std::string text;
    busy_project().saveToMemory(&text, true);
    return text;
}

// The half case calls saved_busy_project() twice and gets different uuids, but a uuid has a fixed
// text length, so the size still fits. The garbage text passes its length of 9 because it contains
// a zero byte, and its literal is split because the E would otherwise be read as part of the hex
// escape. Texts that cannot be parsed are expected to log the file name; those that only lack the
// group log the missing field and type.
INSTANTIATE_TEST_SUITE_P(
    Files, ProjectBrokenFiles,
    ::testing::Values(
        BrokenFile{"empty", "", "Failed to find field config of type Kavo::Config::ProjectSettings"},
        BrokenFile{"truncated", saved_busy_project().substr(0, 700), "broken.qproj"},
        BrokenFile{"half", saved_busy_project().substr(0, saved_busy_project().size() / 2), "broken.qproj"},
        BrokenFile{"garbage",
                   std::string("\x7f"
                               "ELF\x01\x02\x00\xff\xfe",
                               9),
                   "broken.qproj"},
        BrokenFile{"no_config_group", "project : { fog_end = 1.0; };\n",
                   "Failed to find field config of type Kavo::Config::ProjectSettings"},
        BrokenFile{"config_not_group", "config = 5;\n", "is not a group"}),
    [](const ::testing::TestParamInfo<BrokenFile>& info) { return std::string(info.param.name); });

TEST_F(ProjectFiles, MissingFileIsEmptyAndLogged) {
    CaptureStderr();
    // The temporary path string lives until the end of the full expression, so the pointer is
    // valid during the load.
    Option<ProjectSettings> loaded = ProjectSettings::New::load(dir.file("missing.qproj").c_str());
    const std::string log = GetCapturedStderr();
    EXPECT_FALSE(loaded.has_value());
    EXPECT_THAT(log, HasSubstr("Failed to load config file"));
}

TEST_F(ProjectFiles, FailedSaveKeepsTheOldFile) {
    const std::string path = dir.file("keep.qproj");
    ASSERT_TRUE(busy_project().save(path.c_str(), false));
    const std::string old = read_text(path);
    // Takes away write permission on the directory but not on the file. Creating or renaming a
    // file there now fails, while writing straight into keep.qproj would still work, so the test
    // also demands that a save goes through a second file.
    chmod(dir.path().c_str(), 0500);
    CaptureStderr();
    // A different project with all defaults written, so even a partial overwrite would change the
    // text.
    const bool saved = ProjectSettings{}.save(path.c_str(), true);
    // The call is needed to end the capture; the text itself is not used.
    GetCapturedStderr();
    // Restored before the checks, so the directory can be cleaned up however they turn out.
    chmod(dir.path().c_str(), 0700);
    // Root is not bound by the permission bits, so the save can succeed there and the checks do
    // not apply.
    if (geteuid() != 0) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(read_text(path), old);
    }
}

} // namespace
} // namespace Kavo::Config
