// The harness's own parts: stamps through real H.264 coding (the reference
// chain over loopback UDP), the stamped source read through the streamer's
// exact shmsrc pipeline, a source with no writer, the relay tool's port and
// cap, the summaries the harness draws from probe logs, and the rules the
// program tests judge windows of them by.
#include <gtest/gtest.h>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "e2e/picture_check.h"
#include "e2e/reference_chain.h"
#include "e2e/stamp_summary.h"
#include "e2e/stamped_feed.h"
#include "e2e/stamped_source.h"
#include "e2e/window_figures.h"
#include "net/relay/lossy_relay.h"
#include "support/requirement.h"
#include "utils/temp_folder.h"

namespace Kavo::e2e {
namespace {

using namespace std::chrono_literals;

// Polls cond every 10 ms until it holds or the bound passes.
template <typename F>
bool await(F cond, std::chrono::seconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

#define REQUIRE_GSTREAMER(...)                                                                         \
    do {                                                                                               \
        std::string why;                                                                               \
        if (!gstreamer_ready({__VA_ARGS__}, &why)) {                                                   \
            KAVO_MISSING(why + " (scripts/install-deps.sh installs it)");                           \
        }                                                                                              \
    } while (false)

struct ChainCase {
    i32 width, height, fps;
};

class StampsThroughH264 : public ::testing::TestWithParam<ChainCase> {};

TEST_P(StampsThroughH264, SurviveTheReferenceChainInOrder) {
    REQUIRE_GSTREAMER("x264enc", "avdec_h264");
    const ChainCase c = GetParam();
    ReferenceChainOptions options;
    options.width = c.width;
    options.height = c.height;
    options.fps = c.fps;
    options.bitrateKbps = 4000;
    std::string error;
    auto chain = ReferenceChain::create(options, &error);
    ASSERT_NE(chain, nullptr) << error;
    chain->feed().start();
    constexpr size_t kFrames = 90;
    ASSERT_TRUE(await([&] { return chain->recordCount() >= kFrames; }, 120s))
        << "waited for " << kFrames << " decoded frames; got " << chain->recordCount() << " of "
        << chain->feed().framesPushed() << " sent\n"
        << chain->senderPipeline() << "\n"
        << chain->receiverPipeline();
    chain->feed().stop();
    const StampSummary s = summarize_stamps(chain->records());
    std::printf("%dx%d: %s\n", c.width, c.height, s.text().c_str());
    EXPECT_GE(s.validFraction(), 0.98) << s.text();
    EXPECT_EQ(s.backwards, 0u) << s.text();
    EXPECT_GE(s.shownFraction(), 0.98) << s.text();
    EXPECT_GT(s.medianMs, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, StampsThroughH264,
                         ::testing::Values(ChainCase{640, 360, 30}, ChainCase{1280, 720, 30}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// Reads a pipeline's frames at an appsink and decodes their stamps.
class StampReader {
public:
    explicit StampReader(const std::string& text) : text_(text + " ! appsink name=sink sync=false max-buffers=4") {
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(text_.c_str(), &error);
        if (error != nullptr) {
            error_ = error->message;
            g_error_free(error);
        }
    }
    ~StampReader() {
        running_ = false;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (pipeline_ != nullptr) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }
    const std::string& error() const { return error_; }
    void start() {
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
        thread_ = std::thread([this, sink] {
            while (running_) {
                GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 50 * GST_MSECOND);
                if (sample == nullptr) {
                    continue;
                }
                GstMapInfo map;
                GstBuffer* buffer = gst_sample_get_buffer(sample);
                if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    GstVideoInfo info;
                    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
                    const RgbaView view{map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                                        GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), false};
                    const StampReading r = read_frame_stamp(view);
                    std::lock_guard lock(mutex_);
                    records_.push_back({r.valid(), r.stamp, stamp_clock_nanos(), r.status});
                    gst_buffer_unmap(buffer, &map);
                }
                gst_sample_unref(sample);
            }
            gst_object_unref(sink);
        });
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return records_.size();
    }
    std::vector<ProbeRecord> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // The pipeline's first error message, waiting at most the bound for one.
    std::string awaitError(std::chrono::seconds bound) {
        GstBus* bus = gst_element_get_bus(pipeline_);
        GstMessage* m = gst_bus_timed_pop_filtered(
            bus, static_cast<GstClockTime>(std::chrono::nanoseconds(bound).count()), GST_MESSAGE_ERROR);
        std::string text;
        if (m != nullptr) {
            GError* e = nullptr;
            gst_message_parse_error(m, &e, nullptr);
            text = e != nullptr ? e->message : "?";
            if (e != nullptr) {
                g_error_free(e);
            }
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        return text;
    }

private:
    std::string text_;
    std::string error_;
    GstElement* pipeline_ = nullptr;
    std::atomic<bool> running_{true};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<ProbeRecord> records_;
};

// A socket's path in a fresh folder, removed when the test process ends.
std::string temp_socket(const char* tag) {
    return test::make_process_temp_folder(std::string("e2e_") + tag) + "/source.sock";
}

TEST(StampedSource, FramesReachTheStreamersShmsrcPipelineInOrder) {
    REQUIRE_GSTREAMER("shmsink", "shmsrc");
    const std::string socket = temp_socket("source");
    std::string error;
    auto source = StampedSource::create(socket, 640, 360, 30, &error);
    ASSERT_NE(source, nullptr) << error;
    source->feed().start(1000);
    const std::string pipeline = StampedSource::reader_pipeline(socket, 640, 360, 30);
    EXPECT_EQ(pipeline, "shmsrc socket-path=" + socket +
                            " is-live=true do-timestamp=true ! video/x-raw, format=RGBA, width=640, height=360, "
                            "framerate=30/1");
    StampReader reader(pipeline);
    ASSERT_EQ(reader.error(), "");
    reader.start();
    ASSERT_TRUE(await([&] { return reader.count() >= 30; }, 60s))
        << "waited for 30 frames through shm; got " << reader.count();
    const StampSummary s = summarize_stamps(reader.records());
    EXPECT_EQ(s.valid, s.records) << s.text();
    EXPECT_EQ(s.backwards, 0u) << s.text();
    EXPECT_GE(s.firstCounter, 1000u);
}

TEST(StampedSource, ASourceWithNoWriterIsAClearErrorAndAStaleSocketIsReplaced) {
    REQUIRE_GSTREAMER("shmsink", "shmsrc");
    const std::string socket = temp_socket("nowriter");
    StampReader reader(StampedSource::reader_pipeline(socket, 640, 360, 30));
    ASSERT_EQ(reader.error(), "");
    reader.start();
    const std::string message = reader.awaitError(30s);
    EXPECT_NE(message, "") << "a reader of a socket nobody writes must fail, not wait silently";

    // A file left at the path by a killed source does not block a new one.
    { std::ofstream(socket) << "stale"; }
    std::string error;
    auto source = StampedSource::create(socket, 640, 360, 30, &error);
    EXPECT_NE(source, nullptr) << error;
    EXPECT_EQ(StampedSource::create("", 640, 360, 30, &error), nullptr);
    // Outside the test folders: a name the source refuses before it makes anything.
    EXPECT_EQ(StampedSource::create("/tmp/a b", 640, 360, 30, &error), nullptr);
}

TEST(RelayTool, ATakenPortIsRefused) {
    net::relay::LossyRelay first(9, net::relay::RelayOptions{});
    ASSERT_TRUE(first.ok());
    net::relay::RelayOptions same;
    same.listen_port = first.port();
    net::relay::LossyRelay second(9, same);
    EXPECT_FALSE(second.ok());
}

TEST(StampSummary, CountsOrderLossAndLatency) {
    auto valid = [](u32 counter, u64 capture, u64 render) {
        return ProbeRecord{true, {counter, capture}, render, StampStatus::Valid};
    };
    std::vector<ProbeRecord> records = {
        valid(10, 1000000, 11000000), valid(10, 1000000, 12000000), // shown twice: latency of the first
        valid(11, 2000000, 22000000), ProbeRecord{false, {}, 23000000, StampStatus::Unclear},
        valid(14, 4000000, 34000000), // 12 and 13 never shown
        valid(13, 3000000, 35000000), // backwards
    };
    const StampSummary s = summarize_stamps(records);
    EXPECT_EQ(s.records, 6u);
    EXPECT_EQ(s.valid, 5u);
    EXPECT_EQ(s.distinct, 4u);
    EXPECT_EQ(s.missing, 1u);
    EXPECT_EQ(s.backwards, 1u);
    EXPECT_EQ(s.firstCounter, 10u);
    EXPECT_EQ(s.lastCounter, 14u);
    EXPECT_DOUBLE_EQ(s.medianMs, 30.0); // 10, 20, 30, 32 ms
    EXPECT_DOUBLE_EQ(s.maxMs, 32.0);
    const StampSummary late = summarize_stamps(records, 30000000);
    EXPECT_EQ(late.records, 2u);
    EXPECT_EQ(summarize_stamps({}).validFraction(), 0.0);
}


// A probe log read again while its probe writes it gives what a whole read
// of the file gives: a line still being written is read as it stands but
// not kept, and a file that shrank, was replaced by another of any size, or
// whose earlier bytes changed is read from its start.
TEST(ProbeLog, AReadWhileTheProbeWritesGivesWhatAWholeReadGives) {
    test::ScopedTempFolder folder("probe_log");
    const std::string log = folder.path("stamps.log");
    const auto stamp = [](u32 counter) {
        ProbeRecord r;
        r.valid = true;
        r.stamp = {counter, 1000u * counter};
        r.renderNanos = 2000u * counter;
        r.grid = {static_cast<u8>(counter), 0xab};
        return format_probe_record(r) + "\n";
    };
    const std::string two = stamp(2); // "stamp 2 2000 4000 grid 02ab"
    const struct Step {
        const char* what;
        std::ios::openmode mode; // of the write before the read
        std::string text;
        std::vector<u32> counters;
        std::size_t grid; // bytes of the last record's grid
    } steps[] = {
        {"a line begun", std::ios::trunc, stamp(1) + two.substr(0, 9), {1}, 2},
        {"a line that reads before its grid is written", std::ios::app, two.substr(9, 8), {1, 2}, 0},
        {"the line ended, another after it", std::ios::app, two.substr(17) + stamp(3), {1, 2, 3}, 2},
        {"a line no record reads", std::ios::app, "noise 1 2\n" + stamp(4), {1, 2, 3, 4}, 2},
        {"the file rewritten, longer", std::ios::trunc, stamp(7) + stamp(8) + stamp(9) + stamp(10) + stamp(11),
         {7, 8, 9, 10, 11}, 2},
        {"the file shrunk", std::ios::trunc, stamp(5), {5}, 2},
        {"the same length, other bytes", std::ios::trunc, stamp(6), {6}, 2},
        {"longer, other bytes where the last read ended", std::ios::trunc, "unreadable unclear 1\n" + stamp(6),
         {0, 6}, 2},
    };
    for (const Step& step : steps) {
        std::ofstream(log, std::ios::binary | std::ios::out | step.mode) << step.text;
        const std::vector<ProbeRecord> records = read_probe_log(log);
        std::vector<u32> counters;
        for (const ProbeRecord& r : records) {
            counters.push_back(r.stamp.counter);
        }
        EXPECT_EQ(counters, step.counters) << step.what;
        ASSERT_FALSE(records.empty()) << step.what;
        EXPECT_EQ(records.back().grid.size(), step.grid) << step.what;
        EXPECT_EQ(records.back().renderNanos, 2000u * step.counters.back()) << step.what;
    }
    EXPECT_TRUE(read_probe_log(folder.path("missing.log")).empty());
}

constexpr i32 kWidth = 640;
constexpr i32 kHeight = 360;

// Pictures of the source's frames as the probe sees them: whole, torn
// between two frames, with their last rows kept from an older frame, coded
// coarsely in their last rows (one cell of it as near another frame by
// chance), or covered by a card. The rule tells a damaged picture (cells of another frame's) from a
// coarse one and from a whole one, and the card the player shows when no
// picture comes from either.
TEST(PictureCheck, ATornPictureIsDamagedACoarseOneIsNotAndTheCardAfterAPauseIsNeither) {
    SourceGrids grids(kWidth, kHeight);
    // Frame `counter`, with the rows from `from` on those of frame `other`,
    // or (other < 0) flat grey: a start point whose last rows got the
    // coarsest quantiser.
    auto grid_of = [&](u32 counter, i32 from = kHeight, i64 other = 0) {
        std::vector<u8> a(static_cast<size_t>(kWidth) * kHeight * 4);
        draw_moving_picture(a.data(), kWidth, kHeight, counter);
        std::vector<u8> b(a.size(), 128);
        if (other >= 0) {
            draw_moving_picture(b.data(), kWidth, kHeight, static_cast<u32>(other));
        }
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(from) * kWidth * 4, b.end(),
                  a.begin() + static_cast<std::ptrdiff_t>(from) * kWidth * 4);
        return picture_grid(RgbaView{a.data(), kWidth, kHeight, kWidth * 4, false});
    };
    const std::vector<u8> card(static_cast<size_t>(kPictureGridColumns) * kPictureGridRows * 3, 0);
    auto shown = [&](u32 counter, u64 ms, std::vector<u8> grid) {
        return ProbeRecord{true, {counter, 0}, ms * 1000000, StampStatus::Valid, std::move(grid)};
    };
    auto unreadable = [&](u64 ms, std::vector<u8> grid) {
        return ProbeRecord{false, {}, ms * 1000000, StampStatus::Unclear, std::move(grid)};
    };
    // Frame 40 with one cell (outside the corner) of frame 15's, further
    // than kDamagedCellOff off frame 40's: what a coarse picture's one cell
    // can come to by chance.
    std::vector<u8> oneCell = grid_of(40);
    {
        const std::vector<u8> other = grid_of(15);
        bool found = false;
        for (size_t cell = 4 * kPictureGridColumns; cell < oneCell.size() / 3 && !found; ++cell) {
            int d = 0;
            for (size_t c = 0; c < 3; ++c) {
                d = std::max(d, std::abs(static_cast<int>(oneCell[cell * 3 + c]) - static_cast<int>(other[cell * 3 + c])));
            }
            if (d > kDamagedCellOff) {
                std::copy_n(other.begin() + static_cast<std::ptrdiff_t>(cell * 3), 3,
                            oneCell.begin() + static_cast<std::ptrdiff_t>(cell * 3));
                found = true;
            }
        }
        ASSERT_TRUE(found) << "no cell of frame 15's far enough off frame 40's";
    }
    struct Case {
        const char* name;
        std::vector<ProbeRecord> records;
        size_t damaged;
        size_t coarse;
    };
    const Case cases[] = {
        {"whole pictures", {shown(1, 0, grid_of(1)), shown(2, 33, grid_of(2)), shown(3, 66, grid_of(3))}, 0, 0},
        {"a valid stamp on a picture torn at its middle",
         {shown(1, 0, grid_of(1)), shown(2, 33, grid_of(2, kHeight / 2, 10)), shown(3, 66, grid_of(3))}, 1, 0},
        {"a valid stamp on a picture whose last rows are coded coarsely",
         {shown(1, 0, grid_of(1)), shown(2, 33, grid_of(2, kHeight * 3 / 4, -1)), shown(3, 66, grid_of(3))}, 0, 1},
        {"a valid stamp on a picture whose last rows are two frames old",
         {shown(18, 0, grid_of(18)), shown(20, 66, grid_of(20, 280, 18)), shown(21, 99, grid_of(21))}, 1, 0},
        {"a valid stamp on a picture one cell of which lies as near another frame",
         {shown(39, 0, grid_of(39)), shown(40, 33, oneCell), shown(41, 66, grid_of(41))}, 0, 1},
        {"an unreadable stamp one slot after a new picture, torn through the corner",
         {shown(1, 0, grid_of(1)), unreadable(20, grid_of(1, 64, 9)), shown(2, 33, grid_of(2))}, 1, 0},
        {"an unreadable stamp on a whole picture",
         {shown(1, 0, grid_of(1)), unreadable(20, grid_of(2)), shown(2, 33, grid_of(2))}, 0, 0},
        {"the card once nothing new came for the drop detector's time",
         {shown(1, 0, grid_of(1)), shown(1, 150, grid_of(1)), unreadable(210, card), shown(9, 300, grid_of(9))}, 0, 0},
        {"the card sooner than that: off every frame, no frame's cells",
         {shown(1, 0, grid_of(1)), unreadable(40, card), shown(2, 66, grid_of(2))}, 0, 1},
        {"pictures without a grid are not judged", {shown(1, 0, {}), unreadable(20, {}), shown(2, 33, {})}, 0, 0},
    };
    for (const Case& c : cases) {
        const OffPictures off = split_off_pictures(pictures_off_their_frames(c.records, 0, 100, grids));
        EXPECT_EQ(off.damaged.size(), c.damaged) << c.name << ": " << off_pictures_text(off.damaged, "damaged", grids);
        EXPECT_EQ(off.coarse.size(), c.coarse) << c.name << ": " << off_pictures_text(off.coarse, "coarse", grids);
    }
    // Outside the window: not judged.
    EXPECT_TRUE(pictures_off_their_frames(cases[1].records, 3, 100, grids).empty());
}

// A player's probe records of a 30 fps source: each frame captured at its
// counter's time and, when shown, rendered 20 ms later; `decodedStep`
// pictures handed to the render thread for each one shown (0: not counted).
class ProbeLog {
public:
    static constexpr u64 kPeriodNanos = 33333333;
    static constexpr u64 kLatencyNanos = 20000000;

    // Frames [from, to) shown, one render each, `decodedStep` pictures decoded per render.
    ProbeLog& shown(u32 from, u32 to, u64 decodedStep = 1) {
        for (u32 c = from; c < to; ++c) {
            decoded_ += decodedStep;
            records_.push_back(
                ProbeRecord{true, {c, c * kPeriodNanos}, c * kPeriodNanos + kLatencyNanos, StampStatus::Valid, {},
                            decodedStep == 0 ? 0 : decoded_});
        }
        return *this;
    }
    // The renders while frames [from, to) were due and none came: the last picture again, stamp unreadable.
    ProbeLog& dark(u32 from, u32 to) {
        for (u32 c = from; c < to; ++c) {
            records_.push_back(
                ProbeRecord{false, {}, c * kPeriodNanos + kLatencyNanos, StampStatus::Unclear, {}, decoded_});
        }
        return *this;
    }
    // Frames [from, to), every other one decoded and lost before its render,
    // which shows the picture before it again.
    ProbeLog& everyOtherLost(u32 from, u32 to) {
        for (u32 c = from; c < to; c += 2) {
            shown(c, c + 1);
            decoded_ += 1;
            records_.push_back(ProbeRecord{true, {c, c * kPeriodNanos}, (c + 1) * kPeriodNanos + kLatencyNanos,
                                           StampStatus::Valid, {}, decoded_});
        }
        return *this;
    }
    // The player started again: its count of decoded pictures starts from nothing.
    ProbeLog& restarted() {
        decoded_ = 0;
        return *this;
    }
    const std::vector<ProbeRecord>& records() const { return records_; }

private:
    std::vector<ProbeRecord> records_;
    u64 decoded_ = 0;
};

// A window's longest time without a new picture counts a dark run at either
// edge of it, up to when the window's frames were due: 121 dark frames at
// an edge are four seconds, not the gap between two of its pictures.
TEST(WindowFigures, ADarkRunCountsInTimeAtEitherEdgeOfTheWindow) {
    struct Case {
        const char* name;
        ProbeLog log;
        u32 darkFrames;
        double darkSeconds; // within two frame periods
    };
    const Case cases[] = {
        {"every frame shown", ProbeLog().shown(0, 600), 0, 1 / 30.0},
        {"121 dark frames at the window's start", ProbeLog().shown(0, 300).dark(300, 421).shown(421, 700), 121,
         122 / 30.0},
        {"121 dark frames at the window's end", ProbeLog().shown(0, 479).dark(479, 600).shown(600, 700), 121,
         122 / 30.0},
        {"121 dark frames at the window's end, nothing after it", ProbeLog().shown(0, 479).dark(479, 620), 121,
         122 / 30.0},
        {"the whole window dark", ProbeLog().shown(0, 300).dark(300, 600).shown(600, 700), 300, 301 / 30.0},
        {"a dark run from the window before: only its part in this one",
         ProbeLog().shown(0, 200).dark(200, 350).shown(350, 700), 50, 51 / 30.0},
        {"a dark run of 30 frames in the middle", ProbeLog().shown(0, 400).dark(400, 430).shown(430, 700), 30,
         31 / 30.0},
    };
    for (const Case& c : cases) {
        const WindowFigures w = window_figures(c.log.records(), 300, 600);
        EXPECT_EQ(w.longestDarkFrames, c.darkFrames) << c.name << ": " << w.text();
        EXPECT_NEAR(w.longestDarkS, c.darkSeconds, 2 / 30.0) << c.name << ": " << w.text();
    }
    // A player that rendered nothing after its last new picture (its render
    // loop draws only new ones): the log ends there, and the run lasts up to
    // when the frame after the window's was due, the log read well after it;
    // read before that, up to the reading.
    struct Stalled {
        const char* name;
        u32 lastShown;  // frames [0, lastShown) shown, nothing rendered after
        u64 readAtFrame; // the log read when this frame was due
        u32 darkFrames;
        double darkSeconds;
    };
    const Stalled stalled[] = {
        {"the player stopped 253 frames before the window's end", 347, 700, 253, 254 / 30.0},
        {"the player stopped before the window", 200, 700, 300, 300 / 30.0},
        {"the log read 100 frames into the window's dark run", 347, 447, 253, 101 / 30.0},
    };
    for (const Stalled& c : stalled) {
        const u64 readAt = c.readAtFrame * ProbeLog::kPeriodNanos + ProbeLog::kLatencyNanos;
        const WindowFigures w = window_figures(ProbeLog().shown(0, c.lastShown).records(), 300, 600, readAt);
        EXPECT_EQ(w.longestDarkFrames, c.darkFrames) << c.name << ": " << w.text();
        EXPECT_NEAR(w.longestDarkS, c.darkSeconds, 2 / 30.0) << c.name << ": " << w.text();
    }
}

// A window brings to the player what it showed and what it decoded and
// passed over for a newer picture before the next render, out of the
// frames the streamer put out (its own probe's stamps, every frame of the
// window where it has none): what either end passes over for a newer
// picture is a slow machine's; frames that never reached the player's
// decoder, or were decoded and lost with a render to show them, are what
// the floor must not forgive.
TEST(WindowFigures, AWindowBringsWhatItShowedOrPassedOverOfWhatTheStreamerPutOut) {
    struct Case {
        const char* name;
        ProbeLog log;
        std::vector<u32> putOut; // the streamer's frames of the window; empty: not known
        u64 shown;
        u64 decodedUnshown;
        u64 decodedLost;
        double brought;
    };
    auto everyOther = [](ProbeLog log, u32 from, u32 to, u64 decodedStep) {
        for (u32 c = from; c < to; c += 2) {
            log.shown(c, c + 1, decodedStep);
        }
        return log;
    };
    std::vector<u32> all;
    std::vector<u32> even;
    for (u32 c = 300; c < 600; ++c) {
        all.push_back(c);
        if (c % 2 == 0) {
            even.push_back(c);
            even.push_back(c); // rendered twice by the streamer: one frame put out
        }
    }
    const Case cases[] = {
        {"every frame decoded and shown", ProbeLog().shown(0, 700), all, 300, 0, 0, 1.0},
        {"every other frame decoded, replaced before a render", everyOther(ProbeLog().shown(0, 300), 300, 700, 2),
         all, 150, 150, 0, 1.0},
        {"every other frame never reached the decoder", everyOther(ProbeLog().shown(0, 300), 300, 700, 1), all, 150,
         0, 0, 0.5},
        {"every other frame decoded and lost, a render after it", ProbeLog().shown(0, 300).everyOtherLost(300, 700),
         all, 150, 0, 150, 0.5},
        {"every other frame passed over by the streamer, the rest shown",
         everyOther(ProbeLog().shown(0, 300), 300, 700, 1), even, 150, 0, 0, 1.0},
        {"the streamer's frames not known", everyOther(ProbeLog().shown(0, 300), 300, 700, 1), {}, 150, 0, 0, 0.5},
        {"the player started again within the window",
         everyOther(everyOther(ProbeLog().shown(0, 300), 300, 450, 2).restarted(), 450, 700, 2), all, 150, 150, 0,
         1.0},
        {"a probe log without the player's counts", everyOther(ProbeLog().shown(0, 300, 0), 300, 700, 0), all, 150, 0,
         0, 0.5},
    };
    for (const Case& c : cases) {
        std::vector<ProbeRecord> streamer;
        for (u32 counter : c.putOut) {
            streamer.push_back(
                ProbeRecord{true, {counter, counter * ProbeLog::kPeriodNanos}, 0, StampStatus::Valid, {}, 0});
        }
        streamer.push_back(ProbeRecord{true, {700, 700 * ProbeLog::kPeriodNanos}, 0, StampStatus::Valid, {}, 0});
        WindowFigures w = window_figures(c.log.records(), 300, 600);
        w.sent = frames_put_out(streamer, 300, 600);
        EXPECT_EQ(w.shown, c.shown) << c.name;
        // One picture either way at the window's edges.
        EXPECT_NEAR(static_cast<double>(w.decodedUnshown), static_cast<double>(c.decodedUnshown), 1.0)
            << c.name << ": " << w.text();
        EXPECT_NEAR(static_cast<double>(w.decodedLost), static_cast<double>(c.decodedLost), 1.0)
            << c.name << ": " << w.text();
        EXPECT_NEAR(w.broughtShare(), c.brought, 1.0 / 150.0) << c.name << ": " << w.text();
        EXPECT_EQ(costs_nothing_fault(w).empty(), c.brought >= kBroughtFloor) << c.name << ": " << w.text();
    }
}

// A quality mode below the highest scales the streamer's output down and
// skips frames: a report naming a smaller output while the window's frames
// went out breaks the rule of a window that costs nothing, however many of
// the frames put out came to the player.
TEST(WindowFigures, AStreamerReportOfASmallerOutputBreaksTheRuleOfAWindowThatCostsNothing) {
    const std::string full = "[INFO] Output (640x360, 30.0 fps, 4.0 Mbps), bitrate factor 1.00\n";
    const std::string half = "[INFO] Output (320x180, 15.0 fps, 1.0 Mbps), bitrate factor 0.40\n";
    struct Case {
        const char* name;
        std::string log;
        size_t from;
        bool scaledDown;
    };
    const Case cases[] = {
        {"every report at the stream's size", full + full + full, 0, false},
        {"one report at half the size", full + half + full, 0, true},
        {"a smaller report before the window", half + full + full, half.size(), false},
        {"reports without a size", "[INFO] Output (640x), bitrate factor 1.00\n", 0, false},
    };
    for (const Case& c : cases) {
        WindowFigures w = window_figures(ProbeLog().shown(0, 700).records(), 300, 600);
        w.outputScaledDown = output_scaled_down(c.log, c.from, c.log.size(), 640, 360);
        EXPECT_EQ(w.outputScaledDown, c.scaledDown) << c.name;
        EXPECT_EQ(costs_nothing_fault(w).empty(), !c.scaledDown) << c.name << ": " << costs_nothing_fault(w);
    }
}

// Coarse pictures pass only where the window's condition may regulate the
// rate down and the streamer sent a start point at such a rate meanwhile;
// a damaged one never does.
TEST(PictureRule, APictureOffItsFrameFailsUnlessAStartPointAtALowRateExplainsIt) {
    auto report = [](double factor, int startPoints) {
        char line[160];
        std::snprintf(line, sizeof(line),
                      "[INFO] Output (1056x594, 30.0 fps, 4.0 Mbps), bitrate factor %.2f, round trip 1.0 ms, %d start "
                      "points, loss penalty 0.0 kB\n",
                      factor, startPoints);
        return std::string(line);
    };
    struct LogCase {
        const char* name;
        std::string before;
        std::string within;
        bool lowRateStartPoint;
    };
    const LogCase logs[] = {
        {"a start point at the factor a cap regulated down to", report(1.0, 3), report(0.5, 3) + report(0.45, 4),
         true},
        {"a start point as the factor fell", report(1.0, 3), report(0.4, 4), true},
        {"a start point at the full rate", report(1.0, 3), report(1.0, 4) + report(0.95, 4), false},
        {"the rate regulated down, no start point", report(1.0, 3), report(0.3, 3) + report(0.2, 3), false},
        {"a start point at a low rate before the window only", report(1.0, 3) + report(0.3, 4), report(0.3, 4), false},
        {"no report", "", "", false},
    };
    for (const LogCase& c : logs) {
        const std::string log = c.before + c.within;
        EXPECT_EQ(start_point_at_low_rate(log, c.before.size(), log.size()), c.lowRateStartPoint) << c.name;
    }

    WindowFigures w;
    w.coarse.resize(1);
    w.coarseText = "1 coarse pictures";
    EXPECT_NE(off_pictures_fault(w, false), "") << "coarse, the rate kept";
    EXPECT_NE(off_pictures_fault(w, true), "") << "coarse, the rate may fall but no start point at a low rate";
    w.startPointAtLowRate = true;
    EXPECT_NE(off_pictures_fault(w, false), "") << "coarse, a start point at a low rate in a window that keeps it";
    EXPECT_EQ(off_pictures_fault(w, true), "") << "coarse after a start point at a low rate";
    w.damaged.resize(1);
    w.damagedText = "1 damaged pictures";
    EXPECT_NE(off_pictures_fault(w, true), "") << "damaged";
    EXPECT_EQ(off_pictures_fault(WindowFigures{}, false), "") << "nothing off its frame";
}

} // namespace
} // namespace Kavo::e2e
