// Raw recording playback on real GL: recordings written by the recording
// writer play in step with a playback clock the test positions; coded
// recordings go through the software decoder; bad files end playback with
// a message while the program stays up.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

#include "capture_test_support.h"
#include "h264_fixture.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_raw_recording.h"
#include "processing/raw_recording/playback_clock.h"
#include "processing/raw_recording/raw_recording_fixture.h"
#include "utils/chrono.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

// Playback held at a position the test sets (paused): the record that
// follows the position is delivered again and again, as a paused player does.
class FakePlaybackClock final : public PlaybackControlsThreadedApi, private PlaybackControlsInternalApi {
public:
    PlaybackSourceHandle registerSource(i64 startNs, i64 endNs) override {
        std::lock_guard<std::mutex> lock(mutex);
        ranges.emplace_back(startNs, endNs);
        return PlaybackSourceHandle(this, static_cast<i32>(ranges.size()) - 1);
    }
    r64 getPlaybackStart() override { return now() - static_cast<r64>(position.load()) * 1e-9; }

    std::mutex mutex;
    std::vector<std::pair<i64, i64>> ranges;
    std::atomic<i64> position{0};
    std::atomic<i32> started{0};
    std::atomic<i32> stopped{0};
    std::atomic<i32> unregistered{0};

private:
    void sourceStarted() override { ++started; }
    void sourceStopped() override { ++stopped; }
    void unregisterSource(i32) override { ++unregistered; }
};

class ClockedCaptureEngine final : public test::FakeCaptureEngine {
public:
    using FakeCaptureEngine::FakeCaptureEngine;
    PlaybackControlsThreadedApi* getPlaybackControls() override { return &clock; }
    FakePlaybackClock clock;
};

class RawRecordingCaptureTest : public test::GlCaptureTest {
protected:
    ClockedCaptureEngine clocked{host};
    test::RecordingDir dir;
};

Config::PanoramaVideoStream make_recording_stream(const std::string& path, i32 width, i32 height) {
    Config::PanoramaVideoStream stream;
    stream.id = 3;
    stream.type = Config::PanoramaVideoStreamType::video;
    stream.typeData.video.width = width;
    stream.typeData.video.height = height;
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::raw_recording;
    stream.typeData.video.capture.implData.raw_recording.recoring_path = path;
    return stream;
}

std::vector<u8> solid_rgb(i32 width, i32 height, u8 r, u8 g, u8 b) {
    std::vector<u8> pixels;
    for (i32 i = 0; i < width * height; ++i) {
        pixels.insert(pixels.end(), {r, g, b});
    }
    return pixels;
}

// Render loop until the capture's texture shows the colour (first pixel). False after 30 s.
bool wait_for_colour(VideoCaptureBase& capture, Config::PanoramaVideoStream& stream, u8 r, u8 g, u8 b) {
    const r64 deadline = time_now_seconds() + 30.0;
    while (time_now_seconds() < deadline) {
        capture.update(CaptureUpdateParams{}, &stream);
        ImageTransferApi* transfer = capture.getImageTransfer(&stream);
        if (transfer != nullptr && transfer->swapTextures(stream.typeData.video.image_transfer, time_now_seconds())) {
            const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false));
            if (rgba.size() >= 4 && rgba[0] == r && rgba[1] == g && rgba[2] == b) {
                return true;
            }
        }
        time_sleep_ms(2);
    }
    return false;
}

bool wait_until(const std::function<bool()>& done) {
    const r64 deadline = time_now_seconds() + 30.0;
    while (time_now_seconds() < deadline) {
        if (done()) {
            return true;
        }
        time_sleep_ms(2);
    }
    return false;
}

constexpr i32 rgb = static_cast<i32>(VideoCaptureFormat::rgb);
constexpr i64 ms = 1'000'000;

// The position decides the picture, in a closed recording and in one cut
// off without its index; a record too small for its picture is skipped.
TEST_F(RawRecordingCaptureTest, PicturesFollowThePlaybackPosition) {
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "cut off");
        const std::string path = dir.file(closed ? "closed.qraw" : "cut.qraw");
        test::write_recording(path,
                              {
                                  {rgb, 8, 4, 0, 1000 * ms, std::vector<u8>(10, 0xff), {}, 3}, // payload too small
                                  {rgb, 8, 4, 55, 1100 * ms, solid_rgb(8, 4, 255, 0, 0), {}, 3},
                                  {rgb, 8, 4, 0, 1200 * ms, solid_rgb(8, 4, 0, 255, 0), {}, 3},
                                  {static_cast<i32>(RawRecordingBlockKind::zirodava_statistics), 0, 0, 0, 1250 * ms,
                                   {1, 2, 3}, {}, 3},
                                  {rgb, 8, 4, 0, 1300 * ms, solid_rgb(8, 4, 0, 0, 255), {}, 3},
                              },
                              closed);
        // Configured larger and as 8-bit raw: the first picture changes the transfer to rgb 8x4.
        Config::PanoramaVideoSettings settings;
        settings.streams.push_back(make_recording_stream(path, 16, 16));
        Config::PanoramaVideoStream& stream = settings.streams[0];
        FakePlaybackClock& clock = clocked.clock;
        clock.position = 1000 * ms - 1 * ms;
        {
            auto capture = instance_video_capture(&clocked, stream.id, &owner, settings);
            ASSERT_NE(capture, nullptr);
            EXPECT_STREQ(capture->getName(), "QRAW");
            auto* playback = dynamic_cast<VideoCaptureRawRecording*>(capture.get());
            ASSERT_NE(playback, nullptr);
            ASSERT_TRUE(wait_until([&] { return playback->getSkippedRecords() > 0; }));
            capture->update(CaptureUpdateParams{}, &stream);
            EXPECT_EQ(stream.typeData.video.width, 16); // the short record changed nothing
            clock.position = 1100 * ms - 1 * ms;
            ASSERT_TRUE(wait_for_colour(*capture, stream, 255, 0, 0));
            EXPECT_EQ(stream.typeData.video.width, 8);
            EXPECT_EQ(stream.typeData.video.height, 4);
            EXPECT_GE(owner.calls, 1);
            clock.position = 1200 * ms - 1 * ms; // a small step forward
            ASSERT_TRUE(wait_for_colour(*capture, stream, 0, 255, 0));
            clock.position = 1250 * ms; // the statistics record is never shown
            ASSERT_TRUE(wait_for_colour(*capture, stream, 0, 0, 255));
            clock.position = 1100 * ms - 5 * ms; // backwards: found by search
            ASSERT_TRUE(wait_for_colour(*capture, stream, 255, 0, 0));
            {
                std::lock_guard<std::mutex> lock(clock.mutex);
                ASSERT_FALSE(clock.ranges.empty());
                // Pictures only: the statistics record is not part of the range.
                EXPECT_EQ(clock.ranges.back(), std::make_pair(1000 * ms, 1300 * ms));
            }
            EXPECT_EQ(clock.started - clock.stopped, 1);
        }
        EXPECT_EQ(clock.started, clock.stopped);
        EXPECT_EQ(clock.started, clock.unregistered);
    }
}

// H.264 records create a decoder for codec 0 in place of the picture
// transfer; HEVC records later in the same file re-create it for codec 1.
TEST_F(RawRecordingCaptureTest, CodedRecordsDecodeAndACodecChangeRecreatesTheDecoder) {
    const std::string h264 = test::make_h264_clip(dir.file(""), "h264", "color=c=red:size=64x48:rate=25", 4,
                                                  "-pix_fmt yuv420p");
    const std::string hevc = test::make_hevc_clip(dir.file(""), "hevc", "color=c=blue:size=64x48:rate=25", 4,
                                                  "-pix_fmt yuv420p");
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(hevc.empty());
    std::vector<test::TestRecord> records;
    i64 t = 1000 * ms;
    for (std::vector<u8> unit : test::split_access_units(test::read_bytes(h264))) {
        // The auto packer's viewport block after the coded data: cut off, kept as metadata.
        PackedViewport viewport;
        viewport.streamIndex = 5;
        const u8* bytes = reinterpret_cast<const u8*>(&viewport);
        unit.insert(unit.end(), bytes, bytes + 18);
        unit.insert(unit.end(), {18, 0, 0, 0, 0, 'V', 'J'});
        records.push_back({raw_recording_kind_of_codec(0), 0, 0, 0, static_cast<u64>(t), unit, {}, 3});
        t += 40 * ms;
    }
    const i64 hevcStart = t + 1000 * ms;
    t = hevcStart;
    for (const std::vector<u8>& unit : test::split_hevc_access_units(test::read_bytes(hevc))) {
        records.push_back({raw_recording_kind_of_codec(1), 0, 0, 0, static_cast<u64>(t), unit, {}, 3});
        t += 40 * ms;
    }
    const std::string path = dir.file("coded.qraw");
    test::write_recording(path, records);

    Config::PanoramaVideoStream stream = make_recording_stream(path, 64, 48);
    stream.typeData.video.image_transfer.nvdec_codec = Config::NvdecCodec::m_j_p_e_g;
    clocked.clock.position = 1000 * ms - 1 * ms;
    VideoCaptureRawRecording capture(&clocked, &stream, &owner);
    ASSERT_TRUE(wait_until([&] {
        capture.update(CaptureUpdateParams{}, &stream);
        return stream.typeData.video.image_transfer.nvdec_codec == Config::NvdecCodec::h264;
    }));
    ASSERT_TRUE(test::run_until_pictures(capture, stream, 1));
    EXPECT_GE(owner.calls, 1);
    const OptionalFrameMetadata metadata = capture.getImageTransfer(&stream)->getLastUploadedMetadata();
    ASSERT_TRUE(metadata.has_value());
    ASSERT_EQ(metadata->packedViewports.size(), 1u);
    EXPECT_EQ(metadata->packedViewports[0].streamIndex, 5);

    clocked.clock.position = hevcStart - 1 * ms;
    ASSERT_TRUE(wait_until([&] {
        capture.update(CaptureUpdateParams{}, &stream);
        return stream.typeData.video.image_transfer.nvdec_codec == Config::NvdecCodec::h265;
    }));
    ASSERT_TRUE(test::run_until_pictures(capture, stream, 1));
    EXPECT_TRUE(capture.isPlaying());
}

// A recording whose picture size changes at every record, played on a free
// running clock: each record waits for the transfer of its size, so the
// pictures are shown (the last one stays), and the change is named once.
TEST_F(RawRecordingCaptureTest, PicturesChangingSizeAtEveryRecordAreShown) {
    const std::string path = dir.file("changing.qraw");
    constexpr i32 kRecords = 8;
    std::vector<test::TestRecord> records;
    for (i32 i = 0; i < kRecords; ++i) {
        const i32 width = 8 + 2 * (i % 4);
        const i32 height = 4 + 2 * (i % 3);
        records.push_back({rgb, static_cast<u32>(width), static_cast<u32>(height), 0, static_cast<u64>(1000 * ms + i * 100 * ms),
                           solid_rgb(width, height, static_cast<u8>(30 * i + 10), 0, 0), {}, 3});
    }
    test::write_recording(path, records);
    test::LogLines lines;
    Config::PanoramaVideoStream stream = make_recording_stream(path, 16, 16);
    VideoCaptureRawRecording capture(&engine, &stream, &owner); // no playback controls: the capture's own clock
    std::set<u8> seen;
    const u8 last = static_cast<u8>(30 * (kRecords - 1) + 10);
    const r64 deadline = time_now_seconds() + 60.0;
    while (time_now_seconds() < deadline && seen.count(last) == 0) {
        capture.update(CaptureUpdateParams{}, &stream);
        ImageTransferApi* transfer = capture.getImageTransfer(&stream);
        if (transfer != nullptr && transfer->swapTextures(stream.typeData.video.image_transfer, time_now_seconds())) {
            const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(stream.typeData.video.image_transfer, false));
            if (rgba.size() >= 4 && rgba[0] % 30 == 10) {
                seen.insert(rgba[0]);
            }
        }
        time_sleep_ms(2);
    }
    EXPECT_EQ(seen.count(last), 1u) << "the last picture was not shown";
    EXPECT_GE(seen.size(), 2u) << "pictures shown: " << seen.size() << " of " << kRecords;
    EXPECT_EQ(lines.count("change size between records"), 1) << lines.all();
    EXPECT_TRUE(lines.has(path)) << lines.all();
}

// Files that cannot be played end the playback thread with a message; the
// capture stays, with its empty picture transfer.
TEST_F(RawRecordingCaptureTest, UnplayableFilesEndPlaybackQuietly) {
    const std::string text = dir.file("text.qraw");
    test::write_file_bytes(text, std::vector<u8>(100, 'x'));
    const std::string empty = dir.file("empty.qraw");
    test::write_recording(empty, {});
    const std::string dataOnly = dir.file("data.qraw");
    test::write_recording(dataOnly, {{static_cast<i32>(RawRecordingBlockKind::zirodava_statistics), 0, 0, 0, 5, {1}, {}, 3}});
    const std::string absurd = dir.file("absurd.qraw");
    {
        test::write_recording(absurd, {{rgb, 8, 4, 0, 5, solid_rgb(8, 4, 1, 2, 3), {}, 3}});
        std::vector<u8> bytes = test::read_file_bytes(absurd);
        raw_recording_write_u64(~0ull, &bytes[16 + 40]); // payload size
        raw_recording_write_u32(0xffffffffu, &bytes[bytes.size() - 4]); // entry count
        test::write_file_bytes(absurd, bytes);
    }
    for (const std::string& path : {dir.file("missing.qraw"), text, empty, dataOnly, absurd}) {
        SCOPED_TRACE(path);
        Config::PanoramaVideoStream stream = make_recording_stream(path, 8, 4);
        VideoCaptureRawRecording capture(&clocked, &stream, &owner);
        ASSERT_TRUE(wait_until([&] { return !capture.isPlaying(); }));
        capture.update(CaptureUpdateParams{}, &stream);
        EXPECT_NE(capture.getImageTransfer(&stream), nullptr);
        EXPECT_EQ(clocked.clock.started, clocked.clock.stopped);
    }
}

} // namespace
} // namespace Kavo
