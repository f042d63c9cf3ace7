// Entity settings: trees of every entity kind through scene text and files,
// the comparison rules per field kind, and uuids of pasted subtrees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "config/reflection.h"
#include "math/rotation.h"
#include "test_support.h"

namespace Kavo::Config {
namespace {

using Test::TempDir;
using Test::uuid_from;

// Only the type and id are set. Every member of typeData keeps its defaults, and the uuid is the
// fresh one drawn by default construction, so two calls with the same arguments still give
// different entities.
EntitySettings entity_of(EntityType type, const char* id) {
    EntitySettings e;
    e.type = type;
    e.id = id;
    return e;
}

// Appends a child of `type` named `id` to `root`, filled in by `fill`.
void add_child(EntitySettings& root, EntityType type, const char* id,
               const std::function<void(EntitySettings&)>& fill) {
    // The entity is filled while it is still a local and moved into the list last, so fill can
    // grow e.children freely without touching root's storage.
    EntitySettings e = entity_of(type, id);
    fill(e);
    root.children.push_back(std::move(e));
}

// The kinds drawn in the scene: groups, videos, models, lights, images, text
// and test patterns, and a scene's mirror.
void add_drawn_kinds(EntitySettings& root) {
    add_child(root, EntityType::entity, "group", [](EntitySettings& e) {
        // Disabled and an eye of none are both away from their defaults, so they have to appear in
        // the text even when defaults are skipped.
        e.disabled = true;
        e.eye = StereoEye::none;
        // Builds group, nested text, deep: three levels below the root. NestedChildName and
        // DeepChildRemoved reach into this chain by index, so the text entity has to stay the
        // group's first child.
        e.children.push_back(entity_of(EntityType::text, "nested text"));
        // The line break inside the string makes the writer escape it and the reader restore it.
        e.children.back().typeData.text.text = "line one\nline two";
        e.children.back().children.push_back(entity_of(EntityType::entity, "deep"));
    });
    // Sets nothing beyond type and id, so this kind goes through the round trip with its own
    // member entirely at defaults.
    add_child(root, EntityType::panorama_video, "panorama", [](EntitySettings&) {});
    add_child(root, EntityType::model, "obj", [](EntitySettings& e) {
        e.typeData.model.mesh = "models/box.obj";
        e.typeData.model.texture = "textures/box.png";
    });
    add_child(root, EntityType::gltf_model, "gltf", [](EntitySettings& e) {
        GltfModelSettings& m = e.typeData.gltf_model;
        m.file = "models/car.glb";
        m.use_environment_lighting = true;
        m.use_world_space_noise = true;
        // 0.25 is exact in binary. GltfNoiseFloatLastBit later moves this field to the very next
        // float, which the saved text has to keep apart from 0.25.
        m.world_space_noise_strength_0 = 0.25f;
        m.world_space_noise_scale_2 = 0.75f;
        m.clone_model = uuid_from("0f6a3b5e-1234-4c3d-8e9f-00112233aabb");
        m.dynamic = false;
        // One filled collider is followed by two default ones. ColliderDensity edits index 2 and
        // ColliderRemoved drops the last, so the list needs its three entries.
        GltfModelCollider collider;
        collider.collider_type = GltfModelColliderType::cylinder;
        collider.id = "wheel";
        collider.offset = {0.5f, 0.0f, -1.0f};
        // Components are in the order w, x, y, z, so this is a half turn about x. The collider
        // cases nudge x by 1.0e-4, which passes as equal, and by 2.0e-4, which does not.
        collider.rotation = Quat{0.0f, 1.0f, 0.0f, 0.0f};
        collider.density = 7800.0f;
        m.colliders = {collider, GltfModelCollider{}, GltfModelCollider{}};
    });
    add_child(root, EntityType::model_light_source, "light", [](EntitySettings& e) {
        ModelLightSourceSettings& l = e.typeData.model_light_source;
        l.light_characteristic = ModelLightSourceCharacteristic::spot;
        l.color = {1.0f, 0.5f, 0.25f};
        l.intensity = 3.0f;
        l.range = 12.5f;
        l.spot_inner_cone_angle_rad = 0.1f;
        l.spot_outer_cone_angle_rad = 0.3f;
    });
    add_child(root, EntityType::image, "image", [](EntitySettings& e) {
        e.typeData.image.texture = "images/logo.png";
        e.typeData.image.border.active = true;
        e.typeData.image.border.color = {1.0f, 0.0f, 0.0f, 1.0f};
        e.typeData.image.border.width = 0.05f;
    });
    add_child(root, EntityType::text, "text", [](EntitySettings& e) {
        TextSettings& t = e.typeData.text;
        // Quotes and backslashes have a meaning in the text format. If the writer left them bare,
        // the string would end early or change when read back.
        t.text = "quote \" and backslash \\";
        t.resolution = 256.0f;
        t.font_size = 0.1f;
        t.font_name = "Arial";
        t.font_variant = 2;
        t.color = {0.0f, 1.0f, 0.0f, 1.0f};
        t.glow_size = 3;
        t.glow_color = {1.0f, 1.0f, 0.0f, 0.5f};
    });
    add_child(root, EntityType::equirectangular_image, "equirect",
              [](EntitySettings& e) { e.typeData.equirectangular_image.texture = "images/pano.jpg"; });
    add_child(root, EntityType::im_draw_test, "im draw",
              [](EntitySettings& e) { e.typeData.im_draw_test.dummy = 5; });
    add_child(root, EntityType::encoder_test, "encoder test", [](EntitySettings& e) {
        e.typeData.encoder_test.speed = 50.0f;
        e.typeData.encoder_test.noise = 12.5f;
        e.typeData.encoder_test.noise_frequency = 100.0f;
    });
    add_child(root, EntityType::calibration_sphere, "calibration", [](EntitySettings& e) {
        CalibrationSphereSettings& c = e.typeData.calibration_sphere;
        c.geometry_type = CalibrationSphereType::cylinder;
        c.show_fine_grid = false;
        c.fine_grid_angle = 5;
        c.coarse_grid_angle = 45;
        c.vertical_segments = 60;
        c.aspect = 2.0f;
        c.line_color = {1.0f, 1.0f, 1.0f, 1.0f};
    });
    add_child(root, EntityType::scene_mirror, "mirror", [](EntitySettings& e) {
        // The mirror names its scene by number but its master by uuid, so both an integer link and
        // a uuid link pass through the text.
        e.typeData.scene_mirror.scene = 2;
        e.typeData.scene_mirror.master = uuid_from("11111111-2222-4333-8444-555555555555");
    });
}

// Views and the program's links: cameras, compositions and alignment,
// plug-in entities, remote streamers, the configurator, cubemaps and audio.
void add_view_and_link_kinds(EntitySettings& root) {
    add_child(root, EntityType::virtual_camera, "virtual camera", [](EntitySettings& e) {
        VirtualCameraSettings& v = e.typeData.virtual_camera;
        v.width = 1920;
        v.height = 1080;
        v.keep_aspect_ratio = true;
        v.fov = 75.0f;
        v.circular_crop = 0.9f;
        v.clear_color = {0.1f, 0.1f, 0.1f, 1.0f};
        v.only_render_entity = "gltf";
        // This uuid belongs to no entity of the tree. Saving, loading and comparing treat it as a
        // plain value and do not need to find its target.
        v.only_render_entities = {uuid_from("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee")};
        // Holds a value, and that value is false, which is different from holding none. The round
        // trip has to keep the two apart, since the default for this field is no value.
        v.draw_im_draw = Option<bool>(false);
        v.camera_position = {0.0f, 1.7f, 0.0f};
        // Given in degrees, while the collider above holds a plain quaternion, so the tree
        // contains both notations.
        v.camera_rotation = Rotation::fromEulerDeg({0.0f, 90.0f, 0.0f});
        v.border.round_corners = true;
        v.show_screen = true;
        v.orthographic_projection = true;
        v.ortho_near_far = {0.1f, 50.0f};
        v.ortho_size = 0.01f;
    });
    add_child(root, EntityType::video_composition, "composition", [](EntitySettings& e) {
        VideoCompositionSettings& v = e.typeData.video_composition;
        v.composition_size_px = {3840, 1080};
        VideoCompositionSource a;
        a.video_src_uuid = uuid_from("12345678-1234-4234-8234-123456789abc");
        a.origin_px = {1920, 0};
        // The second source is all defaults apart from the uuid it drew for itself. That uuid has
        // to be written as well, or the loaded source would draw another one and the comparison
        // would report it.
        v.sources = {a, VideoCompositionSource{}};
        v.clear_color = {0.0f, 0.0f, 1.0f, 1.0f};
    });
    add_child(root, EntityType::output_alignment, "alignment", [](EntitySettings& e) {
        e.typeData.output_alignment.snapToOutputPixels = true;
        e.typeData.output_alignment.z_postion = -2.5f;
        // A child under a kind other than the plain entity shows that children belong to the
        // common fields and are stored whatever the type is.
        e.children.push_back(entity_of(EntityType::image, "aligned image"));
    });
    add_child(root, EntityType::plugin_entity, "plugin", [](EntitySettings& e) {
        PluginEntitySettings& p = e.typeData.plugin_entity;
        p.type_id = "6c1f3c2e-8f3b-4e27-9a51-2d7e0f4b9c11";
        p.type_name = "Sensor overlay";
        // The three entries store a string, an integer and a float. The first one leaves its type
        // at the default; the other two have to set it, because the type selects which member of
        // the entry counts.
        PluginEntitySettingsEntry text;
        text.key = "label";
        text.typeData.string.data = "front";
        PluginEntitySettingsEntry number;
        number.key = "count";
        number.type = PluginEntitySettingsValueType::int32;
        number.typeData.int32.data = 42;
        PluginEntitySettingsEntry ratio;
        ratio.key = "ratio";
        ratio.type = PluginEntitySettingsValueType::float32;
        ratio.typeData.float32.data = 0.75f;
        // The order is relied on: PluginOptionValue edits index 1, the count entry, from 42 to 43.
        p.options = {text, number, ratio};
        p.recording_path = "/recordings/plugin.raw";
        p.raw_recorder_settings.size_limit_mb = 4096;
        p.raw_recorder_settings.use_ring_buffer = true;
    });
    add_child(root, EntityType::remote_zirodava, "remote", [](EntitySettings& e) {
        RemoteZirodavaSettings& r = e.typeData.remote_zirodava;
        r.stream.id = 3;
        r.stream.name = "front camera";
        r.zirodava_feedback.show_graph = true;
        r.zirodava_feedback.target_usage = 0.8f;
        r.raw_recorder_settings.frameskip = 2;
        r.recording_path = "/recordings/remote.raw";
        r.audio_recording_path = "/recordings/remote.audio";
        r.extended_stats_recording_path = "/recordings/remote.stats";
        r.realtime_audio_settings.buffer_limit_ms = 120;
        r.realtime_audio_settings.device.id = "hw:1";
        r.realtime_audio_settings.encoder_settings.period = RealtimeAudioSamplePeriod::p_e_r_i_o_d_960;
        // The links list is empty by default, so this entry tests a list of records two levels
        // inside the entity's own member. RemoteLinkPort edits it at index 0.
        LinkSettings link;
        link.name = "lte";
        link.mode = LinkMode::receiver;
        r.net_settings.links = {link};
        r.virtual_webcam_settings.enable = true;
    });
    add_child(root, EntityType::zirodava_configurator, "configurator", [](EntitySettings& e) {
        ZirodavaConfiguratorSettings& c = e.typeData.zirodava_configurator;
        c.bind_address = "0.0.0.0:4000";
        c.server_address = "10.0.0.2:31000";
        c.max_resolution = {1920, 1080};
        // An optional float that holds a value. One change case alters the value to 10 and another
        // takes it away; both must be reported on this field.
        c.override_bitrate_mbps = Option<r32>(12.5f);
    });
    add_child(root, EntityType::cubemap, "cubemap", [](EntitySettings& e) {
        CubemapSettings& c = e.typeData.cubemap;
        c.camera_position = {0.0f, 2.0f, 0.0f};
        c.camera_rotation = Rotation::fromEulerDeg({0.0f, 0.0f, 45.0f});
        c.view_mode = CubemapViewMode::cube;
        c.side_px = 1024;
        // Two entries, so the text has to keep the order of the list as well as its content.
        c.only_render_entities = {uuid_from("01234567-89ab-4def-8123-456789abcdef"),
                                  uuid_from("fedcba98-7654-4210-8edc-ba9876543210")};
        c.flat_projection = CubemapFlatProjection::cylindrical;
        c.cylindrical_texture_size = {2048, 1024};
        c.cylindrical_extent = {360.0f, 120.0f};
        c.render_eye = StereoEye::right;
    });
    add_child(root, EntityType::realtime_audio_receiver, "audio", [](EntitySettings& e) {
        RealtimeAudioSettings& a = e.typeData.realtime_audio_receiver;
        a.enable_reorder_buffer = true;
        a.auto_start_receiver = true;
        a.audio_processor_settings.echo_cancellation_level = AudioProcessingEchoCancellationLevel::high;
        a.encoder_settings.mode = AudioEncodeMode::c_b_r;
        a.capture_source = AudioCaptureSource::ethernet;
        a.outputVolume = 0.5f;
    });
}

// Effects, layout and scenes: particles, following the headset, remote
// stitched videos, flexboxes, external scenes, persistence maps and exports.
void add_effect_and_layout_kinds(EntitySettings& root) {
    add_child(root, EntityType::particle_system, "particles", [](EntitySettings& e) {
        ParticleSystemSettings& p = e.typeData.particle_system;
        p.max_particle_count = 2000;
        p.spawn_point = {1.0f, 0.0f, -2.0f};
        p.gravity = -9.81f;
        // Each attractor has four components. The tolerance case adds 4.0e-7 to the w of the
        // second one, so that value stays near 1 in size, where a float can show so small a step.
        p.attractors = {{0.0f, 1.0f, 0.0f, 2.0f}, {1.0f, 0.0f, 0.0f, -1.0f}};
        p.render_mode = ParticleRenderMode::points;
        p.point_rendering_point_size_enable = true;
        p.quad_texture_type = ParticleQuadTextureType::feathered_circle;
        // Replaces the four default colours with one, while the next line adds a fifth to the four
        // default lifetime colours. A loader that appended to the defaults instead of replacing
        // them would give wrong lengths for both.
        p.spawn_color = {{1.0f, 0.0f, 0.0f, 1.0f}};
        p.lifetime_color.push_back({0.5f, 0.5f, 0.5f, 0.5f});
        p.size_over_time = {1.0f, 0.5f, 0.0f};
    });
    add_child(root, EntityType::follow_hmd, "follow hmd",
              [](EntitySettings& e) { e.typeData.follow_hmd.follow_hmd_camera = true; });
    add_child(root, EntityType::remote_stitched_video, "remote stitched", [](EntitySettings& e) {
        RemoteStitchedVideoSettings& r = e.typeData.remote_stitched_video;
        r.remote_zirodava = uuid_from("99999999-8888-4777-8666-555555555555");
        r.remote_stitched_video = uuid_from("44444444-3333-4222-8111-000000000000");
        r.raw_recorder_settings.rec_path = "/recordings";
    });
    add_child(root, EntityType::flexbox, "flexbox", [](EntitySettings& e) {
        FlexboxSettings& f = e.typeData.flexbox;
        f.padding = {8.0f, 8.0f, 4.0f, 4.0f};
        f.highlight_border_thickness = 2.0f;
        // The group is appended first and then filled through a reference to the stored copy. That
        // reference would dangle if another child were pushed before the last use of g.
        e.children.push_back(entity_of(EntityType::flexbox_group, "group in flexbox"));
        FlexboxGroupSettings& g = e.children.back().typeData.flexbox_group;
        g.flexbox_data.justification = FlexJustification::center;
        g.flexbox_data.flex_grow = 2.0f;
        g.flexbox_data.mirror = true;
        // FlexboxGroupAspect does not use this group but the one directly under the root; this
        // one, at index 0 of the flexbox, is used by FlexboxGroupDirection.
        g.custom_aspect_ratio = {16, 9};
    });
    add_child(root, EntityType::flexbox_group, "flexbox group", [](EntitySettings& e) {
        e.typeData.flexbox_group.follow_video_capture_aspect_ratio =
            uuid_from("abcdefab-cdef-4bcd-8fab-cdefabcdefab");
        e.typeData.flexbox_group.flexbox_data.rot = RotationSetting::ninety;
    });
    add_child(root, EntityType::external_scene, "external", [](EntitySettings& e) {
        // The path is only stored text here; the tests compare the string and create no scene file
        // under that name.
        e.typeData.external_scene.scene_path = "scenes/street.qscene";
        e.typeData.external_scene.auto_save = false;
    });
    add_child(root, EntityType::persistence_map, "persistence", [](EntitySettings& e) {
        PersistenceMapSettings& p = e.typeData.persistence_map;
        p.width = 2048;
        p.size_z = 250;
        p.only_render_entities = {uuid_from("13579bdf-2468-4ace-8bdf-13579bdf2468")};
    });
    add_child(root, EntityType::texture_export, "export", [](EntitySettings& e) {
        e.typeData.texture_export.source_uuid = uuid_from("02468ace-1357-4bdf-8ace-02468ace1357");
        e.typeData.texture_export.width = 1280;
        e.typeData.texture_export.share_path = "kavo_3";
    });
}

// One child per entity kind, each with non-default values in its common
// fields and in its own member; some with children of their own.
EntitySettings make_every_kind_tree() {
    // Construction draws new uuids, so two calls never give equal trees. A test that needs a
    // before and an after has to call this once and copy the result.
    EntitySettings root;
    root.id = "root";
    root.position = {1.5f, -2.0f, 3.25f};
    // This rotation is set from degrees and pre_rotation from a quaternion, so both stored forms
    // occur in the root itself.
    root.rotation = Rotation::fromEulerDeg({10.0f, 20.0f, 30.0f});
    root.rotation_order = RotationOrder::z_y_x;
    // A quarter turn about y: w is cos 45° and y is sin 45°, both about 0.7071. The x component is
    // 0, which lets the tolerance cases add a small offset to it without rounding.
    root.pre_rotation = Rotation::fromQuat(Quat{0.70710677f, 0.0f, 0.70710677f, 0.0f});
    root.pre_rotation_order = RotationOrder::z_y_x;
    root.scale = {2.0f, 2.0f, 0.5f};
    // The default is true, so false has to be written. LockScale later sets it back to true, a
    // value that a save without defaults can leave out.
    root.lock_scale = false;
    root.eye = StereoEye::left;
    root.is_template = true;
    root.entity_color = {0.1f, 0.2f, 0.3f, 0.4f};
    // The root has the plain entity type, so this number is in the member that gets saved and
    // compared for it.
    root.typeData.entity.dummy = 7;

    add_drawn_kinds(root);
    add_view_and_link_kinds(root);
    add_effect_and_layout_kinds(root);
    return root;
}

// Gives each change as its field name and the type of its new value, with a space after every
// entry, the last one too. Two tests below compare the whole string, so they depend on that
// trailing space. No changes give an empty string.
std::string describe(const std::vector<Change>& changes) {
    std::string text;
    for (const Change& change : changes) {
        text += std::string(change.field->name) + " (" + field_type_name(change.newValue.type) + ") ";
    }
    return text;
}

// Returns the entity's own type joined with those of its whole subtree. Being a set, it counts a
// kind once: group, root and deep are all plain entities and add one number.
std::set<i32> kinds_in(const EntitySettings& e) {
    std::set<i32> kinds{static_cast<i32>(e.type)};
    for (const EntitySettings& child : e.children) {
        std::set<i32> more = kinds_in(child);
        kinds.insert(more.begin(), more.end());
    }
    return kinds;
}

TEST(EntitySettingsTree, CoversEveryEntityKind) {
    // The three helpers add 12, 8 and 8 direct children, each of a different kind, which makes 28.
    // The second check ties this to the name table, so a new kind fails here until the tree
    // contains it too.
    EXPECT_EQ(kinds_in(make_every_kind_tree()).size(), 28u);
    EXPECT_EQ(entity_type_names.count, 28);
}

// --- Round trips -------------------------------------------------------------

class EntityTreeRoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(EntityTreeRoundTrip, MemoryTextLoadsBackWithoutChanges) {
    const EntitySettings tree = make_every_kind_tree();
    std::string text;
    ASSERT_TRUE(tree.saveToMemory(&text, GetParam()));
    // The loaded tree is built from defaults plus the text. When defaults are skipped, a field
    // missing from the text matches only if construction gives the same value again.
    Option<EntitySettings> loaded = EntitySettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value()) << text;
    std::vector<Change> changes;
    // A diff lists what the loaded tree has that differs from the saved one. An empty list covers
    // the uuids too, so the text has to carry every identity the diff looks at.
    loaded->diff(tree, &changes);
    EXPECT_TRUE(changes.empty()) << describe(changes) << "\n" << text;

    // Saving what was loaded gives the same text again.
    std::string again;
    ASSERT_TRUE(loaded->saveToMemory(&again, GetParam()));
    // Stricter than the diff above, which lets vectors and quaternions be slightly off. Equal text
    // also requires the written numbers, the order and the set of written fields to be stable.
    EXPECT_EQ(again, text);
}

TEST_P(EntityTreeRoundTrip, SceneFileLoadsBackWithoutChanges) {
    TempDir dir;
    // The file lives in the temporary directory, so dir has to stay in scope until the load is
    // done.
    const std::string path = dir.file("every_kind.qscene");
    const EntitySettings tree = make_every_kind_tree();
    ASSERT_TRUE(tree.save(path.c_str(), GetParam()));
    Option<EntitySettings> loaded = EntitySettings::New::load(path.c_str());
    ASSERT_TRUE(loaded.has_value());
    std::vector<Change> changes;
    loaded->diff(tree, &changes);
    EXPECT_TRUE(changes.empty()) << describe(changes);
    // The comparison takes the entity's kind from the side it is called on, so it is run the other
    // way round as well.
    std::vector<Change> reverse;
    tree.diff(*loaded, &reverse);
    EXPECT_TRUE(reverse.empty()) << describe(reverse);
}

// The parameter is the flag passed to the save call. Bool() supplies false and true, so each round
// trip runs in both forms.
INSTANTIATE_TEST_SUITE_P(WithAndWithoutDefaults, EntityTreeRoundTrip, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WriteDefaults" : "SkipDefaults"; });

TEST(EntitySettingsText, SelectedMemberStandsFlatInTheEntityGroup) {
    EntitySettings text = entity_of(EntityType::text, "caption");
    text.typeData.text.text = "Hello";
    // All members of typeData exist side by side, so an image path can be set on a text entity. It
    // must not reach the text, because only the member chosen by the type is saved.
    text.typeData.image.texture = "not written";
    std::string out;
    ASSERT_TRUE(text.saveToMemory(&out, false));
    // These two lines also show the flat layout: the text member's own field stands beside the
    // common field type, with no group around it.
    EXPECT_NE(out.find("type : \"text\";"), std::string::npos) << out;
    EXPECT_NE(out.find("text : \"Hello\";"), std::string::npos) << out;
    EXPECT_EQ(out.find("not written"), std::string::npos) << out;
    // Not only the value but the field name too has to be missing, so an unselected member leaves
    // no trace at all.
    EXPECT_EQ(out.find("texture"), std::string::npos) << out;
}

TEST(EntitySettingsText, DefaultRecordWithoutDefaultsHoldsOnlyUuidAndType) {
    EntitySettings e;
    std::string out;
    ASSERT_TRUE(e.saveToMemory(&out, false));
    Option<EntitySettings> parsed = EntitySettings::New::loadFromMemory(out.c_str());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->uuid, e.uuid);
    // The uuid and the type are written even when defaults are skipped: a missing uuid would be
    // drawn anew at the next load, and the type decides which member is read. The whole string is
    // compared, so indentation, separators and the final line break are fixed too.
    const std::string expected =
        "config : {\n    uuid : \"" + uuid_to_string(e.uuid) + "\";\n    type : \"entity\";\n};\n";
    EXPECT_EQ(out, expected);

    std::string full;
    ASSERT_TRUE(e.saveToMemory(&full, true));
    // With defaults on, the empty children list and the empty id are written as well. The name
    // dummy is from the plain entity's own member and stands among the common fields.
    for (const char* name : {"id", "entity_color", "position", "rotation", "rotation_order", "pre_rotation",
                             "pre_rotation_order", "scale", "lock_scale", "eye", "disabled", "is_template",
                             "dummy", "children"}) {
        EXPECT_NE(full.find(std::string("    ") + name + " : "), std::string::npos) << name << "\n" << full;
    }
}

TEST(EntitySettingsText, PanoramaVideoMemberIsTheSubGroupPv) {
    EntitySettings e = entity_of(EntityType::panorama_video, "pano");
    std::string out;
    ASSERT_TRUE(e.saveToMemory(&out, true));
    // Unlike the text kind, whose fields stand directly in the entity's group, this kind has its
    // settings in a group of their own.
    EXPECT_NE(out.find("pv : "), std::string::npos) << out;
}

// One row of the reading table: body is placed between the braces of a config group, loaded, and
// handed to check. The name becomes part of the test name, so it has to be unique and made of
// letters, digits or underscores.
struct ReadCase {
    const char* name;
    const char* body; // inside config = { ... }
    std::function<void(const EntitySettings&)> check;
};

// Each row shows what a loader does with partial, odd or unknown input. The common rule is that
// the field keeps its default and the load as a whole still succeeds.
const ReadCase kReadCases[] = {
    {"MissingTypeIsEntity", "id = \"a\"; text = \"ignored\";",
     [](const EntitySettings& e) {
         // Without a type the plain entity is read, so the text field belongs to no selected
         // member and is skipped. The text member still holds its own default.
         EXPECT_EQ(e.type, EntityType::entity);
         EXPECT_EQ(e.typeData.text.text, "Some nice text!");
     }},
    {"UnknownTypeIsEntity", "type = \"hologram\";",
     [](const EntitySettings& e) {
         // An unknown kind does not make the load fail; the entity is kept, as a plain one.
         EXPECT_EQ(e.type, EntityType::entity);
     }},
    {"TypeNamesMatchCaseSensitively", "type = \"Image\";",
     [](const EntitySettings& e) {
         // "Image" with a capital is no known name, so this ends in the same fallback as an
         // unknown type.
         EXPECT_EQ(e.type, EntityType::entity);
     }},
    {"TypeLastIsTextureExport", "type = \"last\";",
     [](const EntitySettings& e) {
         // "last" is accepted as a second name for the final kind of the enumeration, so what it
         // means follows from which kind stands last.
         EXPECT_EQ(e.type, EntityType::texture_export);
     }},
    {"EyeLastIsNone", "eye = \"last\";",
     [](const EntitySettings& e) {
         // The same alias for the eye: "last" gives none, while the default would be both, so the
         // alias was really understood.
         EXPECT_EQ(e.eye, StereoEye::none);
     }},
    {"EyeNumberIgnored", "eye = 2;",
     [](const EntitySettings& e) {
         // Enumerations are read from names only. The number 2 is skipped, and the eye stays at
         // its default, both.
         EXPECT_EQ(e.eye, StereoEye::both);
     }},
    {"UnknownOrderIgnored", "rotation_order = \"y_x_z\";",
     [](const EntitySettings& e) {
         EXPECT_EQ(e.rotation_order, RotationOrder::x_y_z);
     }},
    {"ThreeNumbersAreDegrees", "rotation = [0.0, 90.0, 0.0];",
     [](const EntitySettings& e) {
         // The number of components decides the form: three are degrees, kept as kind 2. The 90 is
         // stored as written, without conversion to a quaternion.
         EXPECT_EQ(e.rotation.kind, 2);
         EXPECT_FLOAT_EQ(e.rotation.values[1], 90.0f);
     }},
    {"TwoNumbersLeaveRotation", "rotation = [1.0, 2.0];",
     [](const EntitySettings& e) {
         // Two components fit neither form, so the whole rotation is skipped and the default
         // stays: kind 3, the quaternion form.
         EXPECT_EQ(e.rotation.kind, 3);
     }},
    {"UpperCaseUuid", "uuid = \"0F6A3B5E-1234-4C3D-8E9F-00112233AABB\";",
     [](const EntitySettings& e) {
         // Hex digits are accepted in either case, so the same identity written in capitals
         // compares equal.
         EXPECT_EQ(e.uuid, uuid_from("0f6a3b5e-1234-4c3d-8e9f-00112233aabb"));
     }},
    {"ChildrenAsArrayIgnored", "children = [1, 2];",
     [](const EntitySettings& e) {
         // Square brackets make an array and round ones a list. Children are read from a list
         // only, so this gives no children instead of two empty ones.
         EXPECT_TRUE(e.children.empty());
     }},
    {"NumberChildIsDefaultEntity", "children = ( 5, { type = \"text\"; } );",
     [](const EntitySettings& e) {
         // The 5 is no group, but it still takes up a place as a default entity. The text entity
         // therefore stays at index 1.
         ASSERT_EQ(e.children.size(), 2u);
         EXPECT_EQ(e.children[0].type, EntityType::entity);
         EXPECT_EQ(e.children[1].type, EntityType::text);
     }},
    {"OtherMembersStayDefault", "type = \"image\"; texture = \"a.png\"; text = \"x\"; speed = 99.0;",
     [](const EntitySettings& e) {
         // The three fields belong to three different kinds. Only the path is an image field, so
         // the text and the speed keep their defaults, the latter 15.
         EXPECT_EQ(e.typeData.image.texture, "a.png");
         EXPECT_EQ(e.typeData.text.text, "Some nice text!");
         EXPECT_FLOAT_EQ(e.typeData.encoder_test.speed, 15.0f);
     }},
    {"OnlyGivenRecorderFieldChanges",
     "type = \"plugin_entity\"; raw_recorder_settings = { size_limit_mb = 10; };",
     [](const EntitySettings& e) {
         // The nested group is read on top of the defaults, field by field: the limit becomes 10
         // while the headroom stays 2048.
         EXPECT_EQ(e.typeData.plugin_entity.raw_recorder_settings.size_limit_mb, 10);
         EXPECT_EQ(e.typeData.plugin_entity.raw_recorder_settings.headroom_mb, 2048);
         EXPECT_TRUE(e.typeData.plugin_entity.raw_recorder_settings.size_based_ring_buffer);
     }},
    {"SizeOverTimeAsList", "type = \"particle_system\"; size_over_time = ( 0.5, 0.25 );",
     [](const EntitySettings& e) {
         // The two stored numbers replace the five default ones; they are not appended to them. A
         // list in round brackets is accepted for plain numbers too.
         EXPECT_EQ(e.typeData.particle_system.size_over_time, (std::vector<r32>{0.5f, 0.25f}));
     }},
    {"MalformedUuidInListStaysNil",
     "type = \"cubemap\"; only_render_entities = ( \"0f6a3b5e-1234-4c3d-8e9f-00112233aabb\", \"xyz\", "
     "\"11111111-2222-4333-8444-555555555555\" );",
     [](const EntitySettings& e) {
         // The bad entry stays as a nil uuid in the middle, so the third one is still at index 2
         // and the length is still 3.
         const std::vector<Uuid>& list = e.typeData.cubemap.only_render_entities;
         ASSERT_EQ(list.size(), 3u);
         EXPECT_TRUE(list[1].isNil());
         EXPECT_EQ(list[2], uuid_from("11111111-2222-4333-8444-555555555555"));
     }},
    {"SourceWithoutUuidGetsOne", "type = \"video_composition\"; sources = ( { size_px = [ 1, 2 ]; } );",
     [](const EntitySettings& e) {
         // Each source draws a uuid when it is constructed, and the text gives none to replace it,
         // so a source is never left without an identity here.
         ASSERT_EQ(e.typeData.video_composition.sources.size(), 1u);
         EXPECT_FALSE(e.typeData.video_composition.sources[0].uuid.isNil());
         EXPECT_EQ(e.typeData.video_composition.sources[0].size_px.y, 2);
     }},
    {"ExternalSceneChildrenLoad", "type = \"external_scene\"; children = ( { id = \"c\"; } );",
     [](const EntitySettings& e) {
         // Children written directly under an external scene are loaded like those of other kinds,
         // although the entity also names a scene file of its own.
         EXPECT_EQ(e.children.size(), 1u);
     }},
};

class EntitySettingsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(EntitySettingsRead, ReadsAsExpected) {
    // The body is closed with a brace and a semicolon, so each row has to end its own last setting
    // with a semicolon.
    const std::string text = std::string("config = { ") + GetParam().body + " };";
    Option<EntitySettings> e = EntitySettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(e.has_value()) << text;
    GetParam().check(*e);
}

// ValuesIn takes the rows from the array above, and the name function turns each row's name into
// the suffix of the test.
INSTANTIATE_TEST_SUITE_P(Cases, EntitySettingsRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntitySettingsText, EntityWithoutUuidGetsAFreshOneAtEveryLoad) {
    // Neither the entity nor its child has a uuid, so both are drawn during loading. Loading the
    // same text twice therefore gives two trees with nothing in common by identity, at either
    // level.
    const char* text = "config = { id = \"a\"; children = ( { id = \"b\"; } ); };";
    Option<EntitySettings> first = EntitySettings::New::loadFromMemory(text);
    Option<EntitySettings> second = EntitySettings::New::loadFromMemory(text);
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_NE(first->uuid, second->uuid);
    EXPECT_NE(first->children[0].uuid, second->children[0].uuid);
    EXPECT_FALSE(first->uuid.isNil());
}

TEST(EntitySettingsText, BrokenTextLoadsAsNothing) {
    // In order: a group that is never closed, empty text, a number and then a list where the group
    // should be, and a group under another name. None of them may yield a default entity in place
    // of a failed load.
    for (const char* text : {"config = { id = \"a\"; ", "", "config = 5;", "config = ( );", "other = { };"}) {
        EXPECT_FALSE(EntitySettings::New::loadFromMemory(text).has_value()) << text;
    }
}

TEST(EntitySettingsText, TruncatedSceneFilesNeverCrash) {
    std::string text;
    ASSERT_TRUE(make_every_kind_tree().saveToMemory(&text, true));
    // Cuts the text at 0, 401, 802 and so on, always short of its full length, so the cuts fall
    // inside names, strings, numbers and groups. The result is ignored: a prefix may load or not,
    // as long as the call returns.
    for (size_t length = 0; length < text.size(); length += 401) {
        const std::string prefix = text.substr(0, length);
        (void)EntitySettings::New::loadFromMemory(prefix.c_str());
    }
}

// --- Defaults ----------------------------------------------------------------

TEST(EntitySettingsDefaults, FreshIdentitiesOtherwiseEqual) {
    // Two plain default entities, so anything that differs between them was drawn at construction.
    EntitySettings a;
    EntitySettings b;
    EXPECT_NE(a.uuid, b.uuid);
    // These uuids stand in members that a plain entity does not select. They are drawn anyway,
    // because every member of typeData is constructed together with the entity.
    EXPECT_NE(a.typeData.cubemap.capture_uuid, b.typeData.cubemap.capture_uuid);
    EXPECT_NE(a.typeData.virtual_camera.capture_uuid, b.typeData.virtual_camera.capture_uuid);
    EXPECT_NE(a.typeData.video_composition.capture_uuid, b.typeData.video_composition.capture_uuid);
    EXPECT_NE(a.typeData.persistence_map.capture_uuid, b.typeData.persistence_map.capture_uuid);
    EXPECT_NE(a.typeData.remote_zirodava.stream.uuid, b.typeData.remote_zirodava.stream.uuid);
    EXPECT_NE(VideoCompositionSource{}.uuid, VideoCompositionSource{}.uuid);

    std::vector<Change> changes;
    a.diff(b, &changes);
    // Of the many differing uuids only the entity's own is reported. The capture and stream uuids
    // are in unselected members, which the comparison skips.
    ASSERT_EQ(changes.size(), 1u) << describe(changes);
    EXPECT_STREQ(changes[0].field->name, "uuid");
}

TEST(EntitySettingsDefaults, ValuesOfTheDefaultRecords) {
    const EntitySettings e;
    EXPECT_EQ(e.type, EntityType::entity);
    // Kind 3 is the quaternion form, and its first component is w. A w of 1 is the identity,
    // meaning no rotation.
    EXPECT_EQ(e.rotation.kind, 3);
    EXPECT_FLOAT_EQ(e.rotation.values[0], 1.0f);
    // The colour is compared with a margin of 0.001, so small differences in how its components
    // are computed do not matter.
    EXPECT_NEAR(e.entity_color.x, 0.98f, 1e-3f);
    EXPECT_NEAR(e.entity_color.y, 0.66444f, 1e-3f);
    EXPECT_NEAR(e.entity_color.z, 0.3038f, 1e-3f);
    EXPECT_FLOAT_EQ(e.entity_color.w, 1.0f);
    EXPECT_TRUE(e.lock_scale);
    EXPECT_EQ(e.typeData.text.text, "Some nice text!");
    // Three ways of being unset by default are fixed here: an optional without a value, an empty
    // list and a nil uuid. The save without defaults and the reference handling both start from
    // them.
    EXPECT_FALSE(e.typeData.virtual_camera.draw_im_draw.has_value());
    EXPECT_TRUE(e.typeData.virtual_camera.only_render_entities.empty());
    EXPECT_TRUE(e.typeData.gltf_model.clone_model.isNil());
    EXPECT_TRUE(e.typeData.texture_export.source_uuid.isNil());
    EXPECT_TRUE(e.typeData.remote_zirodava.net_settings.links.empty());
    // The highlight colours are given as 8-bit shares: 200 of 255 is about 0.784 and 50 of 255
    // about 0.196.
    EXPECT_FLOAT_EQ(e.typeData.flexbox.highlight_color.x, 200.0f / 255.0f);
    EXPECT_FLOAT_EQ(e.typeData.flexbox.highlight_border_color.w, 50.0f / 255.0f);
    EXPECT_EQ(e.typeData.flexbox_group.flexbox_data.justification, FlexJustification::space_around);
    EXPECT_FLOAT_EQ(e.typeData.flexbox_group.flexbox_data.max_height, 1.0f);
    // These lists are not empty by default, which is why loading has to replace their content and
    // why saving treats them specially, as the next test shows.
    EXPECT_EQ(e.typeData.particle_system.spawn_color.size(), 4u);
    EXPECT_EQ(e.typeData.particle_system.lifetime_color.size(), 4u);
    EXPECT_EQ(e.typeData.particle_system.size_over_time, (std::vector<r32>{0.0f, 0.3f, 0.3f, 0.7f, 1.0f}));
    EXPECT_EQ(e.typeData.realtime_audio_receiver.encoder_settings.period,
              RealtimeAudioSamplePeriod::p_e_r_i_o_d_480);
    EXPECT_EQ(e.typeData.realtime_audio_receiver.device.description, "None");
    EXPECT_EQ(e.typeData.zirodava_configurator.server_address, "127.0.0.1:31000");
    EXPECT_EQ(e.typeData.texture_export.share_path, "kavo_0");
}

TEST(EntitySettingsDefaults, NonEmptyDefaultVectorsAreWrittenEvenWhenEqual) {
    EntitySettings e = entity_of(EntityType::particle_system, "p");
    std::string out;
    ASSERT_TRUE(e.saveToMemory(&out, false));
    // The entity was not edited, so both lists equal their defaults and are still written. The
    // attractors are empty by default and left out, so the exception covers lists with entries,
    // not lists as such.
    EXPECT_NE(out.find("spawn_color"), std::string::npos) << out;
    EXPECT_NE(out.find("size_over_time"), std::string::npos) << out;
    EXPECT_EQ(out.find("attractors"), std::string::npos) << out;
}

// --- Comparison ----------------------------------------------------------------

EntitySettings& child_named(EntitySettings& root, const char* id) {
    for (EntitySettings& child : root.children) {
        if (child.id == id) {
            return child;
        }
    }
    ADD_FAILURE() << "no child " << id;
    return root;
}

// One row of the change table: mutate edits one thing in a copy of the full tree, and field and
// type say what the diff has to report. If field is null, no change is expected and type is not
// looked at.
struct ChangeCase {
    const char* name;
    std::function<void(EntitySettings&)> mutate;
    const char* field; // expected single change; null: no change
    FieldType type;
};

// Offsets around the margin used for vector components. At 3.25 floats are about 2.4e-7 apart, so
// adding 4.0e-7 lands about 4.8e-7 away; this must count as equal.
constexpr r32 kJustUnderVector = 4.0e-7f;
// The position case adds twice this, about 1.6e-6 at 1.5, and must be reported. Together with the
// value above it brackets the margin without fixing it exactly.
constexpr r32 kJustOverVector = 8.0e-7f;

// The expected name is that of the innermost field that differs, not of the path to it. A list of
// plain values is reported as a whole, a list of records by the record's field, and a list whose
// length changed as the list. Quaternion components may differ by 1.0e-4 but not by 2.0e-4.
const ChangeCase kChangeCases[] = {
    {"Id", [](EntitySettings& r) { r.id = "renamed"; }, "id", FieldType::String},
    {"Uuid", [](EntitySettings& r) { r.uuid = generate_uuid(); }, "uuid", FieldType::Uuid},
    {"Color", [](EntitySettings& r) { r.entity_color.w = 0.5f; }, "entity_color", FieldType::Vec4},
    {"PositionMoved", [](EntitySettings& r) { r.position.y += 0.01f; }, "position", FieldType::Vec3},
    {"PositionBeyondTolerance", [](EntitySettings& r) { r.position.x = 1.5f + kJustOverVector * 2; },
     "position", FieldType::Vec3},
    {"PositionWithinTolerance", [](EntitySettings& r) { r.position.z = 3.25f + kJustUnderVector; }, nullptr,
     FieldType::Vec3},
    {"ScaleBelowTolerance", [](EntitySettings& r) { r.scale.z = 0.5f + kJustUnderVector; }, nullptr,
     FieldType::Vec3},
    {"Rotation",
     [](EntitySettings& r) {
         // Only the angle about y moves, from 20 to 25 degrees, and the result is one change for
         // the whole rotation.
         r.rotation = Rotation::fromEulerDeg({10.0f, 25.0f, 30.0f});
     },
     "rotation", FieldType::Rotation},
    {"RotationWithinQuatTolerance", [](EntitySettings& r) { r.pre_rotation.values[1] += 1.0e-4f; }, nullptr,
     FieldType::Rotation},
    {"RotationBeyondQuatTolerance", [](EntitySettings& r) { r.pre_rotation.values[1] += 2.0e-4f; },
     "pre_rotation", FieldType::Rotation},
    {"RotationOrder", [](EntitySettings& r) { r.rotation_order = RotationOrder::x_y_z; }, "rotation_order",
     FieldType::Enum},
    {"Scale",
     [](EntitySettings& r) {
         // All three components differ from 2, 2 and 0.5, but a vector is one field and gives one
         // change.
         r.scale = {1, 1, 1};
     },
     "scale", FieldType::Vec3},
    {"LockScale", [](EntitySettings& r) { r.lock_scale = true; }, "lock_scale", FieldType::Bool},
    {"Eye", [](EntitySettings& r) { r.eye = StereoEye::right; }, "eye", FieldType::Enum},
    {"Disabled", [](EntitySettings& r) { r.disabled = true; }, "disabled", FieldType::Bool},
    {"IsTemplate", [](EntitySettings& r) { r.is_template = false; }, "is_template", FieldType::Bool},
    {"Dummy", [](EntitySettings& r) { r.typeData.entity.dummy = 8; }, "dummy", FieldType::Int},
    {"ChildAdded", [](EntitySettings& r) { r.children.push_back(EntitySettings{}); }, "children",
     FieldType::Vector},
    {"NestedChildName", [](EntitySettings& r) { child_named(r, "group").children[0].id = "x"; }, "id",
     FieldType::String},
    {"DeepChildRemoved", [](EntitySettings& r) { child_named(r, "group").children[0].children.clear(); },
     "children", FieldType::Vector},
    {"ObjMesh", [](EntitySettings& r) { child_named(r, "obj").typeData.model.mesh = "other.obj"; }, "mesh",
     FieldType::String},
    {"GltfNoiseFloatLastBit",
     [](EntitySettings& r) {
         r32& f = child_named(r, "gltf").typeData.gltf_model.world_space_noise_strength_0;
         // Moves 0.25 to the next float, about 3.0e-8 higher. Single floats have no margin, so
         // this counts as a change, and the text needs enough digits to bring exactly this value
         // back.
         f = std::nextafter(f, 1.0f);
     },
     "world_space_noise_strength_0", FieldType::Float},
    {"GltfCloneModel",
     [](EntitySettings& r) { child_named(r, "gltf").typeData.gltf_model.clone_model = Uuid{}; },
     "clone_model", FieldType::Uuid},
    {"ColliderQuatWithinTolerance",
     [](EntitySettings& r) { child_named(r, "gltf").typeData.gltf_model.colliders[0].rotation.x += 1.0e-4f; },
     nullptr, FieldType::Quat},
    {"ColliderQuatBeyondTolerance",
     [](EntitySettings& r) { child_named(r, "gltf").typeData.gltf_model.colliders[0].rotation.x -= 2.0e-4f; },
     "rotation", FieldType::Quat},
    {"ColliderDensity",
     [](EntitySettings& r) { child_named(r, "gltf").typeData.gltf_model.colliders[2].density = 1.0f; },
     "density", FieldType::Float},
    {"ColliderRemoved",
     [](EntitySettings& r) { child_named(r, "gltf").typeData.gltf_model.colliders.pop_back(); }, "colliders",
     FieldType::Vector},
    {"LightKind",
     [](EntitySettings& r) {
         // The tree's light is a spot, so point is a real change. The cone angles stay as they
         // were and are not reported.
         child_named(r, "light").typeData.model_light_source.light_characteristic =
             ModelLightSourceCharacteristic::point;
     },
     "light_characteristic", FieldType::Enum},
    {"ImageBorderWidth",
     [](EntitySettings& r) { child_named(r, "image").typeData.image.border.width = 0.1f; }, "width",
     FieldType::Float},
    {"TextGlowColor", [](EntitySettings& r) { child_named(r, "text").typeData.text.glow_color.x = 0.0f; },
     "glow_color", FieldType::Vec4},
    {"EquirectTexture",
     [](EntitySettings& r) { child_named(r, "equirect").typeData.equirectangular_image.texture = ""; },
     "texture", FieldType::String},
    {"ImDrawDummy", [](EntitySettings& r) { child_named(r, "im draw").typeData.im_draw_test.dummy = 0; },
     "dummy", FieldType::Int},
    {"EncoderNoise",
     [](EntitySettings& r) { child_named(r, "encoder test").typeData.encoder_test.noise = 1.0f; }, "noise",
     FieldType::Float},
    {"CalibrationLineColor",
     [](EntitySettings& r) { child_named(r, "calibration").typeData.calibration_sphere.line_color.y = 0.5f; },
     "line_color", FieldType::Vec4},
    {"MirrorMaster",
     [](EntitySettings& r) { child_named(r, "mirror").typeData.scene_mirror.master = generate_uuid(); },
     "master", FieldType::Uuid},
    {"VirtualCameraDrawImDrawValue",
     [](EntitySettings& r) {
         // Writes the inner value directly, so the optional goes on holding one: false becomes
         // true, and the change is still reported with the type Option. The next case takes the
         // value away instead.
         child_named(r, "virtual camera").typeData.virtual_camera.draw_im_draw.value = true;
     },
     "draw_im_draw", FieldType::Option},
    {"VirtualCameraDrawImDrawCleared",
     [](EntitySettings& r) { child_named(r, "virtual camera").typeData.virtual_camera.draw_im_draw = {}; },
     "draw_im_draw", FieldType::Option},
    {"VirtualCameraOnlyRenderEntity",
     [](EntitySettings& r) {
         // The list holds a single uuid, and exchanging it leaves the length at 1. The report
         // names the list, because a uuid has no fields of its own.
         child_named(r, "virtual camera").typeData.virtual_camera.only_render_entities[0] = generate_uuid();
     },
     "only_render_entities", FieldType::Vector},
    {"VirtualCameraOrthoNearFar",
     [](EntitySettings& r) {
         child_named(r, "virtual camera").typeData.virtual_camera.ortho_near_far.y = 60.0f;
     },
     "ortho_near_far", FieldType::Vec2},
    {"CompositionSourceSize",
     [](EntitySettings& r) {
         // Index 1 is the source left at defaults. Since sources are records, the report names
         // size_px and not the list.
         child_named(r, "composition").typeData.video_composition.sources[1].size_px.x = 1;
     },
     "size_px", FieldType::Vec2i},
    {"CompositionCapture",
     [](EntitySettings& r) {
         // A capture uuid is an identity of its own beside the entity's uuid, and a change to it
         // is reported like that of any other field.
         child_named(r, "composition").typeData.video_composition.capture_uuid = generate_uuid();
     },
     "capture_uuid", FieldType::Uuid},
    {"AlignmentDepth",
     [](EntitySettings& r) { child_named(r, "alignment").typeData.output_alignment.z_postion = -5.0f; },
     "z_postion", FieldType::Float},
    {"PluginOptionValue",
     [](EntitySettings& r) {
         // Entry 1 is the count with the value 42. The report reaches into the entry's selected
         // member, whose field is called data.
         child_named(r, "plugin").typeData.plugin_entity.options[1].typeData.int32.data = 43;
     },
     "data", FieldType::Int},
    {"PluginRecorder",
     [](EntitySettings& r) {
         // The flag is inside the recorder group, so the comparison has to go into nested records
         // and name the flag itself.
         child_named(r, "plugin").typeData.plugin_entity.raw_recorder_settings.time_based_ring_buffer = true;
     },
     "time_based_ring_buffer", FieldType::Bool},
    {"RemoteStreamName",
     [](EntitySettings& r) { child_named(r, "remote").typeData.remote_zirodava.stream.name = "rear"; },
     "name", FieldType::String},
    {"RemoteFeedbackTimeout",
     [](EntitySettings& r) {
         child_named(r, "remote").typeData.remote_zirodava.zirodava_feedback.zirodava_stats_links_timeout_s =
             2.0f;
     },
     "zirodava_stats_links_timeout_s", FieldType::Float},
    {"RemoteLinkPort",
     [](EntitySettings& r) {
         // The path here is a record in a list in a record in the entity's member, and still gives
         // one change that names the port.
         child_named(r, "remote").typeData.remote_zirodava.net_settings.links[0].receive_port = 1;
     },
     "receive_port", FieldType::Int},
    {"RemoteWebcam",
     [](EntitySettings& r) {
         child_named(r, "remote").typeData.remote_zirodava.virtual_webcam_settings.double_buffering = true;
     },
     "double_buffering", FieldType::Bool},
    {"ConfiguratorBitrate",
     [](EntitySettings& r) {
         // The value goes from 12.5 to 10 and stays present, as with the camera's optional above.
         child_named(r, "configurator").typeData.zirodava_configurator.override_bitrate_mbps.value = 10.0f;
     },
     "override_bitrate_mbps", FieldType::Option},
    {"ConfiguratorBitrateCleared",
     [](EntitySettings& r) {
         // Becomes an optional without a value. A save without defaults has to load back as no
         // value too, not as 0.
         child_named(r, "configurator").typeData.zirodava_configurator.override_bitrate_mbps = {};
     },
     "override_bitrate_mbps", FieldType::Option},
    {"CubemapExtentWithinTolerance",
     [](EntitySettings& r) { child_named(r, "cubemap").typeData.cubemap.cylindrical_extent.y += 0.000001f; },
     nullptr, FieldType::Vec2},
    {"CubemapEye",
     [](EntitySettings& r) { child_named(r, "cubemap").typeData.cubemap.render_eye = StereoEye::both; },
     "render_eye", FieldType::Enum},
    {"AudioVolume",
     [](EntitySettings& r) { child_named(r, "audio").typeData.realtime_audio_receiver.outputVolume = 0.25f; },
     "outputVolume", FieldType::Float},
    {"AudioNoiseLevel",
     [](EntitySettings& r) {
         // Two records deep inside the audio member; the report has only the name of the level,
         // not of the groups around it.
         child_named(r, "audio")
             .typeData.realtime_audio_receiver.audio_processor_settings.noise_suppression_level =
             AudioProcessingNoiseSuppressionLevel::very_high;
     },
     "noise_suppression_level", FieldType::Enum},
    {"ParticleAttractorWithinTolerance",
     [](EntitySettings& r) {
         // Adds 4.0e-7 to -1. Elements of a list follow the rule of their own type, so
         // four-component vectors keep their margin inside a list and nothing is reported.
         child_named(r, "particles").typeData.particle_system.attractors[1].w += kJustUnderVector;
     },
     nullptr, FieldType::Vector},
    {"ParticleAttractorMoved",
     [](EntitySettings& r) { child_named(r, "particles").typeData.particle_system.attractors[1].w = -2.0f; },
     "attractors", FieldType::Vector},
    {"ParticleSizeLastBit",
     [](EntitySettings& r) {
         r32& f = child_named(r, "particles").typeData.particle_system.size_over_time[1];
         // The counterpart to the attractor case: this list holds plain floats, which are compared
         // exactly, so one step from 0.5 to the next float is a change.
         f = std::nextafter(f, 1.0f);
     },
     "size_over_time", FieldType::Vector},
    {"ParticleTexture",
     [](EntitySettings& r) {
         child_named(r, "particles").typeData.particle_system.quad_texture_type =
             ParticleQuadTextureType::fire;
     },
     "quad_texture_type", FieldType::Enum},
    {"FollowHmd",
     [](EntitySettings& r) { child_named(r, "follow hmd").typeData.follow_hmd.follow_hmd_camera = false; },
     "follow_hmd_camera", FieldType::Bool},
    {"RemoteStitchedTarget",
     [](EntitySettings& r) {
         // Clears one of the entity's two references to nil. The other one, to the remote entity,
         // is untouched, so one change is expected.
         child_named(r, "remote stitched").typeData.remote_stitched_video.remote_stitched_video = Uuid{};
     },
     "remote_stitched_video", FieldType::Uuid},
    {"FlexboxPadding", [](EntitySettings& r) { child_named(r, "flexbox").typeData.flexbox.padding.x = 0.0f; },
     "padding", FieldType::Vec4},
    {"FlexboxGroupDirection",
     [](EntitySettings& r) {
         // This is the group nested inside the flexbox, two levels below the root, and so not the
         // child called "flexbox group" used in the next case.
         child_named(r, "flexbox").children[0].typeData.flexbox_group.flexbox_data.direction =
             FlexDirection::column;
     },
     "direction", FieldType::Enum},
    {"FlexboxGroupAspect",
     [](EntitySettings& r) {
         child_named(r, "flexbox group").typeData.flexbox_group.custom_aspect_ratio = {4, 3};
     },
     "custom_aspect_ratio", FieldType::Vec2i},
    {"ExternalAutoSave",
     [](EntitySettings& r) { child_named(r, "external").typeData.external_scene.auto_save = true; },
     "auto_save", FieldType::Bool},
    {"PersistenceSize",
     [](EntitySettings& r) { child_named(r, "persistence").typeData.persistence_map.size_x = 7; }, "size_x",
     FieldType::Int},
    {"ExportShare",
     [](EntitySettings& r) { child_named(r, "export").typeData.texture_export.share_path = "kavo_1"; },
     "share_path", FieldType::String},
};

class EntitySettingsSingleChange : public ::testing::TestWithParam<ChangeCase> {};

// The changed tree goes through a file without defaults; comparing what was
// loaded with the original yields exactly the one change (or none within the
// tolerances), both in memory and after the round trip.
TEST_P(EntitySettingsSingleChange, DiffsToExactlyThatField) {
    const ChangeCase& c = GetParam();
    const EntitySettings original = make_every_kind_tree();
    // A copy keeps all uuids, so the mutation is the only difference between the two trees.
    EntitySettings changed = original;
    c.mutate(changed);

    std::vector<Change> inMemory;
    changed.diff(original, &inMemory);

    std::string text;
    // Skipping defaults is the harder form: LockScale sets true, which is the default, so the text
    // can leave it out, and the loaded tree must still differ from the original's false.
    ASSERT_TRUE(changed.saveToMemory(&text, false));
    Option<EntitySettings> loaded = EntitySettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    std::vector<Change> afterLoad;
    loaded->diff(original, &afterLoad);

    for (const std::vector<Change>* changes : {&inMemory, &afterLoad}) {
        // A case within a margin expects an empty list on both ways. The loop goes on, so the
        // loaded tree is checked as well.
        if (c.field == nullptr) {
            EXPECT_TRUE(changes->empty()) << describe(*changes);
            continue;
        }
        // Has to be an ASSERT: the lines below read element 0, which does not exist if the list
        // came back empty.
        ASSERT_EQ(changes->size(), 1u) << describe(*changes);
        EXPECT_STREQ((*changes)[0].field->name, c.field);
        // Both sides of a change carry the type, so code that applies the old value can read it
        // the same way as the new one.
        EXPECT_EQ((*changes)[0].newValue.type, c.type);
        EXPECT_EQ((*changes)[0].oldValue.type, c.type);
    }
}

INSTANTIATE_TEST_SUITE_P(Fields, EntitySettingsSingleChange, ::testing::ValuesIn(kChangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntitySettingsDiff, TypeChangeComparesOnlyTheNewKindsMember) {
    EntitySettings before = entity_of(EntityType::image, "e");
    // The entity is an image, but its text member exists and can hold 0.5. That value is the one
    // the later text entity is compared with.
    before.typeData.text.font_size = 0.5f;
    EntitySettings after = before;
    after.type = EntityType::text;
    // Set on the member that is no longer selected, so it must not show up among the changes.
    after.typeData.image.texture = "ignored.png";
    after.typeData.text.font_size = 0.25f;
    after.typeData.text.font_variant = 1;
    std::vector<Change> changes;
    after.diff(before, &changes);
    // Type, font size from 0.5 to 0.25, and font variant. The changed image path would be a fourth
    // if the member of the old kind were compared too.
    ASSERT_EQ(changes.size(), 3u) << describe(changes);
    EXPECT_STREQ(changes[0].field->name, "type");
    // For an enumeration the payload holds the numeric value of the enumerator, old and new.
    EXPECT_EQ(changes[0].oldValue.payload.i, static_cast<i32>(EntityType::image));
    EXPECT_EQ(changes[0].newValue.payload.i, static_cast<i32>(EntityType::text));
    EXPECT_STREQ(changes[1].field->name, "font_size");
    EXPECT_STREQ(changes[2].field->name, "font_variant");
}

TEST(EntitySettingsDiff, GrownChildListIsOneChangeWithEmptyPayloads) {
    EntitySettings before = make_every_kind_tree();
    EntitySettings after = before;
    // Would be a change of its own if the children were compared one by one. As the lists differ
    // in length, they are reported once and their elements are not visited.
    after.children[0].id = "changed too, but not compared";
    after.children.push_back(EntitySettings{});
    std::vector<Change> changes;
    after.diff(before, &changes);
    ASSERT_EQ(changes.size(), 1u) << describe(changes);
    EXPECT_STREQ(changes[0].field->name, "children");
    const ChangePayload zero{};
    // The change carries no element, and its payload has to be zero in every byte, since memcmp
    // looks at the full size of it.
    EXPECT_EQ(std::memcmp(&changes[0].newValue.payload, &zero, sizeof zero), 0);
}

TEST(EntitySettingsDiff, SwappedChildrenReportFieldsOfBothPositions) {
    EntitySettings before;
    before.children = {entity_of(EntityType::entity, "a"), entity_of(EntityType::entity, "b")};
    EntitySettings after = before;
    // Children are matched by position and not by uuid. Each of the two positions now holds the
    // other entity, so id and uuid differ at both, which makes four changes and not a move.
    std::swap(after.children[0], after.children[1]);
    std::vector<Change> changes;
    after.diff(before, &changes);
    EXPECT_EQ(describe(changes), "id (String) uuid (Uuid) id (String) uuid (Uuid) ");
}

TEST(EntitySettingsDiff, ReplacedUuidInVectorCarriesOldAndNew) {
    EntitySettings before = entity_of(EntityType::persistence_map, "p");
    const Uuid a = generate_uuid(), b = generate_uuid(), c = generate_uuid(), d = generate_uuid();
    before.typeData.persistence_map.only_render_entities = {a, b, c};
    EntitySettings after = before;
    // Replaces the middle one of three, so the length is equal and the lists are compared element
    // by element.
    after.typeData.persistence_map.only_render_entities[1] = d;
    std::vector<Change> changes;
    after.diff(before, &changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].newValue.type, FieldType::Vector);
    // The change is typed as a list, but its payload holds the uuid that was replaced: b as the
    // old value and d as the new one, 16 bytes each. It contains neither a nor c.
    EXPECT_EQ(std::memcmp(changes[0].oldValue.payload.uuid, b.bytes, 16), 0);
    EXPECT_EQ(std::memcmp(changes[0].newValue.payload.uuid, d.bytes, 16), 0);
}

TEST(EntitySettingsDiff, EulerAndQuaternionRotationsCompareAsQuaternions) {
    EntitySettings before;
    before.rotation = Rotation::fromEulerDeg({0.0f, 90.0f, 0.0f});
    EntitySettings after = before;
    // A quarter turn about y has w = cos 45° and y = sin 45°, both 0.7071, which is the same as
    // the 90 degrees stored in before. The two forms are brought to quaternions first, so no
    // change is reported.
    after.rotation = Rotation::fromQuat(Quat{0.70710677f, 0.0f, 0.70710677f, 0.0f});
    std::vector<Change> changes;
    after.diff(before, &changes);
    EXPECT_TRUE(changes.empty()) << describe(changes);

    after.rotation = Rotation::fromQuat(Quat{-0.70710677f, 0.0f, -0.70710677f, 0.0f});
    // The list is still empty from the first comparison, so the one change counted below comes
    // from this call.
    after.diff(before, &changes);
    // Negating all four components gives the same rotation in space, but components are compared
    // one by one, so it counts as a change.
    EXPECT_EQ(changes.size(), 1u) << "a quaternion and its negation differ";
}

TEST(EntitySettingsDiff, ChangesFollowFieldOrderDepthFirst) {
    EntitySettings before = make_every_kind_tree();
    EntitySettings after = before;
    after.id = "r";
    after.typeData.entity.dummy = 1;
    // The font name is edited before the id of the group above it, on purpose out of tree order:
    // the report must follow the field tables, not the order of the edits.
    child_named(after, "group").children[0].typeData.text.font_name = "x";
    child_named(after, "group").id = "g";
    child_named(after, "export").typeData.texture_export.width = 1;
    std::vector<Change> changes;
    after.diff(before, &changes);
    // The root's id and its own member come first, then the children: the group's id, the text
    // inside the group, and the export at the end of the list.
    EXPECT_EQ(describe(changes), "id (String) dummy (Int) id (String) font_name (String) width (Int) ");
}

TEST(EntitySettingsDiff, MergeFlagsOfTheTables) {
    const FieldTable table = EntitySettings::fieldTable();
    std::set<std::string> merged;
    for (i32 i = 0; i < table.count; ++i) {
        // No common field is left out of undo, so an edit to any of them can be taken back.
        EXPECT_EQ(table.fields[i].ignoredByUndo, 0) << table.fields[i].name;
        if (table.fields[i].mergeEdits) {
            merged.insert(table.fields[i].name);
        }
    }
    // An exact set, so a field that gains or loses the flag fails here. Fields such as uuid, type,
    // lock_scale and children are not in it.
    EXPECT_EQ(merged, (std::set<std::string>{"id", "entity_color", "position", "rotation", "rotation_order",
                                             "pre_rotation", "pre_rotation_order", "scale", "eye", "disabled",
                                             "is_template"}));
}

// --- Paste: uuids of a subtree entering a project -------------------------------

void collect_all(EntitySettings* e, PodVec<Uuid>* out) {
    // Gathers identities, not references. The paste test relies on this: it expects no uuid twice,
    // although references in the tree repeat the uuids they point to.
    collect_uuids(e, EntitySettings::fieldTable(), out);
}

// Pastes the subtree text under the root the way the entity tree does: every
// identity already used in the project is drawn anew, references inside the
// pasted subtree follow their targets.
EntitySettings& paste(EntitySettings* root, const std::string& text) {
    Option<EntitySettings> pasted = EntitySettings::New::loadFromMemory(text.c_str());
    // An EXPECT, since ASSERT leaves the function with a plain return and can only be used where
    // nothing is returned.
    EXPECT_TRUE(pasted.has_value());
    PodVec<Uuid> used;
    // Runs before the pasted entity joins the tree, so used has the project's uuids and not those
    // of the newcomer. Otherwise each pasted uuid would clash with itself.
    collect_all(root, &used);
    PodVec<UuidRemap> remap;
    // The text still carries the uuids of the entity it was saved from. Those already in used are
    // replaced, and each old and new pair goes into remap.
    regenerate_uuids(&pasted.value, EntitySettings::fieldTable(), &used, &remap);
    // A separate pass after all identities are settled. In the test the stitched entity points to
    // a sibling that comes after it, so its new uuid is not known while the first pass is at the
    // reference.
    remap_uuid_references(&pasted.value, EntitySettings::fieldTable(), &remap);
    // Growing the list can move the children to other storage, so references to earlier children
    // are not to be used after this call.
    root->children.push_back(std::move(pasted.value));
    return root->children.back();
}

TEST(EntitySettingsPaste, PastedTwiceEveryIdentityIsNewAndReferencesFollow) {
    EntitySettings root;
    root.id = "scene root";
    EntitySettings outside = entity_of(EntityType::model, "outside");
    // Kept aside because the model itself is stored as a copy; the test later checks that pointers
    // to it survive a paste.
    const Uuid outsideUuid = outside.uuid;
    root.children.push_back(outside);

    EntitySettings subtree = entity_of(EntityType::video_composition, "composition");
    EntitySettings cube = entity_of(EntityType::cubemap, "cube");
    EntitySettings model = entity_of(EntityType::model, "model");
    EntitySettings exporter = entity_of(EntityType::texture_export, "export");
    // Points to the cubemap's capture uuid, which is not the uuid of an entity. References to this
    // kind of identity have to follow a paste as well.
    exporter.typeData.texture_export.source_uuid = cube.typeData.cubemap.capture_uuid;
    // One reference to an entity inside the pasted subtree and one to an entity outside it, in the
    // same list, so the two rules are tested side by side.
    cube.typeData.cubemap.only_render_entities = {model.uuid, outsideUuid};
    VideoCompositionSource source;
    source.video_src_uuid = cube.typeData.cubemap.capture_uuid;
    subtree.typeData.video_composition.sources = {source};
    EntitySettings stitched = entity_of(EntityType::remote_stitched_video, "stitched");
    EntitySettings remote = entity_of(EntityType::remote_zirodava, "remote");
    // Set before either entity is copied into the tree; the copies keep their uuids, so the link
    // also holds between the stored ones.
    stitched.typeData.remote_stitched_video.remote_zirodava = remote.uuid;
    // The cube has to be complete, list and children, before the next line copies it into the
    // composition.
    cube.children = {model, exporter};
    subtree.children = {cube, stitched, remote};
    root.children.push_back(subtree);

    std::string text;
    // The original stays in the project, so every identity in this text is already taken when it
    // is pasted.
    ASSERT_TRUE(root.children.back().saveToMemory(&text, false));

    const EntitySettings& first = paste(&root, text);
    // The second paste may move the children, so the first copy is remembered by index. The
    // pointers below are taken when both copies are in place: indexes 2 and 3, after outside and
    // the original.
    const size_t firstIndex = root.children.size() - 1;
    paste(&root, text);
    const EntitySettings* copies[] = {&root.children[firstIndex], &root.children.back()};
    (void)first;

    // Every identity of the project is distinct.
    PodVec<Uuid> all;
    collect_all(&root, &all);
    std::set<Uuid> distinct;
    for (i64 i = 0; i < all.len; ++i) {
        distinct.insert(all.data[i]);
    }
    // A set drops repeats, so equal counts mean that no uuid occurs twice across the original and
    // both copies.
    EXPECT_EQ(static_cast<i64>(distinct.size()), all.len);
    // root, outside, 6 entities × 3 trees; 4 capture uuids per defaults of each
    // entity's union, 1 source and 1 stream per entity as well.
    EXPECT_GE(all.len, 2 + 6 * 3);

    for (const EntitySettings* copy : copies) {
        const EntitySettings& c = *copy;
        // The indexes follow from how the subtree was put together: cube, stitched and remote
        // under the composition, model and export under the cube.
        const EntitySettings& cubeCopy = c.children[0];
        const EntitySettings& modelCopy = cubeCopy.children[0];
        const EntitySettings& exportCopy = cubeCopy.children[1];
        const EntitySettings& stitchedCopy = c.children[1];
        const EntitySettings& remoteCopy = c.children[2];
        EXPECT_NE(c.uuid, subtree.uuid);
        EXPECT_NE(cubeCopy.typeData.cubemap.capture_uuid, cube.typeData.cubemap.capture_uuid);
        // Has to match the capture uuid of the cube in the same copy. Pointing at the original's
        // cube would also be a valid uuid, but the copy would then show the wrong source.
        EXPECT_EQ(exportCopy.typeData.texture_export.source_uuid, cubeCopy.typeData.cubemap.capture_uuid);
        ASSERT_EQ(c.typeData.video_composition.sources.size(), 1u);
        EXPECT_EQ(c.typeData.video_composition.sources[0].video_src_uuid,
                  cubeCopy.typeData.cubemap.capture_uuid);
        // List entries have identities too, and they are drawn anew like those of entities.
        EXPECT_NE(c.typeData.video_composition.sources[0].uuid, source.uuid);
        ASSERT_EQ(cubeCopy.typeData.cubemap.only_render_entities.size(), 2u);
        EXPECT_EQ(cubeCopy.typeData.cubemap.only_render_entities[0], modelCopy.uuid);
        // The outside model is used in the project, but it was not pasted, so no new uuid was
        // drawn for it and the reference is left alone.
        EXPECT_EQ(cubeCopy.typeData.cubemap.only_render_entities[1], outsideUuid)
            << "outside the subtree: kept";
        EXPECT_EQ(stitchedCopy.typeData.remote_stitched_video.remote_zirodava, remoteCopy.uuid);
    }
    // The second paste has to avoid the uuids of the first one too, not only those of the
    // original.
    EXPECT_NE(copies[0]->children[2].uuid, copies[1]->children[2].uuid);

    // The original subtree is untouched.
    const EntitySettings& original = root.children[1];
    // Pasting reads the whole project's uuids but may change only the newcomer; the original's own
    // identity and its inner link are as they were built.
    EXPECT_EQ(original.uuid, subtree.uuid);
    EXPECT_EQ(original.children[0].children[1].typeData.texture_export.source_uuid,
              cube.typeData.cubemap.capture_uuid);
}

// The calibration sphere's geometry has no "last" alias: a stored "last" (or
// any unknown name) matches no value, so the field keeps its value (the
// default, sphere) without a message, and a re-save writes the stored text
// back until the user picks a geometry.
TEST(EntitySettingsText, CalibrationSphereKeepsAnUnknownGeometryName) {
    // readAs is the geometry the field holds after loading. keptAsWritten says whether a save has
    // to repeat the stored text because it named no known geometry.
    struct Case {
        const char* stored;
        CalibrationSphereType readAs;
        bool keptAsWritten;
    };
    const Case cases[] = {
        {"last", CalibrationSphereType::sphere, true},
        {"Cylinder", CalibrationSphereType::sphere, true},
        {"cylinder", CalibrationSphereType::cylinder, false},
        {"sphere", CalibrationSphereType::sphere, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The aspect stands after the geometry on purpose: reading it as 2.0 shows that an unknown
        // name does not stop the fields behind it from loading.
        const std::string text = std::string("config: { type: \"calibration_sphere\"; id: \"grid\"; "
                                             "geometry_type: \"") +
                                 c.stored + "\"; aspect: 2.0; };";
        ::testing::internal::CaptureStderr();
        Option<EntitySettings> loaded = EntitySettings::New::loadFromMemory(text.c_str());
        // An unknown name is accepted silently. The capture is ended here, before the ASSERT below
        // could leave the test with it still running.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(loaded.has_value());
        const CalibrationSphereSettings& sphere = loaded->typeData.calibration_sphere;
        EXPECT_EQ(sphere.geometry_type, c.readAs);
        EXPECT_EQ(sphere.aspect, 2.0f);

        // The kept text has to be written even without defaults, although the field's value is
        // then sphere, the default, which would otherwise be a reason to leave it out.
        for (const bool writeDefaults : {false, true}) {
            std::string saved;
            ASSERT_TRUE(loaded->saveToMemory(&saved, writeDefaults));
            const std::string stored = std::string("geometry_type : \"") + c.stored + "\";";
            // Known names are not searched for: "sphere" is the default, and nothing here requires
            // it in a save that skips defaults.
            if (c.keptAsWritten) {
                EXPECT_NE(saved.find(stored), std::string::npos) << saved;
            }
            Option<EntitySettings> again = EntitySettings::New::loadFromMemory(saved.c_str());
            ASSERT_TRUE(again.has_value());
            EXPECT_EQ(again->typeData.calibration_sphere.geometry_type, c.readAs);
            std::vector<Change> changes;
            again->diff(*loaded, &changes);
            // The text that was kept does not count as a difference, so saving and loading an
            // unknown name does not look like an edit.
            EXPECT_TRUE(changes.empty());
        }

        // The user picks a geometry: the choice is written, not the old text.
        EntitySettings edited = *loaded;
        edited.typeData.calibration_sphere.geometry_type = CalibrationSphereType::cylinder;
        std::string saved;
        ASSERT_TRUE(edited.saveToMemory(&saved, false));
        // For "last" and "Cylinder" this shows that the old text gives way once the value differs
        // from what was read. The reload then confirms it from the saved form.
        EXPECT_NE(saved.find("geometry_type : \"cylinder\";"), std::string::npos) << saved;
        Option<EntitySettings> reloaded = EntitySettings::New::loadFromMemory(saved.c_str());
        ASSERT_TRUE(reloaded.has_value());
        EXPECT_EQ(reloaded->typeData.calibration_sphere.geometry_type, CalibrationSphereType::cylinder);
    }
    // No alias is set in this name table, which is why "last" is an unknown name here, while for
    // the entity type and the eye it selects a value.
    EXPECT_STREQ(calibration_sphere_type_names.lastName, nullptr);
}

} // namespace
} // namespace Kavo::Config
