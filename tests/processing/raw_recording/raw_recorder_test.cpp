// The recorder on real files in a temp folder: what goes in is read back
// byte for byte through the reader; parts, ring buffer, full queue, full
// disk, failing writes and a killed process all leave readable files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "encoder_test_support.h"
#include "h264_fixture.h"
#include "video_bitstream/picture_recovery_gate.h"
#include "processing/raw_recording/raw_recorder.h"
#include "processing/raw_recording/raw_recording_layout.h"
#include "processing/raw_recording/raw_recording_reader.h"
#include "raw_recording_fixture.h"
#include "utils/uuid.h"

namespace Kavo {
namespace {

using test::RecordingDir;

// In bytes, 2 to the power 50 (1 PiB): a figure far above what a test writes, so the free-space
// checks cannot end a recording.
constexpr u64 plenty_of_space = 1ull << 50;

// The files of a plug-in entity and of a remote streamer, no project copy.
class FixedLayout final : public RawRecordingLayout {
public:
    // One file per stream id, in the order given. With streams {1, 2}, name "solo" and part 0,
    // files() returns raw_recording_solo_1_0.qraw and raw_recording_solo_2_0.qraw, the names the
    // tests open later.
    explicit FixedLayout(std::vector<i32> streams) : streams_(std::move(streams)) {}
    std::vector<RawRecordingFileSpec> files(const std::string& name, i32 part) override {
        std::vector<RawRecordingFileSpec> specs;
        for (i32 id : streams_) {
            specs.push_back({id, "raw_recording_" + name + "_" + std::to_string(id) + "_" + std::to_string(part) +
                                     ".qraw"});
        }
        return specs;
    }
    // Writes nothing to disk; it only notes the part number, so that a test can check which parts
    // were given a project copy.
    bool writeProjectCopy(const std::string&, const std::string&, i32 part) override {
        copies.push_back(part);
        return true;
    }
    // Has no lock of its own, so the tests read it only after stopRecord has returned.
    std::vector<i32> copies;

private:
    std::vector<i32> streams_;
};

// The common start settings of the tests. The wall time is fixed, not the current time, because
// tests compare it with the file header (1700000000 s, 250 ns) and with the date put into a file
// name. The steady parts that vary, such as limits, owner and frame skip, are set by the test on
// the returned value.
RawRecordingStart start_in(const RecordingDir& dir, std::shared_ptr<RawRecordingLayout> layout,
                           const std::string& name = "solo") {
    RawRecordingStart s;
    s.startSeconds = time_now_seconds();
    s.startWallTime = TimePoint{1700000000, 250};
    s.folder = dir.file("");
    // dir.file("") ends in a separator, as the tests use it for the folder itself; the folder
    // setting is given without one.
    s.folder.pop_back(); // no trailing separator
    s.name = name;
    s.layout = std::move(layout);
    return s;
}

// A recorder whose disk never fills.
std::unique_ptr<RawRecorder> recorder_with_room() {
    auto recorder = RawRecorder::New::create();
    // Replaces the real disk query before the recording starts, so a nearly full disk on the test
    // machine cannot cut a file short.
    recorder->setFreeSpaceQuery([](const std::string&, u64& b) { b = plenty_of_space; return true; });
    return recorder;
}

// A recording into one file of `stream`, a ring buffer that wraps at 1 MB.
RawRecordingStart ring_of_one_megabyte(const RecordingDir& dir, i32 stream) {
    // Both ring flags must be set together with a size limit. A limit of 0 makes the recording end
    // by itself, which RingBufferWithoutItsLimitEndsAtOnce covers.
    RawRecordingStart start = start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{stream}));
    start.limits.use_ring_buffer = true;
    start.limits.size_based_ring_buffer = true;
    start.limits.size_limit_mb = 1;
    return start;
}

// Blocks the record thread in its after-record disk check until released,
// so tests can fill the queue while it holds one entry.
class DiskGate {
public:
    // The returned function holds a plain pointer to this gate and runs on the record thread, so
    // the recording must be stopped before the gate goes out of scope.
    RawRecorder::FreeSpaceQuery query() {
        return [this](const std::string&, u64& bytes) {
            std::unique_lock<std::mutex> lock(m);
            // Counted under the lock and announced before the wait, so that waitHeld can see the
            // second call arrive while that call is still blocked.
            calls++;
            cv.notify_all();
            // Call 1 passes at once because calls is 1 then. Call 2 finds calls == 2 and stays
            // here until release() sets open. From then on the predicate is true for later calls
            // as well.
            cv.wait(lock, [&] { return open || calls == 1; }); // the check before the part passes
            bytes = plenty_of_space;
            return true;
        };
    }
    void waitHeld() {
        std::unique_lock<std::mutex> lock(m);
        // The 60 seconds only bound a failing run. ASSERT_TRUE returns from this helper alone, so
        // the test goes on after a timeout, with the failure already recorded.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return calls >= 2; }))
            << "the record thread never reached its disk check after the first record";
    }
    // Must run before stopRecord when the gate holds the record thread: the stop joins that
    // thread, and a thread still waiting here would never end.
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }

    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    bool open = false;
};

// A stop drops what is still queued: tests first wait (bounded) until the
// record thread wrote what they pushed.
void wait_written(RawRecorder& recorder, i64 count) {
    // About 60 seconds at most, in steps of 1 ms. The loop also ends when the recorder stops by
    // itself, so a recording that broke off fails the test quickly and does not use up the whole
    // wait.
    for (int k = 0; k < 60000 && recorder.getRecordsWritten() < count && recorder.isRecording(); ++k) {
        usleep(1000);
    }
    // The count covers the whole recording, over its streams and parts, not one file. Greater is
    // accepted, because the record thread may write more between the loop and this line.
    ASSERT_GE(recorder.getRecordsWritten(), count) << "the record thread wrote only "
                                                    << recorder.getRecordsWritten() << " records";
}

// Returns null when the file cannot be opened or holds no records; the reason is in *error if the
// caller passed one. Nothing is filtered out, so the entry counts are those of the file.
std::unique_ptr<RawRecordingReader> read_back(const std::string& path, RawRecordingError* error = nullptr) {
    return RawRecordingReader::New::open(path, "recording", RawRecordingKindFilter::everything(), error);
}

std::vector<RawRecordingRecord> all_records(RawRecordingReader& reader) {
    std::vector<RawRecordingRecord> out;
    for (size_t i = 0; i < reader.entries().size(); ++i) {
        RawRecordingRecord r;
        // A failed read is reported but still adds a record, so the result has as many elements as
        // the index and position i stays entry i.
        EXPECT_EQ(reader.readRecord(i, &r), RawRecordingError::none);
        out.push_back(std::move(r));
    }
    return out;
}

// A picture with padded rows (stride above the row) in caller memory.
struct TestPicture {
    // Builds the same picture twice: as the frame to push, whose rows lie stride bytes apart, and
    // as packed, the visible row bytes alone in plane order. The frame is given pointers into
    // memory, so the picture has to live as long as its frame is used.
    TestPicture(VideoCaptureFormat format, i32 w, i32 h, u8 seed) {
        const PlaneLayout l = frame_get_plane_layout(format, w, h);
        const i32 planes = frame_plane_count(format);
        u8* ptrs[3] = {nullptr, nullptr, nullptr};
        i32 strides[3] = {0, 0, 0};
        i32 sizes[3] = {0, 0, 0};
        for (i32 p = 0; p < planes; ++p) {
            // 16 bytes more than the row needs. They are filled with pattern bytes like the rest,
            // so padding that leaked into a recording would show up as something other than zeros.
            strides[p] = l.rowBytes[p] + 16;
            sizes[p] = strides[p] * l.rows[p];
            // The seed moves on by one per plane, so swapped planes would not compare equal.
            memory[p] = test::pattern_bytes(static_cast<size_t>(sizes[p]), static_cast<u8>(seed + p));
            ptrs[p] = memory[p].data();
            for (i32 y = 0; y < l.rows[p]; ++y) {
                packed.insert(packed.end(), memory[p].begin() + y * strides[p],
                              memory[p].begin() + y * strides[p] + l.rowBytes[p]);
            }
            padded += static_cast<size_t>(sizes[p]);
        }
        frame = frame_new_from_external_data(format, w, h, sizes, strides, ptrs);
        // Ties the frame to its seed: seed 3 gives 1003. Tests use this to tell which pushed
        // picture a record came from.
        frame.timestamp = 1000u + seed;
    }
    std::vector<u8> memory[3];
    std::vector<u8> packed;
    // The size of all planes with their padding, which is also the payload size the recorder is
    // expected to write.
    size_t padded = 0;
    Frame frame;
};

// Sends one of each kind of input through the recorder. Stream 1 gets two raw pictures and one
// coded picture, stream 2 gets data blocks, and each stream is read back from its own file.
// Writing happens on the record thread, so the test waits for the records before it stops.
TEST(RawRecorder, WhatIsPushedReadsBackByteForByte) {
    RecordingDir dir;
    auto layout = std::make_shared<FixedLayout>(std::vector<i32>{1, 2});
    auto recorder = RawRecorder::New::create();
    RawRecordingStart start = start_in(dir, layout);
    recorder->setFreeSpaceQuery([](const std::string&, u64& b) { b = plenty_of_space; return true; });
    ASSERT_TRUE(recorder->startRecord(start));
    EXPECT_TRUE(recorder->isRecording());

    TestPicture yuv(VideoCaptureFormat::yuv, 64, 48, 3);
    TestPicture uyvy(VideoCaptureFormat::uyvy, 32, 8, 9);
    Option<std::vector<u8>> metadata(std::vector<u8>{1, 2, 3, 4, 5});
    recorder->pushFrame(yuv.frame, 1, &metadata);
    recorder->pushFrame(uyvy.frame, 1, nullptr);
    // An HEVC IDR picture's NAL header, then bytes of a pattern.
    std::vector<u8> coded = {0, 0, 0, 1, 0x26, 0x01};
    const std::vector<u8> pattern = test::pattern_bytes(777, 40);
    coded.insert(coded.end(), pattern.begin(), pattern.end());
    // The last two arguments are the codec (1 is HEVC here) and the stream. The picture is one
    // that decoding can begin at; as the first coded picture of its file it would otherwise be
    // left out.
    recorder->pushCodedData(Slice<const u8>{coded.data(), static_cast<i32>(coded.size())}, 1, 1);
    const std::vector<u8> audio = test::pattern_bytes(1404, 50);
    RawRecorderDataBlock block;
    block.kind = static_cast<i32>(RawRecordingBlockKind::audio_datagram);
    block.bytes = audio.data();
    block.size = static_cast<i64>(audio.size());
    // The call returns the start time of the running recording. A sender can put that value into
    // sessionStart of later blocks to show which recording their time stamps belong to.
    EXPECT_EQ(recorder->pushDataBlock(block, 2), start.startSeconds);
    // Stamped for this recording: kept with its own time; for another: left out.
    block.timestamp = 5000;
    block.sessionStart = start.startSeconds;
    recorder->pushDataBlock(block, 2);
    block.sessionStart = start.startSeconds - 1.0;
    // The block carries another recording's start and is not written, yet the call still returns
    // the current start time, from which the sender can learn the right one.
    EXPECT_EQ(recorder->pushDataBlock(block, 2), start.startSeconds);
    // Three records on stream 1 and two on stream 2. The block stamped for another recording is
    // not among them.
    wait_written(*recorder, 5);
    recorder->stopRecord();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->hasFailed());
    // One part was recorded, number 0, so one project copy was asked for.
    EXPECT_EQ(layout->copies, std::vector<i32>{0});

    auto video = read_back(dir.file("raw_recording_solo_1_0.qraw"));
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(video->indexFromFooter());
    EXPECT_EQ(video->fileHeader().startSeconds, 1700000000u);
    EXPECT_EQ(video->fileHeader().startNanoseconds, 250u);
    std::vector<RawRecordingRecord> v = all_records(*video);
    ASSERT_EQ(v.size(), 3u);
    // Packed planes first, the padding of the source's rows as zeros after them.
    std::vector<u8> expectYuv = yuv.packed;
    // For the UYVY picture below: a row is 32 * 2 = 64 bytes, the stride 80, with 8 rows. The
    // payload is 640 bytes, of which 512 are packed rows and the last 128 are zeros.
    expectYuv.resize(yuv.padded, 0);
    EXPECT_EQ(v[0].payload, expectYuv);
    EXPECT_EQ(v[0].metadata, (std::vector<u8>{1, 2, 3, 4, 5}));
    EXPECT_EQ(v[0].header.width, 64u);
    EXPECT_EQ(v[0].header.height, 48u);
    EXPECT_EQ(v[0].header.sourceTimestamp, 1003u);
    EXPECT_EQ(v[0].header.pixelFormat, static_cast<i32>(VideoCaptureFormat::yuv));
    std::vector<u8> expectUyvy = uyvy.packed;
    expectUyvy.resize(uyvy.padded, 0);
    EXPECT_EQ(v[1].payload, expectUyvy);
    EXPECT_EQ(v[2].payload, coded);
    // For records that are not raw pictures the pixelFormat field holds the kind of the record, a
    // negative number here, and width stays 0.
    EXPECT_EQ(v[2].header.pixelFormat, -4602);
    EXPECT_EQ(v[2].header.width, 0u);
    // Not a strict comparison, since two pushes close together may get the same clock value.
    EXPECT_LE(v[0].header.recorderTime, v[1].header.recorderTime);

    auto audioFile = read_back(dir.file("raw_recording_solo_2_0.qraw"));
    ASSERT_NE(audioFile, nullptr);
    std::vector<RawRecordingRecord> a = all_records(*audioFile);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].payload, audio);
    EXPECT_EQ(a[0].header.pixelFormat, -4702);
    // A block stamped for this recording keeps its own time in both time fields; the block before
    // it had no stamp.
    EXPECT_EQ(a[1].header.recorderTime, 5000u);
    EXPECT_EQ(a[1].header.sourceTimestamp, 5000u);
}

// The good push comes last on purpose. Once it is written, a refused push that had been queued by
// mistake would have been written before it, and the file would have more than the one entry
// expected.
TEST(RawRecorder, RefusedInputRecordsNothingAndNeverStops) {
    RecordingDir dir;
    auto recorder = RawRecorder::New::create();
    ASSERT_TRUE(recorder->startRecord(start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0}))));
    TestPicture nv12(VideoCaptureFormat::nv12, 16, 16, 1);
    recorder->pushFrame(nv12.frame, 0, nullptr); // not a recorded format
    TestPicture torn(VideoCaptureFormat::rgb, 16, 16, 1);
    // The size now contradicts the picture: 16 rows of 16 RGB pixels need 768 bytes, and the plane
    // claims 10.
    torn.frame.sizes[0] = 10; // planes that cannot hold the rows
    recorder->pushFrame(torn.frame, 0, nullptr);
    const u8 byte = 7;
    recorder->pushCodedData(Slice<const u8>{&byte, -5}, 0, 0);
    // The bytes and the stream are fine here; it is the codec number, 9, that is refused.
    recorder->pushCodedData(Slice<const u8>{&byte, 1}, 9, 0);
    RawRecorderDataBlock block;
    block.bytes = &byte;
    block.size = -1;
    recorder->pushDataBlock(block, 0);
    block.bytes = nullptr;
    block.size = 100;
    recorder->pushDataBlock(block, 0);
    block.bytes = &byte;
    block.size = 1;
    recorder->pushDataBlock(block, 0); // the one good push
    wait_written(*recorder, 1);
    recorder->stopRecord();
    auto reader = read_back(dir.file("raw_recording_solo_0_0.qraw"));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->entries().size(), 1u);
    EXPECT_FALSE(recorder->hasFailed());

    // Nothing is queued while not recording.
    EXPECT_EQ(recorder->pushDataBlock(block, 0), 0.0);
}

// Goes on one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

TEST(RawRecorder, AnUnrecordedFormatIsLoggedOncePerRecordingWithTheCountAtTheStop) {
    RecordingDir dir;
    auto recorder = RawRecorder::New::create();
    TestPicture rgba(VideoCaptureFormat::rgba, 16, 16, 1);
    TestPicture rgb(VideoCaptureFormat::rgb, 16, 16, 1);
    // Both rounds use the same recorder, so the second also shows that the count and the once-only
    // message begin anew with a recording. Without that the second stop would report 30 pictures,
    // not 1.
    for (const i32 pictures : {29, 1}) {
        SCOPED_TRACE(pictures);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(recorder->startRecord(start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0}))));
        for (i32 i = 0; i < pictures; ++i) {
            recorder->pushFrame(rgba.frame, 0, nullptr); // a second of a 29 fps stream, then one picture
        }
        recorder->stopRecord();
        // Taken after stopRecord, because the line with the count is written at the stop.
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(occurrences(log, "Record only works with"), 1u) << log;
        EXPECT_NE(log.find("stream 0 has format " + std::to_string(static_cast<i32>(VideoCaptureFormat::rgba))),
                  std::string::npos)
            << log;
        EXPECT_EQ(occurrences(log, std::to_string(pictures) + " pictures of an unsupported color format were not "
                                                              "recorded"),
                  1u)
            << log;
        // The capture then offers a recorded format: the next start is not refused.
        recorder->pushFrame(rgb.frame, 0, nullptr);
    }
    // A recording of recorded formats only says nothing of formats.
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(recorder->startRecord(start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0}))));
    recorder->stopRecord();
    EXPECT_EQ(::testing::internal::GetCapturedStderr().find("color format"), std::string::npos);
}

// An entity whose capture has offered nothing but pictures of a format a
// raw recording does not hold: the start is refused, naming the entity and
// the format, and leaves no file; again at a second start; a recorded
// picture offered after that lets the next start go.
TEST(RawRecorder, AStartAfterOnlyUnrecordedPicturesIsRefusedByName) {
    // The recorder notes the format of pictures pushed while it is not recording, and startRecord
    // consults that note. The same start settings are used for each attempt, so what changes
    // between refusal and success is the picture offered in between.
    RecordingDir dir;
    auto recorder = RawRecorder::New::create();
    TestPicture rgba(VideoCaptureFormat::rgba, 16, 16, 1);
    for (i32 i = 0; i < 3; ++i) {
        recorder->pushFrame(rgba.frame, 0, nullptr); // not recording: only offered
    }
    RawRecordingStart start = start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0}));
    start.owner = "entity 'Camera 1'";
    for (const char* attempt : {"first", "second"}) {
        SCOPED_TRACE(attempt);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(recorder->startRecord(start));
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("Raw recording of entity 'Camera 1': RGBA pictures are not recorded"), std::string::npos)
            << log;
        // A refusal differs from a start that fails for its folder: in
        // NoFolderOrAnUncreatableOneFailsTheStart hasFailed is set, here it stays false.
        EXPECT_FALSE(recorder->hasFailed()) << "a refusal is no recording that failed";
        EXPECT_FALSE(recorder->isRecording());
    }
    // The refusal therefore has to come before any file of the recording is created.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file(""))) << "a refused start leaves no file";
    TestPicture rgb(VideoCaptureFormat::rgb, 16, 16, 1);
    recorder->pushFrame(rgb.frame, 0, nullptr);
    EXPECT_TRUE(recorder->startRecord(start));
    recorder->stopRecord();
}

TEST(RawRecorder, FrameSkipKeepsEveryThirdPicture) {
    RecordingDir dir;
    auto recorder = RawRecorder::New::create();
    RawRecordingStart start = start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0}));
    // Two pictures are skipped before each one that is kept. Of pictures 1 to 9 that leaves the
    // 3rd, 6th and 9th, so the very first picture is not in the file.
    start.frameSkip = 2;
    ASSERT_TRUE(recorder->startRecord(start));
    std::vector<TestPicture> pictures;
    for (int k = 1; k <= 9; ++k) {
        // Seeds 1 to 9 give the timestamps 1001 to 1009, checked below to see which pictures were
        // kept and not just how many.
        pictures.emplace_back(VideoCaptureFormat::mono8, 8, 2, static_cast<u8>(k));
    }
    for (TestPicture& p : pictures) {
        recorder->pushFrame(p.frame, 0, nullptr);
    }
    wait_written(*recorder, 3);
    recorder->stopRecord();
    auto reader = read_back(dir.file("raw_recording_solo_0_0.qraw"));
    ASSERT_NE(reader, nullptr);
    std::vector<RawRecordingRecord> r = all_records(*reader);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].header.sourceTimestamp, 1003u);
    EXPECT_EQ(r[1].header.sourceTimestamp, 1006u);
    EXPECT_EQ(r[2].header.sourceTimestamp, 1009u);
}

// DiskGate holds the record thread after its first record, so nothing leaves the queue while the
// test fills it and the counts are exact: 101 pushes fit and the next one is dropped. Without the
// gate the thread would empty the queue during the loop.
TEST(RawRecorder, FullQueueDropsAndAStopWritesAtMostTheHeldRecord) {
    RecordingDir dir;
    auto recorder = RawRecorder::New::create();
    DiskGate gate;
    recorder->setFreeSpaceQuery(gate.query());
    ASSERT_TRUE(recorder->startRecord(start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0}))));
    const u8 bytes[4] = {1, 2, 3, 4};
    RawRecorderDataBlock block;
    block.bytes = bytes;
    block.size = 4;
    block.kind = 77;
    recorder->pushDataBlock(block, 0);
    gate.waitHeld(); // the first record is written; the thread waits in its disk check
    for (int k = 0; k < 101; ++k) {
        recorder->pushDataBlock(block, 0);
    }
    EXPECT_EQ(recorder->getDroppedFrames(), 0);
    recorder->pushDataBlock(block, 0); // the 102nd queued push
    EXPECT_EQ(recorder->getDroppedFrames(), 1);

    // The order matters. The stop is requested while the thread is still held, so it finds the
    // request as soon as it is released. Released first, it could write many of the queued blocks
    // before the stop arrived.
    recorder->requestStop();
    gate.release();
    recorder->stopRecord();
    auto reader = read_back(dir.file("raw_recording_solo_0_0.qraw"));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->indexFromFooter());
    // One record from before the gate and at most one more. The rest of the 101 queued blocks is
    // discarded by the stop.
    EXPECT_LE(reader->entries().size(), 2u);
}

// Three recordings with the same name, folder and wall time. Take 0 pushes one block, take 1 two
// and take 2 three, so the entry count of a file tells which take wrote it and would show a
// replaced file.
TEST(RawRecorder, ATakenNameGetsTheStartTimeAndNothingIsReplaced) {
    RecordingDir dir;
    auto layout = std::make_shared<FixedLayout>(std::vector<i32>{0});
    const u8 byte = 1;
    RawRecorderDataBlock block;
    block.bytes = &byte;
    block.size = 1;
    for (int take = 0; take < 3; ++take) {
        auto recorder = RawRecorder::New::create();
        ASSERT_TRUE(recorder->startRecord(start_in(dir, layout)));
        for (int k = 0; k <= take; ++k) {
            recorder->pushDataBlock(block, 0);
        }
        wait_written(*recorder, take + 1);
        recorder->stopRecord();
        EXPECT_FALSE(recorder->hasFailed());
        ASSERT_EQ(recorder->getFilePaths().size(), 1u);
    }
    auto first = read_back(dir.file("raw_recording_solo_0_0.qraw"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->entries().size(), 1u);
    // The start wall time 1700000000 is 2023-11-14 22:13:20 UTC.
    auto second = read_back(dir.file("raw_recording_solo_2023-11-14_T_22_13_20_0_0.qraw"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->entries().size(), 2u);
    // With the dated name taken as well, a counter follows the date:
    // "solo_2023-11-14_T_22_13_20_1", then again stream 0 and part 0.
    auto third = read_back(dir.file("raw_recording_solo_2023-11-14_T_22_13_20_1_0_0.qraw"));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->entries().size(), 3u);
}

TEST(RawRecorder, StoppedAtOnceLeavesFilesWithAnEmptyIndex) {
    RecordingDir dir;
    auto layout = std::make_shared<FixedLayout>(std::vector<i32>{1, 2, 3});
    auto recorder = RawRecorder::New::create();
    ASSERT_TRUE(recorder->startRecord(start_in(dir, layout)));
    recorder->stopRecord();
    for (int id = 1; id <= 3; ++id) {
        const std::string path = dir.file("raw_recording_solo_" + std::to_string(id) + "_0.qraw");
        const std::vector<u8> bytes = test::read_file_bytes(path);
        // The smallest complete file. The 16 bytes are the file header, and the last 8 hold the
        // footer magic at offset 24 and a record count of 0 at offset 28.
        ASSERT_EQ(bytes.size(), 16u + 8u + 8u) << path;
        EXPECT_EQ(raw_recording_read_u32(bytes.data() + 24), raw_recording_footer_magic);
        EXPECT_EQ(raw_recording_read_u32(bytes.data() + 28), 0u);
        RawRecordingError error = RawRecordingError::none;
        // Such a file is well formed but has nothing to play. The reader returns null and gives
        // no_records as the reason, so a caller can tell this case from other errors.
        EXPECT_EQ(read_back(path, &error), nullptr);
        EXPECT_EQ(error, RawRecordingError::no_records);
    }
}

TEST(RawRecorder, RecordingIdNamesTheOneFileAndWritesNoProjectCopy) {
    RecordingDir dir;
    const Uuid id = Uuid::fromWords(0x1122334455667788ull, 0x99aabbccddeeff00ull);
    auto layout = std::make_shared<FixedLayout>(std::vector<i32>{0, 1});
    // With an id the file is named after it, and the names from the layout are not used. The
    // layout offers two streams here, and still a single file appears in the folder.
    auto recorder = RawRecorder::New::create(Option<Uuid>(id));
    ASSERT_TRUE(recorder->startRecord(start_in(dir, layout)));
    const u8 byte = 1;
    RawRecorderDataBlock block;
    block.bytes = &byte;
    block.size = 1;
    recorder->pushDataBlock(block, 0);
    wait_written(*recorder, 1);
    recorder->stopRecord();
    const std::string name = "raw_recording_" + uuid_to_string(id) + ".qraw";
    EXPECT_NE(read_back(dir.file(name)), nullptr);
    EXPECT_TRUE(layout->copies.empty());
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file(""))) {
        (void)e;
        files++;
    }
    EXPECT_EQ(files, 1u);
}

// count data blocks of size bytes each, stamped 1000, 2000, ... ns; their
// first byte counts them. Fewer than the queue holds, so none is dropped.
void push_blocks(RawRecorder& recorder, int count, size_t size, i32 stream = 0) {
    std::vector<u8> bytes(size, 0x5a);
    for (int k = 0; k < count; ++k) {
        bytes[0] = static_cast<u8>(k);
        RawRecorderDataBlock block;
        block.kind = 5;
        block.bytes = bytes.data();
        block.size = static_cast<i64>(size);
        // Begins at 1000, not at 0: block k has the time (k + 1) * 1000 and the first byte k.
        block.timestamp = static_cast<u64>(k + 1) * 1000;
        block.sessionStart = recorder.getStartSeconds();
        recorder.pushDataBlock(block, stream);
    }
}

TEST(RawRecorder, SizeLimitCutsTheRecordingIntoParts) {
    RecordingDir dir;
    auto layout = std::make_shared<FixedLayout>(std::vector<i32>{0});
    auto recorder = RawRecorder::New::create();
    recorder->setFreeSpaceQuery([](const std::string&, u64& b) { b = plenty_of_space; return true; });
    RawRecordingStart start = start_in(dir, layout);
    start.limits.size_limit_mb = 1;
    ASSERT_TRUE(recorder->startRecord(start));
    // 300,000-byte blocks: the part passes 1 MB (in whole MB: 2 MB) with its 7th record.
    push_blocks(*recorder, 10, 300000);
    wait_written(*recorder, 10);
    recorder->stopRecord();
    EXPECT_FALSE(recorder->hasFailed());
    auto part0 = read_back(dir.file("raw_recording_solo_0_0.qraw"));
    auto part1 = read_back(dir.file("raw_recording_solo_0_1.qraw"));
    ASSERT_NE(part0, nullptr);
    ASSERT_NE(part1, nullptr);
    EXPECT_TRUE(part0->indexFromFooter());
    EXPECT_EQ(part0->entries().size() + part1->entries().size(), 10u);
    // Each record takes 300,064 bytes with its overhead. Six make about 1.80 MB, still 1 in whole
    // MB; the seventh makes about 2.10 MB and ends the part. The other three go into part 1.
    EXPECT_EQ(part0->entries().size(), 7u);
    // Each part gets its own project copy, in the order of the parts.
    EXPECT_EQ(layout->copies, (std::vector<i32>{0, 1}));
}

// Coded pictures that decoding cannot begin at, pushed before the first
// one it can: each file's coded pictures begin at a start point (an IDR or
// IRAP picture, a recovery point SEI; Motion JPEG at its first picture), the
// stream awaits one until then, and the stop counts what was left out. A
// new part waits again.
TEST(RawRecorder, EachFileBeginsItsCodedPicturesAtAStartPoint) {
    struct Case {
        const char* name;
        i32 codec;
        std::vector<u8> predicted; // a picture that needs an earlier one
        std::vector<u8> start;
        // How many of the two predicted pictures pushed before the start point are missing from
        // the file. It is 0 for Motion JPEG, where each picture stands alone.
        i64 leftOut;
    };
    const std::vector<u8> h264P = {0, 0, 0, 1, 0x41, 0x9a, 0x02};
    const std::vector<u8> h264Idr = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88, 0x84};
    const Case cases[] = {
        {"H.264 IDR", 0, h264P, h264Idr, 2},
        // A recovery point SEI (count 0) opens a gradual refresh.
        {"H.264 recovery point", 0, h264P, {0, 0, 0, 1, 0x06, 0x06, 0x01, 0x80, 0x80, 0, 0, 0, 1, 0x41, 0x9b}, 2},
        {"HEVC IRAP", 1, {0, 0, 0, 1, 0x02, 0x01, 0xd0}, {0, 0, 0, 1, 0x26, 0x01, 0xaf}, 2},
        {"Motion JPEG", 2, {0xff, 0xd8, 0xff, 0xd9}, {0xff, 0xd8, 0x01, 0xff, 0xd9}, 0},
    };
    // The last argument is the stream, fixed at 1 as in the layouts of this test; the codec number
    // changes with the case.
    auto push = [](RawRecorder& r, const std::vector<u8>& bytes, i32 codec) {
        r.pushCodedData(Slice<const u8>{bytes.data(), static_cast<i32>(bytes.size())}, codec, 1);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDir dir;
        auto recorder = RawRecorder::New::create();
        recorder->setFreeSpaceQuery([](const std::string&, u64& b) { b = plenty_of_space; return true; });
        // Nothing is awaited without a recording, even though no start point has been seen.
        EXPECT_FALSE(recorder->awaitsCodedStartPoint(1)) << "not recording";
        ASSERT_TRUE(recorder->startRecord(start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{1}))));
        EXPECT_TRUE(recorder->awaitsCodedStartPoint(1));
        push(*recorder, c.predicted, c.codec);
        push(*recorder, c.predicted, c.codec);
        push(*recorder, c.start, c.codec);
        push(*recorder, c.predicted, c.codec);
        // Four pictures are pushed and the ones left out never count as written. Waiting for 4
        // would time out in the cases that leave out two.
        wait_written(*recorder, 4 - c.leftOut);
        EXPECT_FALSE(recorder->awaitsCodedStartPoint(1));
        ::testing::internal::CaptureStderr();
        recorder->stopRecord();
        const std::string log = ::testing::internal::GetCapturedStderr();
        // With nothing left out the line must be missing altogether, not appear with a count of 0.
        EXPECT_EQ(occurrences(log, std::to_string(c.leftOut) + " coded pictures before a start point of their file "
                                                              "were left out"),
                  c.leftOut > 0 ? 1u : 0u)
            << log;
        auto reader = read_back(dir.file("raw_recording_solo_1_0.qraw"));
        ASSERT_NE(reader, nullptr);
        const std::vector<RawRecordingRecord> records = all_records(*reader);
        ASSERT_EQ(records.size(), static_cast<size_t>(4 - c.leftOut));
        // Where two were left out the file opens with the start point. For Motion JPEG it opens
        // with the very first picture pushed.
        EXPECT_EQ(records[0].payload, c.leftOut > 0 ? c.start : c.predicted);
    }

    // A second part begins at a start point of its own.
    RecordingDir dir;
    auto recorder = RawRecorder::New::create();
    recorder->setFreeSpaceQuery([](const std::string&, u64& b) { b = plenty_of_space; return true; });
    RawRecordingStart start = start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{1}));
    start.limits.size_limit_mb = 1;
    ASSERT_TRUE(recorder->startRecord(start));
    push(*recorder, h264Idr, 0);
    push(*recorder, h264P, 0);
    push_blocks(*recorder, 7, 300000, 1); // the part passes 1 MB (in whole MB: 2 MB) with the 7th
    // Two coded pictures and seven blocks. The count says they are written, not that the next part
    // is open, hence the further wait below.
    wait_written(*recorder, 9);
    // The list of paths may be empty for a moment between two parts, so it is checked before its
    // first element is read. The name ends in stream 1, part 1.
    auto partOneOpen = [&] {
        const std::vector<std::string> paths = recorder->getFilePaths();
        return !paths.empty() && paths[0].find("_1_1.qraw") != std::string::npos;
    };
    for (int k = 0; k < 60000 && !partOneOpen(); ++k) {
        usleep(1000);
    }
    ASSERT_TRUE(partOneOpen()) << "the second part did not begin";
    EXPECT_TRUE(recorder->awaitsCodedStartPoint(1)) << "the new part has no start point yet";
    // Left out, although the first part had a start point: a decoder that opens the second file
    // alone could not use this picture.
    push(*recorder, h264P, 0);
    push(*recorder, h264Idr, 0);
    // The count runs on over both parts: 9 from the first and the one IDR picture here. The
    // predicted picture before it adds nothing.
    wait_written(*recorder, 10);
    recorder->stopRecord();
    auto part1 = read_back(dir.file("raw_recording_solo_1_1.qraw"));
    ASSERT_NE(part1, nullptr);
    const std::vector<RawRecordingRecord> records = all_records(*part1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].payload, h264Idr);
}

// About five blocks fill a lap, so 25 of them overwrite the file several times. After a wrap the
// order of records in the file is no longer their order in time; the entries of the reader have to
// be in time order all the same.
TEST(RawRecorder, RingBufferKeepsTheNewestRecordsInTimeOrder) {
    RecordingDir dir;
    auto recorder = recorder_with_room();
    ASSERT_TRUE(recorder->startRecord(ring_of_one_megabyte(dir, 0)));
    Option<std::vector<u8>> metadata(std::vector<u8>{9, 9, 9});
    TestPicture small(VideoCaptureFormat::mono8, 8, 1, 0);
    recorder->pushFrame(small.frame, 0, &metadata); // ring files hold no metadata
    push_blocks(*recorder, 25, 230000);
    wait_written(*recorder, 26);
    recorder->stopRecord();
    const std::string path = dir.file("raw_recording_solo_0_0.qraw");
    auto reader = read_back(path);
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->indexFromFooter());
    const std::vector<RawRecordingIndexEntry>& e = reader->entries();
    ASSERT_GE(e.size(), 3u);
    for (size_t i = 1; i < e.size(); ++i) {
        EXPECT_LT(e[i - 1].recorderTime, e[i].recorderTime) << i;
    }
    EXPECT_EQ(e.back().recorderTime, 25000u); // the newest survives
    // Data never reach beyond the limit by more than one record (plus the index).
    EXPECT_LE(std::filesystem::file_size(path), 1000000u + 230064u + 4096u);
    std::vector<RawRecordingRecord> r = all_records(*reader);
    for (const RawRecordingRecord& rec : r) {
        EXPECT_TRUE(rec.metadata.empty());
        // The size picks out the data blocks, so a picture record is not compared. The block with
        // time 25000 must have the first byte 25000 / 1000 - 1 = 24; a mismatch would mean that an
        // entry points at bytes of another lap.
        if (rec.header.recorderTime >= 1000 && rec.header.recorderTime <= 25000 && rec.payload.size() == 230000u) {
            EXPECT_EQ(rec.payload[0], static_cast<u8>(rec.header.recorderTime / 1000 - 1));
        }
    }
}

// Access units of a clip made by the ffmpeg tool (a start point every five
// pictures, no B-frames), each padded with filler data to bytes in all, so
// that a lap of a ring buffer ends inside a group of pictures.
std::vector<std::vector<u8>> padded_clip(const RecordingDir& dir, bool hevc, i32 frames, size_t bytes) {
    const std::string folder = dir.file("clip");
    std::filesystem::create_directories(folder);
    const std::string source = "testsrc2=size=160x90:rate=30";
    const std::string clip = hevc ? test::make_hevc_clip(folder, "clip", source, frames, "")
                                  : test::make_h264_clip(folder, "clip", source, frames, "");
    if (clip.empty()) {
        ADD_FAILURE() << "the ffmpeg tool made no clip (is ffmpeg installed?)";
        return {};
    }
    const std::vector<u8> stream = test::read_bytes(clip);
    std::vector<std::vector<u8>> units = hevc ? test::split_hevc_access_units(stream) : test::split_access_units(stream);
    for (std::vector<u8>& unit : units) {
        // A filler NAL unit: start code, header (H.264 type 12, HEVC type 38), 0xff bytes, trailing bits.
        const std::vector<u8> head = hevc ? std::vector<u8>{0, 0, 0, 1, 38 << 1, 1} : std::vector<u8>{0, 0, 0, 1, 12};
        EXPECT_LT(unit.size() + head.size() + 1, bytes) << "a picture of the clip is larger than its padding";
        unit.insert(unit.end(), head.begin(), head.end());
        // Fills up to one byte short of the target, and the trailing byte completes it: for 90,000
        // the resize goes to 89,999. The max keeps a picture that is too large from being cut off;
        // it is reported above instead.
        unit.resize(std::max(bytes - 1, unit.size()), 0xff);
        unit.push_back(0x80);
    }
    return units;
}

// A ring-buffer recording of coded pictures (a remote streamer's video with
// its statistics between them), stopped after ever more pictures so that it
// has wrapped zero to five times, each time inside a group of pictures: the
// kept window opens with a start point and decodes picture for picture, it
// is the newest pictures without a gap, no more than a group short of what
// the lap holds, and the statistics among them stay.
TEST(RawRecorder, RingBufferWindowOpensAtAStartPointAfterEveryWrap) {
    constexpr size_t picture_bytes = 90000;
    constexpr size_t block_bytes = 100;
    constexpr i32 group = 5;
    constexpr u64 lap_limit = 1000000;
    // A picture and its statistics take this much of a lap.
    constexpr u64 pair_bytes = picture_bytes + block_bytes + 2 * raw_recording_record_overhead;
    // With 64 bytes of overhead per record a pair takes 90,228 bytes. Eleven pairs come to 992,508
    // and stay below the limit, so the twelfth crosses it and the value is 12.
    constexpr i32 pairs_per_lap = static_cast<i32>(lap_limit / pair_bytes) + 1; // the lap wraps at 1 MB or more
    // 12 % 5 is 2, so successive laps end at different places within a group. If a change of the
    // sizes made this 0, a lap could end exactly at a start point and the test would no longer
    // show anything.
    static_assert(pairs_per_lap % group != 0, "the laps must end inside a group of pictures");
    for (const bool hevc : {false, true}) {
        SCOPED_TRACE(hevc ? "HEVC" : "H.264");
        RecordingDir clipDir;
        const std::vector<std::vector<u8>> units = padded_clip(clipDir, hevc, 64, picture_bytes);
        ASSERT_EQ(units.size(), 64u);
        ASSERT_TRUE(opens_decoding(hevc ? VideoCodec::H265 : VideoCodec::H264, units[0].data(),
                                   static_cast<i32>(units[0].size())));
        // With 12 pairs per lap these are 11, 15, 25, 40, 50 and 64 pictures: from just before the
        // first wrap to after the fifth. The largest uses up the clip of 64, which the assertion
        // below guards if the sizes change.
        for (const i32 pushed : {pairs_per_lap - 1, pairs_per_lap + 3, 2 * pairs_per_lap + 1, 3 * pairs_per_lap + 4,
                                 4 * pairs_per_lap + 2, 5 * pairs_per_lap + 4}) {
            ASSERT_LE(pushed, 64);
            SCOPED_TRACE("after " + std::to_string(pushed) + " pictures");
            RecordingDir dir;
            auto recorder = recorder_with_room();
            ASSERT_TRUE(recorder->startRecord(ring_of_one_megabyte(dir, 1)));
            const std::vector<u8> statistics(block_bytes, 0x5a);
            for (i32 k = 0; k < pushed; ++k) {
                recorder->pushCodedData(Slice<const u8>{units[k].data(), static_cast<i32>(units[k].size())},
                                        hevc ? 1 : 0, 1);
                RawRecorderDataBlock block;
                block.kind = static_cast<i32>(RawRecordingBlockKind::zirodava_statistics);
                block.bytes = statistics.data();
                block.size = static_cast<i64>(statistics.size());
                recorder->pushDataBlock(block, 1);
                // Each pair adds two records, so the count after picture k is 2 * (k + 1).
                wait_written(*recorder, 2 * (k + 1)); // nothing dropped from a full queue
            }
            recorder->stopRecord();
            EXPECT_FALSE(recorder->hasFailed());

            auto reader = read_back(dir.file("raw_recording_solo_1_0.qraw"));
            ASSERT_NE(reader, nullptr);
            EXPECT_TRUE(reader->indexFromFooter());
            std::vector<std::vector<u8>> pictures;
            size_t blocks = 0;
            u64 lastTime = 0;
            for (const RawRecordingRecord& record : all_records(*reader)) {
                EXPECT_LE(lastTime, record.header.recorderTime) << "the window is not in time order";
                lastTime = record.header.recorderTime;
                if (raw_recording_is_coded_kind(record.header.pixelFormat)) {
                    pictures.push_back(record.payload);
                } else if (!pictures.empty()) {
                    ++blocks;
                }
            }
            ASSERT_FALSE(pictures.empty());
            // The newest pictures, in order, without a gap.
            ASSERT_LE(pictures.size(), static_cast<size_t>(pushed));
            // If 10 pictures are kept of 25 pushed, first is 15 and the file must hold pictures 15
            // to 24. Counting back from the end proves both that the newest are there and that
            // none is missing between them.
            const size_t first = static_cast<size_t>(pushed) - pictures.size();
            for (size_t i = 0; i < pictures.size(); ++i) {
                ASSERT_EQ(pictures[i], units[first + i]) << "kept picture " << i;
            }
            EXPECT_TRUE(opens_decoding(hevc ? VideoCodec::H265 : VideoCodec::H264, pictures[0].data(),
                                       static_cast<i32>(pictures[0].size())))
                << "the window opens at picture " << first << ", which needs earlier ones";
            if (pushed >= pairs_per_lap) {
                // For 12 pairs per lap this asks for at least 6 pictures: 11 that the lap holds
                // whole, less up to one group of 5 given up to reach the next start point. Before
                // the first wrap the check does not apply.
                EXPECT_GE(pictures.size() + group, static_cast<size_t>(pairs_per_lap - 1))
                    << "the window lost more than a group of pictures";
            }
            // Every picture after the first kept one came with its statistics.
            EXPECT_EQ(blocks, pictures.size());
            test::H264Decoder decoder(hevc);
            for (const std::vector<u8>& picture : pictures) {
                EXPECT_TRUE(decoder.decode(picture.data(), picture.size()));
            }
            // A decoder may hold pictures back; the flush brings them out before they are counted.
            decoder.flush();
            EXPECT_EQ(decoder.pictures().size(), pictures.size()) << "not every kept picture decoded";
        }
    }
}

// A group of pictures longer than the ring holds: once the only kept start
// point is overwritten, the pictures that needed it leave the window (the
// data blocks stay), the stream awaits a start point again as a new file
// does, and the pictures before the next one are left out and counted.
TEST(RawRecorder, RingBufferThatLosesItsLastStartPointAwaitsTheNext) {
    const std::vector<u8> h264P = {0, 0, 0, 1, 0x41, 0x9a, 0x02};
    const std::vector<u8> h264Idr = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88, 0x84};
    RecordingDir dir;
    auto recorder = recorder_with_room();
    ASSERT_TRUE(recorder->startRecord(ring_of_one_megabyte(dir, 1)));
    i64 written = 0;
    // The flag tells whether the picture is expected in the file. For one that is left out the
    // written count does not grow, so waiting for it would run into the time limit.
    auto picture = [&](const std::vector<u8>& bytes, bool recorded) {
        recorder->pushCodedData(Slice<const u8>{bytes.data(), static_cast<i32>(bytes.size())}, 0, 1);
        if (recorded) {
            wait_written(*recorder, ++written);
        }
    };
    auto block = [&](size_t size, u8 seed) {
        const std::vector<u8> bytes(size, seed);
        RawRecorderDataBlock b;
        b.kind = static_cast<i32>(RawRecordingBlockKind::zirodava_statistics);
        b.bytes = bytes.data();
        b.size = static_cast<i64>(size);
        recorder->pushDataBlock(b, 1);
        wait_written(*recorder, ++written);
    };
    picture(h264Idr, true); // offset 16, 83 bytes
    block(100000, 1);
    picture(h264P, true);
    for (u8 k = 2; k < 6; ++k) {
        block(230000, k); // the fourth takes the lap past 1 MB: the file wraps
    }
    // The file has wrapped, but nothing has been written over yet, so the start point at the
    // beginning is still kept.
    EXPECT_FALSE(recorder->awaitsCodedStartPoint(1));
    // 164 bytes with overhead, written at offsets 16 to 180. That covers the start point and the
    // beginning of the first block. The predicted picture at 100,163 is untouched, but it leaves
    // the window too because what it refers to is gone.
    block(100, 6); // overwrites the start point and the first block, not the picture after them
    EXPECT_TRUE(recorder->awaitsCodedStartPoint(1)) << "no start point is kept";
    picture(h264P, false);
    picture(h264Idr, true);
    picture(h264P, true);
    EXPECT_FALSE(recorder->awaitsCodedStartPoint(1));
    ::testing::internal::CaptureStderr();
    recorder->stopRecord();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("1 coded pictures before a start point of their file were left out"), std::string::npos) << log;

    auto reader = read_back(dir.file("raw_recording_solo_1_0.qraw"));
    ASSERT_NE(reader, nullptr);
    std::vector<std::vector<u8>> pictures;
    std::vector<u8> blockSeeds;
    for (const RawRecordingRecord& record : all_records(*reader)) {
        if (raw_recording_is_coded_kind(record.header.pixelFormat)) {
            pictures.push_back(record.payload);
        } else {
            blockSeeds.push_back(record.payload.at(0));
        }
    }
    EXPECT_EQ(pictures, (std::vector<std::vector<u8>>{h264Idr, h264P}));
    // Block 1 was partly overwritten and is gone; 2 to 5 survive from the first lap and 6 comes
    // from the second. The loss of the start point removed pictures only.
    EXPECT_EQ(blockSeeds, (std::vector<u8>{2, 3, 4, 5, 6}));
}

TEST(RawRecorder, RingBufferWithoutItsLimitEndsAtOnce) {
    RecordingDir dir;
    auto recorder = RawRecorder::New::create();
    RawRecordingStart start = start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0}));
    start.limits.use_ring_buffer = true;
    start.limits.size_based_ring_buffer = true;
    start.limits.size_limit_mb = 0;
    // The start itself succeeds. The record thread then finds no usable limit and ends, before any
    // file exists in the folder.
    ASSERT_TRUE(recorder->startRecord(start));
    // Still needed after the thread has ended by itself: stopRecord is also what joins it.
    recorder->stopRecord(); // joins a thread that ended by itself
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("")));
}

TEST(RawRecorder, NoFolderOrAnUncreatableOneFailsTheStart) {
    RecordingDir dir;
    auto recorder = RawRecorder::New::create();
    RawRecordingStart start = start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0}));
    // An empty folder name fails at the start. Unlike a refused picture format, this sets
    // hasFailed.
    start.folder.clear();
    EXPECT_FALSE(recorder->startRecord(start));
    EXPECT_TRUE(recorder->hasFailed());
    EXPECT_FALSE(recorder->isRecording());
    { std::ofstream(dir.file("plain_file")) << "x"; }
    // A path below a regular file cannot be created as a folder, whatever rights the test runs
    // with. The stream above is a temporary, so the file is closed before this start.
    start.folder = dir.file("plain_file") + "/below";
    EXPECT_FALSE(recorder->startRecord(start));
    EXPECT_TRUE(recorder->hasFailed());
}

TEST(RawRecorder, FillingDiskEndsThePartWhileTheIndexStillFits) {
    RecordingDir dir;
    auto recorder = RawRecorder::New::create();
    // Atomic because the test thread lowers it while the record thread reads it in its disk check.
    std::atomic<u64> free{5000000};
    recorder->setFreeSpaceQuery([&](const std::string&, u64& b) {
        b = free.load();
        return true;
    });
    ASSERT_TRUE(recorder->startRecord(start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0}))));
    std::vector<u8> bytes(100000, 1);
    RawRecorderDataBlock block;
    block.bytes = bytes.data();
    block.size = static_cast<i64>(bytes.size());
    for (int k = 0; k < 60 && recorder->isRecording(); ++k) {
        recorder->pushDataBlock(block, 0);
        // Goes down by the size of one block, and stops at 0 because an unsigned value would
        // otherwise wrap to a huge amount of free space. From 5,000,000 it reaches 0 after 50
        // pushes, within the 60 of the loop.
        free = free.load() > 100000 ? free.load() - 100000 : 0;
    }
    recorder->stopRecord();
    // Running out of space counts as a failure even though the file was closed properly; the
    // footer index checked below shows that the part ended while there was still room for it.
    EXPECT_TRUE(recorder->hasFailed());
    auto reader = read_back(dir.file("raw_recording_solo_0_0.qraw"));
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->indexFromFooter());
    EXPECT_GE(reader->entries().size(), 1u);
}

// A child process records with a file-size limit (SIGXFSZ ignored, so writes
// fail with EFBIG): the file reads to its last whole record, index included.
TEST(RawRecorder, FailedWriteLeavesAReadableFileAndFailedSet) {
    RecordingDir dir;
    // The limit is set in a child because it holds for a whole process; in the test process it
    // would also affect the tests that follow. The parent reads the file after the child has
    // ended.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // SIGXFSZ ends a process by default. Ignored, it lets the write call return an error,
        // which is what the recorder has to handle.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{400000, 400000};
        setrlimit(RLIMIT_FSIZE, &rl);
        auto recorder = RawRecorder::New::create();
        recorder->setFreeSpaceQuery([](const std::string&, u64& b) { b = plenty_of_space; return true; });
        if (!recorder->startRecord(start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0})))) {
            // _exit leaves without running destructors or exit handlers. The child has a copy of
            // dir and of the test framework's state, and their cleanup belongs to the parent. The
            // code 2 means the start failed, 1 that no failure was reported, 0 that it was.
            _exit(2);
        }
        std::vector<u8> bytes(30000, 3);
        RawRecorderDataBlock block;
        block.bytes = bytes.data();
        block.size = static_cast<i64>(bytes.size());
        for (int k = 0; k < 1000 && recorder->isRecording(); ++k) {
            recorder->pushDataBlock(block, 0);
            usleep(200);
        }
        for (int k = 0; k < 60000 && recorder->isRecording(); ++k) {
            usleep(1000); // the thread ends by itself on the failed write
        }
        // Read before stopRecord, so that the failure must have been reported by the record thread
        // itself and not as a result of the stop.
        const bool failed = recorder->hasFailed();
        recorder->stopRecord();
        _exit(failed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the failed write was not reported";
    auto reader = read_back(dir.file("raw_recording_solo_0_0.qraw"));
    ASSERT_NE(reader, nullptr);
    // A record takes 30,064 bytes, so at most 13 fit below the limit of 400,000. The lower bound
    // of 10 leaves space for the index.
    EXPECT_GE(reader->entries().size(), 10u);
    EXPECT_LE(std::filesystem::file_size(dir.file("raw_recording_solo_0_0.qraw")), 400000u);
    std::vector<RawRecordingRecord> r = all_records(*reader);
    // The last entry must be a complete block. A record cut off by the failed write must not
    // appear in the index.
    EXPECT_EQ(r.back().payload, std::vector<u8>(30000, 3));
}

// A recording process killed mid-write: its file parses to the last whole record.
TEST(RawRecorder, KilledProcessLeavesFilesThatParseToTheLastWholeRecord) {
    RecordingDir dir;
    const std::string path = dir.file("raw_recording_solo_0_0.qraw");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto recorder = RawRecorder::New::create();
        if (!recorder->startRecord(start_in(dir, std::make_shared<FixedLayout>(std::vector<i32>{0})))) {
            _exit(2);
        }
        std::vector<u8> bytes(50000, 4);
        RawRecorderDataBlock block;
        block.bytes = bytes.data();
        block.size = static_cast<i64>(bytes.size());
        // Pushes faster than the disk may take them. Blocks dropped from a full queue do no harm,
        // because the blocks are all alike and only whole ones are checked.
        for (;;) {
            recorder->pushDataBlock(block, 0);
            usleep(100);
        }
    }
    // Wait until the file holds records (bounded far above what it needs).
    bool grew = false;
    for (int k = 0; k < 60000 && !grew; ++k) {
        std::error_code ec;
        // On an error, such as a file that does not exist yet, file_size returns the largest
        // possible value, which is above 2,000,000. The error code therefore has to be checked
        // too, after the call.
        grew = std::filesystem::file_size(path, ec) > 2000000 && !ec;
        if (!grew) {
            usleep(1000);
        }
    }
    // Comes before the assertion, so the endless child is ended and collected even when the file
    // never grew.
    kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child makes sure that nothing writes to the file any more when the reader
    // opens it.
    waitpid(child, &status, 0);
    ASSERT_TRUE(grew) << "the child's recording never passed 2 MB";
    auto reader = read_back(path);
    ASSERT_NE(reader, nullptr);
    // No footer was written, so the reader has to find the entries by going through the records
    // themselves.
    EXPECT_FALSE(reader->indexFromFooter());
    EXPECT_GE(reader->entries().size(), 40u);
    for (const RawRecordingRecord& r : all_records(*reader)) {
        EXPECT_EQ(r.payload, std::vector<u8>(50000, 4));
    }
}

// --- Entity layout ---

Config::EntitySettings panorama_with(std::initializer_list<std::pair<i32, Config::PanoramaVideoStreamCaptureVideoType>> streams) {
    Config::EntitySettings e;
    e.type = Config::EntityType::panorama_video;
    for (const auto& [id, kind] : streams) {
        Config::PanoramaVideoStream s;
        s.id = id;
        s.typeData.video.capture.impl = kind;
        e.typeData.panorama_video.pv.streams.push_back(s);
    }
    return e;
}

TEST(RawRecordingLayout, MessagesNameTheEntityByItsNameElseByItsKindAndId) {
    Config::EntitySettings named;
    named.type = Config::EntityType::plugin_entity;
    named.id = "Camera 1";
    EXPECT_EQ(recording_owner(named), "entity 'Camera 1'");
    // A remote streamer is often left unnamed: "entity ''" told nobody which.
    Config::EntitySettings remote;
    remote.type = Config::EntityType::remote_zirodava;
    remote.id = "";
    EXPECT_EQ(recording_owner(remote), "remote_zirodava entity " + uuid_to_string(remote.uuid));
}

TEST(RawRecordingLayout, FilesAndPlaybackCopyPerEntityKind) {
    using Kind = Config::PanoramaVideoStreamCaptureVideoType;
    const std::string folder = "/rec/here";
    Config::EntitySettings pv = panorama_with({{5, Kind::v4l2}, {6, Kind::clone}, {7, Kind::image}});
    std::vector<RawRecordingFileSpec> files = raw_recording_entity_files(pv, "s0_e2", 0);
    // Every stream gets a file, the clone and the image too, although the playback copy below
    // changes only the camera stream.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].fileName, "raw_recording_s0_e2_camera_5_0.qraw");
    EXPECT_EQ(files[0].streamId, 5);
    Config::EntitySettings copy;
    ASSERT_TRUE(make_playback_entity_settings(pv, folder, "s0_e2", 1, true, &copy));
    const auto& streams = copy.typeData.panorama_video.pv.streams;
    EXPECT_EQ(streams[0].typeData.video.capture.impl, Kind::raw_recording);
    // The capture kind from before the change is kept in capture_src, while capture itself now
    // points to the recording.
    EXPECT_EQ(streams[0].typeData.video.capture_src.impl, Kind::v4l2);
    // With the flag set to true the path is the bare file name, so the copy can be moved together
    // with its recordings. The remote entity below passes false and gets the path with the folder
    // in front.
    EXPECT_EQ(streams[0].typeData.video.capture.implData.raw_recording.recoring_path,
              "raw_recording_s0_e2_camera_5_1.qraw");
    EXPECT_EQ(streams[1].typeData.video.capture.impl, Kind::clone);
    EXPECT_EQ(streams[2].typeData.video.capture.impl, Kind::image);

    Config::EntitySettings remote;
    remote.type = Config::EntityType::remote_zirodava;
    files = raw_recording_entity_files(remote, "x", 2);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[1].fileName, "raw_recording_x_remote_zirodava_audio_2.qraw");
    EXPECT_EQ(files[2].streamId, 3);
    ASSERT_TRUE(make_playback_entity_settings(remote, folder, "x", 2, false, &copy));
    EXPECT_EQ(copy.typeData.remote_zirodava.extended_stats_recording_path,
              "/rec/here/raw_recording_x_remote_zirodava_extended_stats_2.qraw");

    Config::EntitySettings plugin;
    plugin.type = Config::EntityType::plugin_entity;
    files = raw_recording_entity_files(plugin, "solo", 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].fileName, "raw_recording_solo_plugin_0.qraw");

    Config::EntitySettings text;
    text.type = Config::EntityType::text;
    // An entity kind that cannot be recorded gives an empty list, no playback copy and null
    // settings, so callers have to expect all three.
    EXPECT_TRUE(raw_recording_entity_files(text, "n", 0).empty());
    EXPECT_FALSE(make_playback_entity_settings(text, folder, "n", 0, true, &copy));
    EXPECT_EQ(raw_recorder_settings_of(text), nullptr);
}

TEST(RawRecordingLayout, EntityRecordingWritesAProjectCopyThatLoadsBack) {
    using Kind = Config::PanoramaVideoStreamCaptureVideoType;
    RecordingDir dir;
    Config::ProjectSettings project;
    Config::SceneSettings other;
    // Two scenes that have nothing to do with the recording. The saved copy must not carry them
    // along: it is expected to hold one scene with the recorded entity as its only child.
    project.scene_manager.scenes.push_back(other);
    project.scene_manager.scenes.push_back(other);
    Config::EntitySettings pv = panorama_with({{1, Kind::v4l2}});
    const TimePoint wall{1700000000, 999};
    auto layout = std::make_shared<EntityRecordingLayout>(pv, project, wall, false);
    auto recorder = RawRecorder::New::create();
    RawRecordingStart start = start_in(dir, layout);
    // Replaces the time set by start_in, so that recorder and layout work with the same wall time.
    // Its 999 ns also differ from the usual 250, which shows that the value in the project comes
    // from here.
    start.startWallTime = wall;
    ASSERT_TRUE(recorder->startRecord(start));
    TestPicture picture(VideoCaptureFormat::rgb, 4, 4, 2);
    recorder->pushFrame(picture.frame, 1, nullptr);
    wait_written(*recorder, 1);
    recorder->stopRecord();
    EXPECT_NE(read_back(dir.file("raw_recording_solo_camera_1_0.qraw")), nullptr);
    Option<Config::ProjectSettings> loaded =
        Config::ProjectSettings::New::load(dir.file("raw_recording_solo_camera_0.qproj").c_str());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->is_recorded);
    EXPECT_EQ(loaded->unix_epoc_anchor_time_sec, 1700000000);
    EXPECT_EQ(loaded->unix_epoc_anchor_time_relative_nsec, 999);
    ASSERT_EQ(loaded->scene_manager.scenes.size(), 1u);
    const auto& children = loaded->scene_manager.scenes[0].root_entity.children;
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].typeData.panorama_video.pv.streams[0].typeData.video.capture.implData.raw_recording
                  .recoring_path,
              "raw_recording_solo_camera_1_0.qraw");
}

} // namespace
} // namespace Kavo
