// The operator's program in process: the real render loop with its window
// under the test's X display, stepped one frame at a time, input injected
// where the window receives its GLFW callbacks, outcomes read from the scene,
// the project and the files it writes.
// These cases: the gizmo and undo, scene files opened, imported and saved,
// the view under the pointer, the Scenes panel and the File menu.

#include "operator_fixture.h"

#include "engine/entity_tree_queries.h"
#include "entity/output_alignment.h"

namespace Kavo::test {
namespace {

// Press over the x handle, drag, release: the entity moves by what the cursor
// ray travelled on its plane; Ctrl+Z restores it in one step.
TEST_F(OperatorTest, GizmoDragMovesTheSelectedEntityAndOneUndoRestoresIt) {
    if (!haveXdotool()) {
        KAVO_MISSING("xdotool");
    }
    const Uuid uuid = addSelectedEntity(Vec3{0.0f, 0.0f, -3.0f}, "Target");
    atRender([&] { activeScene()->getGizmo()->setMode(GizmoMode::translate); });
    step(2);
    const Vec2 centre = viewCentre();
    const i32 y = static_cast<i32>(centre.y);
    ASSERT_TRUE(hoverHandle(static_cast<i32>(centre.x) + 4, y, GizmoHandle::translate_x))
        << "the x handle was never hovered";
    Vec2i at{};
    atRender([&] { at = engine.getWindow()->getCursorPosition(); });
    const Vec3 before = record(uuid)->position;
    const Vec3 pressAt = cursorOnPlane(before.z);
    // The default scene's output alignment holds the view on its own: off,
    // as in a scene without one, so that only the drag may hold it.
    Vec3 lookBefore{};
    atRender([&] {
        for (OutputAlignment* alignment : collect_output_alignment_entities(activeScene()->getRootEntity())) {
            alignment->setEnabled(false);
        }
    });
    step(2);
    atRender([&] { lookBefore = activeScene()->getUpdateParameters().viewRay.direction; });
    holdClock(); // the drag's frames span no time for the merge window
    pointerButton(true);
    // The press reaches the render loop with the next frames' events.
    bool dragging = false;
    for (int i = 0; i < 10 && !dragging; ++i) {
        step();
        atRender([&] { dragging = activeScene()->getGizmo()->isDragging(); });
    }
    EXPECT_TRUE(dragging);
    for (int i = 1; i <= 5; ++i) {
        pointerTo(at.x + 20 * i, y);
    }
    // The last motion is taken before the release is.
    step(2);
    const Vec3 releaseAt = cursorOnPlane(before.z);
    // The view kept still under the drag: the scene held the mouse look.
    bool lookHeld = false;
    Vec3 lookDuring{};
    atRender([&] {
        lookHeld = activeScene()->getEvents().happened(SceneEventType::InhibitMouseLook);
        lookDuring = activeScene()->getUpdateParameters().viewRay.direction;
    });
    EXPECT_TRUE(lookHeld) << "the drag did not hold the mouse look";
    EXPECT_NEAR(length(lookDuring - lookBefore), 0.0f, 1e-5f) << "the view turned under the drag";
    pointerButton(false);
    step(3);
    releaseClock();
    Vec3 after{};
    atRender([&] { after = record(uuid)->position; });
    EXPECT_GT(after.x - before.x, 0.1f);
    // By what the pointer travelled on the entity's plane (within 10 %).
    EXPECT_NEAR(after.x - before.x, releaseAt.x - pressAt.x, 0.1f * (releaseAt.x - pressAt.x));
    EXPECT_NEAR(after.y, before.y, 1e-4f);
    EXPECT_NEAR(after.z, before.z, 1e-4f);

    // One undo step for the whole drag; redo brings it back.
    pointerTo(static_cast<i32>(centre.x), y + 200); // off the handles
    step(2);
    keyTap(kKeyZ, kModControl);
    step(3);
    atRender([&] {
        EXPECT_NEAR(record(uuid)->position.x, before.x, 1e-4f);
        EXPECT_TRUE(engine.getChangeHistory().canRedo());
    });
    keyTap(kKeyZ, kModControl | kModShift);
    step(3);
    atRender([&] { EXPECT_NEAR(record(uuid)->position.x, after.x, 1e-4f); });
}

// Rotate and scale drags with the real pointer: press on a handle of the
// mode, drag 100 px, release; the entity's rotation or scale
// changed, its position did not, and Ctrl+Z restores it in one step.
TEST_F(OperatorTest, GizmoRotateAndScaleDragsChangeTheSelectedEntityAndOneUndoRestoresIt) {
    if (!haveXdotool()) {
        KAVO_MISSING("xdotool");
    }
    struct Case {
        GizmoMode mode;
        std::function<bool(GizmoHandle)> handle;
        Vec2i searchPx; // pointer steps searching the handle from the centre
        Vec2i stepPx;   // pointer motion per drag step
        const char* name;
    };
    const Case cases[] = {
        // The ring facing the view, met on the diagonal down and right of the
        // centre (the other two rings are seen edge on, along the row and the
        // column) and dragged along itself.
        {GizmoMode::rotate, [](GizmoHandle h) { return h == GizmoHandle::rotate_z; }, Vec2i{4, 4}, Vec2i{14, -14},
         "rotate"},
        {GizmoMode::scale, [](GizmoHandle h) { return h == GizmoHandle::scale_x; }, Vec2i{6, 0}, Vec2i{20, 0},
         "scale"},
    };
    const Uuid uuid = addSelectedEntity(Vec3{0.0f, 0.0f, -3.0f}, "Target");
    const Vec2 centre = viewCentre();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atRender([&] { activeScene()->getGizmo()->setMode(c.mode); });
        step(2);
        ASSERT_TRUE(hoverHandleWhere(static_cast<i32>(centre.x) + 4, static_cast<i32>(centre.y) + 4, c.handle,
                                     c.searchPx.x, c.searchPx.y))
            << "no " << c.name << " handle was hovered";
        Vec2i at{};
        atRender([&] { at = engine.getWindow()->getCursorPosition(); });
        const Config::EntitySettings before = *record(uuid);
        holdClock(); // the drag's frames span no time for the merge window
        pointerButton(true);
        bool dragging = false;
        for (int i = 0; i < 10 && !dragging; ++i) {
            step();
            atRender([&] { dragging = activeScene()->getGizmo()->isDragging(); });
        }
        EXPECT_TRUE(dragging);
        for (int i = 1; i <= 5; ++i) {
            pointerTo(at.x + c.stepPx.x * i, at.y + c.stepPx.y * i);
        }
        step(2);
        pointerButton(false);
        step(3);
        releaseClock();
        Config::EntitySettings after;
        atRender([&] { after = *record(uuid); });
        if (c.mode == GizmoMode::rotate) {
            // The gizmo turns the entity through its pre-rotation, about the view's axis.
            EXPECT_TRUE(after.pre_rotation.notEqual(before.pre_rotation)) << "the rotation did not change";
            const Quat q = after.pre_rotation.toQuat(after.pre_rotation_order);
            EXPECT_LT(std::fabs(q.w), 0.9999f) << "turned by less than a degree";
            EXPECT_GT(std::fabs(q.z), std::fabs(q.x) + std::fabs(q.y)) << "not about the z axis";
        } else {
            EXPECT_GT(std::fabs(after.scale.x - before.scale.x), 0.05f) << after.scale.x;
        }
        EXPECT_NEAR(after.position.x, before.position.x, 1e-4f);
        EXPECT_NEAR(after.position.z, before.position.z, 1e-4f);

        // One undo step restores the whole drag.
        pointerTo(static_cast<i32>(centre.x), static_cast<i32>(centre.y) + 250); // off the handles
        step(2);
        keyTap(kKeyZ, kModControl);
        step(3);
        atRender([&] {
            EXPECT_TRUE(record(uuid)->pre_rotation.equals(before.pre_rotation));
            EXPECT_NEAR(record(uuid)->scale.x, before.scale.x, 1e-4f);
            EXPECT_NEAR(record(uuid)->scale.y, before.scale.y, 1e-4f);
        });
    }
}

// Ctrl+Z typed while a text field owns the keyboard is the field's: the
// project keeps its last edit.
TEST_F(OperatorTest, CtrlZInATextFieldLeavesTheProjectAlone) {
    const Uuid uuid = addSelectedEntity(Vec3{0.0f, 0.0f, -3.0f}, "Kept");
    atRender([&] { record(uuid)->position.y = 0.5f; });
    step(3);
    atRender([&] { ASSERT_TRUE(engine.getChangeHistory().canUndo()); });
    ASSERT_TRUE(focusTextField(250)) << "no text field in the sidebar took the keyboard";
    keyTap(kKeyZ, kModControl);
    step(3);
    atRender([&] {
        EXPECT_FLOAT_EQ(record(uuid)->position.y, 0.5f);
        EXPECT_FALSE(engine.getChangeHistory().canRedo());
    });
}

// The Edit menu's Undo raises its scene event; the history takes it in the
// next frame, whether or not a widget owns the keyboard.
TEST_F(OperatorTest, EditMenuUndoAfterARenameRestoresTheName) {
    const Uuid uuid = addSelectedEntity(Vec3{0.0f, 0.0f, -3.0f}, "Before");
    atRender([&] { record(uuid)->id = "After"; });
    step(3);
    atRender([&] { engine.getSceneManager()->getActiveSceneEvents().raise(SceneEventType::Undo); });
    step(3);
    atRender([&] {
        EXPECT_EQ(record(uuid)->id, "Before");
        Entity* entity = activeScene()->getRootEntity()->findByUuid(uuid);
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->getName(), "Before");
    });
}

// Uuids of a scene tree, in walk order.
std::vector<Uuid> tree_uuids(Config::EntitySettings& root) {
    std::vector<Uuid> out;
    for (EntitySettingsIterator it(&root); it.current != nullptr; it.next()) {
        out.push_back(it.current->uuid);
    }
    return out;
}

constexpr const char* kSceneFile = R"(config = {
id = "Imported";
uuid = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a01";
children = (
  {
    id = "Mirror";
    uuid = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a02";
    type = "scene_mirror";
    master = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a03";
  },
  {
    id = "Text";
    uuid = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a03";
    type = "text";
    text = "hello";
  }
);
};
)";

// File > Open of a scene file, then Import of the same file: two scenes whose
// trees share no uuid; a damaged file changes nothing and says why.
TEST_F(OperatorTest, SceneFileOpenedThenImportedGivesTwoTreesWithDistinctUuids) {
    const std::string file = path("site.qscene");
    write_text(file, kSceneFile);
    atRender([&] { engine.requestOpenProject(file); });
    step(3);
    size_t scenesAfterOpen = 0;
    std::vector<Uuid> first;
    atRender([&] {
        auto& scenes = engine.getProjectSettings().scene_manager.scenes;
        scenesAfterOpen = scenes.size();
        ASSERT_GE(scenes.size(), 2u); // the default scene with its output alignment, and the file's
        first = tree_uuids(scenes.back().root_entity);
        EXPECT_EQ(scenes.back().root_entity.id, "Imported");
        // The live output alignment still reads its own record.
        Scene* streamed = engine.getSceneManager()->getScenes().front().get();
        EXPECT_EQ(streamed->getRootEntity()->getChildren().front()->getSettings(),
                  &scenes.front().root_entity.children.front());
        Entity* text = activeScene()->getRootEntity()->findByName("Text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->getSettings()->typeData.text.text, "hello");
    });
    EXPECT_NE(engine.getProjectPath().find("site_converted_"), std::string::npos);

    atRender([&] {
        EXPECT_GE(engine.getGuiManager()->importSceneFromMemory(read_text(file)), 0);
    });
    step(2);
    atRender([&] {
        auto& scenes = engine.getProjectSettings().scene_manager.scenes;
        ASSERT_EQ(scenes.size(), scenesAfterOpen + 1);
        const std::vector<Uuid> second = tree_uuids(scenes.back().root_entity);
        ASSERT_EQ(second.size(), first.size());
        for (const Uuid& a : first) {
            for (const Uuid& b : second) {
                EXPECT_FALSE(a == b) << uuid_to_string(a);
            }
        }
        EXPECT_EQ(engine.getEntityRegister().getEntity(second[1])->getName(), "Mirror");
        // A uuid field naming an entity of the file follows that entity.
        const Config::EntitySettings& mirror = scenes.back().root_entity.children[0];
        EXPECT_TRUE(mirror.typeData.scene_mirror.master == scenes.back().root_entity.children[1].uuid);
    });

    // A damaged file: an error naming it, the scenes as they were.
    const std::string damaged = path("damaged.qscene");
    write_text(damaged, "config = { id = \"x\";\nchildren = ( { id = ;");
    atRender([&] { engine.requestOpenProject(damaged); });
    step(3);
    atRender([&] { EXPECT_EQ(engine.getProjectSettings().scene_manager.scenes.size(), scenesAfterOpen + 1); });
    EXPECT_NE(engine.getProjectPath().find("site_converted_"), std::string::npos);
}

// Ten scene files in a row into the running program: each a scene of its own,
// every entity reading its own record afterwards.
TEST_F(OperatorTest, TenSceneImportsInARowKeepEveryEntityOnItsRecord) {
    const std::string file = path("row.qscene");
    write_text(file, kSceneFile);
    for (int i = 0; i < 10; ++i) {
        atRender([&] { EXPECT_GE(engine.getGuiManager()->importSceneFromMemory(read_text(file)), 0); });
        step();
    }
    step(2);
    atRender([&] {
        auto& records = engine.getProjectSettings().scene_manager.scenes;
        auto& scenes = engine.getSceneManager()->getScenes();
        ASSERT_EQ(records.size(), scenes.size());
        ASSERT_EQ(records.size(), 11u);
        for (size_t i = 0; i < scenes.size(); ++i) {
            Entity* root = scenes[i]->getRootEntity();
            EXPECT_EQ(root->getSettings(), &records[i].root_entity);
            for (size_t c = 0; c < root->getChildren().size(); ++c) {
                EXPECT_EQ(root->getChildren()[c]->getSettings(), &records[i].root_entity.children[c]);
            }
        }
    });
}

// Saving raises ProjectSaved: an external scene with auto save writes its
// file next to the project. Loading a project resets the view.
TEST_F(OperatorTest, SavingWritesTheExternalSceneAndLoadingResetsTheView) {
    // A scene of its own: the default scene's output alignment holds the
    // streamer's view where the output needs it.
    atRender([&] { engine.getSceneManager()->addScene(); });
    step(2);
    const std::string external = path("outside.qscene");
    write_text(external,
               "config = { children = ( { id = \"Inside\"; uuid = \"0b7e1c55-0c1e-4bb8-8b8a-6f0d8f3a7e11\"; } ); };\n");
    atRender([&] {
        Config::EntitySettings record;
        record.uuid = generate_uuid();
        record.type = Config::EntityType::external_scene;
        record.typeData.external_scene.scene_path = external;
        record.typeData.external_scene.auto_save = true;
        activeScene()->addEntityFromSettings("", record);
    });
    step(4);
    const std::string before = read_text(external);
    // An edit inside the external tree, then File > Save.
    atRender([&] {
        Entity* inside = activeScene()->getRootEntity()->findByName("Inside");
        ASSERT_NE(inside, nullptr);
        inside->getSettings()->position.x = 2.5f;
        EXPECT_TRUE(engine.saveProject(path("site.qproj")));
    });
    step(3);
    const std::string after = read_text(external);
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("2.5"), std::string::npos) << after;

    // The view moves away, the project is opened again (its last scene is
    // active): the view is the project's default once more (the frame's view
    // ray starts at the camera).
    auto viewer = [&] {
        Vec3 origin{};
        atRender([&] { origin = activeScene()->getUpdateParameters().viewRay.origin; });
        return origin;
    };
    const Vec3 home = viewer();
    atRender([&] {
        CameraState moved;
        moved.position = Vec3{home.x + 7.0f, home.y, home.z};
        moved.focus_point = Vec2{home.x + 7.0f, home.z};
        engine.getCameraControl()->setNavigationState(moved);
    });
    step(3);
    ASSERT_GT(std::fabs(viewer().x - home.x), 3.0f);
    atRender([&] { engine.requestOpenProject(path("site.qproj")); });
    step(4);
    EXPECT_NEAR(viewer().x, home.x, 1e-3f);
}

// Scrolling zooms the view only with the pointer over the view: over a GUI
// window (the sidebar, the console) the view stays as it is.
TEST_F(OperatorTest, ScrollingOverTheGuiLeavesTheViewAlone) {
    atRender([&] { engine.getSceneManager()->addScene(); }); // no output alignment holding the view
    step(3);
    auto rayAt = [&](r32 x, r32 y) {
        moveMouse(x, y);
        step(2);
        Vec3 direction{};
        atRender([&] { direction = activeScene()->getUpdateParameters().cursorRay.direction; });
        return direction;
    };
    auto scroll = [&] {
        for (int i = 0; i < 3; ++i) {
            engine.getWindow()->getThreadedApi()->pushEvent(WindowEvent::scroll(0.0, 2.0));
            step();
        }
        step(2);
    };
    const Vec2 centre = viewCentre();
    const Vec3 probe0 = rayAt(centre.x + 300, centre.y - 200);
    for (const Vec2 gui : {Vec2{200.0f, 600.0f}, Vec2{900.0f, 8.0f}}) { // the sidebar, the console's bar
        rayAt(gui.x, gui.y);
        scroll();
        const Vec3 probe = rayAt(centre.x + 300, centre.y - 200);
        EXPECT_NEAR(probe.x, probe0.x, 1e-5f) << "scrolling at " << gui.x << ", " << gui.y << " moved the view";
        EXPECT_NEAR(probe.y, probe0.y, 1e-5f);
    }
    scroll(); // over the view now
    const Vec3 zoomed = rayAt(centre.x + 300, centre.y - 200);
    EXPECT_GT(std::fabs(zoomed.x - probe0.x), 1e-3f);
}

// The Scenes panel in the sidebar, clicked: Add Scene, reorder, rename,
// Inhibit Change, Remove (confirmed; never the last scene) and Stream-Scene
// Control, with which the streamer sends the chosen scene while the operator
// works in another.
TEST_F(OperatorTest, ScenesPanelAddsReordersRenamesRemovesAndStreamsASeparateScene) {
    startProbing();
    SceneManager* scenes = engine.getSceneManager().get();
    i32 first = -1;
    atRender([&] { first = scenes->getActiveSceneId(); });

    clickItem(scenes_title_prefix()); // opens the section
    clickItem("Add Scene");
    i32 second = -1;
    atRender([&] {
        ASSERT_EQ(scenes->getScenes().size(), 2u);
        second = scenes->getActiveSceneId();
        EXPECT_NE(second, first);
        scenes->getScenes()[1]->getRootEntity()->getSettings()->id = "Operator"; // as Rename Scenes types it
    });
    clickItem("Move Up");
    atRender([&] {
        auto& records = engine.getProjectSettings().scene_manager.scenes;
        EXPECT_EQ(records[0].scene_id, second);
        EXPECT_EQ(records[0].root_entity.id, "Operator");
        EXPECT_EQ(scenes->getScenes()[0]->getRootEntity()->getSettings(), &records[0].root_entity);
        EXPECT_NE(scenes->scenesPanelTitle().find("(1/2: Operator)"), std::string::npos);
    });

    clickItem("Inhibit Change");
    atRender([&] {
        EXPECT_TRUE(scenes->isInhibitChange());
        scenes->requestActiveScene(first);
    });
    step(2);
    atRender([&] { EXPECT_EQ(scenes->getActiveSceneId(), second); });
    clickItem("Inhibit Change");

    // The output alignment's scene streams; the operator views the other.
    clickItem("Stream-Scene Control");
    clickItem("Enabled");
    atRender([&] {
        EXPECT_TRUE(scenes->isStreamSceneControlEnabled());
        EXPECT_EQ(scenes->getStreamSceneId(), second); // the active scene, until another is chosen
        scenes->setStreamSceneControl(true, first);    // as the "Stream Scene" combo chooses it
    });
    step(3);
    atRender([&] {
        EXPECT_TRUE(scenes->isStreamSceneSeparate());
        EXPECT_EQ(scenes->getStreamScene()->getId(), first);
        EXPECT_EQ(scenes->getActiveSceneId(), second);
    });

    // Remove, confirmed: the active scene goes, the first left becomes active;
    // the last scene is not offered for removal.
    clickItem("Remove");
    clickItem("Remove scene");
    atRender([&] {
        ASSERT_EQ(scenes->getScenes().size(), 1u);
        EXPECT_EQ(scenes->getActiveSceneId(), first);
        EXPECT_EQ(engine.getProjectSettings().scene_manager.scenes.size(), 1u);
    });
    clickItem("Remove"); // greyed: no confirmation opens
    step();
    atRender([&] {
        EXPECT_EQ(probed.count("Remove scene"), 0u);
        EXPECT_EQ(scenes->getScenes().size(), 1u);
    });
    stopProbing();
}

// A paused file in a scene the operator does not view plays on when a click
// on its row in the Scenes panel makes the scene active, only where the
// stream asks for it (play_on_transition).
TEST_F(OperatorTest, ActivatingASceneFromThePanelPlaysItsPausedFilesThatAskForIt) {
    const std::string clip = path("red.avi");
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x64:r=30:d=2 -c:v mjpeg "
                           "-pix_fmt yuvj420p -y " + clip).c_str()),
              0);
    startProbing();
    SceneManager* scenes = engine.getSceneManager().get();
    i32 media = -1;
    atRender([&] {
        media = scenes->getActiveSceneId();
        activeScene()->getRootEntity()->getSettings()->id = "Media";
    });
    clickItem(scenes_title_prefix());
    clickItem("Add Scene"); // the operator now works in the new scene

    // Two file videos in the media scene, one playing on a transition.
    auto fileVideo = [&](bool playOnTransition) {
        Config::EntitySettings video;
        video.uuid = generate_uuid();
        video.type = Config::EntityType::panorama_video;
        auto& pv = video.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::flat_video_config;
        Config::PanoramaVideoStream stream;
        stream.uuid = generate_uuid();
        stream.type = Config::PanoramaVideoStreamType::video;
        stream.typeData.video.width = 64;
        stream.typeData.video.height = 64;
        stream.typeData.video.fps = 30.0f;
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::ffmpeg;
        auto& input = stream.typeData.video.capture.implData.ffmpeg;
        input.file = clip;
        input.live = false;
        input.play_on_transition = playOnTransition;
        pv.streams.push_back(stream);
        atRender([&] { scenes->findSceneById(media)->addEntityFromSettings("", video); });
        return video.uuid;
    };
    const Uuid asks = fileVideo(true);
    const Uuid plain = fileVideo(false);
    auto capture = [&](const Uuid& uuid) -> VideoCaptureFfmpeg* {
        auto* video = dynamic_cast<PanoramaVideo*>(scenes->findSceneById(media)->getRootEntity()->findByUuid(uuid));
        if (video == nullptr || video->getCaptureList().empty()) {
            return nullptr;
        }
        return dynamic_cast<VideoCaptureFfmpeg*>(video->getCaptureList().front());
    };
    // Both play (the scenes the operator does not view update too); then paused.
    bool playing = false;
    for (int frame = 0; frame < 20000 && !playing; ++frame) {
        step();
        atRender([&] {
            playing = capture(asks) != nullptr && capture(plain) != nullptr &&
                      capture(asks)->getCommittedFrames() > 0 && capture(plain)->getCommittedFrames() > 0;
        });
    }
    ASSERT_TRUE(playing) << "the files never played";
    atRender([&] {
        EXPECT_TRUE(capture(asks)->sendCaptureCommand(CaptureCommand::Pause));
        EXPECT_TRUE(capture(plain)->sendCaptureCommand(CaptureCommand::Pause));
    });
    step(3); // no transition: both stay paused
    atRender([&] {
        EXPECT_EQ(capture(asks)->getCaptureState(), CaptureState::Paused);
        EXPECT_NE(scenes->getActiveSceneId(), media);
    });

    clickItem("1: Media");
    step(3);
    atRender([&] {
        EXPECT_EQ(scenes->getActiveSceneId(), media);
        EXPECT_EQ(capture(asks)->getCaptureState(), CaptureState::Running);
        EXPECT_EQ(capture(plain)->getCaptureState(), CaptureState::Paused);
    });
    stopProbing();
}

// The File menu clicked with the pointer: Import > Scene, Import > Camera
// and "Convert Recording to Live...", each file named by typing its path into
// the program's own file dialog (no desktop dialog here) and pressing Ok.
TEST_F(OperatorTest, FileMenuImportsAndConvertsThroughTheDialog) {
    if (native_dialog_available()) {
        GTEST_SKIP() << "the desktop's file dialog would open";
    }
    startProbing();
    auto chooseInDialog = [&](const std::string& file) {
        step(2); // the dialog opens in the frame after the click
        clickItem("FileDialog/Path");
        keyTap(kKeyA, kModControl); // select what the field holds
        typeText(file);
        clickItem("FileDialog/Ok");
        step(3);
    };
    auto openFileMenuItem = [&](const std::vector<std::string>& path) {
        for (const std::string& item : path) {
            clickItem(item);
        }
    };

    // Import > Scene: a scene of its own with the file's tree.
    const std::string sceneFile = path("site.qscene");
    write_text(sceneFile, kSceneFile);
    size_t scenesBefore = 0;
    atRender([&] { scenesBefore = engine.getProjectSettings().scene_manager.scenes.size(); });
    openFileMenuItem({"File", "File/Import", "File/Import/Scene"});
    chooseInDialog(sceneFile);
    atRender([&] {
        auto& scenes = engine.getProjectSettings().scene_manager.scenes;
        ASSERT_EQ(scenes.size(), scenesBefore + 1);
        EXPECT_EQ(scenes.back().root_entity.id, "Imported");
        EXPECT_NE(activeScene()->getRootEntity()->findByName("Text"), nullptr);
    });

    // Import > Camera: the selected stitched video's rig from a camera file.
    const Uuid video = addSelectedStitchedVideo();
    Config::CameraRigSettings rig;
    rig.views.emplace_back();
    rig.views.back().no = 7;
    const std::string cameraFile = path("rig.camera");
    ASSERT_TRUE(rig.save(cameraFile.c_str(), true));
    openFileMenuItem({"File", "File/Import", "File/Import/Camera"});
    chooseInDialog(cameraFile);
    atRender([&] {
        const auto& views = record(video)->typeData.panorama_video.pv.typeData.panorama_video_config.camera_rig.views;
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].no, 7);
    });

    // Convert Recording to Live...: the recorded project written live.
    atRender([&] { engine.getProjectSettings().is_recorded = true; });
    step(2);
    openFileMenuItem({"File", "File/Convert Recording to Live..."});
    chooseInDialog(path("live.qproj"));
    Option<Config::ProjectSettings> live = Config::ProjectSettings::New::load(path("live.qproj").c_str());
    ASSERT_TRUE(live.has_value()) << "no converted project written";
    EXPECT_FALSE(live->is_recorded);
    stopProbing();
}

// What the File menu's camera items and "Convert Recording to Live..." do
// through the GUI's host: the rig of the selected stitched video is read and
// replaced; a recorded project is written with its live sources back.
TEST_F(OperatorTest, CameraRigOfTheSelectedStitchedVideoAndRecordingsBackToLive) {
    GuiHost& gui = engine.getGuiHost();
    atRender([&] { EXPECT_EQ(gui.getSelectedCameraRig(), nullptr); }); // nothing selected
    const Uuid uuid = addSelectedStitchedVideo();
    atRender([&] {
        Config::CameraRigSettings* rig = gui.getSelectedCameraRig();
        ASSERT_NE(rig, nullptr);
        Config::CameraRigSettings replacement = *rig;
        replacement.views.emplace_back();
        replacement.views.back().no = 7;
        EXPECT_TRUE(gui.setSelectedCameraRig(replacement));
        ASSERT_EQ(record(uuid)->typeData.panorama_video.pv.typeData.panorama_video_config.camera_rig.views.size(),
                  replacement.views.size());
    });
    step(2);

    atRender([&] {
        engine.getProjectSettings().is_recorded = true;
        EXPECT_TRUE(gui.convertRecordingToLive(path("live")));
        EXPECT_TRUE(engine.getProjectSettings().is_recorded); // the open project stays recorded
    });
    Option<Config::ProjectSettings> live = Config::ProjectSettings::New::load(path("live.qproj").c_str());
    ASSERT_TRUE(live.has_value());
    EXPECT_FALSE(live->is_recorded);
}

} // namespace
} // namespace Kavo::test
