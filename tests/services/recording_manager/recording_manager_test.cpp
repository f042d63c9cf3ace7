// The recording manager over fake scenes whose recordable entities hold real
// raw recorders writing into a temp folder; a player and a streamer talk
// through an in-process com channel queue, frame by frame.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "processing/raw_recording/raw_recording_reader.h"
#include "recording_manager_fakes.h"
#include "support/requirement.h"
#include "utils/log_lines.h"

namespace Kavo::test {
namespace {

TEST(RecordingManager, ProjectRecordingNamesEveryRecorderPerSceneAndWritesAPlayableCopy) {
    StreamerRecording rig(true);
    const TempDir& dir = rig.dir;
    FakeHost& host = rig.host;
    RecordingManager* manager = rig.manager.get();
    EXPECT_TRUE(manager->startRecording()) << "every recorder started";
    ASSERT_TRUE(manager->isRecording());
    const std::string folder = manager->getRecordingFolder();
    // rfind with start position 0 can match only at the very beginning, so the result 0 means that
    // the path starts with this prefix. What follows the prefix is left open.
    EXPECT_EQ(folder.rfind(dir.path + "/raw_recording_", 0), 0u) << folder;

    // A block into the plug-in's recorder, read back after the stop.
    RawRecorder* plugin = host.roots[0]->children[2]->recorder.get();
    const u8 bytes[3] = {1, 2, 3};
    RawRecorderDataBlock block;
    block.bytes = bytes;
    block.size = 3;
    // The same kind is given to the reader's filter below, so that only this block is counted
    // there.
    block.kind = 99;
    plugin->pushDataBlock(block, 0);
    // The push returns before the record is written, so this polls the written count in 1 ms
    // steps, for at least 60 s before it gives up. A timeout is not asserted here; it would show
    // as a wrong entry count further down.
    for (int k = 0; k < 60000 && plugin->getRecordsWritten() < 1; ++k) {
        usleep(1000);
    }
    manager->stopRecording();
    EXPECT_FALSE(manager->isRecording());
    // With a new folder for each recording, the list entry is the folder itself. When recordings
    // share a folder the entry is the project copy instead.
    EXPECT_EQ(manager->getRecordings(), std::vector<std::string>{folder});

    const std::vector<std::string> names = names_in(folder);
    // The s number is the scene and the e number counts only the entities that record: the text
    // entity between camera and plug-in has no recorder, so the plug-in is e1 although it is the
    // third child. The 5 in the camera's file is the id of its stream. Other files in the folder
    // would not fail this check.
    for (const char* expected :
         {"raw_recording.qproj", "raw_recording_s0_e0_camera_5_0.qraw", "raw_recording_s0_e1_plugin_0.qraw",
          "raw_recording_s1_e0_remote_zirodava_0.qraw", "raw_recording_s1_e0_remote_zirodava_audio_0.qraw",
          "raw_recording_s1_e0_remote_zirodava_extended_stats_0.qraw"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    }
    auto reader = RawRecordingReader::New::open(folder + "/raw_recording_s0_e1_plugin_0.qraw", "recording",
                                                RawRecordingKindFilter::only(99));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->entries().size(), 1u);

    // The copy is loaded from disk like any other project, so this covers saving and loading too.
    // The paths in it are bare file names, relative to the recording's folder.
    Option<Config::ProjectSettings> copy = Config::ProjectSettings::New::load((folder + "/raw_recording.qproj").c_str());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->is_recorded);
    ASSERT_EQ(copy->scene_manager.scenes.size(), 2u);
    const auto& scene0 = copy->scene_manager.scenes[0].root_entity.children;
    // The copy keeps the text entity, so children stay at their scene positions: the plug-in is
    // child 2 here while its file says e1.
    ASSERT_EQ(scene0.size(), 3u);
    EXPECT_EQ(scene0[0].typeData.panorama_video.pv.streams[0].typeData.video.capture.implData.raw_recording.recoring_path,
              "raw_recording_s0_e0_camera_5_0.qraw");
    EXPECT_EQ(scene0[2].typeData.plugin_entity.recording_path, "raw_recording_s0_e1_plugin_0.qraw");
    EXPECT_EQ(copy->scene_manager.scenes[1].root_entity.children[0].typeData.remote_zirodava.audio_recording_path,
              "raw_recording_s1_e0_remote_zirodava_audio_0.qraw");
    EXPECT_EQ(copy->plugin_dll_paths, std::vector<std::string>{"bin"});
    // Without ring buffer every recorder got no limits.
    EXPECT_EQ(host.roots[0]->children[0]->entity.typeData.panorama_video.pv.raw_recorder_settings.size_limit_mb, -1);
}

// A camera whose capture delivers only pictures of a format a raw recording
// does not hold: its recorder refuses the start, naming the format, and the
// start answers false; the other entities record on, past the next update.
// When every entity refuses, nothing records and no folder is left.
TEST(RecordingManager, AStartThatARecorderRefusesAnswersFalse) {
    // Only format and size are filled in, with no picture data: the format alone is what makes the
    // recorder refuse.
    Frame rgba;
    rgba.format = VideoCaptureFormat::rgba;
    rgba.width = 2;
    rgba.height = 2;
    {
        StreamerRecording rig(true);
        RawRecorder* camera = rig.host.roots[0]->children[0]->recorder.get();
        camera->pushFrame(rgba, 5, nullptr); // offered while not recording
        ::testing::internal::CaptureStderr();
        // The return value and isRecording() answer different questions: false means that not
        // every recorder started, while the manager still records with those that did.
        EXPECT_FALSE(rig.manager->startRecording());
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("RGBA pictures are not recorded"), std::string::npos) << log;
        EXPECT_FALSE(camera->isRecording());
        // An update looks for recordings that have ended. The camera, which did not start, must
        // not make it end the others.
        rig.manager->update();
        EXPECT_TRUE(rig.manager->isRecording()) << "the entities that started record on";
        EXPECT_TRUE(rig.host.roots[1]->children[0]->recorder->isRecording());
        rig.manager->stopRecording();
        // A refused start does not count as a failed recording; that mark is for one that broke
        // off while running, as on a full disk.
        EXPECT_FALSE(rig.manager->lastRecordingFailed());
    }
    StreamerRecording rig(true);
    // These are all the entities of the two scenes that were built with a recorder, so nothing is
    // left that could start.
    for (RawRecorder* recorder : {rig.host.roots[0]->children[0]->recorder.get(),
                                  rig.host.roots[0]->children[2]->recorder.get(),
                                  rig.host.roots[1]->children[0]->recorder.get()}) {
        recorder->pushFrame(rgba, 5, nullptr);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(rig.manager->startRecording());
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t refusals = 0;
    // Each search resumes one character after the last hit, so the loop ends when no further
    // refusal is found. Three are expected, one from each recorder.
    for (size_t at = log.find("RGBA pictures are not recorded"); at != std::string::npos;
         at = log.find("RGBA pictures are not recorded", at + 1)) {
        ++refusals;
    }
    EXPECT_EQ(refusals, 3u) << log;
    EXPECT_FALSE(rig.manager->isRecording());
    EXPECT_TRUE(names_in(rig.dir.path).empty()) << "no recording folder left behind";
    // FakeHost makes a channel's entry in this map with its first message, so an empty map means
    // that nothing was sent on any channel.
    EXPECT_TRUE(rig.queue.toPlayer.empty()) << "the peer is not told of a recording";
}

// A start while a recording runs (a second request from the peer) ends the
// first and begins a second, whole: the second's project copy names every
// recorder. The stop asks the host for the scene roots again while the
// start holds its own.
TEST(RecordingManager, AStartWhileRecordingEndsTheFirstAndRecordsASecondWhole) {
    StreamerRecording rig(true);
    RecordingManager* manager = rig.manager.get();
    manager->startRecording();
    ASSERT_TRUE(manager->isRecording());
    const std::string first = manager->getRecordingFolder();
    manager->startRecording();
    ASSERT_TRUE(manager->isRecording());
    const std::string second = manager->getRecordingFolder();
    EXPECT_NE(second, first);
    // A recording enters the list when it ends: the first is there because the second start
    // stopped it, and the second is absent while it still runs.
    EXPECT_EQ(manager->getRecordings(), std::vector<std::string>{first});
    manager->stopRecording();
    // Both copies are checked in the same way, so a restart that damages the first one's files or
    // leaves entities out of the second shows here with the folder's name.
    for (const std::string& folder : {first, second}) {
        Option<Config::ProjectSettings> copy =
            Config::ProjectSettings::New::load((folder + "/raw_recording.qproj").c_str());
        ASSERT_TRUE(copy) << folder;
        ASSERT_EQ(copy->scene_manager.scenes.size(), 2u) << folder;
        const auto& scene0 = copy->scene_manager.scenes[0].root_entity.children;
        ASSERT_EQ(scene0.size(), 3u) << folder;
        EXPECT_EQ(scene0[2].typeData.plugin_entity.recording_path, "raw_recording_s0_e1_plugin_0.qraw") << folder;
    }
}

// A real full disk: a 2 MB tmpfs mounted for the test (root only; skipped
// where mounting is not allowed).
class SmallDisk {
public:
    // The members are set up before this body runs, so the temp folder exists by the time the
    // tmpfs is mounted over it.
    SmallDisk() {
        if (mount("kavo_full_disk_test", dir.path.c_str(), "tmpfs", 0, "size=2m") == 0) {
            mounted = true;
        } else {
            // Kept at once, because later calls may overwrite errno before the test prints the
            // reason for skipping.
            error = errno;
        }
    }
    // This body runs before the members are destroyed, so the tmpfs is gone before the temp folder
    // is cleaned up. MNT_DETACH takes the mount out of the tree even if a file on it is still
    // open.
    ~SmallDisk() {
        if (mounted) {
            umount2(dir.path.c_str(), MNT_DETACH);
        }
    }
    TempDir dir;
    bool mounted = false;
    int error = 0;
};

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

TEST(RecordingManager, AFullDiskStopsTheRecordingMarksItFailedAndNamesFileAndEntityOnce) {
    // Declared first and so destroyed last: the manager and the recorders with files on this disk
    // go before it is unmounted.
    SmallDisk disk;
    if (!disk.mounted) {
        KAVO_MISSING(std::string("a small tmpfs (needs root): ") + std::strerror(disk.error));
    }
    ChannelQueue queue;
    FakeHost host(ApplicationType::zirodava, &queue);
    build_two_scenes(host, disk.dir.path + "/", true);
    auto manager = RecordingManager::New::create(&host);
    manager->startRecording();
    ASSERT_TRUE(manager->isRecording());
    const std::string file = manager->getRecordingFolder() + "/raw_recording_s0_e1_plugin_0.qraw";

    ::testing::internal::CaptureStderr();
    RawRecorder* plugin = host.roots[0]->children[2]->recorder.get();
    // One hundred blocks of 100000 bytes are about 10 MB, while 2 MB hold about 20 of them, so the
    // disk fills long before the loop runs out. The vector has to outlive the pushes, as the block
    // only points into it.
    std::vector<u8> bytes(100000, 7);
    RawRecorderDataBlock block;
    block.bytes = bytes.data();
    block.size = static_cast<i64>(bytes.size());
    for (int k = 0; k < 100 && plugin->isRecording(); ++k) {
        plugin->pushDataBlock(block, 0);
        // The pause gives the record thread time to write, so that the loop can see the recorder
        // stop and leave early.
        usleep(2000);
    }
    for (int k = 0; k < 30000 && plugin->isRecording(); ++k) {
        usleep(1000); // bounded far above what the writes need
    }
    ASSERT_FALSE(plugin->isRecording()) << "2 MB were never full";
    // Drops what the start sent to the player, so that the count of 1 below covers only the
    // messages of the two updates.
    queue.toPlayer.clear();
    manager->update();
    // The second update shows that the failure is handled once: a repeated log line or message
    // would raise the counts below to 2.
    manager->update();
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(manager->isRecording());
    EXPECT_TRUE(manager->lastRecordingFailed());
    EXPECT_EQ(count_of(log, "Recording of entity 'plugin' stopped: writing '" + file + "' failed: No space left on device"), 1)
        << log;
    EXPECT_EQ(count_of(log, "failed and was stopped"), 1) << log;
    // The peer learns that the recording ended; the file reads to its index.
    ASSERT_EQ(queue.toPlayer[raw_recording_response_channel].size(), 1u);
    auto reader = RawRecordingReader::New::open(file, "recording", RawRecordingKindFilter::everything());
    ASSERT_NE(reader, nullptr);
    // The index was read from the end of the file, so the recorder still managed to complete the
    // file after its write failed for lack of space.
    EXPECT_TRUE(reader->indexFromFooter());
}

TEST(RecordingManager, DeletingTouchesOnlyWhatThisManagerRecorded) {
    TempDir dir;
    TempDir elsewhere;
    { std::ofstream(elsewhere.path + "/precious.txt") << "keep"; }
    { std::ofstream(dir.path + "/unrelated.qraw") << "keep"; }
    ChannelQueue queue;
    FakeHost host(ApplicationType::zirodava, &queue);
    build_two_scenes(host, dir.path, false); // into the shared folder, no separator
    auto manager = RecordingManager::New::create(&host);
    manager->startRecording();
    manager->stopRecording();
    ASSERT_EQ(manager->getRecordings().size(), 1u);
    const std::string listed = manager->getRecordings()[0];
    // The list names this recording's project copy, not the shared folder.
    EXPECT_NE(listed, dir.path);
    EXPECT_TRUE(fs::exists(listed)) << listed;
    // One of these names is unrelated.qraw, so more than three means that the recording put at
    // least three files of its own into the folder, although its path was given without a closing
    // separator.
    EXPECT_GT(names_in(dir.path).size(), 3u);

    // Paths it did not record are refused, by the panel and by a peer alike.
    EXPECT_FALSE(manager->deleteRecording(elsewhere.path));
    EXPECT_FALSE(manager->deleteRecording(dir.path));
    Config::RawRecorderRequest request;
    request.type = Config::RawRecorderRequestType::delete_recording;
    request.typeData.delete_recording.recording_path = elsewhere.path;
    std::string text;
    ASSERT_TRUE(request.saveToMemory(&text, false));
    // Put straight into the streamer's box, as if a player had sent it. The host calls its sender
    // trusted by default, so it is the path that gets this request refused.
    queue.toStreamer[raw_recording_request_channel].push_back(text);
    manager->update();
    EXPECT_TRUE(fs::exists(elsewhere.path + "/precious.txt"));

    EXPECT_TRUE(manager->deleteRecording(listed));
    EXPECT_TRUE(manager->getRecordings().empty());
    // Deleting by the project copy's path removes all files of that recording, and the file that
    // was already in the shared folder stays.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"unrelated.qraw"});
}

// A streamer's and a player's manager talking through one channel queue,
// the streamer's two scenes recording into a folder of their own.
class RecordingManagerPair : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so both managers are created while the
    // streamer's project and scenes are still empty. The managers hold pointers to the hosts, and
    // the hosts to the queue, so the queue has to be declared before the hosts and the hosts
    // before the managers.
    RecordingManagerPair() { build_two_scenes(streamerHost, dir.path, true); }

    test::LogLines log;
    TempDir dir;
    ChannelQueue queue;
    FakeHost streamerHost{ApplicationType::zirodava, &queue};
    FakeHost playerHost{ApplicationType::vr_viewer, &queue};
    std::unique_ptr<RecordingManager> streamer = RecordingManager::New::create(&streamerHost);
    std::unique_ptr<RecordingManager> player = RecordingManager::New::create(&playerHost);
};

// On a plain link anyone can send: requests act only when they came from the
// link's peer, a peer's folder stays inside the recording root, and every
// deletion is logged with its path.
TEST_F(RecordingManagerPair, RequestsActOnlyFromThePeerAndFoldersStayInsideTheRoot) {
    TempDir elsewhere;
    // Carries one request all the way: the player updates, sends, and the streamer acts on it in
    // its own update. The path is filled in for both delete and settings, and the type decides
    // which is read. The settings start from the streamer's current ones, so that only the folder
    // differs.
    auto request = [&](Config::RawRecorderRequestType type, const std::string& path = "") {
        Config::RawRecorderRequest r;
        r.type = type;
        r.typeData.delete_recording.recording_path = path;
        r.typeData.set_recorder_settings.remote_settings = streamer->getRemoteSettings();
        r.typeData.set_recorder_settings.remote_settings.default_recording_path = path;
        player->update();
        player->sendRequest(r);
        streamer->update();
    };

    // FakeHost stamps this flag on each text as it is received, so the same requests from the same
    // address now count as coming from someone other than the peer.
    streamerHost.trusted = false;
    request(Config::RawRecorderRequestType::start_recording);
    request(Config::RawRecorderRequestType::set_recorder_settings, elsewhere.path);
    EXPECT_FALSE(streamer->isRecording());
    EXPECT_EQ(streamer->getRefusedRequests(), 2u);
    EXPECT_EQ(streamerHost.project.default_recording_path, dir.path);
    EXPECT_EQ(log.count("Raw recorder request refused"), 1) << "one line for the burst";
    EXPECT_EQ(log.count("the request 'start_recording' from 192.0.2.7:5000 on link "), 1)
        << "the line names what was asked, by whom, and where";

    streamerHost.trusted = true;
    const std::string sub = dir.path + "/operator";
    // The second path begins with the root's text but leads out of it through "..", and the third
    // is a sibling that shares the prefix, as /tmp/ax does with /tmp/a. A plain comparison of
    // prefixes would take both. The last two are a subfolder not created beforehand and the root
    // itself with a separator.
    const struct {
        std::string path;
        bool taken;
    } folders[] = {{elsewhere.path, false}, {dir.path + "/../" + fs::path(elsewhere.path).filename().string(), false},
                   {dir.path + "x", false}, {sub, true}, {dir.path + "/", true}};
    for (const auto& f : folders) {
        // Puts the folder back before each case, so that a refusal shows as dir.path and not as
        // what an earlier case left behind.
        streamerHost.project.default_recording_path = dir.path;
        request(Config::RawRecorderRequestType::set_recorder_settings, f.path);
        EXPECT_EQ(streamerHost.project.default_recording_path, f.taken ? f.path : dir.path) << f.path;
    }
    // The root stays where the project first had it. If it followed the accepted folders, a peer
    // could move it step by step.
    EXPECT_EQ(streamer->getRecordingRoot(), dir.path);
    request(Config::RawRecorderRequestType::set_recorder_settings, sub);
    request(Config::RawRecorderRequestType::start_recording);
    EXPECT_TRUE(streamer->isRecording());
    request(Config::RawRecorderRequestType::stop_recording);
    ASSERT_EQ(streamer->getRecordings().size(), 1u);
    const std::string recorded = streamer->getRecordings()[0];
    EXPECT_EQ(recorded.rfind(sub + "/", 0), 0u) << recorded;
    // The path is taken from the streamer's own list, which is what makes it deletable.
    request(Config::RawRecorderRequestType::delete_recording, recorded);
    EXPECT_FALSE(fs::exists(recorded));
    EXPECT_EQ(log.count("Deleting recording folder '" + recorded + "'"), 1);
}

// The peer's requests are held to a rate (starts, each of which makes a
// folder, to 2 at once) and its options to the tab's ranges: a refused
// request changes nothing, is counted and named with its sender once a
// second. The ranges' edges are taken.
TEST_F(RecordingManagerPair, PeerRequestsAreHeldToARateAndOptionsToTheirRanges) {
    player->update();

    Config::RawRecorderRequest start;
    start.type = Config::RawRecorderRequestType::start_recording;
    // All ten wait in the queue until the streamer's next update, which reads them together, so
    // hardly any time passes in which the rate could allow more.
    for (int i = 0; i < 10; ++i) {
        player->sendRequest(start);
    }
    streamer->update();
    size_t folders = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        folders += e.is_directory() ? 1 : 0;
    }
    EXPECT_EQ(folders, static_cast<size_t>(RequestRate::kStartBurst)) << "ten starts at once";
    // With a burst of 2, two starts make folders and the other 8 are counted. The log line still
    // says "1 so far", because it is written at the first refusal.
    EXPECT_EQ(streamer->getRateRefusedRequests(), 10u - folders);
    EXPECT_EQ(
        log.count(
            "Raw recorder request 'start_recording' from 192.0.2.7:5000 refused: more than 2 at once or "
            "1 a second (1 so far)"),
        1)
        << "one line for the burst, naming the sender";
    streamer->stopRecording();

    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; their auto
        // parameter takes the settings type from this signature.
        void (*edit)(Config::RawRecorderRemoteSettings&);
        const char* refusal; // null: taken
    };
    // The case that is taken has to stay last. It leaves raw_rec_use_ring_buffer true in the
    // project, which the loop does not reset and which the refused cases expect to be false.
    const Case cases[] = {
        {"negative frame skip", [](auto& s) { s.raw_rec_frameskip = -5; },
         "raw_rec_frameskip -5 is outside 0..2147483647"},
        {"ring buffer below 64 MB", [](auto& s) { s.raw_rec_ring_buffer_size_mb = 63; },
         "raw_rec_ring_buffer_size_mb 63 is outside 64..2147483647"},
        {"ring buffer of no time", [](auto& s) { s.raw_rec_ring_buffer_limit_sec = 0; },
         "raw_rec_ring_buffer_limit_sec 0 is outside 1..2147483647"},
        {"the edges",
         [](auto& s) {
             s.raw_rec_frameskip = 0;
             s.raw_rec_ring_buffer_size_mb = 64;
             s.raw_rec_ring_buffer_limit_sec = 1;
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These values lie inside the ranges and differ from those the cases set, so any change to
        // the project is visible.
        streamerHost.project.raw_rec_frameskip = 3;
        streamerHost.project.raw_rec_ring_buffer_size_mb = 500;
        streamerHost.project.raw_rec_ring_buffer_limit_sec = 30;
        Config::RawRecorderRequest set;
        set.type = Config::RawRecorderRequestType::set_recorder_settings;
        Config::RawRecorderRemoteSettings& s = set.typeData.set_recorder_settings.remote_settings;
        s = streamer->getRemoteSettings();
        // A valid change that goes along with the bad value: if a refused request were applied in
        // part, this field would give it away.
        s.raw_rec_use_ring_buffer = true;
        c.edit(s);
        const u64 refusedBefore = streamer->getRangeRefusedRequests();
        player->sendRequest(set);
        streamer->update();
        const Config::ProjectSettings& p = streamerHost.project;
        if (c.refusal != nullptr) {
            EXPECT_EQ(streamer->getRangeRefusedRequests(), refusedBefore + 1);
            // The first names its value; the next within its second are held back and counted.
            const int lines =
                log.count(std::string("Raw recorder settings from 192.0.2.7:5000 refused: ") + c.refusal);
            // Only the first refused case can count on its line. A later one may fall into the
            // same second and be held back, so it has one line or none, and the counter above is
            // the firm check.
            if (refusedBefore == 0) {
                EXPECT_EQ(lines, 1);
            } else {
                EXPECT_LE(lines, 1);
            }
            EXPECT_EQ(p.raw_rec_frameskip, 3);
            EXPECT_EQ(p.raw_rec_ring_buffer_size_mb, 500);
            EXPECT_EQ(p.raw_rec_ring_buffer_limit_sec, 30);
            EXPECT_FALSE(p.raw_rec_use_ring_buffer) << "a refused request changed the project";
        } else {
            EXPECT_EQ(streamer->getRangeRefusedRequests(), refusedBefore);
            EXPECT_EQ(p.raw_rec_frameskip, 0);
            EXPECT_EQ(p.raw_rec_ring_buffer_size_mb, 64);
            EXPECT_EQ(p.raw_rec_ring_buffer_limit_sec, 1);
            EXPECT_TRUE(p.raw_rec_use_ring_buffer);
        }
    }
}

TEST(RecordingManager, ARequestRateTakesItsBurstAtOnceAndRefillsWithTime) {
    // The first argument is the burst and the second the refill per second.
    RequestRate rate(2.0, 1000.0);
    EXPECT_TRUE(rate.take());
    EXPECT_TRUE(rate.take());
    EXPECT_FALSE(rate.take()) << "a third at once";
    // A thousand a second: one more within a few milliseconds (awaited, not slept for).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool refilled = false;
    // Refused calls in this loop must not hold up the refill. At 1000 a second the next one is due
    // after about 1 ms; the 10 s only keep a broken refill from hanging the test.
    while (!refilled && std::chrono::steady_clock::now() < until) {
        refilled = rate.take();
    }
    EXPECT_TRUE(refilled);
}

// The streamer's answers are taken by the same rule on the player: from the
// link's peer only, never from whoever else sends on the response channel.
TEST_F(RecordingManagerPair, ResponsesActOnlyFromThePeer) {
    // The player's second update reads the streamer's answer, so the whole round trip is done when
    // this returns.
    auto exchange = [&](Config::RawRecorderRequestType type) {
        Config::RawRecorderRequest r;
        r.type = type;
        player->update();
        player->sendRequest(r);
        streamer->update();
        player->update();
    };

    // Only the player distrusts its sender. The streamer still takes the request, so it really
    // records while the player's view of it has to stay unchanged.
    playerHost.trusted = false;
    exchange(Config::RawRecorderRequestType::start_recording);
    ASSERT_TRUE(streamer->isRecording());
    EXPECT_FALSE(player->isRemoteRecording()) << "a stranger's answer was taken";
    EXPECT_GT(player->getRefusedResponses(), 0u);
    EXPECT_EQ(log.count("Raw recorder response refused"), 1) << "one line for the burst";
    // The streamer has to be stopped before the second half, so that the next start is a new
    // recording which the player can learn of.
    exchange(Config::RawRecorderRequestType::stop_recording);
    ASSERT_FALSE(streamer->isRecording());

    playerHost.trusted = true;
    // The refusals of the first half stay counted, so the check compares with this value and not
    // with 0.
    const u64 refused = player->getRefusedResponses();
    // This is the streamer's second start. Its burst is 2, so a further start added to this test
    // could be refused by the rate.
    exchange(Config::RawRecorderRequestType::start_recording);
    EXPECT_TRUE(player->isRemoteRecording());
    EXPECT_EQ(player->getRefusedResponses(), refused);
    exchange(Config::RawRecorderRequestType::stop_recording);
}

TEST(RecordingManager, RequestsThatDoNotLoadOrNameNoTypeAreIgnored) {
    TempDir dir;
    ChannelQueue queue;
    FakeHost host(ApplicationType::zirodava, &queue);
    build_two_scenes(host, dir.path + "/", true);
    auto manager = RecordingManager::New::create(&host);
    // In turn: a type that does not exist, no type at all, broken syntax, an include directive and
    // an empty text. A request without a type must not fall back to an action such as a start.
    for (const char* text : {"config : { type = \"format_disk\"; };", "config : { };", "not libconfig {{{",
                             "@include \"/etc/passwd\"", ""}) {
        SCOPED_TRACE(text);
        queue.toStreamer[raw_recording_request_channel].push_back(text);
        manager->update();
        EXPECT_FALSE(manager->isRecording());
    }
    // Checked after all the texts: a start that had already ended again would have left files
    // here.
    EXPECT_TRUE(names_in(dir.path).empty());
}

TEST(RecordingManager, PlayerStartsStopsConfiguresListsAndDeletesAStreamersRecordings) {
    TempDir dir;
    ChannelQueue queue;
    FakeHost streamerHost(ApplicationType::zirodava, &queue);
    build_two_scenes(streamerHost, dir.path + "/", false);
    FakeHost playerHost(ApplicationType::vr_viewer, &queue);
    auto streamer = RecordingManager::New::create(&streamerHost);
    auto player = RecordingManager::New::create(&playerHost);
    // The player goes first and last, so a request sent before the call is carried out and its
    // answer read within one frame.
    auto frame = [&] {
        player->update();
        streamer->update();
        player->update();
    };
    frame();
    EXPECT_EQ(player->getPeer(), Uuid::fromWords(7, 7));

    // Configure: the player's options become the streamer's project options.
    player->editRemoteSettings().raw_rec_create_new_folder = true;
    player->editRemoteSettings().raw_rec_frameskip = 4;
    player->editRemoteSettings().default_recording_path = dir.path + "/";
    Config::RawRecorderRequest set;
    set.type = Config::RawRecorderRequestType::set_recorder_settings;
    // Editing the remote settings changes only the player's own copy; the streamer learns of it
    // through this request.
    set.typeData.set_recorder_settings.remote_settings = player->getRemoteSettings();
    player->sendRequest(set);
    frame();
    EXPECT_TRUE(streamerHost.project.raw_rec_create_new_folder);
    EXPECT_EQ(streamerHost.project.raw_rec_frameskip, 4);

    Config::RawRecorderRequest get;
    get.type = Config::RawRecorderRequestType::get_recorder_settings;
    // Spoils the player's copy on purpose, so that the 4 expected below can only have come from
    // the streamer's answer.
    player->editRemoteSettings().raw_rec_frameskip = 0;
    player->sendRequest(get);
    frame();
    EXPECT_EQ(player->getRemoteSettings().raw_rec_frameskip, 4);

    Config::RawRecorderRequest start;
    start.type = Config::RawRecorderRequestType::start_recording;
    player->sendRequest(start);
    frame();
    EXPECT_TRUE(streamer->isRecording());
    EXPECT_TRUE(player->isRemoteRecording());

    Config::RawRecorderRequest stop;
    stop.type = Config::RawRecorderRequestType::stop_recording;
    player->sendRequest(stop);
    frame();
    EXPECT_FALSE(streamer->isRecording());
    EXPECT_FALSE(player->isRemoteRecording());
    ASSERT_EQ(player->getRemoteRecordings().size(), 1u);
    // A copy of the text, since the list it comes from is emptied by the delete while the path is
    // still needed for the last checks.
    const std::string recorded = player->getRemoteRecordings()[0];
    EXPECT_TRUE(fs::is_directory(recorded));

    Config::RawRecorderRequest del;
    del.type = Config::RawRecorderRequestType::delete_recording;
    del.typeData.delete_recording.recording_path = recorded;
    player->sendRequest(del);
    frame();
    EXPECT_TRUE(player->getRemoteRecordings().empty());
    EXPECT_FALSE(fs::exists(recorded));
    // The folder that held the recording is gone as well, and none of the earlier requests left
    // anything in the root.
    EXPECT_TRUE(names_in(dir.path).empty());
}

} // namespace
} // namespace Kavo::test
