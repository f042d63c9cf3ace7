// Recording playback into plug-in instances: real .qraw files in a temporary
// folder, a clock the test moves, the fixture plug-in's playback callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "entity/plugin_entity/plugin_recording_playback.h"
#include "platform/fs.h"
#include "plugin_test_support.h"
#include "processing/raw_recording/raw_recording_writer.h"

namespace Kavo::test {
namespace {

// Playback position = the seconds the test sets (recorder time 0 at start 0).
class TestClock final : public PlaybackControlsThreadedApi {
public:
    // Keeps the registered range for the test to read and returns an empty handle.
    PlaybackSourceHandle registerSource(i64 startNs, i64 endNs) override {
        registeredStart = startNs;
        registeredEnd = endNs;
        return PlaybackSourceHandle();
    }
    r64 getPlaybackStart() override { return 0.0; }
    r64 now() override { return seconds.load(); }
    // These are atomic because the test and the playback thread use them at the same time.
    std::atomic<r64> seconds{0.0};
    // The -1 means that nothing has been registered yet; the blocks in these tests all have
    // positive times.
    std::atomic<i64> registeredStart{-1};
    std::atomic<i64> registeredEnd{-1};
};

// One record to write: the kind marks whose block it is, the time is in nanoseconds, and the
// payload comes back from delivered() when the block is played.
struct Block {
    i32 kind;
    u64 timeNs;
    std::string payload;
};

// Writes the blocks in the order given. The ASSERT macros need a void function, and a failure in
// one leaves only this helper, not the calling test.
void write_recording(const std::string& path, const std::vector<Block>& blocks) {
    int error = 0;
    auto writer = RawRecordingWriter::New::create(path, RawRecordingFileHeader{}, false, &error);
    ASSERT_NE(writer, nullptr) << error;
    for (const Block& block : blocks) {
        RawRecordingFrameHeader header;
        // The kind travels in the pixel format field. Blocks with the tag of the plug-in's type
        // are delivered, and one with tag() + 1 is passed over.
        header.pixelFormat = block.kind;
        header.recorderTime = block.timeNs;
        ASSERT_EQ(writer->appendRecord(header, reinterpret_cast<const u8*>(block.payload.data()), block.payload.size(),
                                       nullptr, 0),
                  0);
    }
    ASSERT_EQ(writer->finish(), 0);
}

// Copies the payloads out under the lock, since callbacks may add events meanwhile. The caller can
// then compare the result without holding the mutex.
std::vector<std::string> delivered() {
    std::lock_guard<std::mutex> lock(g_eventsMutex);
    std::vector<std::string> out;
    for (const auto& event : g_events) {
        if (event.name == "playback_data") {
            out.emplace_back(event.bytes.begin(), event.bytes.end());
        }
    }
    return out;
}

// Waits for the condition; false after a bound far above what it needs.
template <typename F> bool eventually(F condition) {
    // The steady clock is not moved by changes to the system time, so the bound holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Gives each test a manager with the good fixture loaded and a clock that stands still until the
// test moves it. A test sets the recording path and the clock first and then creates the entity,
// because playback starts with the entity.
class PluginPlaybackTest : public PluginEntityHostTest {
protected:
    // Moves the clock to the block the thread waits for (ns), once it waits for it.
    void playTo(i64 blockNs) {
        // Waiting for the pending time first keeps test and thread in step: the clock moves only
        // when the thread has got to this block.
        ASSERT_TRUE(eventually([&] { return entity_->state().playback->pendingBlockTime() == blockNs; }))
            << "waited for the thread to wait for the block at " << blockNs << " ns";
        // Nanoseconds to seconds: 200'000'000 becomes 0.2.
        clock_.seconds = static_cast<r64>(blockNs) * 1e-9;
    }
    void SetUp() override {
        PluginEntityHostTest::SetUp();
        host_.clock = &clock_;
        manager_ = PluginManager::create(host_, nullptr, {});
        manager_->loadProgramPlugins({install("fixture_good")}, nullptr, false);
        settings_.typeId = kGoodUuid;
    }
    void TearDown() override {
        // The entity goes first, as it was created from the manager. The clock is a member, so it
        // outlives both and the playback thread can read it until it has stopped.
        entity_.reset();
        manager_.reset();
        PluginEntityHostTest::TearDown();
    }
    i32 tag() const { return static_cast<i32>(plugin_recording_tag(kGoodUuid)); }

    TestClock clock_;
    std::unique_ptr<PluginManager> manager_;
    PluginInstanceSettings settings_;
    std::unique_ptr<PluginEntity> entity_;
};

TEST_F(PluginPlaybackTest, DeliversOnlyItsOwnBlocksInOrderWhenTheClockReachesThem) {
    const std::string file = folder_ + "raw_recording.qraw";
    write_recording(file, {{tag(), 100'000'000, "a"},
                           {tag() + 1, 150'000'000, "other type"},
                           {tag(), 200'000'000, "b"},
                           {tag(), 300'000'000, "c"}});
    settings_.recordingPath = file; // absolute: used as it is
    // At 50 ms the clock is before the first block at 100 ms, so nothing is due when the thread
    // starts.
    clock_.seconds = 0.05;
    entity_ = PluginEntity::create(*manager_, &settings_, false);
    ASSERT_NE(entity_->state().playback, nullptr);
    ASSERT_TRUE(eventually([&] { return clock_.registeredEnd.load() == 300'000'000; }))
        << "waited for the file's range to be registered";
    // registerSource stores the start before the end, so once the end has been seen the start can
    // be read without another wait.
    EXPECT_EQ(clock_.registeredStart.load(), 100'000'000);
    EXPECT_TRUE(delivered().empty()) << "nothing before its time";

    // Each block comes when the clock reaches it; the other type's never.
    playTo(100'000'000);
    ASSERT_TRUE(eventually([&] { return delivered().size() == 1; })) << "waited for the first block";
    playTo(200'000'000);
    ASSERT_TRUE(eventually([&] { return delivered().size() == 2; })) << "waited for the second block";
    playTo(300'000'000);
    ASSERT_TRUE(eventually([&] { return delivered().size() == 3; })) << "waited for the last block";
    // Past the last block nothing more comes, and a stop ends the thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delivered(), (std::vector<std::string>{"a", "b", "c"}));
    entity_.reset();
    // With shutdown as the last event, no playback data arrived after the plug-in was shut down.
    EXPECT_EQ(event_names().back(), "shutdown");
}

// If the stop did not wake the thread, the reset below would hang rather than fail a check.
TEST_F(PluginPlaybackTest, AStopEndsTheWaitForABlockTheClockDoesNotReach) {
    const std::string file = folder_ + "raw_recording.qraw";
    write_recording(file, {{tag(), 100'000'000, "a"}});
    settings_.recordingPath = file;
    clock_.seconds = 0.0995; // half a millisecond before the block, standing still (paused)
    entity_ = PluginEntity::create(*manager_, &settings_, false);
    ASSERT_TRUE(eventually([&] { return entity_->state().playback->pendingBlockTime() == 100'000'000; }))
        << "waited for the thread to wait for the block";
    entity_.reset(); // returns: the stop ends the wait
    EXPECT_TRUE(delivered().empty());
}

TEST_F(PluginPlaybackTest, ADamagedFilePlaysUpToItsLastWholeBlock) {
    const std::string file = folder_ + "raw_recording.qraw";
    write_recording(file, {{tag(), 100'000'000, "a"}, {tag(), 200'000'000, "b"}, {tag(), 300'000'000, "c"}});
    // The second record's magic overwritten: the index points at a broken record.
    const u64 second = 16 + RawRecordingWriter::recordSize(1, 0);
    {
        // The mode "r+b" changes bytes in place; "wb" would empty the file first.
        FILE* f = std::fopen(file.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, static_cast<long>(second), SEEK_SET), 0);
        const u32 garbage = 0x12345678;
        ASSERT_EQ(std::fwrite(&garbage, 4, 1, f), 1u);
        std::fclose(f);
    }
    settings_.recordingPath = file;
    clock_.seconds = 0.05;
    entity_ = PluginEntity::create(*manager_, &settings_, false);
    playTo(100'000'000);
    ASSERT_TRUE(eventually([&] { return delivered().size() == 1; })) << "waited for the whole block";
    EXPECT_EQ(clock_.registeredEnd.load(), 100'000'000) << "the recording ends at its last whole block";
    // This is past all three block times. Block "c" is undamaged, yet it must not come either,
    // because playback ends at the broken record before it.
    clock_.seconds = 0.35;
    // Nothing signals that a block did not come, so the thread gets a short time in which a wrong
    // delivery would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(delivered(), std::vector<std::string>{"a"});
}

TEST_F(PluginPlaybackTest, UnreadableRecordingsAndTypesWithoutPlaybackStartNothingHarmful) {
    // A missing file and random bytes: the thread ends with the reader's message.
    const std::string random = folder_ + "random.qraw";
    {
        FILE* f = std::fopen(random.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < 1000; ++i) {
            // The bytes follow from the index, for example 2 * 131 = 262 gives 6, so every run
            // reads the same file.
            std::fputc((i * 131) & 0xff, f);
        }
        std::fclose(f);
    }
    for (const std::string& path : {folder_ + "missing.qraw", random}) {
        settings_.recordingPath = path;
        entity_ = PluginEntity::create(*manager_, &settings_, false);
        // The playback object exists even for a file that can't be read, because the failure comes
        // up in its thread. The test therefore waits for finished() instead of expecting a null
        // pointer.
        ASSERT_NE(entity_->state().playback, nullptr);
        EXPECT_TRUE(eventually([&] { return entity_->state().playback->finished(); })) << path;
        entity_.reset();
    }
    // No recording named: no thread.
    settings_.recordingPath.clear();
    entity_ = PluginEntity::create(*manager_, &settings_, false);
    EXPECT_EQ(entity_->state().playback, nullptr);
}

TEST(PluginRecordingFile, RelativePathsFollowTheProjectFolder) {
    struct Case {
        const char* folder;
        const char* path;
        const char* expected;
    };
    // The folder brings its own trailing slash. An absolute path ignores the folder, and an empty
    // folder leaves the relative path as it is.
    for (const Case& c : {Case{"/shows/a/", "rec/raw_recording_x.qraw", "/shows/a/rec/raw_recording_x.qraw"},
                          Case{"/shows/a/", "/abs/r.qraw", "/abs/r.qraw"},
                          Case{"", "rec/r.qraw", "rec/r.qraw"}}) {
        EXPECT_EQ(plugin_recording_file(c.folder, c.path), c.expected) << c.folder << " + " << c.path;
    }
}

TEST_F(PluginPlaybackTest, ARecordedProjectPlaysIntoTheGlobalInstances) {
    const std::string project = folder_ + "show/";
    std::filesystem::create_directories(project);
    // The fixture's global type.
    const std::string globalType = "99999999-2222-4333-8444-555555555555";
    // The file name carries the type id, and this is how the manager matches a recording in the
    // project folder to a global instance.
    write_recording(project + "raw_recording_" + globalType + ".qraw",
                    {{static_cast<i32>(plugin_recording_tag(globalType)), 100'000'000, "g"}});
    ASSERT_EQ(manager_->globalInstances().size(), 1u);
    // This has to come before the first update: here it only puts the path into the instance's
    // settings, and the entity made by the update starts its playback from them.
    manager_->playRecordingInGlobalEntities(project);
    EXPECT_EQ(manager_->globalInstances()[0].settings.recordingPath,
              project + "raw_recording_" + globalType + ".qraw");
    clock_.seconds = 0.05;
    manager_->update(0.0); // makes the instance, which starts playing
    auto* global = dynamic_cast<PluginEntity*>(manager_->globalInstances()[0].entity.get());
    ASSERT_NE(global, nullptr);
    ASSERT_NE(global->state().playback, nullptr);
    ASSERT_TRUE(eventually([&] { return global->state().playback->pendingBlockTime() == 100'000'000; }))
        << "waited for the global instance to wait for its block";
    // playTo() can't be used here, as it watches entity_, which is empty in this test. The wait
    // above does the same job for the global instance.
    clock_.seconds = 0.1;
    ASSERT_TRUE(eventually([&] { return delivered().size() == 1; })) << "waited for the global instance's block";
    EXPECT_EQ(delivered()[0], "g");
}

} // namespace
} // namespace Kavo::test
