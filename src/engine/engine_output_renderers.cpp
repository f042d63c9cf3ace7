// The engine's optional output projections: at most one dome renderer and one
// cylindrical renderer, made on the render thread once the graphics factories
// exist, drawn in place of the ordinary window output while the window
// settings' rendering mode names them, and destroyed at render-thread
// shutdown while the GL context is current (the dome first).
#include "engine/engine.h"
#include "engine/engine_dome_calibration.h"
#include "engine/engine_impl.h"
#include "gui/imgui_user.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Makes the dome renderer; one whose program or cube map could not be built
// is dropped (the GUI then says it is not available).
void output_renderers_make_dome(Engine::Impl& e) {
    if (e.failInjected("dome renderer")) {
        e.settings.window.dome.enabled = false;
        return;
    }
    std::unique_ptr<DomeRenderer> dome = DomeRenderer::create(&e.cameraHost, &e.settings.window,
                                                              render_texture_format(e.projectSettings),
                                                              make_engine_dome_calibration(e),
                                                              e.outputCubes.get());
    if (dome == nullptr || !dome->isValid()) {
        KAVO_LOG_ERROR("The dome renderer could not be made: dome output is not available");
        return;
    }
    e.domeRenderer = std::move(dome);
    e.reportCreated("dome renderer");
}

} // namespace

void engine_start_output_renderers(Engine::Impl& e) {
    e.outputCubes = std::make_unique<SharedCubemapRenderer>();
    if (!e.failInjected("cylindrical renderer")) {
        e.cylindricalRenderer = CylindricalRenderer::create(*e.shaderFactory, *e.meshFactory, e.outputCubes.get());
        if (e.cylindricalRenderer) {
            e.reportCreated("cylindrical renderer");
        }
    }
    // A dome output chosen in an earlier run (the mode stays `dome` once the
    // renderer took the enabled flag over) is made again at start.
    const Config::KavoSettingsWindow& w = e.settings.window;
    if (w.dome.enabled || w.rendering_mode == Config::RenderingMode::dome) {
        output_renderers_make_dome(e);
    }
}

void engine_update_output_renderers(Engine::Impl& e) {
    Config::KavoSettingsWindow& w = e.settings.window;
    if (!w.dome.enabled) {
        return;
    }
    // Dome output was switched on (kavo.conf edited, a plug-in): it becomes
    // the rendering mode, as a new renderer would make it.
    if (e.domeRenderer) {
        w.dome.enabled = false;
        w.rendering_mode = Config::RenderingMode::dome;
        return;
    }
    output_renderers_make_dome(e);
}

void engine_stop_output_renderers(Engine::Impl& e) {
    e.drop(e.domeRenderer, "dome renderer");
    e.drop(e.cylindricalRenderer, "cylindrical renderer");
    e.outputCubes.reset(); // after both users
}

GuiHost& Engine::getGuiHost() { return impl->guiHost; }
std::unique_ptr<DomeRenderer>& Engine::getDomeRenderer() { return impl->domeRenderer; }
std::unique_ptr<CylindricalRenderer>& Engine::getCylindricalRenderer() { return impl->cylindricalRenderer; }

bool Engine::drawProjectedOutput(Camera& camera, Vec4i area) {
    Impl& e = *impl;
    Config::KavoSettingsWindow& w = e.settings.window;
    const bool cylindrical = w.rendering_mode == Config::RenderingMode::cylindrical && e.cylindricalRenderer;
    // A windowed dome output would only show part of the projectors' row.
    const bool dome = w.rendering_mode == Config::RenderingMode::dome && e.domeRenderer &&
                      w.window_mode != Config::WindowMode::windowed;
    if (!cylindrical && !dome) {
        return false;
    }
    // The window shows the scene the operator works in, also while another
    // one is streamed.
    if (e.sceneManager) {
        e.sceneManager->setDrawActiveScene(true);
    }
    if (cylindrical) {
        e.cylindricalRenderer->render(e.cameraHost, camera, area, w.cylindrical_projection);
    } else {
        DomeGuiView gui;
        gui.guiVisible = e.guiManager != nullptr && e.guiManager->isGuiVisible();
        gui.wideWidth = KavoGuiWideWidth();
        gui.rowHeight = KavoGuiRowHeight();
        e.domeRenderer->update();
        e.domeRenderer->render(camera, gui);
    }
    if (e.sceneManager) {
        e.sceneManager->setDrawActiveScene(false);
    }
    return true;
}

// --- The settings panels' view of the projections ---

bool EngineGuiHost::isDomeRendererAvailable() { return impl->domeRenderer != nullptr; }
void EngineGuiHost::drawDomeRendererGui() {
    if (impl->domeRenderer) {
        impl->domeRenderer->drawGui();
    }
}
bool EngineGuiHost::isCylindricalRendererAvailable() { return impl->cylindricalRenderer != nullptr; }
void EngineGuiHost::drawCylindricalRendererGui() {
    if (impl->cylindricalRenderer) {
        CylindricalRenderer::drawGui(impl->settings.window.cylindrical_projection);
    }
}

} // namespace Kavo
