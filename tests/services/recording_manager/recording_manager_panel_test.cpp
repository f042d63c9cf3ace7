// The recording manager's GUI: the "Raw Recording" tab in headless GUI
// frames, and an entity's solo section marking its recording in the
// manager, over the same fake scenes and in-process com channels as the
// manager's own tests.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui_test_support.h"
#include "processing/raw_recording/raw_recorder_panel.h"
#include "recording_manager_fakes.h"
#include "services/recording_manager/recording_manager_panel.h"
#include "utils/chrono.h"

namespace Kavo::test {
namespace {

// An entity recording alone through its section marks itself; when that
// recording ends on its own (here: the disk has no room for its size limit)
// or the entity goes, the mark is dropped at the next update, so no start
// stays greyed for good.
TEST(RecordingManager, ASoloMarkWithoutItsRecordingIsDroppedAtTheNextUpdate) {
    StreamerRecording rig(false);
    FakeHost& host = rig.host;
    RecordingManager* manager = rig.manager.get();
    FakeNode& video = *host.roots[0]->children[0];
    video.entity.uuid = Uuid::fromWords(3, 1);
    RawRecorderPanel panel;
    bool isThisOne = false;
    auto marked = [&] { return manager->getSoloRecording(video.entity.uuid, &isThisOne) && isThisOne; };

    ASSERT_TRUE(panel.startSolo(*video.recorder, *manager, video.entity));
    manager->update();
    EXPECT_TRUE(marked()) << "a running solo recording keeps its mark";
    video.recorder->stopRecord();
    manager->update();
    EXPECT_FALSE(marked());

    // A recording that ends on its own.
    video.recorder->setFreeSpaceQuery([](const std::string&, u64& bytes) {
        bytes = 0;
        return true;
    });
    video.entity.typeData.panorama_video.pv.raw_recorder_settings.size_limit_mb = 10;
    ASSERT_TRUE(panel.startSolo(*video.recorder, *manager, video.entity));
    EXPECT_TRUE(marked());
    const r64 deadline = time_now_seconds() + 30.0;
    while (video.recorder->isRecording() && time_now_seconds() < deadline) {
        time_sleep_ms(1); // the record thread finds no room and ends
    }
    ASSERT_FALSE(video.recorder->isRecording()) << "the recording did not end within 30 s";
    manager->update();
    EXPECT_FALSE(marked()) << "the ended recording still blocks every start";

    // An entity that goes while it records alone.
    FakeNode& remote = *host.roots[1]->children[0];
    ASSERT_TRUE(panel.startSolo(*remote.recorder, *manager, remote.entity));
    std::unique_ptr<FakeNode> gone = std::move(host.roots[1]->children[0]);
    host.roots[1]->children.clear();
    manager->update();
    EXPECT_FALSE(manager->getSoloRecording(remote.entity.uuid, &isThisOne));
    gone->recorder->stopRecord();
}

// The "Raw Recording" tab in headless GUI frames. Buttons are pressed the way
// keyboard navigation presses them (ImGui::ActivateItem on their id); tree
// nodes are opened as a click leaves them.
class RecordingTabTest : public test::GuiFixture {
protected:
    void SetUp() override {
        test::GuiFixture::SetUp();
        makeContext();
    }
    // One frame of the tab with the tree nodes of `open` open; `press`, when
    // given, is the id path of a button (enclosing nodes first) pressed in it.
    void draw(RecordingManager& manager, const std::vector<std::string>& press = {}) {
        auto body = [&](bool activate) {
            for (const std::vector<std::string>& node : open) {
                ImGui::GetStateStorage()->SetInt(idOf(node), 1);
            }
            if (activate && !press.empty()) {
                ImGui::ActivateItem(idOf(press));
            }
            panel.draw(manager);
        };
        frame([&] { body(true); });
        frame([&] { body(false); });
    }
    static ImGuiID idOf(const std::vector<std::string>& path) {
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            ImGui::PushID(path[i].c_str());
        }
        const ImGuiID id = ImGui::GetID(path.back().c_str());
        for (size_t i = 0; i + 1 < path.size(); ++i) {
            ImGui::PopID();
        }
        return id;
    }
    std::vector<std::vector<std::string>> open;
    RecordingManagerPanel panel; // the tab of the one manager a test draws
};

TEST_F(RecordingTabTest, StartsListsStopsAndDeletesAndOffersNoStartWhileAnEntityRecordsAlone) {
    TempDir dir;
    ChannelQueue queue;
    FakeHost host(ApplicationType::zirodava, &queue);
    build_two_scenes(host, dir.path + "/", true);
    auto manager = RecordingManager::New::create(&host);

    // Not recording: the entities that record are listed by name.
    draw(*manager);
    const std::vector<Uuid> recordable{host.roots[0]->children[0]->entity.uuid,
                                       host.roots[0]->children[2]->entity.uuid,
                                       host.roots[1]->children[0]->entity.uuid};
    for (const Uuid& uuid : recordable) {
        EXPECT_NE(std::find(host.named.begin(), host.named.end(), uuid), host.named.end()) << uuid_to_string(uuid);
    }

    draw(*manager, {"Start Recording"});
    ASSERT_TRUE(manager->isRecording());
    draw(*manager, {"Stop Recording"});
    ASSERT_FALSE(manager->isRecording());
    ASSERT_EQ(manager->getRecordings().size(), 1u);
    const std::string folder = manager->getRecordings()[0];
    ASSERT_TRUE(fs::is_directory(folder));

    // "Delete" in the list removes that recording's folder.
    open.push_back({"Raw Recordings: "});
    draw(*manager, {"Raw Recordings: ", folder, "Delete"});
    EXPECT_TRUE(manager->getRecordings().empty());
    EXPECT_FALSE(fs::exists(folder));

    // An entity recording on its own: the tab offers no start.
    manager->setSoloRecording(true, recordable[0]);
    draw(*manager, {"Start Recording"});
    EXPECT_FALSE(manager->isRecording());
    manager->setSoloRecording(false, recordable[0]);
    draw(*manager, {"Start Recording"});
    EXPECT_TRUE(manager->isRecording());
    manager->stopRecording();
}

TEST_F(RecordingTabTest, APlayersControlsStartStopAndDeleteTheStreamersRecording) {
    TempDir dir;
    ChannelQueue queue;
    FakeHost streamerHost(ApplicationType::zirodava, &queue);
    build_two_scenes(streamerHost, dir.path + "/", true);
    FakeHost playerHost(ApplicationType::vr_viewer, &queue);
    auto streamer = RecordingManager::New::create(&streamerHost);
    auto player = RecordingManager::New::create(&playerHost);
    // One frame of both programs, the player's tab drawn in it.
    auto both = [&](const std::vector<std::string>& press) {
        player->update();
        draw(*player, press);
        streamer->update();
        player->update();
    };
    const std::string controls = "Zirodava Controls";
    open.push_back({controls});
    both({});
    ASSERT_EQ(player->getPeer(), Uuid::fromWords(7, 7));
    EXPECT_EQ(playerHost.sent[raw_recording_request_channel], 1) << "the open node asks for the settings once";

    // Start: the player's options go first, so the streamer records into the
    // folder the player chose.
    player->editRemoteSettings().default_recording_path = dir.path + "/";
    player->editRemoteSettings().raw_rec_create_new_folder = true;
    both({controls, "Start Zirodava Recording"});
    EXPECT_TRUE(streamer->isRecording());
    EXPECT_TRUE(player->isRemoteRecording());
    EXPECT_EQ(streamer->getRecordingFolder().rfind(dir.path + "/raw_recording_", 0), 0u);

    both({controls, "Stop Zirodava Recording"});
    EXPECT_FALSE(streamer->isRecording());
    EXPECT_FALSE(player->isRemoteRecording());
    ASSERT_EQ(player->getRemoteRecordings().size(), 1u);
    const std::string recorded = player->getRemoteRecordings()[0];
    ASSERT_TRUE(fs::is_directory(recorded));

    open.push_back({controls, "Zirodava Raw Recordings: "});
    both({controls, "Zirodava Raw Recordings: ", recorded, "Delete"});
    EXPECT_TRUE(player->getRemoteRecordings().empty());
    EXPECT_FALSE(fs::exists(recorded));
}

} // namespace
} // namespace Kavo::test
