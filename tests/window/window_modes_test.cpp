// Window modes and monitor placement (pure logic; headless window).
#include <gtest/gtest.h>

#include "window_test_support.h"

namespace Kavo {
namespace {

using Config::WindowMode;

// EXPECT_STREQ compares characters, not pointers, so spelling, capitals and the space in the
// two-word names all have to match.
TEST(WindowModes, Names) {
    EXPECT_STREQ(Kavo::window_mode_name(WindowMode::windowed), "Windowed");
    EXPECT_STREQ(Kavo::window_mode_name(WindowMode::windowed_fullscreen), "Windowed Fullscreen");
    EXPECT_STREQ(Kavo::window_mode_name(WindowMode::fullscreen), "Fullscreen");
    EXPECT_STREQ(Kavo::window_mode_name(WindowMode::spanning_fullscreen), "Spanning Fullscreen");
}

// The index is clamped to the monitor list: with two monitors, 5 picks the last one and -3 the
// first. A PlacementRect holds edges, not a size, so the second monitor at x 1920 with width 1280
// ends at x1 = 1920 + 1280 = 3200.
TEST(WindowModes, FullscreenMonitorIndexIsClamped) {
    const std::vector<MonitorRect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    struct Case {
        i32 index;
        PlacementRect expected;
    };
    const Case cases[] = {{0, {0, 0, 1920, 1080}},
                          {1, {1920, 0, 3200, 1024}},
                          {5, {1920, 0, 3200, 1024}},
                          {-3, {0, 0, 1920, 1080}}};
    for (const Case& c : cases) {
        Config::KavoSettingsWindow s;
        s.fullscreen_monitor = c.index;
        const PlacementRect r = get_fullscreen_params(s, monitors, {800, 600});
        EXPECT_EQ(r.x0, c.expected.x0) << c.index;
        EXPECT_EQ(r.x1, c.expected.x1) << c.index;
        EXPECT_EQ(r.y1, c.expected.y1) << c.index;
    }
    // The span is the bounding box of the monitors: right edge max(1920, 3200) = 3200, bottom edge
    // max(1080, 1024) = 1080. It therefore also covers the 56 rows below the shorter second
    // monitor.
    const PlacementRect span = get_spanning_rect(monitors, {800, 600});
    EXPECT_EQ(span.x0, 0);
    EXPECT_EQ(span.y0, 0);
    EXPECT_EQ(span.x1, 3200);
    EXPECT_EQ(span.y1, 1080);
}

// An empty list leaves no index to clamp to, so both functions fall back to a rectangle at the
// origin with the size passed in.
TEST(WindowModes, NoMonitorsUseTheWindowSize) {
    Config::KavoSettingsWindow s;
    const PlacementRect full = get_fullscreen_params(s, {}, {800, 600});
    EXPECT_EQ(full.x0, 0);
    EXPECT_EQ(full.x1, 800);
    EXPECT_EQ(full.y1, 600);
    const PlacementRect span = get_spanning_rect({}, {800, 600});
    EXPECT_EQ(span.x1, 800);
    EXPECT_EQ(span.y1, 600);
}

TEST(WindowModes, Toggle) {
    auto window = test::make_headless_window();
    ASSERT_NE(window, nullptr);
    struct Case {
        WindowMode mode, alternative;
        WindowMode expectedMode, expectedAlternative;
    };
    // Equal modes leave nothing to switch to: the mode stays and only the alternative changes, to
    // windowed from fullscreen and to fullscreen from windowed. With two different modes, neither
    // of them windowed, the toggle goes to windowed and keeps the mode it left as the alternative.
    // When one is windowed, the two are swapped.
    const Case cases[] = {
        {WindowMode::fullscreen, WindowMode::fullscreen, WindowMode::fullscreen, WindowMode::windowed},
        {WindowMode::windowed, WindowMode::windowed, WindowMode::windowed, WindowMode::fullscreen},
        {WindowMode::spanning_fullscreen, WindowMode::windowed_fullscreen, WindowMode::windowed,
         WindowMode::spanning_fullscreen},
        {WindowMode::windowed, WindowMode::windowed_fullscreen, WindowMode::windowed_fullscreen,
         WindowMode::windowed},
    };
    for (const Case& c : cases) {
        Config::KavoSettingsWindow s;
        s.window_mode = c.mode;
        s.window_mode_alternative = c.alternative;
        // The last applied mode starts equal to the current one and has to follow the toggle, so
        // it ends equal to the new mode.
        WindowMode last = c.mode;
        window->toggleWindowMode(s, last);
        EXPECT_EQ(s.window_mode, c.expectedMode) << Kavo::window_mode_name(c.mode);
        EXPECT_EQ(s.window_mode_alternative, c.expectedAlternative) << Kavo::window_mode_name(c.mode);
        EXPECT_EQ(last, c.expectedMode);
    }
}

TEST(WindowModes, SelectingAModeInTheSettings) {
    auto window = test::make_headless_window();
    ASSERT_NE(window, nullptr);
    struct Case {
        WindowMode from, chosen, lastApplied;
        bool restart;
        WindowMode expectedLast;
    };
    // Only the change from windowed to fullscreen asks for a restart, and there the last applied
    // mode stays windowed because the choice is not in effect yet. The other changes apply at once
    // and move it along.
    const Case cases[] = {
        {WindowMode::windowed, WindowMode::windowed_fullscreen, WindowMode::windowed, false,
         WindowMode::windowed_fullscreen},
        {WindowMode::windowed, WindowMode::fullscreen, WindowMode::windowed, true, WindowMode::windowed},
        {WindowMode::windowed_fullscreen, WindowMode::spanning_fullscreen, WindowMode::windowed_fullscreen,
         false, WindowMode::spanning_fullscreen},
        {WindowMode::windowed, WindowMode::windowed, WindowMode::windowed, false, WindowMode::windowed},
    };
    for (const Case& c : cases) {
        Config::KavoSettingsWindow s;
        s.window_mode = c.from;
        bool restart = false;
        WindowMode last = c.lastApplied;
        window->selectWindowMode(s, c.chosen, &restart, &last);
        EXPECT_EQ(s.window_mode, c.chosen);
        // The mode being left becomes the alternative, which is what a later toggle returns to.
        // Choosing the current mode again leaves nothing, so that row skips the check.
        if (c.chosen != c.from) {
            EXPECT_EQ(s.window_mode_alternative, c.from);
        }
        EXPECT_EQ(restart, c.restart) << Kavo::window_mode_name(c.chosen);
        EXPECT_EQ(last, c.expectedLast) << Kavo::window_mode_name(c.chosen);
    }
}

} // namespace
} // namespace Kavo
