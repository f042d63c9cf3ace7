#pragma once
// Helpers of the window tests: creating windows with test settings, a
// "render thread" that pumps the window from the test's main thread until
// its work is done, and a scripted configurator client.

#include <functional>
#include <memory>
#include <array>
#include <string>
#include <vector>

#include "window/window.h"

namespace Kavo::test {

// Settings for test windows: 800 x 600, no MSAA.
Config::KavoSettingsWindow test_window_settings();
// A headless window (no display needed); fails the test on error.
std::unique_ptr<Window> make_headless_window(WindowRemoteClient* remote = nullptr);
// A hidden native window (the windowless switch) on the process's private
// Xvfb, keys unblocked; null, with a test failure, when it cannot be made.
std::unique_ptr<Window> make_hidden_window(const char* title);
// Keys are blocked during the first half second of the process: lift the block.
void unblock_keys();

// Runs body on a thread named as the render thread while the calling (main)
// thread pumps the window; returns when body has returned. Fails the test
// (and gives up) when body has not finished after a minute.
void run_render_thread(Window& window, const std::function<void()>& body);

// A private Xvfb server for this test process: tests that use the X
// clipboard, the pointer or the keyboard focus would disturb each other on a
// shared server when they run in parallel. Sets DISPLAY while it lives (call
// before the first window of the process is created); ends the server it
// started on destruction.
class PrivateXServer {
public:
    // One X screen per entry ("WIDTHxHEIGHTxDEPTH"), screen 0 first.
    explicit PrivateXServer(const std::vector<std::string>& screens = {"1280x1024x24"});
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    bool started() const { return pid > 0 && !display.empty(); }
    std::string display; // ":N"

private:
    int pid = -1;
};

// Replaces the RandR monitors of screen 0 of the X display by these areas
// (x, y, width, height): several monitors on one X screen. The server keeps
// them (it runs with -noreset); none given: the screen's own monitor again.
bool set_x_monitors(const std::string& display, const std::vector<std::array<int, 4>>& areas);

// The process's private X server, started on first use.
const PrivateXServer& private_x_server();

// One frame's worth of records, pushed then taken over by updateInput.
void push_frame(Window& window, const std::vector<WindowEvent>& events);

// A configurator client whose connection, clipboard, events, mouse and view size the test sets.
class FakeRemoteClient : public WindowRemoteClient {
public:
    bool connected = true;
    std::string clipboard;
    bool hasClipboard = true;
    std::vector<std::string> sentClipboards;
    std::vector<WindowEvent> queued;
    ConfiguratorClientMouse mouse;
    Vec2i viewSize{1280, 720};
    u64 inputSession = 1;

    bool isConnected() override { return connected; }
    bool getClientClipboard(char* buffer, size_t capacity) override;
    void getClientEvents(WindowEvent* buffer, i32* count) override;
    void getClientMouse(ConfiguratorClientMouse* out) override { *out = mouse; }
    Vec2i getClientViewSize() override { return viewSize; }
    u64 getClientInputSession() override { return inputSession; }
    void setClientClipboard(const char* text) override { sentClipboards.emplace_back(text); }
};

} // namespace Kavo::test
