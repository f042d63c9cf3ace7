#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/project_settings.h"
#include "engine/undo_history.h"

namespace {

using Kavo::UndoHistory;
using Kavo::UndoRequest;
using Kavo::Config::EntitySettings;
using Kavo::Config::EntityType;
using Kavo::Config::ProjectSettings;
using Kavo::Config::SceneSettings;
using StepKind = UndoHistory::StepKind;

constexpr double kFrame = 1.0 / 60.0;

// The engine side: the live project, deferred replacements, one frame's
// undo/redo requests and a clock the test moves.
class FakeHost : public Kavo::UndoHost {
public:
    ProjectSettings project;
    std::vector<ProjectSettings> replacements;
    UndoRequest request;
    double now = 100.0;

    ProjectSettings& getProjectSettings() override { return project; }
    void requestProjectSettings(const ProjectSettings& settings) override {
        replacements.push_back(settings);
    }
    UndoRequest getUndoRequest() override {
        const UndoRequest r = request;
        request = {};
        return r;
    }
    double nowSeconds() override { return now; }
};

ProjectSettings two_entity_project() {
    ProjectSettings project;
    SceneSettings scene;
    scene.scene_id = 0;
    for (int i = 0; i < 2; ++i) {
        EntitySettings e;
        e.id = "entity " + std::to_string(i);
        e.position = {static_cast<float>(i), 0.0f, 0.0f};
        scene.root_entity.children.push_back(e);
    }
    project.scene_manager.scenes.push_back(scene);
    project.scene_manager.next_scene_id = 1;
    return project;
}

class UndoHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.project = two_entity_project();
        history = UndoHistory::New::create();
        ASSERT_TRUE(history.isValid());
        frame(); // first snapshot
    }

    void frame() {
        history.update(host);
        host.now += kFrame;
    }
    void wait(double seconds) { host.now += seconds; }

    EntitySettings& entity(int i) { return host.project.scene_manager.scenes[0].root_entity.children[i]; }
    float x(int i) { return entity(i).position.x; }

    // One frame per value: entity i's x moves through the values.
    void drag(int i, float from, float to, int frames) {
        for (int f = 1; f <= frames; ++f) {
            entity(i).position.x = from + (to - from) * static_cast<float>(f) / static_cast<float>(frames);
            frame();
        }
    }
    void undo() {
        host.request.undo = true;
        frame();
    }
    void redo() {
        host.request.redo = true;
        frame();
    }

    FakeHost host;
    UndoHistory history;
};

TEST(UndoHistoryHandle, EmptyAndMovedHandlesAreInvalidAndHarmless) {
    UndoHistory empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_FALSE(empty.canUndo());
    FakeHost host;
    empty.update(host); // no implementation: nothing happens

    UndoHistory history = UndoHistory::New::create();
    EXPECT_TRUE(history.isValid());
    UndoHistory moved = std::move(history);
    EXPECT_TRUE(moved.isValid());
    EXPECT_FALSE(history.isValid()); // NOLINT(bugprone-use-after-move): the moved-from state is specified
    moved = UndoHistory();
    EXPECT_FALSE(moved.isValid());
}

TEST_F(UndoHistoryTest, FirstUpdateOnlySnapshots) {
    UndoHistory fresh = UndoHistory::New::create();
    entity(0).id = "renamed before the first update";
    fresh.update(host);
    EXPECT_FALSE(fresh.hasPendingStep());
    fresh.update(host); // the snapshot holds the rename: nothing to record
    EXPECT_FALSE(fresh.hasPendingStep());
    EXPECT_FALSE(fresh.canUndo());
}

TEST_F(UndoHistoryTest, DragIsOneStepCommittedAtTheFirstQuietFrame) {
    drag(0, 0.0f, 5.0f, 30);
    EXPECT_TRUE(history.hasPendingStep());
    EXPECT_FALSE(history.canUndo()); // still pending
    frame();
    EXPECT_FALSE(history.hasPendingStep());
    ASSERT_EQ(history.undoCount(), 1);
    EXPECT_EQ(history.undoTopKind(), StepKind::InPlace);

    undo();
    EXPECT_FLOAT_EQ(x(0), 0.0f); // restored in place, before the drag began
    EXPECT_TRUE(host.replacements.empty());
    EXPECT_TRUE(history.canRedo());
    frame();
    EXPECT_FALSE(history.hasPendingStep()); // the restore is not recorded as an edit

    redo();
    EXPECT_FLOAT_EQ(x(0), 5.0f);
    EXPECT_EQ(history.undoCount(), 1);
}

// A drag longer than the merge window reopens its step while it is pending:
// the step must still restore the state before the drag, not a state from the
// middle of it.
TEST_F(UndoHistoryTest, LongDragKeepsTheStateBeforeTheDrag) {
    const int frames = static_cast<int>(10.0 / kFrame); // 10 s, two and a half windows
    drag(0, 0.0f, 8.0f, frames);
    frame();
    ASSERT_EQ(history.undoCount(), 1);
    undo();
    EXPECT_FLOAT_EQ(x(0), 0.0f);
}

TEST_F(UndoHistoryTest, SecondDragMergesWithinTheWindowAndNotAfterIt) {
    drag(0, 0.0f, 1.0f, 10);
    frame();
    drag(1, 1.0f, 2.0f, 10); // same field of another entity, within 4 s
    frame();
    EXPECT_EQ(history.undoCount(), 1);

    wait(4.5);
    drag(1, 2.0f, 3.0f, 10);
    frame();
    EXPECT_EQ(history.undoCount(), 2);

    undo();
    EXPECT_FLOAT_EQ(x(1), 2.0f);
    undo();
    EXPECT_FLOAT_EQ(x(0), 0.0f);
    EXPECT_FLOAT_EQ(x(1), 1.0f);
}

// Moving two entities together changes the same field twice per frame. A key
// in which equal fields cancel out reads as "same fields as before", and the
// move would merge into the step of an unrelated edit made just before.
TEST_F(UndoHistoryTest, MovingTwoEntitiesTogetherIsAStepOfItsOwn) {
    host.project.fog_color = {1.0f, 0.0f, 0.0f, 1.0f};
    frame();
    frame();
    ASSERT_EQ(history.undoCount(), 1);
    for (int f = 1; f <= 10; ++f) { // within the merge window of the colour edit
        entity(0).position.x = 0.1f * static_cast<float>(f);
        entity(1).position.x = 1.0f + 0.1f * static_cast<float>(f);
        frame();
    }
    frame();
    ASSERT_EQ(history.undoCount(), 2);
    undo();
    EXPECT_FLOAT_EQ(x(0), 0.0f);
    EXPECT_FLOAT_EQ(x(1), 1.0f);
    EXPECT_FLOAT_EQ(host.project.fog_color.y, 0.0f); // the colour edit stays
    undo();
    EXPECT_FLOAT_EQ(host.project.fog_color.y, 0.5f);
}

TEST(UndoMergeKey, SetOfFieldsIndependentOfOrderAndRepeats) {
    Kavo::Config::FieldDescriptor a{}, b{}, c{};
    using Fields = std::vector<const Kavo::Config::FieldDescriptor*>;
    EXPECT_EQ(Kavo::undo_merge_key({}), 0u);
    for (const Fields& fields : {Fields{&a}, Fields{&a, &a}, Fields{&a, &b}, Fields{&a, &b, &b, &a}}) {
        EXPECT_NE(Kavo::undo_merge_key(fields), 0u);
    }
    EXPECT_EQ(Kavo::undo_merge_key({&a, &a}), Kavo::undo_merge_key({&a}));
    EXPECT_EQ(Kavo::undo_merge_key({&a, &b}), Kavo::undo_merge_key({&b, &a, &b}));
    EXPECT_NE(Kavo::undo_merge_key({&a}), Kavo::undo_merge_key({&b}));
    EXPECT_NE(Kavo::undo_merge_key({&a, &b}), Kavo::undo_merge_key({&a}));
    EXPECT_NE(Kavo::undo_merge_key({&a, &b}), Kavo::undo_merge_key({&c}));
}

TEST_F(UndoHistoryTest, AddingAnEntityRebuildsOnUndoAndRedo) {
    const ProjectSettings before = host.project;
    EntitySettings added;
    added.id = "added";
    added.position = {9.0f, 0.0f, 0.0f}; // a mergeable field: the vector's length still makes it structural
    host.project.scene_manager.scenes[0].root_entity.children.push_back(added);
    frame();
    frame();
    ASSERT_EQ(history.undoCount(), 1);
    EXPECT_EQ(history.undoTopKind(), StepKind::Rebuild);

    undo();
    ASSERT_EQ(host.replacements.size(), 1u);
    EXPECT_EQ(host.replacements[0].scene_manager.scenes[0].root_entity.children.size(), 2u);
    EXPECT_EQ(host.project.scene_manager.scenes[0].root_entity.children.size(), 3u); // deferred
    host.project = host.replacements[0]; // the engine carries the request out
    frame();
    EXPECT_FALSE(history.hasPendingStep());
    std::vector<Kavo::Config::Change> changes;
    host.project.diff(before, &changes);
    EXPECT_TRUE(changes.empty());

    EXPECT_EQ(history.redoTopKind(), StepKind::Rebuild);
    redo();
    ASSERT_EQ(host.replacements.size(), 2u);
    EXPECT_EQ(host.replacements[1].scene_manager.scenes[0].root_entity.children.size(), 3u);
}

TEST_F(UndoHistoryTest, FieldWithoutMergeFlagOpensAStepEveryTime) {
    host.project.default_recording_path = "/a";
    frame();
    frame();
    host.project.default_recording_path = "/b";
    frame();
    frame();
    EXPECT_EQ(history.undoCount(), 2);
    EXPECT_EQ(history.undoTopKind(), StepKind::Rebuild);
}

TEST_F(UndoHistoryTest, IgnoredFieldOpensNoStepAndCommitsNothing) {
    EntitySettings video;
    video.type = EntityType::panorama_video;
    video.typeData.panorama_video.pv.streams.resize(1);
    host.project.scene_manager.scenes[0].root_entity.children.push_back(video);
    frame();
    frame();
    ASSERT_EQ(history.undoCount(), 1);
    auto& stream = entity(2).typeData.panorama_video.pv.streams[0];

    stream.output_alignment_id = 7;
    frame();
    EXPECT_FALSE(history.hasPendingStep());
    frame();
    EXPECT_EQ(history.undoCount(), 1);

    // While a drag is pending, a frame changing only the ignored field does not
    // commit it; the next quiet frame does.
    drag(0, 0.0f, 1.0f, 3);
    stream.output_alignment_id = 8;
    frame();
    EXPECT_TRUE(history.hasPendingStep());
    frame();
    EXPECT_EQ(history.undoCount(), 2);
}

TEST_F(UndoHistoryTest, EditAfterUndoClearsRedoAtItsCommit) {
    drag(0, 0.0f, 1.0f, 5);
    frame();
    undo();
    ASSERT_TRUE(history.canRedo());
    drag(1, 1.0f, 2.0f, 5);
    EXPECT_TRUE(history.canRedo()); // still pending
    frame();
    EXPECT_FALSE(history.canRedo());
}

// Ctrl+Z in the middle of a drag takes that drag back; left pending, its stale
// restore point would be committed after the undo and empty the redo stack.
TEST_F(UndoHistoryTest, UndoDuringAnEditTakesBackThatEdit) {
    host.project.default_recording_path = "/first";
    frame();
    frame();
    wait(5.0);
    entity(0).position.x = 3.0f;
    host.request.undo = true;
    frame();
    EXPECT_FLOAT_EQ(x(0), 0.0f);
    EXPECT_EQ(host.project.default_recording_path, "/first");
    frame();
    EXPECT_TRUE(history.canRedo());
    redo();
    EXPECT_FLOAT_EQ(x(0), 3.0f);
}

TEST_F(UndoHistoryTest, StacksKeepAtMost64Steps) {
    for (int i = 1; i <= 70; ++i) {
        host.project.default_recording_path = "/path" + std::to_string(i);
        frame();
        frame();
    }
    EXPECT_EQ(history.undoCount(), UndoHistory::kMaxSteps);
    for (int i = 0; i < UndoHistory::kMaxSteps; ++i) {
        undo();
        host.project = host.replacements.back();
    }
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.redoCount(), UndoHistory::kMaxSteps);
    // The oldest six steps were dropped: the earliest state left is after edit 6.
    EXPECT_EQ(host.project.default_recording_path, "/path6");
    undo(); // empty stack: ignored
    EXPECT_EQ(host.replacements.size(), static_cast<size_t>(UndoHistory::kMaxSteps));
}

TEST(UndoRequestFromInput, ShortcutsAndMenuEvents) {
    struct Case {
        const char* name;
        Kavo::UndoInput input;
        bool undo;
        bool redo;
    };
    auto keys = [](bool shift, bool alt, bool super, bool visible, bool wantsKeyboard) {
        Kavo::UndoInput in;
        in.zPressed = true;
        in.ctrlHeld = true;
        in.shiftHeld = shift;
        in.altHeld = alt;
        in.superHeld = super;
        in.guiVisible = visible;
        in.guiWantsKeyboard = wantsKeyboard;
        return in;
    };
    Kavo::UndoInput noCtrl = keys(false, false, false, true, false);
    noCtrl.ctrlHeld = false;
    Kavo::UndoInput undoEvent;
    undoEvent.undoEventRaised = true;
    Kavo::UndoInput redoEventInTextField = keys(false, false, false, true, true);
    redoEventInTextField.redoEventRaised = true;
    const Case cases[] = {
        {"ctrl+z", keys(false, false, false, true, false), true, false},
        {"ctrl+shift+z", keys(true, false, false, true, false), false, true},
        {"ctrl+alt+z", keys(false, true, false, true, false), false, false},
        {"ctrl+super+z", keys(false, false, true, true, false), false, false},
        {"gui hidden", keys(false, false, false, false, false), false, false},
        {"text field owns the keyboard", keys(false, false, false, true, true), false, false},
        {"z without ctrl", noCtrl, false, false},
        {"menu undo", undoEvent, true, false},
        {"menu redo while a text field has focus", redoEventInTextField, false, true},
    };
    for (const Case& c : cases) {
        const UndoRequest r = Kavo::undo_request_from_input(c.input);
        EXPECT_EQ(r.undo, c.undo) << c.name;
        EXPECT_EQ(r.redo, c.redo) << c.name;
    }
}

} // namespace
