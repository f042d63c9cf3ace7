// The "Raw Recording (solo)" section in headless Dear ImGui frames, with real
// recorders writing into temp folders: start and stop from its buttons, the
// exclusion between solo and project recordings, the option widgets by ring
// buffer mode, and what it shows of the recorder (failure, free space).
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "gui/imgui_user.h"
#include "headless_imgui.h"
#include "processing/raw_recording/raw_recorder.h"
#include "processing/raw_recording/raw_recorder_panel.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "raw_recording_fixture.h"
#include "solo_panel_host.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

namespace fs = std::filesystem;

// Drives the solo recording section as a user would and checks the recorder, the fake host and the
// files on disk. Tests build an entity with its own folder and uuid, then pass it with a real
// recorder to the fixture's draw, which can press a button and returns the text shown. The host
// carries the state shared between panel and test: which entity records alone, whether a project
// recording runs, and the free space. A press needs both frames of one draw call, so the recorder
// is checked only after draw returns.
Config::EntitySettings recorded_entity(const std::string& folder, u32 uuidWord) {
    Config::EntitySettings entity;
    entity.id = "camera " + std::to_string(uuidWord);
    entity.uuid = Uuid::fromWords(uuidWord, uuidWord);
    entity.type = Config::EntityType::plugin_entity;
    entity.typeData.plugin_entity.raw_recorder_settings.rec_path = folder;
    return entity;
}

// GoogleTest builds a new fixture for each test, so a solo mark or project flag left in the host
// by one test does not reach the next.
class SoloPanelTest : public ::testing::Test {
protected:
    void SetUp() override { KavoSetGuiScale(1.0f); }

    // Two frames of the section (a pressed button acts in the second); the
    // text the second one showed.
    std::string draw(RawRecorderPanel& panel, RawRecorder& recorder, Config::EntitySettings& entity,
                     const char* press = nullptr) {
        std::string text;
        // The press is set up in the first frame only; repeating it in the second could trigger
        // the button again after it has acted.
        for (int i = 0; i < 2; ++i) {
            ImGui::NewFrame();
            ImGui::SetNextWindowSize(ImVec2(700, 500));
            ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
            test::open_solo_section();
            if (i == 0 && press != nullptr) {
                test::press_solo_button(press);
            }
            // Logging starts after the window and the section are open, right before the panel
            // draws, so the text holds what the panel itself put out in this frame. The depth of 1
            // also lets the log open tree nodes one level down.
            if (i == 1) {
                ImGui::LogToBuffer(1);
            }
            panel.draw(recorder, &host, entity);
            // A window's id stack holds just the window's own id when nothing is pushed. A larger
            // size means the panel left out a PopID, which would change the ids of widgets drawn
            // after it.
            EXPECT_EQ(ImGui::GetCurrentWindowRead()->IDStack.Size, 1) << "the section left the id stack unbalanced";
            if (i == 1) {
                // The text is copied before LogFinish, which clears the log buffer.
                text = ImGui::GetCurrentContext()->LogBuffer.c_str();
                ImGui::LogFinish();
            }
            ImGui::End();
            ImGui::Render();
        }
        return text;
    }

    test::HeadlessImGui gui{ImVec2(800, 600)};
    test::FakeSoloHost host;
};

TEST_F(SoloPanelTest, StartAndStopRecordTheEntityAloneAndTwoRecordingsKeepTheirFiles) {
    test::RecordingDir dir;
    const std::string folder = dir.file("solo recordings");
    Config::EntitySettings entity = recorded_entity(folder, 3);
    auto recorder = RawRecorder::New::create();
    RawRecorderPanel panel;

    // The round number also seeds the block's pattern, so the bytes in a file later tell which
    // recording wrote it.
    for (u8 round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        draw(panel, *recorder, entity, "Start Recording");
        ASSERT_TRUE(recorder->isRecording());
        EXPECT_EQ(host.solo, entity.uuid) << "the entity is marked as recording alone";
        const std::string shown = draw(panel, *recorder, entity);
        EXPECT_NE(shown.find("Recording"), std::string::npos) << shown;
        EXPECT_NE(shown.find(folder), std::string::npos) << "the recording's folder is shown: " << shown;

        // The block carries only a pointer to these bytes. The vector lives until the end of the
        // round, after the stop, so the pointer stays valid while the record thread may use it.
        const std::vector<u8> bytes = test::pattern_bytes(100, round);
        RawRecorderDataBlock block;
        block.kind = 7;
        block.bytes = bytes.data();
        block.size = static_cast<i64>(bytes.size());
        recorder->pushDataBlock(block, 0);
        // Writing happens on another thread, so the test polls the count before it stops. The
        // deadline turns a stuck writer into a failed assertion instead of an endless loop.
        const r64 deadline = time_now_seconds() + 30.0;
        while (recorder->getRecordsWritten() < 1 && time_now_seconds() < deadline) {
            time_sleep_ms(1); // the record thread writes the block
        }
        ASSERT_EQ(recorder->getRecordsWritten(), 1) << "the block was not written within 30 s";

        draw(panel, *recorder, entity, "Stop Recording");
        EXPECT_FALSE(recorder->isRecording());
        EXPECT_TRUE(host.solo.isNil()) << "the stop clears the mark";
    }

    // Both recordings are there, each with its own block: the second did not
    // replace the first though both are named "solo".
    std::vector<std::string> files;
    for (const auto& item : fs::directory_iterator(folder)) {
        // The folder also receives a .qproj file, which must not count as a recording.
        if (item.path().extension() == ".qraw") {
            files.push_back(item.path().string());
        }
    }
    ASSERT_EQ(files.size(), 2u);
    std::vector<u8> firstBytes;
    for (const std::string& file : files) {
        const std::string name = fs::path(file).filename().string();
        // rfind with position 0 can match only at the start of the name, so this is a prefix test.
        // What follows the prefix is left open, since the two names have to differ somewhere.
        EXPECT_EQ(name.rfind("raw_recording_solo", 0), 0u) << file;
        EXPECT_NE(name.find("_plugin_0.qraw"), std::string::npos) << file;
        auto reader = RawRecordingReader::New::open(file, "recording", RawRecordingKindFilter::everything());
        ASSERT_NE(reader, nullptr) << file;
        ASSERT_EQ(reader->entries().size(), 1u);
        RawRecordingRecord record;
        ASSERT_EQ(reader->readRecord(0, &record), RawRecordingError::none);
        // Directory iteration has no fixed order, so a file is matched against both patterns
        // rather than by its place in the list.
        const bool first = record.payload == test::pattern_bytes(100, 0);
        EXPECT_TRUE(first || record.payload == test::pattern_bytes(100, 1)) << file;
        if (first) {
            firstBytes = record.payload;
        }
    }
    // Had the second recording overwritten the first, no file would hold the pattern of round 0
    // and this vector would stay empty.
    EXPECT_FALSE(firstBytes.empty()) << "the first recording's block survived";
    EXPECT_TRUE(fs::exists(folder + "/raw_recording_solo_plugin_0.qproj")) << "the project copy plays it back";
}

TEST_F(SoloPanelTest, SoloAndProjectRecordingsExcludeEachOther) {
    test::RecordingDir dir;
    Config::EntitySettings entity = recorded_entity(dir.file("a"), 1);
    auto recorder = RawRecorder::New::create();
    RawRecorderPanel panel;

    // Another entity records alone: no start here.
    host.solo = Uuid::fromWords(9, 9);
    draw(panel, *recorder, entity, "Start Recording");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(host.solo, Uuid::fromWords(9, 9));

    // A project recording runs this recorder: it is stopped from the tab only.
    host.solo = Uuid::nil();
    // Starting through the panel's method gets the recorder running without a button press. The
    // host fields are then rewritten to look like a project recording.
    ASSERT_TRUE(panel.startSolo(*recorder, host, entity));
    host.solo = Uuid::nil(); // a project recording marks no entity
    host.projectRecording = true;
    draw(panel, *recorder, entity, "Stop Recording");
    EXPECT_TRUE(recorder->isRecording()) << "the greyed stop did nothing";
    host.projectRecording = false;
    // With the mark back and the project flag off, the same press on the same running recorder now
    // works. This shows that the flag blocked the earlier press, not a button that was missed.
    host.solo = entity.uuid;
    draw(panel, *recorder, entity, "Stop Recording");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(host.solo.isNil());
}

TEST_F(SoloPanelTest, OptionWidgetsFollowTheRingBufferMode) {
    // One row of the table: the two mode switches, a label that must appear and labels that must
    // not. The search is for plain, case-sensitive substrings.
    struct Case {
        const char* name;
        bool ring;
        bool timeBased;
        const char* shown;
        std::vector<const char*> hidden;
    };
    const std::vector<Case> cases = {
        {"no ring buffer", false, false, "Size Limit", {"Ring Buffer Size", "Ring Buffer Time Span", "Use Time Based"}},
        {"size based", true, false, "Ring Buffer Size", {"Size Limit", "Ring Buffer Time Span"}},
        {"time based", true, true, "Ring Buffer Time Span", {"Size Limit", "Ring Buffer Size"}},
    };
    // The recorder and panel are shared by all the cases while the entity is new in each, so the
    // widgets have to follow the entity's settings at every draw rather than what an earlier case
    // showed.
    auto recorder = RawRecorder::New::create();
    RawRecorderPanel panel;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Outside the test folders: the panel only draws, nothing is recorded.
        Config::EntitySettings entity = recorded_entity("/tmp", 2);
        // A reference, so the switches set below change the entity that is drawn.
        Config::RawRecorderSettings& options = entity.typeData.plugin_entity.raw_recorder_settings;
        options.use_ring_buffer = c.ring;
        options.time_based_ring_buffer = c.timeBased;
        const std::string text = draw(panel, *recorder, entity);
        EXPECT_NE(text.find(c.shown), std::string::npos) << text;
        for (const char* hidden : c.hidden) {
            EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in " << text;
        }
        EXPECT_NE(text.find("Frameskip"), std::string::npos);
        EXPECT_NE(text.find("Destination folder:"), std::string::npos);
    }
}

TEST_F(SoloPanelTest, ShowsAFailedStartAndTheFreeSpaceOfTheFolder) {
    test::RecordingDir dir;
    // A folder that cannot be made: its parent is a file.
    const std::string blocker = dir.file("not a folder");
    // The temporary stream closes at the end of the statement, so the blocking file is on disk
    // before the start is tried.
    std::ofstream(blocker) << "x";
    Config::EntitySettings entity = recorded_entity(blocker + "/recordings", 4);
    auto recorder = RawRecorder::New::create();
    RawRecorderPanel panel;

    // The press acts in the second frame, the one whose text is returned, so the error must be
    // visible in the very frame in which the start fails.
    std::string text = draw(panel, *recorder, entity, "Start Recording");
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(host.solo.isNil()) << "a start that failed marks nothing";
    EXPECT_NE(text.find("Failed to open file"), std::string::npos) << text;
    EXPECT_NE(text.find("Free space: 12.3 GB"), std::string::npos) << text;
    EXPECT_EQ(host.askedFolder, blocker + "/recordings") << "the entity's own folder is the one measured";

    // A negative size stands for free space that is not known, and the panel shows a dash instead
    // of a number.
    host.freeBytes = -1;
    text = draw(panel, *recorder, entity);
    EXPECT_NE(text.find("Free space: - GB"), std::string::npos) << text;
    EXPECT_NE(text.find("Recorded rate: 0.00 MB/s"), std::string::npos) << text;

    // Without the entity's own folder, the project's default folder is used.
    entity.typeData.plugin_entity.raw_recorder_settings.rec_path.clear();
    // With the entity's path empty, the folder the host was last asked about shows which path the
    // panel chose.
    host.project.default_recording_path = dir.file("default");
    draw(panel, *recorder, entity);
    EXPECT_EQ(host.askedFolder, dir.file("default"));
}

} // namespace
} // namespace Kavo
