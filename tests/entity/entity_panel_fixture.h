#pragma once
// Headless Dear ImGui frames for the property panels of entities whose
// captures and services belong to the render thread.
//
// The window belongs to the main thread and a thread takes its role once, so
// the test's main thread keeps the main role (every case of the program makes
// its window there) and the entities are made, drawn and destroyed on a
// thread in the render role, with the window's GL context current on it.

#include <functional>

#include "gui/imgui_user.h"
#include "gui_test_support.h"
#include "scene/scene_test_support.h"

namespace Kavo::test {

class EntityPanelFixture : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        KavoSetGuiScale(1.0f);
        makeContext();
    }
    // Runs body on a render thread; the context is current on the calling
    // thread again when it returns.
    void onRenderThread(const std::function<void()>& body) {
        window->releaseContext();
        run_render_thread(*window, [&] {
            window->makeContextCurrent();
            body();
            window->releaseContext();
        });
        window->makeContextCurrent();
    }
    SceneTest::TestHost host;
};

} // namespace Kavo::test
