// Entity settings members that live in memory only (the Spout sharing options
// of cubemap and virtual camera entities, the remote stitched video's last
// received panorama settings) and the external scene's children, which are
// never saved because the scene file of the external scene owns them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "config/project_settings.h"
#include "config/reflection.h"

namespace {

using namespace Kavo::Config;
using Kavo::Option;

EntitySettings entity_of(EntityType type, const char* id) {
    EntitySettings e;
    e.type = type;
    e.id = id;
    return e;
}

// A scene whose cubemap, virtual camera and remote stitched video entities
// carry non-default values in their memory-only members.
EntitySettings scene_with_memory_only_values() {
    // The order of the children is fixed: index 0 is the cubemap, 1 the virtual camera, 2 the
    // remote stitched video. The tests reach into typeData by these indices, so inserting an
    // entity earlier would make them read the wrong typeData member.
    EntitySettings root = entity_of(EntityType::entity, "root");
    EntitySettings cubemap = entity_of(EntityType::cubemap, "cubemap");
    // side_px is a stored member and acts as the control: it has to come back as 512 after a save
    // and load, while the two Spout members next to it fall back to their defaults.
    cubemap.typeData.cubemap.side_px = 512;
    cubemap.typeData.cubemap.share_via_spout = true;
    cubemap.typeData.cubemap.spout_share_name = "Cube Out";
    root.children.push_back(cubemap);
    EntitySettings camera = entity_of(EntityType::virtual_camera, "camera");
    camera.typeData.virtual_camera.fov = 70.0f;
    camera.typeData.virtual_camera.share_via_spout = true;
    camera.typeData.virtual_camera.spout_share_name = "Camera Out";
    root.children.push_back(camera);
    EntitySettings remote = entity_of(EntityType::remote_stitched_video, "remote");
    // The reference points into the local entity, and push_back below copies that entity into
    // root. Everything has to be filled in before the push; a later write through the reference
    // would miss the copy.
    PanoramaVideoSettings& fake = remote.typeData.remote_stitched_video.last_fake_settings_for_recording;
    fake.use_lut = true;
    fake.lut = "luts/remote.cube";
    // Only the last of the three streams gets a name, a string distinctive enough to be searched
    // for in the saved text.
    fake.streams.resize(3);
    fake.streams[2].name = "last_fake_stream";
    root.children.push_back(remote);
    return root;
}

// Expects the tree of scene_with_memory_only_values after a save and load: stored members keep the
// values set there, memory-only ones hold what a fresh entity has.
void expect_memory_only_defaults(const EntitySettings& root) {
    // A failed ASSERT leaves only this helper, not the calling test. It guards the indexing below,
    // and code added after a call to this helper would still run.
    ASSERT_EQ(root.children.size(), 3u);
    const CubemapSettings& cubemap = root.children[0].typeData.cubemap;
    EXPECT_EQ(cubemap.side_px, 512);
    EXPECT_FALSE(cubemap.share_via_spout);
    EXPECT_EQ(cubemap.spout_share_name, "Kavo");
    const VirtualCameraSettings& camera = root.children[1].typeData.virtual_camera;
    // Exact float equality works here because 70 is exactly representable, so a correct round trip
    // through text loses nothing.
    EXPECT_EQ(camera.fov, 70.0f);
    EXPECT_FALSE(camera.share_via_spout);
    EXPECT_EQ(camera.spout_share_name, "Kavo");
    const PanoramaVideoSettings& fake =
        root.children[2].typeData.remote_stitched_video.last_fake_settings_for_recording;
    EXPECT_FALSE(fake.use_lut);
    EXPECT_EQ(fake.lut, "");
    EXPECT_TRUE(fake.streams.empty());
}

// The bool parameter is handed to saveToMemory as its second argument, so each TEST_P body runs
// once per saving mode.
class EntityMemoryOnly : public ::testing::TestWithParam<bool> {};

TEST_P(EntityMemoryOnly, SaveLeavesThemOutAndLoadGivesDefaults) {
    const EntitySettings scene = scene_with_memory_only_values();
    std::string text;
    ASSERT_TRUE(scene.saveToMemory(&text, GetParam()));
    // The list holds values as well as member names. A value written under some other name, such
    // as "Cube Out", would therefore still be found. The search covers the whole text, so none of
    // these strings may appear elsewhere in the scene, for example as an id.
    for (const char* absent : {"share_via_spout", "spout_share_name", "Cube Out", "Camera Out",
                               "last_fake_settings_for_recording", "luts/remote.cube", "last_fake_stream"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;
    }
    // Loading the text just saved covers the second half of the rule: members absent from the text
    // end up at their defaults, not at the values the scene had in memory.
    Option<EntitySettings> loaded = EntitySettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    expect_memory_only_defaults(*loaded);
}

// Bool() yields false and true, and the lambda turns them into the test name suffixes: false gives
// "ChangedOnly", true gives "WithDefaults".
INSTANTIATE_TEST_SUITE_P(WriteDefaults, EntityMemoryOnly, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithDefaults" : "ChangedOnly"; });

TEST(EntityMemoryOnlyMembers, CopiesCarryThem) {
    const EntitySettings scene = scene_with_memory_only_values();
    EntitySettings copy = scene;
    EXPECT_TRUE(copy.children[0].typeData.cubemap.share_via_spout);
    EXPECT_EQ(copy.children[1].typeData.virtual_camera.spout_share_name, "Camera Out");
    EXPECT_EQ(copy.children[2].typeData.remote_stitched_video.last_fake_settings_for_recording.streams.size(),
              3u);
    // From here on only the moved-to entity is read, since the contents of copy are no longer to
    // be relied on.
    EntitySettings moved = std::move(copy);
    EXPECT_EQ(moved.children[0].typeData.cubemap.spout_share_name, "Cube Out");
    EXPECT_EQ(moved.children[2].typeData.remote_stitched_video.last_fake_settings_for_recording.lut,
              "luts/remote.cube");
}

// Both sides start as equal copies, then one or more memory-only members of each child are
// changed. An empty change list shows that diff passes over them.
TEST(EntityMemoryOnlyMembers, DiffIgnoresThem) {
    const EntitySettings scene = scene_with_memory_only_values();
    EntitySettings changed = scene;
    changed.children[0].typeData.cubemap.share_via_spout = false;
    changed.children[0].typeData.cubemap.spout_share_name = "Other";
    changed.children[1].typeData.virtual_camera.share_via_spout = false;
    changed.children[2].typeData.remote_stitched_video.last_fake_settings_for_recording =
        PanoramaVideoSettings{};
    std::vector<Change> changes;
    changed.diff(scene, &changes);
    EXPECT_TRUE(changes.empty());
    // A stored field beside them still shows.
    changed.children[2].typeData.remote_stitched_video.raw_recorder_settings.rec_path = "/elsewhere";
    // The vector is reused from the first diff, where it was expected to stay empty, so the single
    // entry counted below stands for rec_path alone. The memory-only differences made earlier are
    // still present and must still not show.
    changed.diff(scene, &changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_STREQ(changes[0].field->name, "rec_path");
}

// The text gives the memory-only members values that differ from their defaults, such as true
// against false and "A" against "Kavo", so a loader that applied them would be noticed. Their
// presence must not make the load fail either.
TEST(EntityMemoryOnlyMembers, FileMembersOfTheirNamesAreIgnored) {
    const char* text =
        "config = { type = \"remote_stitched_video\"; "
        "last_fake_settings_for_recording = { use_lut = true; lut = \"x\"; }; "
        "children = ( { type = \"cubemap\"; share_via_spout = true; spout_share_name = \"A\"; }, "
        "{ type = \"virtual_camera\"; share_via_spout = true; spout_share_name = \"B\"; } ); };";
    Option<EntitySettings> loaded = EntitySettings::New::loadFromMemory(text);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_FALSE(loaded->typeData.remote_stitched_video.last_fake_settings_for_recording.use_lut);
    ASSERT_EQ(loaded->children.size(), 2u);
    EXPECT_FALSE(loaded->children[0].typeData.cubemap.share_via_spout);
    EXPECT_EQ(loaded->children[0].typeData.cubemap.spout_share_name, "Kavo");
    EXPECT_FALSE(loaded->children[1].typeData.virtual_camera.share_via_spout);
    EXPECT_EQ(loaded->children[1].typeData.virtual_camera.spout_share_name, "Kavo");
}

// Scans the table for an exact, case-sensitive name match. An empty table gives false.
bool table_names(FieldTable table, const char* name) {
    for (i32 i = 0; i < table.count; i++) {
        if (std::strcmp(table.fields[i].name, name) == 0) {
            return true;
        }
    }
    return false;
}

TEST(EntityMemoryOnlyMembers, FieldTablesAndWalksLeaveThemOut) {
    EXPECT_FALSE(table_names(CubemapSettings::fieldTable(), "share_via_spout"));
    EXPECT_FALSE(table_names(CubemapSettings::fieldTable(), "spout_share_name"));
    // A stored field has to be found, otherwise the false results around it could come from a
    // lookup that never matches.
    EXPECT_TRUE(table_names(CubemapSettings::fieldTable(), "render_eye"));
    EXPECT_FALSE(table_names(VirtualCameraSettings::fieldTable(), "share_via_spout"));
    EXPECT_FALSE(table_names(VirtualCameraSettings::fieldTable(), "spout_share_name"));
    EXPECT_FALSE(table_names(RemoteStitchedVideoSettings::fieldTable(), "last_fake_settings_for_recording"));
    // Pins the number of stored fields, so adding or removing one in this table means updating the
    // count here.
    EXPECT_EQ(RemoteStitchedVideoSettings::fieldTable().count, 3);

    // No field the walk visits lies inside a memory-only member: the uuids of
    // the streams in last_fake_settings_for_recording are neither collected
    // nor regenerated.
    EntitySettings scene = scene_with_memory_only_values();
    struct Range {
        const char* begin;
        const char* end;
    };
    // The range covers the bytes of the member object itself, not storage it allocates elsewhere.
    // Stream elements held outside the object would escape the address check, which is why the
    // uuids are compared separately further down.
    const auto range_of = [](const auto& member) {
        const char* p = reinterpret_cast<const char*>(&member);
        return Range{p, p + sizeof(member)};
    };
    // These are raw addresses into scene, so the walk has to run on this same object, and its
    // children must not be moved or reallocated in between.
    std::vector<Range> memoryOnly = {
        range_of(scene.children[0].typeData.cubemap.share_via_spout),
        range_of(scene.children[0].typeData.cubemap.spout_share_name),
        range_of(scene.children[1].typeData.virtual_camera.share_via_spout),
        range_of(scene.children[1].typeData.virtual_camera.spout_share_name),
        range_of(scene.children[2].typeData.remote_stitched_video.last_fake_settings_for_recording),
    };
    struct Context {
        std::vector<Range>* ranges;
        int inside = 0;
        int visited = 0;
    } context{&memoryOnly};
    // The callback captures nothing; the ranges and counters reach it through the ctx pointer.
    walk_fields(
        &scene, EntitySettings::fieldTable(),
        [](const FieldDescriptor&, void* field, void* ctx) {
            Context* c = static_cast<Context*>(ctx);
            c->visited++;
            const char* p = static_cast<const char*>(field);
            for (const Range& r : *c->ranges) {
                // The end is exclusive, so a field starting right after a memory-only member does
                // not count as inside it.
                if (p >= r.begin && p < r.end) {
                    c->inside++;
                }
            }
        },
        &context);
    // Without this check, a walk that visited nothing would pass the test below it.
    EXPECT_GT(context.visited, 0);
    EXPECT_EQ(context.inside, 0);

    const std::vector<Kavo::Uuid> before = [&] {
        std::vector<Kavo::Uuid> uuids;
        for (const PanoramaVideoStream& s :
             scene.children[2].typeData.remote_stitched_video.last_fake_settings_for_recording.streams) {
            uuids.push_back(s.uuid);
        }
        return uuids;
    }();
    PodVec<Kavo::Uuid> used;
    collect_uuids(&scene, EntitySettings::fieldTable(), &used);
    // An empty result would skip the loop and prove nothing, so at least one uuid has to be
    // collected.
    EXPECT_GT(used.len, 0);
    for (i32 i = 0; i < used.len; i++) {
        for (const Kavo::Uuid& u : before) {
            EXPECT_NE(used.data[i], u);
        }
    }
}

// --- External scene children ------------------------------------------------

EntitySettings scene_with_external_scene() {
    // The plain group beside the external scene also has a child. Comparing the two shows that
    // children are dropped because of the entity's type, not because of their depth in the tree.
    EntitySettings root = entity_of(EntityType::entity, "root");
    EntitySettings external = entity_of(EntityType::external_scene, "external");
    external.typeData.external_scene.scene_path = "scenes/street.qscene";
    external.children.push_back(entity_of(EntityType::text, "embedded_one"));
    external.children.push_back(entity_of(EntityType::image, "embedded_two"));
    root.children.push_back(external);
    EntitySettings group = entity_of(EntityType::entity, "group");
    group.children.push_back(entity_of(EntityType::text, "kept_child"));
    root.children.push_back(group);
    return root;
}

class ExternalSceneChildren : public ::testing::TestWithParam<bool> {};

TEST_P(ExternalSceneChildren, AreNeverSavedWhileOtherChildrenAre) {
    const EntitySettings scene = scene_with_external_scene();
    std::string text;
    ASSERT_TRUE(scene.saveToMemory(&text, GetParam()));
    EXPECT_EQ(text.find("embedded_one"), std::string::npos) << text;
    EXPECT_EQ(text.find("embedded_two"), std::string::npos) << text;
    EXPECT_NE(text.find("kept_child"), std::string::npos) << text;
    Option<EntitySettings> loaded = EntitySettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->children.size(), 2u);
    // The external scene entity itself is saved, with its position and scene_path; only its
    // children are missing.
    EXPECT_EQ(loaded->children[0].type, EntityType::external_scene);
    EXPECT_EQ(loaded->children[0].typeData.external_scene.scene_path, "scenes/street.qscene");
    EXPECT_TRUE(loaded->children[0].children.empty());
    ASSERT_EQ(loaded->children[1].children.size(), 1u);
    EXPECT_EQ(loaded->children[1].children[0].id, "kept_child");
}

TEST_P(ExternalSceneChildren, ExternalSceneRootSavesNoChildrenEither) {
    EntitySettings root = entity_of(EntityType::external_scene, "external root");
    root.children.push_back(entity_of(EntityType::text, "embedded"));
    std::string text;
    ASSERT_TRUE(root.saveToMemory(&text, GetParam()));
    // Here the word "children" can be searched for directly, because the external scene is the
    // root and no other entity in the tree would write a list. The ids used must not contain that
    // word.
    EXPECT_EQ(text.find("children"), std::string::npos) << text;
    // The id "external root" has a space where this string has an underscore, so it cannot satisfy
    // the search by itself.
    EXPECT_NE(text.find("external_scene"), std::string::npos) << text;
}

// The same tree is saved through a whole project, so the rule has to hold for entities nested in a
// scene's root_entity and not just for an entity saved directly.
TEST_P(ExternalSceneChildren, ProjectScenesLeaveThemOut) {
    ProjectSettings project;
    SceneSettings scene;
    scene.root_entity = scene_with_external_scene();
    project.scene_manager.scenes.push_back(scene);
    std::string text;
    ASSERT_TRUE(project.saveToMemory(&text, GetParam()));
    EXPECT_EQ(text.find("embedded_one"), std::string::npos) << text;
    EXPECT_NE(text.find("kept_child"), std::string::npos) << text;
    Option<ProjectSettings> loaded = ProjectSettings::New::loadFromMemory(text.c_str());
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->scene_manager.scenes.size(), 1u);
    const EntitySettings& root = loaded->scene_manager.scenes[0].root_entity;
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_TRUE(root.children[0].children.empty());
    EXPECT_EQ(root.children[1].children.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(WriteDefaults, ExternalSceneChildren, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithDefaults" : "ChangedOnly"; });

TEST(ExternalSceneChildrenInMemory, AreStillCompared) {
    const EntitySettings scene = scene_with_external_scene();
    EntitySettings changed = scene;
    // This renames "embedded_two" to "renamed" inside the external scene. Although saving skips
    // that child, diff has to descend to it and report exactly one change, on its id.
    changed.children[0].children[1].id = "renamed";
    std::vector<Change> changes;
    changed.diff(scene, &changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_STREQ(changes[0].field->name, "id");
}

} // namespace
