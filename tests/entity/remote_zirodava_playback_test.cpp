// The remote streamer's recording readers over real .qraw files and a fake
// playback clock: only the reader's own kind is delivered (from a file that
// interleaves video and other kinds), records step in time order, a jump
// back searches again, and files without records or without the file end
// the reader.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "entity/remote_zirodava_playback.h"
#include "processing/raw_recording/playback_clock.h"
#include "processing/raw_recording/raw_recording_writer.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

// A clock whose position the test sets; time 0 plays at now() = 0.
class SetClock : public PlaybackControlsThreadedApi {
public:
    PlaybackSourceHandle registerSource(i64, i64) override {
        ++registrations;
        return PlaybackSourceHandle();
    }
    r64 getPlaybackStart() override { return 0.0; }
    r64 now() override { return static_cast<r64>(positionNs.load()) * 1e-9; }
    std::atomic<i64> positionNs{0};
    std::atomic<i32> registrations{0};
};

struct Delivered {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<u8>> blocks;

    void push(const u8* data, i32 size) {
        std::lock_guard<std::mutex> lock(mutex);
        blocks.emplace_back(data, data + size);
        changed.notify_all();
    }
    // Waits until count blocks arrived; false after 10 s.
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return blocks.size() >= count; });
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return blocks.size();
    }
};

struct Record {
    i32 kind;
    u64 timeMs;
    u8 tag;
};

// The folder of this process's recordings, removed when it ends.
const std::filesystem::path& recordings_folder() {
    static const std::filesystem::path folder = test::make_process_temp_folder("remote_playback");
    return folder;
}

std::string write_recording(const std::string& name, const std::vector<Record>& records) {
    const std::filesystem::path path = recordings_folder() / name;
    int error = 0;
    auto writer = RawRecordingWriter::New::create(path.string(), RawRecordingFileHeader{}, false, &error);
    EXPECT_NE(writer, nullptr) << error;
    for (const Record& r : records) {
        RawRecordingFrameHeader header;
        header.pixelFormat = r.kind;
        header.recorderTime = r.timeMs * 1'000'000ull;
        const u8 payload[24] = {r.tag, 1, 2, 3};
        EXPECT_EQ(writer->appendRecord(header, payload, sizeof(payload), nullptr, 0), 0);
    }
    EXPECT_EQ(writer->finish(), 0);
    return path.string();
}

class ReaderRun {
public:
    ReaderRun(RemoteRecordingType type, const std::string& path, SetClock* clock) {
        running.store(true);
        RemoteRecordingReaderParams p;
        p.running = &running;
        p.type = type;
        p.clock = clock;
        p.sink = [this](const u8* data, i32 size) { delivered.push(data, size); };
        p.path = path;
        thread = std::thread([this, p] {
            remote_zirodava_recording_reader(p);
            ended.store(true);
        });
    }
    ~ReaderRun() { stop(); }
    void stop() {
        running.store(false);
        if (thread.joinable()) {
            thread.join();
        }
    }
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    Delivered delivered;
    std::thread thread;
};

constexpr i32 kStats = -4701;
constexpr i32 kAudio = -4702;
constexpr i32 kVideo = 3;

TEST(RemoteRecordingReader, DeliversOnlyItsKindInStepsAndAfterAJumpBack) {
    const std::string path = write_recording(
        "kavo_remote_stats.qraw", {{kVideo, 95, 90}, {kStats, 100, 0}, {kVideo, 105, 91}, {kStats, 110, 1},
                                   {kAudio, 115, 92}, {kStats, 120, 2}, {kVideo, 125, 93}, {kStats, 130, 3}});
    SetClock clock;
    clock.positionNs = 99'000'000;
    ReaderRun run(RemoteRecordingType::statistics, path, &clock);
    ASSERT_TRUE(run.delivered.waitFor(1)) << "the first statistics record did not arrive";
    clock.positionNs = 109'000'000;
    ASSERT_TRUE(run.delivered.waitFor(2));
    clock.positionNs = 119'000'000;
    ASSERT_TRUE(run.delivered.waitFor(3));
    // A jump back: the first record after the new position comes again.
    clock.positionNs = 20'000'000;
    ASSERT_TRUE(run.delivered.waitFor(4)) << "no record after the jump back";
    run.stop();
    std::vector<u8> tags;
    for (const std::vector<u8>& b : run.delivered.blocks) {
        ASSERT_EQ(b.size(), 24u);
        tags.push_back(b[0]);
    }
    ASSERT_GE(tags.size(), 4u);
    EXPECT_EQ((std::vector<u8>(tags.begin(), tags.begin() + 4)), (std::vector<u8>{0, 1, 2, 0}));
    for (u8 t : tags) {
        EXPECT_LT(t, 4) << "a record of another kind was delivered";
    }
    EXPECT_EQ(clock.registrations.load(), 1);
    std::filesystem::remove(path);
}

TEST(RemoteRecordingReader, StaysAtTheEndUntilTheClockComesBack) {
    const std::string path = write_recording("kavo_remote_audio.qraw", {{kAudio, 10, 7}, {kStats, 20, 8}});
    SetClock clock;
    clock.positionNs = 9'000'000;
    ReaderRun run(RemoteRecordingType::audio, path, &clock);
    ASSERT_TRUE(run.delivered.waitFor(1));
    clock.positionNs = 500'000'000; // past the end: the reader waits
    std::this_thread::yield();
    EXPECT_FALSE(run.ended.load());
    clock.positionNs = 0;
    ASSERT_TRUE(run.delivered.waitFor(2)) << "a seek back into the recording is followed";
    run.stop();
    EXPECT_EQ(run.delivered.blocks[1][0], 7);
    std::filesystem::remove(path);
}

TEST(RemoteRecordingReader, PlayedFromItsStartTheFirstRecordComesFirst) {
    // A clock at the first record's time: the reader's own (no playback
    // controls), which starts at the recording's first record, and a set one.
    const std::string path = write_recording("kavo_remote_first.qraw", {{kStats, 10, 1}, {kStats, 30, 2}});
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own clock" : "set clock");
        SetClock clock;
        clock.positionNs = 10'000'000;
        ReaderRun run(RemoteRecordingType::statistics, path, own ? nullptr : &clock);
        ASSERT_TRUE(run.delivered.waitFor(1));
        run.stop();
        EXPECT_EQ(run.delivered.blocks[0][0], 1) << "the record at the start position was skipped";
    }
    std::filesystem::remove(path);
}

TEST(RemoteRecordingReader, FilesWithoutItsRecordsEndTheReader) {
    const std::string onlyStats = write_recording("kavo_remote_only_stats.qraw", {{kStats, 10, 1}});
    const std::string garbage = (recordings_folder() / "kavo_remote_garbage.qraw").string();
    {
        FILE* f = std::fopen(garbage.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("not a recording at all, just text", f);
        std::fclose(f);
    }
    struct Case {
        RemoteRecordingType type;
        std::string path;
    };
    const Case cases[] = {
        {RemoteRecordingType::audio, onlyStats},                 // "Recording contains no audio"
        {RemoteRecordingType::extended_statistics, onlyStats},   // "Recording contains no extended stats"
        {RemoteRecordingType::statistics, garbage},              // not a recording
        {RemoteRecordingType::statistics, garbage + ".missing"}, // cannot be opened
    };
    for (const Case& c : cases) {
        SetClock clock;
        ReaderRun run(c.type, c.path, &clock);
        run.thread.join(); // ends by itself
        EXPECT_TRUE(run.ended.load()) << c.path;
        EXPECT_EQ(run.delivered.size(), 0u) << c.path;
        EXPECT_EQ(clock.registrations.load(), 0) << c.path;
    }
    EXPECT_EQ(remote_recording_kind(RemoteRecordingType::extended_statistics), -4703);
    EXPECT_STREQ(remote_recording_thread_name(RemoteRecordingType::audio), "Remote Zirodava Audio RAW Rec Playback");
    std::filesystem::remove(onlyStats);
    std::filesystem::remove(garbage);
}

} // namespace
} // namespace Kavo
