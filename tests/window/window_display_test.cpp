// Native (hidden) GLFW windows under Xvfb: synthetic GLFW callbacks reach the
// input state, the clipboard round-trips through X, a busy pump does not
// stall the clipboard reader, close intercepts, stopping the callbacks.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "utils/thread.h"
#include "window/window_callbacks.h"
#include "window_test_support.h"

namespace Kavo {
namespace {

// Gives each test its own hidden window. The raw handle in glfw is borrowed from window, so that
// tests can call the GLFW callbacks and functions directly; nothing here destroys it.
class WindowDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        // Clipboard, pointer and focus belong to the X server: use one of our own.
        window = test::make_hidden_window("display test");
        ASSERT_NE(window, nullptr);
        glfw = window->getGlfwWindow();
        ASSERT_NE(glfw, nullptr);
    }
    void TearDown() override {
        // gtest calls TearDown even after an assertion in SetUp has failed, and then there may be
        // no window. Otherwise the callbacks are stopped while the window still exists.
        if (window) {
            test::run_render_thread(*window, [&] { window->stopCallbacks(); });
        }
    }

    std::unique_ptr<Window> window;
    GLFWwindow* glfw = nullptr;
};

TEST_F(WindowDisplay, HiddenWindowHasAContextAndAnX11Handle) {
    EXPECT_FALSE(window->isWindowless());
    EXPECT_EQ(glfwGetWindowAttrib(glfw, GLFW_VISIBLE), GLFW_FALSE);
    EXPECT_NE(window->getNativeHandle(), 0u);
    EXPECT_GT(window->getFramebufferSize().x, 0);
    EXPECT_EQ(window->getHeadlessContext(), nullptr);
    EXPECT_GE(window->getMonitorCount(), 1); // Xvfb has one screen
}

TEST_F(WindowDisplay, SyntheticCallbacksReachTheInputState) {
    // The callbacks are called as GLFW would call them, so no real input has to come from the X
    // server. Shift goes down first and is not released, so B is then seen with one modifier held
    // and the other not.
    window_key_callback(glfw, GLFW_KEY_LEFT_SHIFT, 50, GLFW_PRESS, 0);
    window_key_callback(glfw, GLFW_KEY_B, 56, GLFW_PRESS, GLFW_MOD_SHIFT);
    window_mouse_button_callback(glfw, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    window_scroll_callback(glfw, 0.0, 2.0);
    window_char_callback(glfw, 'B');
    window_size_callback(glfw, 640, 480);
    window_pos_callback(glfw, 30, 40);
    window_focus_callback(glfw, GLFW_FALSE);
    window_cursor_pos_callback(glfw, 123.75, 45.5); // no button held: no wrap
    window_cursor_enter_callback(glfw, GLFW_TRUE);
    // Has to come after the callbacks and before the queries, which read the state it prepares.
    window->updateInput();
    EXPECT_TRUE(window->wasKeyPressed(GLFW_KEY_B, modifier_not_held, modifier_held));
    EXPECT_TRUE(window->wasMouseButtonPressed(GLFW_MOUSE_BUTTON_RIGHT));
    EXPECT_FLOAT_EQ(window->getScrollDelta().zoom, 2.0f);
    EXPECT_EQ(window->getWindowSize(), (Vec2i{640, 480}));
    EXPECT_FALSE(window->isFocused());
    // The fraction is dropped, not rounded: 123.75 gives 123.
    EXPECT_EQ(window->getCursorPosition(), (Vec2i{123, 45}));
    // Ten callback calls leave eight events, so not every call adds one.
    EXPECT_EQ(window->getEvents().size(), 8u);
}

TEST_F(WindowDisplay, ClipboardRoundTripsThroughX) {
    const std::string text = "kavo clipboard \xE2\x9C\x93";
    std::string readBack;
    test::run_render_thread(*window, [&] {
        window->setClipboardText(text);
        readBack = window->getClipboardText();
    });
    EXPECT_EQ(readBack, text);
    // Asks GLFW directly, so a copy kept only inside Window would not pass. The returned pointer
    // belongs to GLFW and may become invalid with the next clipboard call, which is why it is
    // compared at once.
    const char* x = glfwGetClipboardString(glfw);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(std::string(x), text);
}

TEST_F(WindowDisplay, ClipboardReaderDoesNotWaitForABusyPump) {
    test::run_render_thread(*window, [&] { window->setClipboardText("stored"); });
    // The main thread is busy (not pumping) until the reader has its answer.
    std::promise<std::string> answer;
    std::thread reader([&] {
        set_thread_info("render", thread_role_render);
        answer.set_value(window->getClipboardText());
    });
    std::future<std::string> result = answer.get_future();
    // The wait blocks this thread without pumping, so a reader that needed a task run here would
    // not finish. The 30 seconds are an upper limit; the wait ends as soon as the answer is there.
    const bool ready = result.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Does not leave the test on failure: destroying a thread that was not joined would terminate
    // the whole program.
    EXPECT_TRUE(ready) << "getClipboardText still waited for the busy main thread after 30 s";
    if (!ready) {
        // Let it finish so the thread can be joined.
        while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            window->pumpEvents();
        }
    }
    reader.join();
    EXPECT_EQ(result.get(), "stored");
}

TEST_F(WindowDisplay, CloseInterceptHoldsForOneClose) {
    glfwSetWindowShouldClose(glfw, GLFW_TRUE);
    // Takes back the close that is already pending, so shouldClose gives false and the
    // interception is reported instead.
    window->requestCloseIntercept();
    EXPECT_FALSE(window->shouldClose());
    EXPECT_TRUE(window->wasCloseIntercepted());
    glfwSetWindowShouldClose(glfw, GLFW_TRUE);
    // The order of these checks matters: the second close gets through because the intercept is
    // used up, and this true answer is given once, as the last check shows.
    EXPECT_TRUE(window->shouldClose());
    EXPECT_FALSE(window->wasCloseIntercepted());
    EXPECT_FALSE(window->shouldClose());
}

TEST_F(WindowDisplay, TasksRunInPostingOrderOnTheNativeWindowsPump) {
    std::vector<int> order;
    test::run_render_thread(*window, [&] {
        for (int i = 0; i < 20; ++i) {
            // The number is captured by value because the task may run after the loop has moved
            // on; order is shared by reference and is read only once the render thread is done.
            window->postTask([&order, i] { order.push_back(i); });
        }
        // Waiting for the last task is enough for the other 20, since they were posted before it
        // and tasks run in order.
        EXPECT_TRUE(window->postTaskAndWait([&order] { order.push_back(20); }));
    });
    ASSERT_EQ(order.size(), 21u);
    for (int i = 0; i <= 20; ++i) {
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    }
}

TEST_F(WindowDisplay, TitleAndCursorTasksRunOnThePump) {
    test::run_render_thread(*window, [&] {
        window->setApplicationTitle("renamed");
        window->setMouseCursor(MouseCursor::Hand, true);
        window->setMouseCursor(MouseCursor::ResizeNWSE, false);
        // The empty task only serves as a mark in the queue: once it has run, the title and cursor
        // tasks before it have run too.
        EXPECT_TRUE(window->postTaskAndWait([] {}));
    });
    window->pumpEvents(); // applies the cursor shape again; nothing to observe but no failure
}

} // namespace
} // namespace Kavo
