// The GUI context on the headless render context: a frame renders real
// pixels, injected window input clicks a button, the clipboard is cut to
// 4095 bytes, invalid draw data draws nothing.
#include <vector>

#define EGL_NO_X11
#include <EGL/egl.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "gui/gui_context.h"
#include "window_test_support.h"

namespace Kavo {
namespace {

// Each test gets a fresh headless window with a current GL context and a GuiContext built on it,
// with a fake remote client standing behind the window. Input goes in through the window's
// threaded API or push_frame, and buttonFrame carries it through one whole GUI frame. Building the
// draw data (render) and drawing it (renderDrawData) are separate steps, so only the tests that
// read pixels back call the second one.
class GuiContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::unblock_keys();
        window = test::make_headless_window(&client);
        ASSERT_NE(window, nullptr);
        client.connected = false;
        // The context has to be current before the GL entry points are loaded and before the GUI
        // is created on top of them.
        window->makeContextCurrent();
        kavo_graphics_init(eglGetProcAddress);
        gui = GuiContext::New::create(window.get());
        ASSERT_TRUE(static_cast<bool>(gui));
    }
    void TearDown() override {
        // Replacing the GUI with an empty one destroys it while the context is still current; GL
        // objects cannot be deleted once the context is released.
        gui = GuiContext();
        if (window) {
            window->releaseContext();
        }
    }

    // One frame with a button at a fixed place; returns whether it was clicked.
    bool buttonFrame(ImVec2* buttonCentre = nullptr) {
        // Input is taken in before the frame begins, so events pushed before this call count in
        // this frame.
        window->updateInput();
        gui.beginFrame(window->getWindowSize(), window->getFramebufferSize());
        ImGui::SetNextWindowPos(ImVec2(20, 20));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("Test panel");
        ImGui::Text("Kavo");
        const bool clicked = ImGui::Button("Press me", ImVec2(120, 40));
        if (buttonCentre != nullptr) {
            // The item rectangle is that of the last submitted widget, so it must be read before
            // anything else follows the button.
            const ImVec2 a = ImGui::GetItemRectMin();
            const ImVec2 b = ImGui::GetItemRectMax();
            *buttonCentre = ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2);
        }
        ImGui::End();
        gui.render();
        return clicked;
    }

    test::FakeRemoteClient client;
    std::unique_ptr<Window> window;
    GuiContext gui;
};

TEST_F(GuiContextTest, FrameRendersOnTheHeadlessContext) {
    buttonFrame();
    const Vec2i size = window->getFramebufferSize();
    glViewport(0, 0, size.x, size.y);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gui.renderDrawData();
    glFinish();
    std::vector<u8> pixels(static_cast<size_t>(size.x) * static_cast<size_t>(size.y) * 4);
    glReadPixels(0, 0, size.x, size.y, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    size_t drawn = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // The clear colour is black, so a pixel with any colour was drawn by the GUI; alpha is
        // left out because the clear already sets it to 1.
        if (pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0) {
            ++drawn;
        }
    }
    // The 300 x 200 panel (less rounding) covers most of its area.
    EXPECT_GT(drawn, 40000u);
    // Some background must remain, so a GUI that painted the whole framebuffer fails too.
    EXPECT_LT(drawn, pixels.size() / 4);
}

TEST_F(GuiContextTest, InjectedMouseInputClicksAButton) {
    ImVec2 centre;
    // The first frame only lays the button out and reports its centre, which the cursor is then
    // moved to.
    EXPECT_FALSE(buttonFrame(&centre));
    CursorUpdate move;
    move.position = {centre.x, centre.y};
    window->getThreadedApi()->updateCursorTracker(move);
    EXPECT_FALSE(buttonFrame()); // hovering
    EXPECT_TRUE(ImGui::GetIO().WantCaptureMouse);
    // Press and release within one frame still clicks.
    window->getThreadedApi()->pushEvent(WindowEvent::mouseButton(0, 1, 0));
    window->getThreadedApi()->pushEvent(WindowEvent::mouseButton(0, 0, 0));
    bool clicked = buttonFrame();
    // The call stands left of the || so the second frame runs even if the first already saw the
    // click; the click may land in either.
    clicked = buttonFrame() || clicked;
    EXPECT_TRUE(clicked);
}

TEST_F(GuiContextTest, KeysAndCharactersReachImGui) {
    test::push_frame(*window, {WindowEvent::key(341, 0, 1, 0), WindowEvent::key(65, 0, 1, 2),
                               WindowEvent::character('x')});
    // No GUI frame runs between the push and these checks, because ImGui empties its character
    // queue when a frame ends.
    const ImGuiIO& io = ImGui::GetIO();
    EXPECT_TRUE(io.KeysDown[65]);
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_FALSE(io.KeyShift);
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 'x');
}

TEST_F(GuiContextTest, PastedClipboardIsCutTo4095Bytes) {
    client.connected = true;
    client.clipboard = std::string(5000, 'k');
    const char* pasted = ImGui::GetClipboardText();
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(std::string(pasted).size(), 4095u);
    ImGui::SetClipboardText("copied");
    EXPECT_EQ(client.sentClipboards.back(), "copied");
}

TEST_F(GuiContextTest, ZeroWindowSizeKeepsTheFramebufferScale) {
    gui.beginFrame({400, 300}, {800, 600});
    gui.render();
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplayFramebufferScale.x, 2.0f);
    // The first frame gives 800 / 400 = 2; a width of 0 would divide by zero, so the earlier scale
    // has to survive.
    gui.beginFrame({0, 300}, {800, 600});
    gui.render();
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplayFramebufferScale.x, 2.0f);
}

TEST_F(GuiContextTest, WindowModeCombosDrawWithoutMonitors) {
    // Headless: no monitor at all, so the "Monitor" combo has no entries.
    Config::KavoSettingsWindow settings;
    settings.window_mode = Config::WindowMode::windowed_fullscreen;
    bool restart = false;
    Config::WindowMode last = settings.window_mode;
    gui.beginFrame(window->getWindowSize(), window->getFramebufferSize());
    ImGui::Begin("Settings");
    window->drawWindowModeGui(settings, &restart, &last);
    ImGui::End();
    gui.render();
    // Drawing the combos without touching them must neither ask for a restart nor change the
    // chosen mode.
    EXPECT_FALSE(restart);
    EXPECT_EQ(settings.window_mode, Config::WindowMode::windowed_fullscreen);
    EXPECT_EQ(settings.window_mode_alternative, Config::WindowMode::windowed);
}

TEST_F(GuiContextTest, InvalidDrawDataDrawsNothing) {
    // No frame rendered yet: no valid draw data.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    gui.renderDrawData();
    // Starts non-zero, so a read that writes nothing cannot pass for a black pixel.
    u8 pixel[4] = {1, 1, 1, 1};
    glReadPixels(100, 100, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);
}

} // namespace
} // namespace Kavo
