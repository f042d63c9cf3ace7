// The window against a real X server (Xvfb): keys and clicks sent by xdotool
// give the same input state as injected records, the clipboard round-trips
// with other X clients (xclip), and several RandR monitors of one screen
// place the fullscreen window.
#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "utils/str.h"
#include "window_test_support.h"

namespace Kavo {
namespace {

// Runs a command line of fixed words (no outside input) and returns its standard output.
std::string run_tool(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), n);
    }
    pclose(pipe);
    return out;
}

// Pumps and updates the input state until done() or a minute has passed.
template <typename Done> bool pump_until(Window& window, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        window.pumpEvents();
        window.updateInput();
        if (done()) {
            return true;
        }
    }
    return false;
}

class WindowX11 : public ::testing::Test {
protected:
    void SetUp() override {
        // Clipboard, pointer and focus belong to the X server: use one of our own.
        ASSERT_TRUE(test::private_x_server().started()) << "could not start a private Xvfb";
        test::unblock_keys();
        std::string error;
        window = Window::New::create(ApplicationType::zirodava, "x11 test", test::test_window_settings(),
                                     WindowSwitches{}, nullptr, &error);
        ASSERT_NE(window, nullptr) << error;
        id = std::to_string(window->getNativeHandle());
        ASSERT_TRUE(
            pump_until(*window, [&] { return glfwGetWindowAttrib(window->getGlfwWindow(), GLFW_VISIBLE); }));
    }
    void TearDown() override {
        if (window) {
            test::run_render_thread(*window, [&] { window->stopCallbacks(); });
        }
    }

    // Runs the tool on a thread while the main thread keeps pumping (the
    // window must answer X requests, clipboard transfers included). The
    // queued input is left for the next updateInput.
    std::string runWhilePumping(const std::string& command) {
        auto result = std::async(std::launch::async, [command] { return run_tool(command); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        bool finished = false;
        while (!finished && std::chrono::steady_clock::now() < deadline) {
            window->pumpEvents();
            finished = result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        }
        EXPECT_TRUE(finished) << "'" << command << "' did not finish within a minute";
        return finished ? result.get() : std::string();
    }

    std::unique_ptr<Window> window;
    std::string id;
};

TEST_F(WindowX11, XdotoolKeysGiveTheInjectedState) {
    runWhilePumping("xdotool mousemove --window " + id + " 100 120 keydown shift keydown b");
    ASSERT_TRUE(pump_until(*window, [&] { return window->isKeyHeld(GLFW_KEY_B); }))
        << "the key press from xdotool never arrived";
    const KeyState b = window->getKeyState(GLFW_KEY_B);
    EXPECT_TRUE(b.shift);
    EXPECT_FALSE(b.ctrl);
    EXPECT_TRUE(window->isShiftDown()); // sampled by the pump
    EXPECT_TRUE(window->isKeyHeld(GLFW_KEY_B, modifier_not_held, modifier_held));
    runWhilePumping("xdotool keyup b keyup shift");
    ASSERT_TRUE(pump_until(*window, [&] { return !window->isKeyHeld(GLFW_KEY_B); }));
    EXPECT_EQ(window->getCursorPosition(), (Vec2i{100, 120}));
}

TEST_F(WindowX11, XdotoolClickAndScroll) {
    bool pressed = false;
    bool released = false;
    r32 zoom = 0.0f;
    runWhilePumping("xdotool mousemove --window " + id + " 50 60 click 1 click 4");
    ASSERT_TRUE(pump_until(*window,
                           [&] {
                               pressed = pressed || window->wasMouseButtonPressed(GLFW_MOUSE_BUTTON_LEFT);
                               released = released || window->wasMouseButtonReleased(GLFW_MOUSE_BUTTON_LEFT);
                               zoom += window->getScrollDelta().zoom;
                               return pressed && released && zoom > 0.0f;
                           }))
        << "pressed " << pressed << " released " << released << " zoom " << zoom;
    EXPECT_FLOAT_EQ(zoom, 1.0f); // wheel up is one step
}

TEST_F(WindowX11, ClipboardRoundTripsWithOtherXClients) {
    const std::string text = "from kavo \xE2\x9C\x93";
    test::run_render_thread(*window, [&] { window->setClipboardText(text); });
    EXPECT_EQ(runWhilePumping("xclip -selection clipboard -o"), text);

    // Another client takes the clipboard (xclip keeps serving it in the
    // background); the render thread reads it once the ownership moved.
    runWhilePumping("printf 'from xclip' | xclip -selection clipboard -i >/dev/null 2>&1");
    std::string read;
    test::run_render_thread(*window, [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do {
            read = window->getClipboardText();
        } while (read != "from xclip" && std::chrono::steady_clock::now() < deadline);
    });
    EXPECT_EQ(read, "from xclip") << "the clipboard never showed xclip's text";
    // Taking the clipboard back ends the background xclip.
    test::run_render_thread(*window, [&] { window->setClipboardText("done"); });
    EXPECT_EQ(runWhilePumping("xclip -selection clipboard -o"), "done");
}

TEST(WindowX11Defaults, DefaultSettingsFitTheWorkArea) {
    ASSERT_TRUE(test::private_x_server().started()) << "could not start a private Xvfb";
    // 1900 x 1000 with MSAA on a 1280 x 1024 screen: the window is kept inside the work area.
    std::string error;
    auto window = Window::New::create(ApplicationType::zirodava, "defaults", Config::KavoSettingsWindow{},
                                      WindowSwitches{}, nullptr, &error);
    ASSERT_NE(window, nullptr) << error;
    EXPECT_TRUE(window->isMultisampled());
    EXPECT_FALSE(window->isExclusiveFullscreen());
    const MonitorRect screen = window->getMonitorRects().at(0);
    ASSERT_TRUE(pump_until(*window, [&] {
        const Vec2i size = window->getWindowSize();
        return size.x <= screen.width && size.y <= screen.height;
    })) << "the window stayed larger than the screen";
    test::run_render_thread(*window, [&] { window->stopCallbacks(); });
}

TEST_F(WindowX11, ToggleToWindowedFullscreenAndBack) {
    Config::KavoSettingsWindow settings = test::test_window_settings();
    settings.window_mode_alternative = Config::WindowMode::windowed_fullscreen;
    Config::WindowMode last = Config::WindowMode::windowed;
    window->toggleWindowMode(settings, last);
    EXPECT_EQ(settings.window_mode, Config::WindowMode::windowed_fullscreen);
    EXPECT_EQ(settings.window_mode_alternative, Config::WindowMode::windowed);
    EXPECT_EQ(last, Config::WindowMode::windowed_fullscreen);
    // The change runs on the main thread; the new size arrives as events.
    ASSERT_GE(window->getMonitorCount(), 1);
    const MonitorRect screen = window->getMonitorRects()[0];
    ASSERT_TRUE(pump_until(*window,
                           [&] {
                               return window->getWindowSize() == Vec2i{screen.width, screen.height};
                           }))
        << "the window never covered the " << screen.width << " x " << screen.height << " screen";
    EXPECT_EQ(glfwGetWindowAttrib(window->getGlfwWindow(), GLFW_DECORATED), GLFW_FALSE);

    window->toggleWindowMode(settings, last);
    EXPECT_EQ(settings.window_mode, Config::WindowMode::windowed);
    EXPECT_EQ(settings.window_mode_alternative, Config::WindowMode::windowed_fullscreen);
    ASSERT_TRUE(pump_until(*window, [&] {
        return window->getWindowSize() == Vec2i{800, 600};
    })) << "the window did not return to its windowed size";
    EXPECT_EQ(glfwGetWindowAttrib(window->getGlfwWindow(), GLFW_DECORATED), GLFW_TRUE);
}

// Two RandR monitors on the one X screen: the window lists both, and
// windowed fullscreen on monitor 1 covers the right one.
TEST_F(WindowX11, WindowedFullscreenCoversTheChosenMonitorOfOneScreen) {
    const std::string& display = test::private_x_server().display;
    ASSERT_TRUE(test::set_x_monitors(display, {{0, 0, 512, 1024}, {512, 0, 768, 1024}}));
    ASSERT_TRUE(pump_until(*window, [&] { return window->getMonitorCount() == 2; }))
        << "the window lists " << window->getMonitorCount() << " monitors";
    const MonitorRect right = window->getMonitorRects()[1];
    EXPECT_EQ(right.x, 512);
    EXPECT_EQ(right.width, 768);

    Config::KavoSettingsWindow settings = test::test_window_settings();
    settings.window_mode_alternative = Config::WindowMode::windowed_fullscreen;
    settings.fullscreen_monitor = 1;
    Config::WindowMode last = Config::WindowMode::windowed;
    window->toggleWindowMode(settings, last);
    int x = -1;
    int y = -1;
    EXPECT_TRUE(pump_until(*window, [&] {
        glfwGetWindowPos(window->getGlfwWindow(), &x, &y);
        return window->getWindowSize() == Vec2i{768, 1024} && x == 512 && y == 0;
    })) << "the window is at " << x << ", " << y << ", " << window->getWindowSize().x << " x "
        << window->getWindowSize().y;

    window->toggleWindowMode(settings, last);
    ASSERT_TRUE(test::set_x_monitors(display, {})); // the screen's own monitor for the other tests
    EXPECT_TRUE(pump_until(*window, [&] { return window->getMonitorCount() == 1; }));
}

} // namespace
} // namespace Kavo
