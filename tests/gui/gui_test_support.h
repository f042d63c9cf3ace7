#pragma once
// A headless window with the GUI context and helpers that script input
// through the window's event records, for the widget, dialog and GUI
// manager tests.

#include <functional>
#include <memory>
#include <string>

#define EGL_NO_X11
#include <EGL/egl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "graphics/gl/global.h"
#include "gui/gui_context.h"
#include "window_test_support.h"

namespace Kavo::test {

class GuiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        unblock_keys();
        window = make_headless_window(&client);
        ASSERT_NE(window, nullptr);
        client.connected = false;
        window->makeContextCurrent();
        kavo_graphics_init(eglGetProcAddress);
    }
    void TearDown() override {
        gui = GuiContext();
        if (window) {
            window->releaseContext();
        }
    }
    void makeContext() { gui = GuiContext::New::create(window.get()); }

    // One frame: input taken over, body drawn inside a fixed window "Panel".
    void frame(const std::function<void()>& body) {
        window->updateInput();
        gui.beginFrame(window->getWindowSize(), window->getFramebufferSize());
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(760, 560));
        ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        gui.render();
    }
    // The text one frame of the body shows, read back from Dear ImGui's log;
    // the log opens tree nodes (not collapsing headers) down to openDepth levels.
    // The log goes to the "clipboard", whose setter is ours only while the log
    // is finished, so the many units including this header need no Dear ImGui
    // internals (and their x86 intrinsics) to read it.
    std::string frameText(const std::function<void()>& body, int openDepth = 0) {
        std::string text;
        frame([&] {
            ImGui::LogToClipboard(openDepth);
            body();
            ImGuiIO& io = ImGui::GetIO();
            const auto setClipboard = io.SetClipboardTextFn;
            void* const clipboardUser = io.ClipboardUserData;
            io.ClipboardUserData = &text;
            io.SetClipboardTextFn = [](void* user, const char* logged) { *static_cast<std::string*>(user) = logged; };
            ImGui::LogFinish();
            io.SetClipboardTextFn = setClipboard;
            io.ClipboardUserData = clipboardUser;
        });
        // Finishing the log appends one line end.
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return text;
    }
    // A left click at p: a frame with the pointer there, one with the button
    // down, one with it up.
    void clickAt(ImVec2 p, const std::function<void()>& body) {
        moveMouse(p);
        frame(body);
        mouseButton(true);
        frame(body);
        mouseButton(false);
        frame(body);
    }
    void moveMouse(ImVec2 p) {
        CursorUpdate move;
        move.position = {p.x, p.y};
        window->getThreadedApi()->updateCursorTracker(move);
    }
    void mouseButton(bool down) { window->getThreadedApi()->pushEvent(WindowEvent::mouseButton(0, down ? 1 : 0, 0)); }
    void key(i32 code, bool down, i32 mods = 0) {
        window->getThreadedApi()->pushEvent(WindowEvent::key(code, 0, down ? 1 : 0, mods));
    }
    void character(u32 c) { window->getThreadedApi()->pushEvent(WindowEvent::character(c)); }

    FakeRemoteClient client;
    std::unique_ptr<Window> window;
    GuiContext gui;
};

inline ImVec2 centre_of(ImVec2 a, ImVec2 b) { return ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2); }

} // namespace Kavo::test
