// The pump and posted tasks, headless creation and creation failures, the
// clipboard hand-over with a configurator client. No display needed.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "graphics/gl/gl_context.h"
#include "platform/environment.h"
#include "utils/thread.h"
#include "window_test_support.h"

namespace Kavo {
namespace {

using test::make_headless_window;
using test::run_render_thread;
using test::test_window_settings;

TEST(WindowCreation, HeadlessNeedsNoDisplayAndHasARenderContext) {
    // Unset before creation, so a headless window that still tried to reach a display would fail
    // here.
    platform::environment_set("DISPLAY", nullptr);
    auto window = make_headless_window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isWindowless());
    EXPECT_EQ(window->getGlfwWindow(), nullptr);
    EXPECT_EQ(window->getNativeHandle(), 0u);
    ASSERT_NE(window->getHeadlessContext(), nullptr);
    EXPECT_TRUE(window->getHeadlessContext()->isEgl());
    // Worker threads share objects with it (the asynchronous GL worker).
    GlContext* render = window->getHeadlessContext();
    EXPECT_NE(GlContext::New::createSharedEgl(render->eglDisplay(), render->eglContext()), nullptr);
    EXPECT_EQ(window->getWindowSize(), (Vec2i{800, 600}));
    EXPECT_EQ(window->getRenderSize(), (Vec2i{800, 600}));
    // A context is current on one thread at a time, so it is released after use to let another
    // thread take it.
    window->makeContextCurrent();
    window->swapBuffers();
    window->releaseContext();
    // Operations that need a native window do nothing.
    window->focusWindow();
    window->setApplicationTitle("ignored");
    window->hideCursor();
    window->stopCallbacks();
    EXPECT_FALSE(window->shouldClose());
}

TEST(WindowCreation, FailureNamesTheDisplay) {
    struct Case {
        const char* display; // null: unset
        const char* expected;
    };
    // Each expected text is a fragment searched for in the error. The escaped quotes are part of
    // it: the message has to show the display name in quotes.
    const Case cases[] = {{":4242", "\":4242\""}, {nullptr, "DISPLAY not set"}};
    for (const Case& c : cases) {
        // The variable belongs to the process and has to be set before the window is created. The
        // last case leaves it unset for the tests that follow.
        platform::environment_set("DISPLAY", c.display);
        std::string error;
        auto window = Window::New::create(ApplicationType::zirodava, "test", test_window_settings(),
                                          WindowSwitches{}, nullptr, &error);
        EXPECT_EQ(window, nullptr);
        EXPECT_NE(error.find("Failed to open glfw window"), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(WindowPump, TasksFromTheRenderThreadRunOnThePumpInPostingOrder) {
    auto window = make_headless_window();
    ASSERT_NE(window, nullptr);
    const std::thread::id mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<int> order;
    std::vector<bool> onMain;
    // The lock is needed because tasks append on the pumping thread while the render thread copies
    // the same vector below.
    auto record = [&](int n) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(n);
        onMain.push_back(std::this_thread::get_id() == mainThread);
    };
    std::vector<int> seenAfterWait;
    bool waited = false;
    run_render_thread(*window, [&] {
        for (int i = 0; i < 5; ++i) {
            // The index is captured by value: the loop has moved on, or ended, by the time the
            // pump runs the task.
            window->postTask([&, i] { record(i); });
        }
        // Tasks run in posting order, so once task 5 is done tasks 0 to 4 are too, and the copy
        // taken next holds all six.
        waited = window->postTaskAndWait([&] { record(5); });
        std::lock_guard<std::mutex> lock(mutex);
        seenAfterWait = order; // the waiting poster sees its task (and the earlier ones) done
    });
    EXPECT_TRUE(waited);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(seenAfterWait, order);
    EXPECT_EQ(onMain, std::vector<bool>(6, true));
}

TEST(WindowPump, TasksPostedWhileTasksRunWaitForTheNextIteration) {
    auto window = make_headless_window();
    ASSERT_NE(window, nullptr);
    std::vector<int> order;
    // Task 1 posts task 3 while the pump is running tasks. The first pump still runs only 1 and 2,
    // and the second runs 3. If a pump ran until the queue was empty, a task that posts itself
    // again would never let it return.
    window->postTask([&] {
        order.push_back(1);
        window->postTask([&] { order.push_back(3); });
    });
    window->postTask([&] { order.push_back(2); });
    window->pumpEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    window->pumpEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(WindowPump, WaitingOnTheMainThreadRunsTheTaskAtOnce) {
    auto window = make_headless_window();
    ASSERT_NE(window, nullptr);
    bool ran = false;
    // Nothing pumps in this test. The main thread is the one that runs tasks, so queueing this one
    // and then waiting would block forever; it has to run inside the call.
    EXPECT_TRUE(window->postTaskAndWait([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(WindowPumpDeathTest, PumpOffTheMainThreadEndsTheProcess) {
    // The threadsafe style starts the test program afresh for the child process instead of only
    // forking, which matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The whole block runs in the child, window creation included. The last argument is a pattern
    // matched against the child's error output, so it has to change together with the assertion's
    // text.
    EXPECT_DEATH(
        {
            auto window = make_headless_window();
            std::thread t([&] {
                // The role is set before pumping, so the thread is known as the render thread when
                // the pump checks its caller.
                set_thread_info("render", thread_role_render);
                window->pumpEvents();
            });
            t.join();
        },
        "Assertion failed: src/window, 1704");
}

TEST(WindowClipboard, HeadlessReturnsTheStoredTextWithoutWaiting) {
    auto window = make_headless_window();
    ASSERT_NE(window, nullptr);
    window->setClipboardText("not kept without a window");
    EXPECT_EQ(window->getClipboardText(), "");
}

TEST(WindowClipboard, ConfiguratorClientSuppliesAndReceivesTheClipboard) {
    test::FakeRemoteClient client;
    auto window = make_headless_window(&client);
    ASSERT_NE(window, nullptr);
    client.clipboard = "from the client";
    EXPECT_EQ(window->getClipboardText(), "from the client");
    // The read above stored the client's text, and a set is compared with the stored text. This
    // keeps text that came from the client from being echoed back to it.
    window->setClipboardText("from the client"); // same text: nothing sent
    EXPECT_TRUE(client.sentClipboards.empty());
    window->setClipboardText("to the client");
    EXPECT_EQ(client.sentClipboards, (std::vector<std::string>{"to the client"}));
    // The set above also replaced the stored text, so the failed request returns "to the client"
    // and not the text the client supplied first.
    client.hasClipboard = false; // a failed request keeps the stored text
    EXPECT_EQ(window->getClipboardText(), "to the client");
}

TEST(WindowSizes, ConfiguratorClientSizesAndDefaults) {
    test::FakeRemoteClient client;
    auto window = make_headless_window(&client);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getWindowSize(), client.viewSize);
    EXPECT_EQ(window->getRenderSize(), client.viewSize);
    EXPECT_TRUE(window->isFocused());
    // Disconnected first, because a connected client's sizes and focus take the place of the local
    // ones and would hide the records pushed next.
    client.connected = false;
    // A zero in either dimension rejects the pair: 0 x 600 gives the default 1900 x 1000, not 1900
    // x 600. The framebuffer size is kept separately, so its valid 640 x 480 still applies.
    test::push_frame(*window, {WindowEvent::windowSize(0, 600), WindowEvent::framebufferSize(640, 480),
                               WindowEvent::focus(false)});
    EXPECT_EQ(window->getWindowSize(), (Vec2i{1900, 1000}));
    EXPECT_EQ(window->getRenderSize(), (Vec2i{640, 480}));
    EXPECT_FALSE(window->isFocused());
}

} // namespace
} // namespace Kavo
