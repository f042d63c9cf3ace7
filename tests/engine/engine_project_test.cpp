// Project files in temporary folders: saves, the recent list, deferred
// opens of each file kind, templates, recordings back to live.
#include <chrono>
#include <functional>
#include <vector>

#include "config/template_settings.h"
#include "engine/project_reader.h"
#include "engine_fixture.h"

namespace Kavo::test {
namespace {

// Saves, opens and replaces projects on a started engine, using files written below the fixture's
// path(). Saves and loadProject act at once, while the request calls leave a change pending until
// change() lets the engine process it, so a request comes first and change() after it. The
// callbacks noted in calls show the route taken: before and after:1 for a loaded project, before,
// reset and after:0 for a new project or a converted scene file, before and after:0 for replaced
// settings. An empty list means that nothing was replaced in that frame, because the file was
// refused or is still being read.
class ProjectTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        start();
    }
    // Runs the deferred change with recording callbacks; like the render
    // loop's, the reset callback gives the project its default scene.
    void change() {
        // Clearing first makes calls hold the callbacks of this one frame. Loops that call
        // change() repeatedly rely on it: they test calls.empty() after each round.
        calls.clear();
        engine.processProjectChangeRequest([this] { calls.push_back("before"); },
                                           [this](bool loaded) { calls.push_back(loaded ? "after:1" : "after:0"); },
                                           [this] {
                                               calls.push_back("reset");
                                               // The callback itself supplies a scene, so after a
                                               // reset the project has at least this one; tests
                                               // that look for an imported scene must search the
                                               // list and not assume its index.
                                               engine.getProjectSettings().scene_manager.scenes.emplace_back();
                                           },
                                           false);
    }
    // Callback names in the order they arrived during the latest change(); after:1 and after:0
    // carry the loaded flag.
    std::vector<std::string> calls;
};

TEST_F(ProjectTest, SaveAppendsTheEndingAndFrontsTheRecentList) {
    engine.getProjectSettings().grid_y = 2.5f;
    // The field was written directly, with no call to tell the engine, and still counts as an
    // unsaved change.
    EXPECT_TRUE(engine.hasUnsavedProjectChanges());
    ASSERT_TRUE(engine.saveProject(path("demo")));
    EXPECT_TRUE(std::filesystem::is_regular_file(path("demo.qproj")));
    // The stored path is the completed one, demo.qproj, not the demo that was passed in. The
    // recent list below must hold the same form.
    EXPECT_EQ(engine.getProjectPath(), path("demo.qproj"));
    EXPECT_FALSE(engine.hasUnsavedProjectChanges());
    EXPECT_EQ(engine.getSettings().recently_opened_projects.front().project_path, path("demo.qproj"));
    EXPECT_EQ(engine.getProjectDirectory(), path(""));
}

// Eleven saves, p0 to p10, go into a list of ten: p0 drops out, p10 is in front and p1 is last.
// Saving p5 again then moves its entry to the front instead of adding a second one, so the size
// stays at ten.
TEST_F(ProjectTest, RecentListHoldsTenOnePerPathNewestFirst) {
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(engine.saveProject(path("p" + std::to_string(i) + ".qproj")));
    }
    // A reference, so the checks after the later save of p5 see the updated list without fetching
    // it again.
    auto& recent = engine.getSettings().recently_opened_projects;
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front().project_path, path("p10.qproj"));
    EXPECT_EQ(recent.back().project_path, path("p1.qproj"));
    ASSERT_TRUE(engine.saveProject(path("p5.qproj")));
    EXPECT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent.front().project_path, path("p5.qproj"));
    EXPECT_EQ(std::count_if(recent.begin(), recent.end(),
                            [&](const auto& e) { return e.project_path == path("p5.qproj"); }),
              1);
}

TEST_F(ProjectTest, FailedSaveReportsAndChangesNothing) {
    engine.getProjectSettings().grid_y = 1.0f;
    // The folders missing/folder do not exist, and the save fails instead of creating them. The
    // path stays empty and the edit stays unsaved, so a failed save must not touch either.
    EXPECT_FALSE(engine.saveProject(path("missing/folder/p.qproj")));
    EXPECT_EQ(engine.getProjectPath(), "");
    EXPECT_TRUE(engine.hasUnsavedProjectChanges());
}

TEST_F(ProjectTest, OpenLoadsAProjectAndEmptiesNothingOnABrokenFile) {
    Config::ProjectSettings project;
    project.grid_y = 3.0f;
    project.scene_manager.scenes.emplace_back();
    ASSERT_TRUE(project.save(path("good.qproj").c_str(), true));
    engine.requestOpenProject(path("good.qproj"));
    change();
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after:1"}));
    EXPECT_EQ(engine.getProjectSettings().grid_y, 3.0f);
    EXPECT_EQ(engine.getProjectPath(), path("good.qproj"));
    EXPECT_FALSE(engine.hasUnsavedProjectChanges());

    // The value of grid_y is left out, which makes the text unreadable although the file exists
    // and has the right ending.
    write_text(path("broken.qproj"), "config : { grid_y = ; }");
    engine.requestOpenProject(path("broken.qproj"));
    change();
    EXPECT_TRUE(calls.empty()) << "a broken file must not tear the project down";
    // Still the 3.0 of good.qproj: the file has to be read successfully before the open project is
    // given up.
    EXPECT_EQ(engine.getProjectSettings().grid_y, 3.0f);
    EXPECT_EQ(engine.getProjectPath(), path("good.qproj"));
}

// A project file over the size read within the frame is read beside the
// frames: the frames go on (the change callbacks run only once it is read)
// and it opens in the frame its reading ends. A newer change while it is
// read wins: the read project is not opened.
TEST_F(ProjectTest, ALargeProjectIsReadBesideTheFramesAndANewerChangeWins) {
    Config::ProjectSettings project;
    project.grid_y = 5.0f;
    project.scene_manager.scenes.emplace_back();
    std::string text;
    ASSERT_TRUE(project.saveToMemory(&text, true));
    // Appending the limit plus one spaces puts the file over the limit however short the settings
    // text is. The trailing blanks do not alter what is read, as the grid_y of 5.0 checked below
    // shows.
    text.append(static_cast<size_t>(kProjectReadInFrameBytes) + 1, ' ');
    write_text(path("large.qproj"), text);
    // Requests the large file and runs frames until one of them delivers callbacks, returning the
    // number of frames used. The first change() must deliver none; the 60 seconds only bound the
    // wait if the reading never ends.
    const auto openAndWait = [&] {
        engine.requestOpenProject(path("large.qproj"));
        change();
        EXPECT_TRUE(calls.empty()) << "read within the frame";
        int frames = 1;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The loop stops right after the frame that opened the project, before another change()
        // could clear its callbacks.
        while (calls.empty() && std::chrono::steady_clock::now() < until) {
            change();
            ++frames;
        }
        return frames;
    };
    const int frames = openAndWait();
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after:1"}));
    // One frame to start the reading and at least one more to open the result; a count of 1 would
    // mean it was opened at once.
    EXPECT_GE(frames, 2);
    EXPECT_EQ(engine.getProjectSettings().grid_y, 5.0f);
    EXPECT_EQ(engine.getProjectPath(), path("large.qproj"));
    // Many frames passed while the file was read, yet the start and the end are each logged once.
    EXPECT_EQ(count_in_log("Reading the project \"" + path("large.qproj") + "\""), 1);
    EXPECT_EQ(count_in_log("Read the project \"" + path("large.qproj") + "\" in "), 1);

    // The small project gets 1.0 where the large one has 5.0, so the final check can tell which of
    // the two is open.
    engine.getProjectSettings().grid_y = 1.0f;
    ASSERT_TRUE(engine.saveProject(path("small.qproj")));
    engine.requestOpenProject(path("large.qproj"));
    change();
    // The large file must still be pending here, otherwise the next request would not overtake
    // anything.
    ASSERT_TRUE(calls.empty());
    engine.requestOpenProject(path("small.qproj"));
    change();
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after:1"}));
    EXPECT_EQ(count_in_log("The project being read is not opened: a newer change of the project came first"), 1);
    // Further frames give the overtaken reading time to finish; its result must not surface late
    // and replace small.qproj.
    for (int i = 0; i < 20; ++i) {
        change();
        EXPECT_TRUE(calls.empty());
    }
    EXPECT_EQ(engine.getProjectPath(), path("small.qproj"));
    EXPECT_EQ(engine.getProjectSettings().grid_y, 1.0f);
}

TEST_F(ProjectTest, OpenOfASceneFileConvertsWithoutWriting) {
    Config::EntitySettings scene;
    scene.id = "imported";
    ASSERT_TRUE(scene.save(path("old.qtrip").c_str(), true));
    engine.requestOpenProject(path("old.qtrip"));
    change();
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "reset", "after:0"}));
    const std::string converted = engine.getProjectPath();
    // rfind with position 0 can match at the start alone, so this is a prefix test. What follows
    // the prefix varies and is not checked, apart from the six characters of the ending.
    EXPECT_EQ(converted.rfind(path("old_converted_"), 0), 0u) << converted;
    EXPECT_EQ(converted.substr(converted.size() - 6), ".qproj");
    // The project has a path but no file yet; a save has to create it.
    EXPECT_FALSE(std::filesystem::exists(converted));
    // The file's tree is a scene of its own, live in the scene manager.
    const auto& scenes = engine.getProjectSettings().scene_manager.scenes;
    EXPECT_TRUE(std::any_of(scenes.begin(), scenes.end(), [](const auto& s) { return s.root_entity.id == "imported"; }));
    EXPECT_NE(engine.getSceneManager()->findSceneByName("imported"), nullptr);
}

TEST_F(ProjectTest, OpenOfAnUnknownEndingIsRefused) {
    engine.getProjectSettings().grid_y = 4.0f;
    write_text(path("notes.txt"), "hello");
    // The count is taken beforehand and compared with before + 1, so the check holds whatever the
    // log already contains.
    const int before = count_in_log("Attempt to load unrecognized file type: " + path("notes.txt"));
    engine.requestOpenProject(path("notes.txt"));
    change();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(engine.getProjectSettings().grid_y, 4.0f);
    EXPECT_EQ(count_in_log("Attempt to load unrecognized file type: " + path("notes.txt")), before + 1);
}

TEST_F(ProjectTest, NewProjectResetsAndAddsTheDefaultScene) {
    ASSERT_TRUE(engine.saveProject(path("a.qproj")));
    engine.getProjectSettings().grid_y = 7.0f;
    engine.requestNewProject();
    change();
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "reset", "after:0"}));
    EXPECT_EQ(engine.getProjectPath(), "");
    EXPECT_EQ(engine.getProjectSettings().grid_y, 0.0f);
    // The reset callback added a scene after the settings were emptied, and that default scene
    // must not count as an unsaved change.
    EXPECT_FALSE(engine.hasUnsavedProjectChanges());
}

// The single plugin_dll_path is carried into the plugin_dll_paths list while loading. The settings
// then differ from the file, so the project reports unsaved changes although nobody edited it.
TEST_F(ProjectTest, OldSinglePluginPathCountsAsAChangeAfterLoading) {
    Config::ProjectSettings project;
    project.plugin_dll_path = "plugins/x.so";
    ASSERT_TRUE(project.save(path("old.qproj").c_str(), true));
    ASSERT_TRUE(engine.loadProject(path("old.qproj")));
    EXPECT_TRUE(engine.hasUnsavedProjectChanges());
    EXPECT_EQ(engine.getProjectSettings().plugin_dll_paths, std::vector<std::string>{"plugins/x.so"});
}

// Entities point into the records of the project they were built from: a
// load or a reset takes the scenes away with that project, so that no frame
// walks entities whose records are gone; a file that does not read changes
// nothing.
TEST_F(ProjectTest, ReplacingTheOpenProjectTakesItsScenesAwayWithIt) {
    Config::ProjectSettings first;
    first.scene_manager.scenes.emplace_back();
    Config::EntitySettings turned;
    turned.id = "turned";
    turned.rotation = Rotation::fromEulerDeg(Vec3{0, 90, 0});
    first.scene_manager.scenes.back().root_entity.children.push_back(turned);
    ASSERT_TRUE(first.save(path("first.qproj").c_str(), true));
    Config::ProjectSettings second;
    second.scene_manager.scenes.emplace_back();
    ASSERT_TRUE(second.save(path("second.qproj").c_str(), true));
    write_text(path("broken.qproj"), "config : { grid_y = ; }");

    struct Case {
        const char* name;
        std::function<void()> replace;
        // True where the replacement fails and the scenes built from first.qproj must survive.
        bool scenesKept;
    };
    const std::vector<Case> cases = {
        {"another project loaded", [&] { EXPECT_TRUE(engine.loadProject(path("second.qproj"))); }, false},
        {"the project reset", [&] { engine.resetProject(); }, false},
        {"a file that does not read", [&] { EXPECT_FALSE(engine.loadProject(path("broken.qproj"))); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(engine.loadProject(path("first.qproj")));
        // Loading fills the settings alone; the live scenes exist once rebuildScenes has built
        // them.
        engine.rebuildScenes({});
        frame();
        ASSERT_EQ(engine.getSceneManager()->getScenes().size(), 1u);
        c.replace();
        // second.qproj has a scene too, yet the list is empty after loading it, since nothing has
        // rebuilt the scenes by then.
        EXPECT_EQ(engine.getSceneManager()->getScenes().empty(), !c.scenesKept);
        // This frame runs between the replacement and the rebuild, the moment when leftover
        // entities would point into records that are gone.
        frame();
        engine.rebuildScenes({});
        frame();
    }
}

TEST_F(ProjectTest, UndoReplacementKeepsTheSavedCopy) {
    ASSERT_TRUE(engine.saveProject(path("a.qproj")));
    // Copied right after the save, so it equals the saved state. Putting it back undoes the 9.0
    // and leaves nothing unsaved, while the project path stays as it was.
    Config::ProjectSettings saved = engine.getProjectSettings();
    engine.getProjectSettings().grid_y = 9.0f;
    engine.requestProjectSettings(saved);
    change();
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after:0"}));
    EXPECT_FALSE(engine.hasUnsavedProjectChanges());
    EXPECT_EQ(engine.getProjectPath(), path("a.qproj"));
}

// Sets the id and the template flag and leaves the position at its default, whose x of 0 the
// import check relies on.
Config::EntitySettings template_entity(const char* id, bool isTemplate) {
    Config::EntitySettings e;
    e.id = id;
    e.is_template = isTemplate;
    return e;
}

TEST_F(ProjectTest, TemplatesExportTemplateEntitiesAndImportOnlyIntoThem) {
    Config::SceneSettings scene;
    scene.root_entity.id = "main";
    scene.root_entity.children.push_back(template_entity("movable", true));
    scene.root_entity.children.push_back(template_entity("fixed", false));
    scene.root_entity.children[0].position = Vec3{1.0f, 2.0f, 3.0f};
    engine.getProjectSettings().scene_manager.scenes = {scene};
    ASSERT_TRUE(engine.exportTemplate(path("t")));
    Option<Config::TemplateProjectSettings> written =
        Config::TemplateProjectSettings::New::load(path("t.qtemplate").c_str());
    ASSERT_TRUE(written.has_value());
    ASSERT_EQ(written->scenes.size(), 1u);
    EXPECT_EQ(written->scenes[0].name, "main");
    // Of the two children just movable is written, because fixed is not marked as a template.
    ASSERT_EQ(written->scenes[0].entities.size(), 1u);
    EXPECT_EQ(written->scenes[0].entities[0].name, "movable");

    // Import moves the template entity only; an entry naming a plain entity is skipped.
    Config::TemplateProjectSettings t = *written;
    t.scenes[0].entities[0].position = Vec3{5.0f, 6.0f, 7.0f};
    Config::TemplateEntitySettings plain;
    plain.name = "fixed";
    plain.position = Vec3{9.0f, 9.0f, 9.0f};
    t.scenes[0].entities.push_back(plain);
    ASSERT_TRUE(t.save(path("t2.qtemplate").c_str(), true));
    ASSERT_TRUE(engine.importTemplate(path("t2.qtemplate")));
    const auto& children = engine.getProjectSettings().scene_manager.scenes[0].root_entity.children;
    EXPECT_EQ(children[0].position.x, 5.0f);
    // The entry for fixed asked for 9.0, but the entity keeps its 0. The import as a whole still
    // succeeds, so a skipped entry is not an error.
    EXPECT_EQ(children[1].position.x, 0.0f);
    EXPECT_FALSE(engine.importTemplate(path("missing.qtemplate")));
}

TEST_F(ProjectTest, RecordingToLiveWritesALiveCopyAndKeepsTheOpenProject) {
    Config::EntitySettings pano;
    pano.type = Config::EntityType::panorama_video;
    Config::PanoramaVideoStream stream;
    stream.type = Config::PanoramaVideoStreamType::video;
    // The recording has its source in capture_src and leaves capture unspecified. After the
    // conversion the two values have changed places: capture is clone and capture_src is
    // unspecified.
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::unspecified;
    stream.typeData.video.capture_src.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
    pano.typeData.panorama_video.pv.streams.push_back(stream);
    Config::SceneSettings scene;
    scene.root_entity.children.push_back(pano);
    engine.getProjectSettings().scene_manager.scenes = {scene};
    engine.getProjectSettings().is_recorded = true;

    ASSERT_TRUE(engine.convertRecordingToLive(path("live")));
    Option<Config::ProjectSettings> live = Config::ProjectSettings::New::load(path("live.qproj").c_str());
    ASSERT_TRUE(live.has_value());
    EXPECT_FALSE(live->is_recorded);
    const auto& video = live->scene_manager.scenes[0].root_entity.children[0].typeData.panorama_video.pv.streams[0]
                            .typeData.video;
    EXPECT_EQ(video.capture.impl, Config::PanoramaVideoStreamCaptureVideoType::clone);
    EXPECT_EQ(video.capture_src.impl, Config::PanoramaVideoStreamCaptureVideoType::unspecified);
    // The cleared flag belongs to the written copy; the settings in memory still describe a
    // recording.
    EXPECT_TRUE(engine.getProjectSettings().is_recorded);
    EXPECT_FALSE(engine.convertRecordingToLive(path("missing/dir/live")));
}

} // namespace
} // namespace Kavo::test
