// Frame statistics on a fake clock and the headless GL context: records built
// from the phase marks, smoothing and load, the monitor, plug-in timings, GPU
// time from timer queries on llvmpipe, and the bar graph against a bitmap
// painted by hand from the drawing rules.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "graphics/gl/gl_api.h"
#include "gui/gui_test_support.h"
#include "services/statistics/statistics.h"
#include "utils/log.h"
#include "utils/temp_folder.h"

namespace Kavo {
namespace {

r64 gNow = 100.0;
r64 fake_clock() {
    return gNow;
}

struct Phases {
    r64 pacing, update, draw, encode, gui, rest; // seconds spent in each step of one frame
};

// One frame on the fake clock: begin, then each mark after its phase.
void run_frame(Statistics& s, const Phases& p, const Config::StatisticsSettings& settings) {
    s.signalBeginOfFrame();
    gNow += p.pacing;
    s.signalEndOfPacing();
    gNow += p.update;
    s.signalEndOfUpdate();
    gNow += p.draw;
    s.signalEndOfDraw();
    gNow += p.encode;
    s.signalEndOfEncode();
    gNow += p.gui;
    s.signalEndOfGui();
    gNow += p.rest;
    s.signalEndOfFrame(settings);
}

// The logger of this process writes to a file in a temporary data folder
// and copies every line to the console a test installs.
class StatisticsTest : public test::GuiFixture {
protected:
    static void SetUpTestSuite() {
        const std::string home = test::make_process_temp_folder("statistics_test");
        ASSERT_FALSE(home.empty());
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        LogSettings settings;
        settings.use_stderr = false;
        log_init(&settings, "statistics_test");
    }
    void SetUp() override {
        GuiFixture::SetUp();
        gNow = 100.0;
    }
};

TEST_F(StatisticsTest, RecordsFollowTheMarksPerApplicationType) {
    const Config::StatisticsSettings settings;
    const Phases p{0.002, 0.003, 0.004, 0.005, 0.006, 0.001};
    struct Case {
        ApplicationType type;
        r64 encode;
        r64 gui;
    };
    for (const Case& c :
         {Case{ApplicationType::zirodava, 0.005, 0.006}, Case{ApplicationType::vr_viewer, 0.0, 0.011}}) {
        SCOPED_TRACE(application_type_name(c.type));
        auto stats = Statistics::New::create(c.type, &fake_clock);
        ASSERT_NE(stats, nullptr);
        EXPECT_EQ(stats->getCapacity(), 340);
        run_frame(*stats, p, settings);
        EXPECT_EQ(stats->getFrames().len, 0) << "the first frame after construction is not recorded";
        const FrameTimes none = stats->getLastFrameTimes();
        EXPECT_EQ(none.frame, 0.0);
        EXPECT_EQ(none.gui, 0.0);
        EXPECT_EQ(stats->getSmoothedFps(), 0.0f);

        run_frame(*stats, p, settings);
        ASSERT_EQ(stats->getFrames().len, 1);
        const FrameTimes t = stats->getLastFrameTimes();
        EXPECT_NEAR(t.frame, 0.021, 1e-9);
        EXPECT_NEAR(t.pacing, 0.002, 1e-9);
        EXPECT_NEAR(t.update, 0.003, 1e-9);
        EXPECT_NEAR(t.draw, 0.004, 1e-9);
        EXPECT_NEAR(t.encode, c.encode, 1e-9);
        EXPECT_NEAR(t.gui, c.gui, 1e-9);
        EXPECT_FLOAT_EQ(stats->getSmoothedFrameTimeMs(), 21.0f);
        // Busy share 18 of 21 ms, a tenth of it on the first frame.
        EXPECT_NEAR(stats->getMainThreadLoad(), 0.1 * 18.0 / 21.0 * 100.0, 1e-6);
    }
}

TEST_F(StatisticsTest, SmoothedFrameTimeIsALowPassWithAFifthOfASecond) {
    const Config::StatisticsSettings settings;
    auto stats = Statistics::New::create(ApplicationType::zirodava, &fake_clock);
    run_frame(*stats, Phases{0, 0, 0, 0, 0, 0.010}, settings);
    run_frame(*stats, Phases{0, 0, 0, 0, 0, 0.010}, settings);
    EXPECT_FLOAT_EQ(stats->getSmoothedFrameTimeMs(), 10.0f);
    // A 50 ms frame moves the value by a = 1 / (1 / (5 * 0.05) + 1) = 0.2 of the step.
    run_frame(*stats, Phases{0, 0, 0, 0, 0, 0.050}, settings);
    EXPECT_NEAR(stats->getSmoothedFrameTimeMs(), 18.0f, 1e-3f);
    EXPECT_NEAR(stats->getSmoothedFps(), 1000.0f / 18.0f, 1e-2f);
    // The ring keeps the newest records only.
    for (int i = 0; i < 400; ++i) {
        run_frame(*stats, Phases{0, 0, 0, 0, 0, 0.001 * (i % 7 + 1)}, settings);
    }
    EXPECT_EQ(stats->getFrames().len, 340);
    EXPECT_NEAR(stats->getLastFrameTimes().frame, 0.001 * (399 % 7 + 1), 1e-9);
}

class CapturedWarnings : public LogConsole {
public:
    void addEntry(const char* text, const char*, i32 kind) override {
        if (kind == 1) {
            lines.emplace_back(text);
        }
    }
    void setNewestEntryCount(i32) override {}
    std::vector<std::string> lines;
};

TEST_F(StatisticsTest, MonitorCountsAndLogsSlowFramesOnly) {
    CapturedWarnings warnings;
    log_set_console(&warnings);
    Config::StatisticsSettings settings;
    settings.frame_time_monitor = true;
    settings.frame_time_monitor_threshold_ms = 15.0f;
    auto stats = Statistics::New::create(ApplicationType::zirodava, &fake_clock);
    run_frame(*stats, Phases{0, 0, 0, 0, 0, 0.030}, settings); // not recorded
    run_frame(*stats, Phases{0, 0.002, 0.010, 0.001, 0.004, 0.003}, settings);
    run_frame(*stats, Phases{0, 0, 0, 0, 0, 0.014}, settings);
    settings.frame_time_monitor = false;
    run_frame(*stats, Phases{0, 0, 0, 0, 0, 0.040}, settings);
    log_clear_console();
    EXPECT_EQ(stats->getOverrunCount(), 1);
    bool found = false;
    for (const std::string& line : warnings.lines) {
        found = found ||
                line.find("Frame time monitor overrun: frame time 20.0 ms > threshold (15.0 ms). "
                          "Update: 2.0 ms, draw: 10.0 ms, encode: 1.0 ms, gui: 4.0 ms.") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

// A machine that overruns at every frame: each overrun is counted, one line
// a second goes out, and the next line says how many were held back and the
// longest frame and update among them (one held frame spends 12 ms of its
// 22 in the update, where the others spend 2).
TEST_F(StatisticsTest, MonitorLinesGoOutAtMostOnceASecondAndCountWhatWasHeldBack) {
    CapturedWarnings warnings;
    log_set_console(&warnings);
    Config::StatisticsSettings settings;
    settings.frame_time_monitor = true;
    settings.frame_time_monitor_threshold_ms = 15.0f;
    auto stats = Statistics::New::create(ApplicationType::zirodava, &fake_clock);
    run_frame(*stats, Phases{0, 0, 0, 0, 0, 0.030}, settings); // not recorded
    // 20, 21 and 22 ms in turn (lines that differ, as a real run's do): the
    // 48th after the first ends 1.008 s after it.
    constexpr int kSlowFrames = 55;
    for (int i = 0; i < kSlowFrames; ++i) {
        const bool longUpdate = i == 20;
        run_frame(*stats,
                  Phases{0, longUpdate ? 0.012 : 0.002, longUpdate ? 0.000 : 0.010, 0.001, 0.004,
                         0.003 + 0.001 * (i % 3)},
                  settings);
    }
    log_clear_console();
    EXPECT_EQ(stats->getOverrunCount(), kSlowFrames);
    std::vector<std::string> overruns;
    for (const std::string& line : warnings.lines) {
        if (line.find("Frame time monitor overrun") != std::string::npos) {
            overruns.push_back(line);
        }
    }
    ASSERT_EQ(overruns.size(), 2u);
    EXPECT_NE(overruns[1].find("frame time 20.0 ms"), std::string::npos) << overruns[1];
    EXPECT_NE(overruns[1].find("(47 similar lines suppressed) Of those, the longest frame 22.0 ms, the longest "
                               "update 12.0 ms."),
              std::string::npos)
        << overruns[1];
    EXPECT_EQ(overruns[0].find("Of those"), std::string::npos) << overruns[0];
}

TEST_F(StatisticsTest, NamedTimingsAreBoundedAndDropOutOneSecondAfterTheLastReport) {
    makeContext();
    Config::StatisticsSettings settings;
    auto stats = Statistics::New::create(ApplicationType::zirodava, &fake_clock);
    for (int i = 0; i < 400; ++i) {
        stats->addNamedTiming("steady", 0.001 * i);
    }
    stats->addNamedTiming(std::string("stalls"), 0.002);
    ASSERT_EQ(stats->getNamedTimings().size(), 2u);
    EXPECT_EQ(stats->getNamedTimings()[0].values.size(), 340u);
    EXPECT_DOUBLE_EQ(stats->getNamedTimings()[0].values.front(), 0.001 * 60);
    gNow += 0.9;
    stats->addNamedTiming("steady", 0.001);
    gNow += 0.2; // "stalls" last reported 1.1 s ago, "steady" 0.2 s ago
    frame([&] {
        ImGui::SetNextItemOpen(true);
        stats->drawGui(&settings, {});
    });
    ASSERT_EQ(stats->getNamedTimings().size(), 1u);
    EXPECT_EQ(stats->getNamedTimings()[0].name, "steady");
}

TEST_F(StatisticsTest, GpuDrawTimeComesFromThePreviousFramesTimerQuery) {
    const Config::StatisticsSettings settings;
    auto stats = Statistics::New::create(ApplicationType::zirodava, &fake_clock);
    for (int frame = 0; frame < 4; ++frame) {
        stats->signalBeginOfFrame();
        gNow += 0.001;
        stats->signalEndOfPacing();
        stats->signalEndOfUpdate();
        for (int i = 0; i < 50; ++i) {
            glClearColor(0.1f * static_cast<float>(i % 10), 0.2f, 0.3f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        stats->signalEndOfDraw();
        stats->signalEndOfEncode();
        stats->signalEndOfGui();
        gNow += 0.01;
        stats->signalEndOfFrame(settings);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_EQ(stats->getFrames().len, 3);
    for (i32 i = 1; i < 3; ++i) {
        EXPECT_GT(stats->getFrames().at(i).gpuDraw, 0.0) << "record " << i;
        EXPECT_LT(stats->getFrames().at(i).gpuDraw, 1e5) << "record " << i;
    }
}

// The rows of each column as the drawing rules paint them, by hand: bottom
// row first, spans [from, to] inclusive; everything else grey 41.
struct Span {
    i32 from;
    i32 to;
    Rgb8 color;
};

TEST(FrameTimeGraphTest, MatchesTheBitmapPaintedByHand) {
    PodRingbuf<FrameTimes> frames(8);
    //            frame  pacing update draw   encode gui
    frames.pushBack({0.020, 0.0, 0.004, 0.006, 0.003, 0.002, 0.0});
    frames.pushBack({0.010, 0.0, 0.001, 0.002, 0.000, 0.001, 0.0});
    frames.pushBack({0.016, 0.0, 0.000, 0.008, 0.002, 0.004, 0.0});
    Config::StatisticsSettings settings;
    settings.frame_time_monitor = true;
    settings.frame_time_monitor_threshold_ms = 25.0f;
    Bitmap bitmap = Bitmap::New::create(Vec2i{4, 40}, Rgb8{0, 0, 0});
    draw_frame_time_graph(&bitmap, frames, ApplicationType::zirodava, settings);

    // Scale 1.07 x 25 ms (the threshold tops the slowest frame); row(d) =
    // trunc(39 d / 0.02675). Mean frame 15.33 ms -> row 22; threshold row 36.
    const Rgb8 updateDark{30, 60, 30}, drawDark{50, 50, 20}, encodeDark{60, 30, 30}, guiDark{20, 40, 60};
    const Rgb8 updateBright{20, 240, 30}, drawBright{200, 200, 60}, encodeBright{250, 50, 30},
        guiBright{20, 50, 240};
    const Rgb8 mean{100, 41, 41}, threshold{255, 69, 0};
    const u8 fade[9] = {180, 144, 115, 92, 73, 58, 47, 37, 30};
    auto marker = [&](i32 from) {
        std::vector<Span> spans;
        for (i32 i = 0; i < 9; ++i) {
            spans.push_back({from + i, from + i, Rgb8{fade[i], 41, 41}});
        }
        return spans;
    };
    std::vector<std::vector<Span>> columns(4);
    // update 5, draw 8, encode 4, gui 2, frame 29
    columns[0] = {{0, 4, updateDark},   {5, 5, updateBright},   {6, 12, drawDark}, {13, 13, drawBright},
                  {14, 16, encodeDark}, {17, 17, encodeBright}, {18, 18, guiDark}, {19, 19, guiBright}};
    for (const Span& s : marker(29)) {
        columns[0].push_back(s);
    }
    // update 1, draw 2, encode 0, gui 1, frame 14: caps pushed up one row each
    columns[1] = {{0, 0, updateDark}, {1, 1, updateBright}, {2, 2, drawDark},
                  {3, 3, drawBright}, {4, 4, encodeBright}, {5, 5, guiBright}};
    for (const Span& s : marker(14)) {
        columns[1].push_back(s);
    }
    // update 0, draw 11, encode 2, gui 5, frame 23
    columns[2] = {{0, 0, updateBright},   {1, 10, drawDark}, {11, 11, drawBright}, {12, 12, encodeDark},
                  {13, 13, encodeBright}, {14, 17, guiDark}, {18, 18, guiBright}};
    for (const Span& s : marker(23)) {
        columns[2].push_back(s);
    }
    for (i32 c = 0; c < 3; ++c) {
        columns[static_cast<size_t>(c)].push_back({22, 22, mean});
        columns[static_cast<size_t>(c)].push_back({36, 36, threshold});
    }
    const Slice<u8> bytes = bitmap.getData();
    for (i32 x = 0; x < 4; ++x) {
        for (i32 y = 0; y < 40; ++y) {
            Rgb8 expected{41, 41, 41};
            for (const Span& s : columns[static_cast<size_t>(x)]) {
                if (y >= s.from && y <= s.to) {
                    expected = s.color; // later spans are drawn over earlier ones
                }
            }
            const u8* p = &bytes[(y * 4 + x) * 3];
            EXPECT_TRUE(p[0] == expected.r && p[1] == expected.g && p[2] == expected.b)
                << "column " << x << " row " << y << ": (" << int(p[0]) << ", " << int(p[1]) << ", "
                << int(p[2]) << ") instead of (" << int(expected.r) << ", " << int(expected.g) << ", "
                << int(expected.b) << ")";
        }
    }

    // An empty ring or a ring of zero-length frames leaves the background only.
    for (const PodRingbuf<FrameTimes>& ring :
         {PodRingbuf<FrameTimes>(8), PodRingbuf<FrameTimes>(8, FrameTimes{})}) {
        Config::StatisticsSettings off;
        draw_frame_time_graph(&bitmap, ring, ApplicationType::zirodava, off);
        for (i32 i = 0; i < bytes.count; ++i) {
            ASSERT_EQ(bytes[i], 41) << "byte " << i;
        }
    }
}

// A file's line: position, duration and what is left, each a time position.
TEST(PlaybackPositionLabelTest, GivesPositionDurationAndRemainingAsTimePositions) {
    struct Case {
        r64 position, duration;
        const char* label;
    };
    for (const Case& c : {Case{0.0, 20.0, "0.00 / 20.00 (20.00)"},
                          Case{12.5, 65.25, "12.50 / 1:05.25 (52.75)"},
                          Case{3599.5, 7325.5, "59:59.50 / 2h:02:05.50 (1h:02:06.00)"},
                          Case{20.0, 20.0, "20.00 / 20.00 (0.00)"},
                          // A clock no file has gives no line, and no abort.
                          Case{1.0, std::numeric_limits<r64>::quiet_NaN(), ""},
                          Case{1.0, std::numeric_limits<r64>::infinity(), ""},
                          Case{1e300, 20.0, ""}}) {
        EXPECT_EQ(playback_position_label(c.position, c.duration), c.label) << c.position << " " << c.duration;
    }
    char tiny[1] = {'x'};
    EXPECT_FALSE(format_time_position(nullptr, 16, 1.0));
    EXPECT_FALSE(format_time_position(tiny, 0, 1.0));
}

// The panel uploads exactly the graph it drew; an empty ring draws too.
TEST_F(StatisticsTest, PanelShowsTheGraphAsATexture) {
    makeContext();
    Config::StatisticsSettings settings;
    auto stats = Statistics::New::create(ApplicationType::zirodava, &fake_clock);
    std::vector<StatisticsStream> streams(2);
    streams[0].name = "b stalled";
    streams[0].width = 1920;
    streams[0].height = 1080;
    streams[0].framesTransferred = true;
    streams[0].arrivals = {gNow - 2.0, gNow - 1.98, gNow - 1.96};
    streams[1].name = "a waiting";
    auto open = [&] {
        // The tree node's open state, as a click would leave it.
        ImGui::GetStateStorage()->SetInt(ImGui::GetID("Performance Metrics"), 1);
        stats->drawGui(&settings, streams);
    };
    frame(open);
    ASSERT_TRUE(stats->getGraphBitmap().isValid());
    for (int i = 0; i < 5; ++i) {
        run_frame(*stats, Phases{0.001, 0.002, 0.003, 0.001, 0.002, 0.001}, settings);
    }
    frame(open);
    const Bitmap& bitmap = stats->getGraphBitmap();
    EXPECT_EQ(bitmap.getSize().x, 340);
    EXPECT_EQ(bitmap.getSize().y, 256);
    Bitmap expected = Bitmap::New::create(bitmap.getSize(), Rgb8{});
    draw_frame_time_graph(&expected, stats->getFrames(), ApplicationType::zirodava, settings);
    Texture texture = stats->getGraphTexture();
    ASSERT_TRUE(texture.isValid());
    std::vector<u8> downloaded(static_cast<size_t>(340 * 256 * 3));
    texture.download(Slice<u8>{downloaded.data(), static_cast<i32>(downloaded.size())});
    const Slice<u8> want = expected.getData();
    ASSERT_EQ(static_cast<size_t>(want.count), downloaded.size());
    EXPECT_TRUE(std::equal(downloaded.begin(), downloaded.end(), want.data));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace Kavo
