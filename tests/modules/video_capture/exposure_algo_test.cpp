// The software auto exposure: its worked numbers, the modes, frames it must
// refuse, settings no file should hold, and its panel in headless Dear ImGui
// frames (what each state shows, and that only an open panel refreshes the
// settings in use).
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "utils/log_lines.h"
#include "modules/video_capture/exposure_algo.h"

namespace Kavo {
namespace {

using Mode = Config::ExposureAlgoMode;

using ExposureLogLines = test::LogLines;

// The frame's plane points into bytes, so both must live together. Returning or moving a TestFrame
// keeps the vector's buffer and the pointer good; a copy's frame would still point at the source's
// buffer.
struct TestFrame {
    std::vector<u8> bytes;
    Frame frame;
};

// One plane of one byte per pixel without row padding, so the stride equals the width. The format
// is only a label: a raw10 frame made here still has 8-bit sized rows, which is enough for tests
// that expect the format to be turned down.
TestFrame filled_frame(i32 width, i32 height, u8 value, VideoCaptureFormat format = VideoCaptureFormat::raw) {
    TestFrame t;
    t.bytes.assign(static_cast<size_t>(width * height), value);
    t.frame.width = width;
    t.frame.height = height;
    t.frame.format = format;
    t.frame.planes[0] = t.bytes.data();
    t.frame.strides[0] = width;
    t.frame.sizes[0] = width * height;
    return t;
}

Config::ExposureAlgoSettings average_settings(r32 p, r32 maxExposure, r32 maxGain) {
    Config::ExposureAlgoSettings s;
    s.mode = Mode::average;
    s.max_exposure_ms = maxExposure;
    s.max_gain = maxGain;
    s.pid_settings.target = 0.0f;
    s.pid_settings.pid_p = p;
    s.pid_settings.pid_i = 0.0f;
    s.pid_settings.pid_d = 0.0f;
    return s; // one whole-frame region by default
}

TEST(ExposureAlgo, AverageModeWorkedNumbers) {
    struct Case {
        const char* name;
        u8 pixel;
        r32 p, maxExposure, maxGain;
        r32 exposure, gain;
    };
    // Input (mean - 128) / 128; output P x (target 0 - input) on the first
    // update; A = output x max exposure, beyond the maximum the rest x 2 is gain.
    const Case cases[] = {
        {"black, P 1: the whole exposure", 0, 1.0f, 16.0f, 45.0f, 16.0f, 0.0f},
        {"black, P 2: twice the exposure as gain", 0, 2.0f, 16.0f, 45.0f, 16.0f, 32.0f},
        {"black, P 2: gain clamped to the maximum", 0, 2.0f, 16.0f, 20.0f, 16.0f, 20.0f},
        {"mid grey: no exposure", 128, 1.0f, 16.0f, 45.0f, 0.0f, 0.0f},
        {"quarter grey, P 1", 64, 1.0f, 16.0f, 45.0f, 8.0f, 0.0f},
        {"white: exposure clamped at 0", 255, 1.0f, 16.0f, 45.0f, 0.0f, 0.0f},
        {"P near the float maximum saturates", 0, std::numeric_limits<r32>::max(), 16.0f, 45.0f, 16.0f,
         45.0f},
    };
    // Quarter grey: (64 - 128) / 128 = -0.5, output 0.5, and 0.5 x 16 = 8 ms. Black with P 2:
    // input -1, output 2, so 32 ms are asked for; 16 are granted and the other 16 x 2 become gain
    // 32, or 20 where that is the maximum. White gives an output just above -1, which clamps to no
    // exposure.
    for (const Case& c : cases) {
        // A new algorithm per case, since the numbers hold for the first update only and the
        // controller keeps state between updates.
        ExposureAlgo algo(average_settings(c.p, c.maxExposure, c.maxGain));
        TestFrame t = filled_frame(64, 48, c.pixel);
        const ExposureGainEstimate e = algo.getThreadedApi()->estimate(t.frame);
        EXPECT_TRUE(e.valid) << c.name;
        EXPECT_FLOAT_EQ(e.exposureMs, c.exposure) << c.name;
        EXPECT_FLOAT_EQ(e.gain, c.gain) << c.name;
        // In average mode the estimate also becomes the current value, so the state must match
        // what was returned.
        const ExposureAlgo::State state = algo.getState();
        EXPECT_FLOAT_EQ(state.exposureMs, c.exposure) << c.name;
        EXPECT_FLOAT_EQ(state.gain, c.gain) << c.name;
    }
}

TEST(ExposureAlgo, ModesAndFramesWithoutAnEstimate) {
    ExposureLogLines log;
    struct Case {
        const char* name;
        Mode mode;
        VideoCaptureFormat format;
        bool regionless;
        bool valid;
        r32 exposure, gain;
    };
    // An estimate that is not valid carries -1 for both numbers. Manual mode never looks at the
    // picture, so it returns the manual 12.5 ms and gain 3 even for a frame of invalid format.
    const Case cases[] = {
        {"manual, raw", Mode::manual, VideoCaptureFormat::raw, false, true, 12.5f, 3.0f},
        {"manual, any format", Mode::manual, VideoCaptureFormat::raw10, false, true, 12.5f, 3.0f},
        {"manual, invalid frame", Mode::manual, VideoCaptureFormat::invalid, false, true, 12.5f, 3.0f},
        {"disabled", Mode::exposure_algo_disabled, VideoCaptureFormat::raw, false, false, -1.0f, -1.0f},
        {"mode beyond the working ones", static_cast<Mode>(7), VideoCaptureFormat::raw, false, false, -1, -1},
        {"average, raw10", Mode::average, VideoCaptureFormat::raw10, false, false, -1.0f, -1.0f},
        {"average, no regions", Mode::average, VideoCaptureFormat::raw, true, false, -1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        Config::ExposureAlgoSettings s = average_settings(1.0f, 16.0f, 45.0f);
        s.mode = c.mode;
        s.manual_exposure_ms = 12.5f;
        s.manual_gain = 3.0f;
        // The default settings hold one whole-frame region, so having none must be set up
        // explicitly.
        if (c.regionless) {
            s.regions.clear();
        }
        ExposureAlgo algo(s);
        // 4 and 2 differ from the manual values and from -1, so any write to the current values by
        // estimate would show below.
        algo.getThreadedApi()->setExposure(4.0f);
        algo.getThreadedApi()->setGain(2.0f);
        TestFrame t = filled_frame(32, 32, 0, c.format);
        const ExposureGainEstimate e = algo.getThreadedApi()->estimate(t.frame);
        EXPECT_EQ(e.valid, c.valid) << c.name;
        EXPECT_FLOAT_EQ(e.exposureMs, c.exposure) << c.name;
        EXPECT_FLOAT_EQ(e.gain, c.gain) << c.name;
        // Only the average loop moves the current values.
        EXPECT_FLOAT_EQ(algo.getState().exposureMs, 4.0f) << c.name;
        EXPECT_FLOAT_EQ(algo.getState().gain, 2.0f) << c.name;
    }
    // The log spans the whole table, and one case alone, average with raw10, may warn. Manual mode
    // with the same format must stay silent.
    EXPECT_EQ(log.count("Auto exposure only works with 8bit raw"), 1);
}

TEST(ExposureAlgo, RefusesFramesAndSettingsThatCannotBeUsed) {
    ExposureLogLines log;
    // A frame whose buffer is shorter than its rows.
    ExposureAlgo algo(average_settings(1.0f, 16.0f, 45.0f));
    TestFrame t = filled_frame(32, 32, 0);
    // The plane still holds 32 x 32 = 1024 bytes, while 33 rows would need 1056. Both the estimate
    // and the outline drawing have to notice this before touching the last row.
    t.frame.height = 33;
    EXPECT_FALSE(algo.getThreadedApi()->estimate(t.frame).valid);
    algo.setDrawRegionOutlines(true);
    algo.getThreadedApi()->drawRegions(&t.frame);
    // The frame started black, so a single byte of 255 would mean an outline was drawn despite the
    // refusal.
    EXPECT_EQ(std::count(t.bytes.begin(), t.bytes.end(), 255), 0);
    // One line from estimate and one from drawRegions.
    EXPECT_EQ(log.count("does not hold its rows"), 2);

    // A PID gain of infinity from a file: the output is not finite, so no
    // estimate and the current values stay.
    ExposureAlgo infinite(average_settings(std::numeric_limits<r32>::infinity(), 16.0f, 45.0f));
    // A value other than the starting one, to show that the refused estimate leaves it alone.
    infinite.getThreadedApi()->setExposure(5.0f);
    TestFrame grey = filled_frame(32, 32, 128); // error 0: inf x 0
    EXPECT_FALSE(infinite.getThreadedApi()->estimate(grey.frame).valid);
    EXPECT_FLOAT_EQ(infinite.getState().exposureMs, 5.0f);
    EXPECT_EQ(log.count("PID output is not finite"), 1);

    // A negative maximum exposure: the exposure never goes below 0.
    ExposureAlgo negative(average_settings(1.0f, -3.0f, 45.0f));
    // Black gives output 1, and 1 x -3 would be -3 ms; the result is still a valid estimate, held
    // at 0.
    TestFrame black = filled_frame(32, 32, 0);
    const ExposureGainEstimate e = negative.getThreadedApi()->estimate(black.frame);
    EXPECT_TRUE(e.valid);
    EXPECT_FLOAT_EQ(e.exposureMs, 0.0f);
}

// The frame is black, so counting bytes of 255 counts outline pixels. Outlines are off until asked
// for, hence 0 first, then 5 + 5 + 4 + 4 + 5 = 23 of the 64 pixels. A change to the region's
// fractions changes these terms.
TEST(ExposureAlgo, RegionOutlinesOnlyWhenAsked) {
    Config::ExposureAlgoSettings s = average_settings(1.0f, 16.0f, 45.0f);
    s.regions[0].y = {0.25f, 0.75f};
    s.regions[0].left = {0.0f, 0.25f};
    s.regions[0].right = {0.0f, 0.75f};
    ExposureAlgo algo(s);
    TestFrame t = filled_frame(8, 8, 0);
    algo.getThreadedApi()->drawRegions(&t.frame);
    EXPECT_EQ(std::count(t.bytes.begin(), t.bytes.end(), 255), 0);
    algo.setDrawRegionOutlines(true);
    algo.getThreadedApi()->drawRegions(&t.frame);
    EXPECT_EQ(std::count(t.bytes.begin(), t.bytes.end(), 255), 5 + 5 + 4 + 4 + 5);
}

// The threaded API pointer must survive both move construction and move assignment, so that a
// holder of it need not fetch it again. The gain set through the old pointer and read from the
// final owner proves that both reach the same state.
TEST(ExposureAlgo, MovesTransferTheAlgorithm) {
    ExposureAlgo empty;
    EXPECT_FALSE(empty.isValid());
    ExposureAlgo algo(average_settings(1.0f, 16.0f, 45.0f));
    ExposureAlgoThreadedApi* api = algo.getThreadedApi();
    ExposureAlgo moved(std::move(algo));
    EXPECT_TRUE(moved.isValid());
    EXPECT_EQ(moved.getThreadedApi(), api);
    empty = std::move(moved);
    EXPECT_EQ(empty.getThreadedApi(), api);
    api->setGain(9.0f);
    EXPECT_FLOAT_EQ(empty.getState().gain, 9.0f);
}

// Headless Dear ImGui frames around the panel, with chosen tree nodes open.
class ExposurePanelTest : public ::testing::Test {
protected:
    // Without an ini file name ImGui neither loads nor saves window state, so tests cannot affect
    // each other or later runs. Fetching the font pixels builds the atlas that NewFrame requires.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 1600);
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One frame of the panel; its nodes named in `open` (paths of labels) open.
    std::string draw(ExposureAlgo& algo, Config::ExposureAlgoSettings& settings,
                     const std::vector<std::vector<std::string>>& open) {
        std::string text;
        ImGui::NewFrame();
        ImGui::Begin("Panel");
        // Nodes are opened by writing 1 under their ID in the window's storage before the panel is
        // drawn, so one frame is enough. IDs depend on the window and the parent labels, so this
        // must happen inside the same window as drawGui. For {"Exposure", "Regions##exposure"} the
        // first label is pushed and the second looked up beneath it. A path needs at least one
        // label. Nodes stay open in later frames of the same context; an empty list does not close
        // them.
        for (const auto& path : open) {
            for (size_t i = 0; i + 1 < path.size(); ++i) {
                ImGui::PushID(path[i].c_str());
            }
            ImGui::GetStateStorage()->SetInt(ImGui::GetID(path.back().c_str()), 1);
            for (size_t i = 0; i + 1 < path.size(); ++i) {
                ImGui::PopID();
            }
        }
        ImGui::LogToBuffer(0); // no nodes opened for the log
        algo.drawGui(settings);
        // The text is copied out before LogFinish, which clears the buffer.
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
        return text;
    }
    static bool has(const std::string& text, const char* needle) {
        return text.find(needle) != std::string::npos;
    }
};

TEST_F(ExposurePanelTest, ClosedPanelKeepsTheSettingsInUse) {
    Config::ExposureAlgoSettings settings;
    settings.mode = Mode::manual;
    settings.manual_exposure_ms = 10.0f;
    ExposureAlgo algo(settings);
    // Changed after construction, so the algorithm still works with its own 10 ms until an open
    // panel hands the new settings over.
    settings.manual_exposure_ms = 20.0f;
    TestFrame t = filled_frame(8, 8, 0);

    const std::string closed = draw(algo, settings, {});
    EXPECT_TRUE(has(closed, "Exposure")) << closed;
    EXPECT_FALSE(has(closed, "State:")) << closed;
    EXPECT_FLOAT_EQ(algo.getThreadedApi()->estimate(t.frame).exposureMs, 10.0f);

    // The closed frame has to come first, as a node opened once would stay open.
    const std::string open = draw(algo, settings, {{"Exposure"}});
    EXPECT_TRUE(has(open, "State:")) << open;
    EXPECT_TRUE(has(open, "Exposure 10.00 ms")) << open; // the current value starts at the manual one
    EXPECT_TRUE(has(open, "Skip Rows 0")) << open;
    EXPECT_TRUE(has(open, "Manual")) << open;
    EXPECT_FALSE(has(open, "Max Exposure")) << open;
    // The estimate follows the refreshed settings at 20 ms, although the panel just showed a
    // current value of 10: manual estimates do not move the current values.
    EXPECT_FLOAT_EQ(algo.getThreadedApi()->estimate(t.frame).exposureMs, 20.0f);
}

TEST_F(ExposurePanelTest, RegionsAndAverageSections) {
    // Region 2 is listed before it exists; a stored open flag without a matching node has no
    // effect until the second region is added. The part from ## on belongs to the ID but is not
    // displayed.
    const std::vector<std::vector<std::string>> open = {
        {"Exposure"},
        {"Exposure", "Regions##exposure"},
        {"Exposure", "Regions##exposure", "Region 1"},
        {"Exposure", "Regions##exposure", "Region 2"},
        {"Exposure", "History##exposure"},
        {"Exposure", "PID Settings##exposure"},
    };
    Config::ExposureAlgoSettings settings;
    settings.mode = Mode::average;
    ExposureAlgo algo(settings);

    std::string one = draw(algo, settings, open);
    EXPECT_TRUE(has(one, "Draw Region")) << one;
    // "Draw Region" is also the start of "Draw Regions", so the check above passes for both
    // labels; this one pins the singular.
    EXPECT_FALSE(has(one, "Draw Regions")) << one;
    EXPECT_TRUE(has(one, "Region 1")) << one;
    // The last region offers no removal, while a second one below brings the button.
    EXPECT_FALSE(has(one, "Remove region")) << one;
    EXPECT_TRUE(has(one, "Add region")) << one;
    for (const char* label :
         {"Max Exposure", "Max Gain", "Target", "Pid P", "N Dark", "N Bright", "Median"}) {
        EXPECT_TRUE(has(one, label)) << label << "\n" << one;
    }

    settings.regions.push_back(settings.regions[0]);
    settings.regions[1].y = {0.5f, 1.0f};
    const std::string two = draw(algo, settings, open);
    EXPECT_TRUE(has(two, "Draw Regions")) << two;
    EXPECT_TRUE(has(two, "Region 2")) << two;
    EXPECT_TRUE(has(two, "Remove region")) << two;

    // The open panel took both regions into use: the lower half counts twice.
    TestFrame t = filled_frame(8, 8, 0);
    // Bytes 32 to 63 are rows 4 to 7 of the 8 x 8 frame, the same half that the second region's
    // 0.5 to 1.0 covers.
    std::fill(t.bytes.begin() + 32, t.bytes.end(), 255);
    algo.setDrawRegionOutlines(true);
    EXPECT_TRUE(algo.getState().drawRegionOutlines);
    EXPECT_TRUE(algo.getThreadedApi()->estimate(t.frame).valid);

    settings.mode = Mode::manual;
    // The same nodes are asked to be open, so "N Dark" is missing because manual mode leaves its
    // section out, not because the section is closed.
    const std::string manual = draw(algo, settings, open);
    EXPECT_FALSE(has(manual, "N Dark")) << manual;
    EXPECT_TRUE(has(manual, "Manual Gain")) << manual;
}

} // namespace
} // namespace Kavo
