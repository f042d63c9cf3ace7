// The external scene entity with real scene files in a temp folder: a missing
// file created empty, the file's entities embedded (twice, with colliding
// uuids remapped and references following), saving back on project save, and
// a file that did not load left untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "entity/entity_factory.h"
#include "entity/external_scene.h"
#include "modules/video_capture/video_capture.h"
#include "scene/scene_test_support.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

using SceneTest::make_record;

// What the entity asks of the capture engine: the project folder.
struct ProjectFolderEngine : CaptureEngine {
    ImageTransferHost* getImageTransferHost() override { return nullptr; }
    void removeCapture(const Uuid&) override {}
    std::string getProjectPath() override { return folder; }
    bool requestExclusiveStart(const Uuid&, r32, i32) override { return true; }
    r64 now() override { return 0.0; }
    std::string folder;
};

struct ExternalHost : SceneTest::TestHost {
    ProjectFolderEngine engine;
    CaptureEngine* getCaptureEngine() override { return &engine; }
};

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ExternalSceneFixture : ::testing::Test {
    ExternalHost host;
    std::unique_ptr<test::ScopedTempFolder> temp;
    std::filesystem::path dir;

    void SetUp() override {
        temp = std::make_unique<test::ScopedTempFolder>("external_scene");
        ASSERT_TRUE(temp->made());
        dir = temp->root();
        std::filesystem::create_directories(dir / "scenes");
        host.engine.folder = dir.string() + "/";
        register_external_scene_entity_kind();
        host.manager.init(&host);
    }
    void TearDown() override {
        register_entity_kind(Config::EntityType::external_scene, {});
        host.manager.clearScenes();
        temp.reset();
    }
    Config::EntitySettings& root() { return host.project.scene_manager.scenes[0].root_entity; }
    // Adds external scenes for the paths and loads the scene.
    void build(const std::vector<std::pair<std::string, bool>>& scenes) {
        for (const auto& [path, autoSave] : scenes) {
            Config::EntitySettings e = make_record("ext", Config::EntityType::external_scene);
            e.typeData.external_scene.scene_path = path;
            e.typeData.external_scene.auto_save = autoSave;
            root().children.push_back(e);
        }
        host.manager.getScenes()[0]->loadEntities(&root());
        host.reg.rebuild(host.manager);
    }
    ExternalScene* external(size_t i) {
        return dynamic_cast<ExternalScene*>(host.manager.getScenes()[0]->getRootEntity()->getChildren()[i].get());
    }
    void frame() {
        host.manager.update(nullptr, nullptr, 0);
        host.manager.addQueuedEntities();
        host.reg.rebuild(host.manager);
    }
    // A scene file with two entities: "a" and a cubemap "cam" rendering only "a".
    Config::EntitySettings write_scene_file(const std::filesystem::path& path) {
        Config::EntitySettings file;
        Config::EntitySettings a = make_record("a");
        Config::EntitySettings cam = make_record("cam", Config::EntityType::cubemap);
        cam.typeData.cubemap.only_render_entities.push_back(a.uuid);
        file.children = {a, cam};
        EXPECT_TRUE(file.save(path.string().c_str(), false));
        return file;
    }
};

TEST_F(ExternalSceneFixture, MissingFileIsCreatedEmptyAtTheResolvedPath) {
    build({{"scenes/new", true}});
    const std::filesystem::path file = dir / "scenes" / "new.qscene";
    ASSERT_TRUE(std::filesystem::exists(file)) << "relative to the project, with the extension";
    ASSERT_NE(external(0), nullptr);
    EXPECT_EQ(external(0)->resolvedScenePath(), (dir / "scenes" / "new").string());
    frame();
    frame();
    EXPECT_TRUE(external(0)->getChildren().empty());
    Option<Config::EntitySettings> loaded = Config::EntitySettings::New::load(file.string().c_str());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->children.empty());
}

TEST_F(ExternalSceneFixture, EmbeddedTwiceWithCollidingUuidsRemappedAndSavedBack) {
    const std::filesystem::path file = dir / "scenes" / "shared.qscene";
    const Config::EntitySettings original = write_scene_file(file);
    build({{file.string(), true}, {"scenes/shared.qscene", false}});
    for (i32 i = 0; i < 4; ++i) {
        frame();
    }
    ExternalScene* first = external(0);
    ExternalScene* second = external(1);
    ASSERT_EQ(first->getChildren().size(), 2u);
    ASSERT_EQ(second->getChildren().size(), 2u);
    const Config::EntitySettings& r1 = root().children[0];
    const Config::EntitySettings& r2 = root().children[1];
    // One copy keeps the file's uuids, the other gets new ones; each camera
    // renders its own copy's "a".
    const bool firstKept = r1.children[0].uuid == original.children[0].uuid;
    const Config::EntitySettings& kept = firstKept ? r1 : r2;
    const Config::EntitySettings& moved = firstKept ? r2 : r1;
    EXPECT_EQ(kept.children[0].uuid, original.children[0].uuid);
    EXPECT_EQ(kept.children[1].uuid, original.children[1].uuid);
    EXPECT_NE(moved.children[0].uuid, original.children[0].uuid);
    EXPECT_NE(moved.children[1].uuid, original.children[1].uuid);
    ASSERT_EQ(moved.children[1].typeData.cubemap.only_render_entities.size(), 1u);
    EXPECT_EQ(moved.children[1].typeData.cubemap.only_render_entities[0], moved.children[0].uuid);
    EXPECT_EQ(kept.children[1].typeData.cubemap.only_render_entities[0], kept.children[0].uuid);
    EXPECT_NE(moved.children[1].typeData.cubemap.capture_uuid, original.children[1].typeData.cubemap.capture_uuid);

    // An edit is written back at the project save by the auto-saving copy only.
    root().children[0].children[0].id = "edited";
    host.manager.getActiveSceneEvents().raise(SceneEventType::ProjectSaved);
    frame();
    frame();
    Option<Config::EntitySettings> saved = Config::EntitySettings::New::load(file.string().c_str());
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->children.size(), 2u);
    EXPECT_EQ(saved->children[0].id, "edited");
    EXPECT_EQ(saved->uuid, root().children[0].uuid);

    // The explicit save of the second copy appends the extension to a path without it.
    EXPECT_TRUE(second->saveSceneFile((dir / "scenes" / "copy").string()));
    EXPECT_TRUE(std::filesystem::exists(dir / "scenes" / "copy.qscene"));
    EXPECT_FALSE(second->saveSceneFile(""));
}

TEST_F(ExternalSceneFixture, AFileThatDidNotLoadIsNeverWrittenOver) {
    const std::filesystem::path file = dir / "scenes" / "broken.qscene";
    const std::string garbage = "config : { children = ( { id = \"half\"; \n";
    {
        std::ofstream out(file);
        out << garbage;
    }
    build({{"scenes/broken", true}});
    ExternalScene* ext = external(0);
    ASSERT_NE(ext, nullptr);
    EXPECT_FALSE(ext->hasPendingScene());
    host.manager.getActiveSceneEvents().raise(SceneEventType::ProjectSaved);
    frame();
    frame();
    EXPECT_TRUE(ext->getChildren().empty());
    EXPECT_EQ(read_text(file), garbage) << "the damaged file is kept for repair";
    EXPECT_FALSE(ext->saveSceneFile(ext->resolvedScenePath()));
    EXPECT_EQ(read_text(file), garbage);

    // Once the file is repaired and read, saving works again.
    write_scene_file(file);
    ASSERT_TRUE(ext->readSceneFile(file.string()));
    frame();
    frame();
    EXPECT_EQ(ext->getChildren().size(), 2u);
    EXPECT_TRUE(ext->saveSceneFile(ext->resolvedScenePath()));
}

} // namespace
} // namespace Kavo
