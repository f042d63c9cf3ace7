#include "window_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "utils/thread.h"

namespace Kavo::test {

Config::KavoSettingsWindow test_window_settings() {
    Config::KavoSettingsWindow s;
    s.width = 800;
    s.height = 600;
    s.msaa = false;
    return s;
}

std::unique_ptr<Window> make_headless_window(WindowRemoteClient* remote) {
    std::string error;
    WindowSwitches switches;
    switches.headless = true;
    auto w = Window::New::create(ApplicationType::zirodava, "test", test_window_settings(), switches, remote, &error);
    EXPECT_NE(w, nullptr) << error;
    return w;
}

void unblock_keys() {
    key_block_time = -10.0;
}

void run_render_thread(Window& window, const std::function<void()>& body) {
    std::atomic<bool> done{false};
    std::thread render([&] {
        set_thread_info("render", thread_role_render);
        body();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        window.pumpEvents();
    }
    if (!done) {
        ADD_FAILURE() << "the render thread's work did not finish within a minute of pumping";
        render.detach();
        return;
    }
    render.join();
}

void push_frame(Window& window, const std::vector<WindowEvent>& events) {
    for (const WindowEvent& e : events) {
        window.getThreadedApi()->pushEvent(e);
    }
    window.updateInput();
}

bool FakeRemoteClient::getClientClipboard(char* buffer, size_t capacity) {
    if (!hasClipboard) {
        return false;
    }
    const size_t n = std::min(clipboard.size(), capacity);
    std::memcpy(buffer, clipboard.data(), n);
    buffer[n] = '\0';
    return true;
}

void FakeRemoteClient::getClientEvents(WindowEvent* buffer, i32* count) {
    const size_t n = std::min(queued.size(), static_cast<size_t>(*count));
    std::copy(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(n));
    *count = static_cast<i32>(n);
}

} // namespace Kavo::test
