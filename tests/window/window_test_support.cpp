/*
 * Creates the windows that tests run against, feeds them input and supplies the X server that
 * hidden ones need. Making a hidden window first brings up the shared server, whose constructor
 * points DISPLAY at it; a headless one skips that step. While a second thread runs the work under
 * test, the calling thread pumps the window's events. Input is either pushed straight into a
 * window or queued in the fake client until it is fetched.
 */
#include "window_test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/environment.h"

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
    auto w = Window::New::create(ApplicationType::zirodava, "test", test_window_settings(), switches, remote,
                                 &error);
    EXPECT_NE(w, nullptr) << error;
    return w;
}

std::unique_ptr<Window> make_hidden_window(const char* title) {
    // The first call starts the server and sets DISPLAY, so it has to come before the window is
    // created.
    EXPECT_TRUE(private_x_server().started()) << "could not start a private Xvfb";
    unblock_keys();
    std::string error;
    WindowSwitches switches;
    switches.windowless = true;
    auto w = Window::New::create(ApplicationType::zirodava, title, test_window_settings(), switches, nullptr, &error);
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
    // Joining at once would stop the pumping, and a body that waits on the main thread would never
    // return.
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

PrivateXServer::PrivateXServer(const std::vector<std::string>& screens) {
    int fds[2];
    if (pipe(fds) != 0) {
        return;
    }
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> words = {"Xvfb", "-displayfd", fd};
    for (size_t i = 0; i < screens.size(); ++i) {
        words.insert(words.end(), {"-screen", std::to_string(i), screens[i]});
    }
    // -noreset: what a test set on the server (RandR monitors) outlives its last client.
    words.insert(words.end(), {"-nolisten", "tcp", "-noreset"});
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the spawn.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&child, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, the read below sees end of file if the server exits
    // early; left open, it would wait out the poll timeout.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return;
    }
    pid = child;
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    // Waits up to 60 seconds for each byte; a timeout, end of file or newline ends the loop. The
    // bytes "99" and a newline give display ":99".
    while (poll(&p, 1, 60000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number.push_back(c);
    }
    close(fds[0]);
    if (!number.empty()) {
        display = ":" + number;
        platform::environment_set("DISPLAY", display.c_str());
    }
}

PrivateXServer::~PrivateXServer() {
    // pid stays -1 when the spawn failed, and kill with -1 would signal every process the user may
    // signal.
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

const PrivateXServer& private_x_server() {
    static PrivateXServer server;
    return server;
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
    // With five records queued and *count at 3 on entry, three are handed over and two stay for
    // the next call; with one queued, *count becomes 1.
    const size_t n = std::min(queued.size(), static_cast<size_t>(*count));
    std::copy(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(n));
    *count = static_cast<i32>(n);
}

} // namespace Kavo::test
