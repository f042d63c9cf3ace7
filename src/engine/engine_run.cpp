// The engine's render-thread part: start, quit test, per-frame update, shutdown.
#include <thread>

#include "config/kavo_settings_support.h"
#include "engine/engine.h"
#include "engine/engine_impl.h"
#include "engine/engine_signals.h"
#include "engine/window_adapter.h"
#include "graphics/gl/global.h"
#include "gui/gizmo.h"
#include "modules/video_decoder/ffmpeg_input_opener.h"
#include "scene/scene.h"
#include "utils/chrono.h"
#include "utils/log.h"

namespace Kavo {

bool Engine::startRenderThread() {
    Impl& e = *impl;
    gl_set_render_thread_state(e.window->isMultisampled());
    if (!e.glAsyncWorker->start(create_worker_context(*e.window))) {
        KAVO_LOG_ERROR("The GL worker could not start");
        return false;
    }
    e.textureFactory->setAsyncWorker(e.glAsyncWorker.get());
    e.imDrawRenderer = ImDrawRenderer::create(64.0f);
    // Baked by the first view that shows the backdrop, not before the first frame.
    e.cubemapBackground->bakeOnFirstDraw(*e.shaderFactory, *e.meshFactory);
    e.sceneManager->attach(&e.sceneHost);
    e.pluginManager->loadProgramPlugins(engine_program_plugin_folders(e), e.fileWatcher.get(), e.hotReloadEnabled);
    e.guiManager->init(&e.guiHost);
    e.inputSync->setHost(&e.inputSyncHost);
    e.audioSystem->initializeOnRenderThread();
    e.cameraControl->setSettings(&e.settings);
    // The CUDA device of the encoder and the NVDEC decoder: the driver's, else
    // the software stand-in (which says so in the log), with the decoder's
    // conversion kernels and the inference service.
    e.cudaDevice = std::make_unique<CudaDevice>(CudaDevice::create(0));
    if (!e.cudaDevice->isValid()) {
        KAVO_LOG_WARN("No CUDA device: the video encoder cannot run");
    } else {
        e.nvdecKernels = std::make_unique<NvdecConvertKernels>(NvdecConvertKernels::create());
        engine_renew_inference(e);
        if (e.inferenceService) {
            e.reportCreated("inference service");
        }
    }
    if (e.failInjected("network manager") || !engine_start_network(e)) {
        return false;
    }
    engine_start_output_renderers(e);

    // Fallback textures: A one RGBA8 texel 00 00 00 01, B an 8-byte-per-texel texel.
    e.fallbackTextureA =
        Texture::create(Vec2i{1, 1}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear, TextureWrap::ClampToEdge);
    const u8 texel[4] = {0, 0, 0, 1};
    e.fallbackTextureA.uploadBytes(Slice<const u8>{texel, 4});
    e.fallbackTextureB = Texture::create(Vec2i{1, 1}, TextureKind::Tex2d, TextureFormat::RGBA16, TextureFilter::Linear,
                                         TextureWrap::ClampToEdge);
    return true;
}

bool Engine::keepRunning() {
    Impl& e = *impl;
    if (engine_quit_requested()) {
        return false;
    }
    const bool closeRequested = e.window->shouldClose();
    if (!e.guiManager || e.window->isWindowless()) {
        e.closing = e.closing || closeRequested;
        return !closeRequested;
    }
    if (closeRequested) {
        e.closing = true;
        e.guiManager->requestQuit();
    }
    return !e.guiManager->shouldQuit();
}

bool Engine::saveSettings() {
    Impl& e = *impl;
    if (!engine_save_settings_file(e, e.settings)) {
        return false;
    }
    e.savedSettings = e.settings;
    return true;
}

bool Engine::hasUnsavedSettings() {
    std::vector<Config::Change> changes;
    impl->settings.diff(impl->savedSettings, &changes);
    return !changes.empty();
}

void Engine::update(const Ray& cursorRay, const Ray& cameraRay, MouseButtonState leftButton) {
    Impl& e = *impl;
    // 1: the reset message reaches the first frame's console.
    if (e.settingsWereReset) {
        if (e.unreadableSettingsCopy.empty()) {
            KAVO_LOG_ERROR("Unable to load kavo settings, resetting to default");
        } else {
            KAVO_LOG_ERROR("Unable to load kavo settings, resetting to default (the unreadable file was kept as %s)",
                           e.unreadableSettingsCopy.c_str());
        }
        e.settingsWereReset = false;
    }
    ++e.updateCount;
    runFrameEndWork(); // left by a loop that has no frame end of its own

    // 3: autosave. A failed write (a full disk) stays pending and is tried
    // again after a wait that grows to a minute, not every frame.
    const r64 now = e.nowSeconds();
    if (e.settingsSaveBackoff.due(now) && hasUnsavedSettings()) {
        if (engine_save_settings_file(e, e.settings)) {
            e.savedSettings = e.settings;
            if (const i32 failures = e.settingsSaveBackoff.succeeded(); failures > 0) {
                KAVO_LOG_INFO("Saved %s after %d failed attempts", e.configPath.c_str(), failures);
            }
        } else if (e.settingsSaveBackoff.failed(now)) {
            KAVO_LOG_WARN("Saving %s failed; trying again in %.0f s, then less often while it fails",
                          e.configPath.c_str(), e.settingsSaveBackoff.wait());
        }
    }

    // 4: take over a kavo.conf changed on disk (never rewrites the file).
    {
        std::lock_guard<std::mutex> lock(e.reloaded.mutex);
        if (e.reloaded.pending) {
            e.settings = e.reloaded.settings;
            e.savedSettings = e.settings;
            const LogSettings logSettings = Config::to_log_settings(e.settings.log);
            log_update_settings(&logSettings);
            e.reloaded.pending = false;
        }
    }
    Config::apply_decoded_pictures_total(e.settings);
    Config::apply_document_bounds(e.settings);
    set_ffmpeg_filter_graph_inputs(e.settings.ffmpeg_filter_graph_inputs);

    // 5: window title, sent only on change.
    std::string title = e.applicationName;
    if (!e.projectPath.empty()) {
        title = e.applicationName + " - " + e.projectPath;
    }
    if (e.titleOverride && !e.titleOverride->empty()) {
        title = *e.titleOverride;
    }
    if (title != e.currentTitle) {
        e.currentTitle = title;
        e.window->setApplicationTitle(title);
    }

    // 6: services, in order.
    e.cameraHost.pullDrawBehaviour();
    e.entityMessages.clear();
    e.cameraControl->resetExtraTransform();
    e.fileWatcher->update();
    e.window->updateInput();
    e.audioSystem->update();
    e.printScreen->update(e.window->getRenderSize());
    e.shortcuts->update(e.guiHost, e.guiManager.get());
    e.comChannelManager->update(e.projectSettings.com_manager);
    e.remoteEntityServer->update(*e.comChannelManager, e.entityRegister, *e.sceneManager);
    inference_collect_results(e.inferenceService.get());
    // Last frame's gizmo handles go; the scene update draws them anew while
    // an entity is selected.
    if (Scene* active = e.sceneManager->getActiveScene(); active != nullptr && active->getGizmo() != nullptr) {
        active->getGizmo()->releaseImDraw();
    }
    // The gizmo and the entities' hover tests read the rays and the left
    // button (low byte pressed this frame, high byte held).
    const RayRecord cursor{cursorRay.origin, cursorRay.direction};
    const RayRecord view{cameraRay.origin, cameraRay.direction};
    const u16 buttons = static_cast<u16>((leftButton.pressed ? 1u : 0u) | (leftButton.held ? 0x100u : 0u));
    e.sceneManager->update(&cursor, &view, buttons);
    e.sceneManager->addQueuedEntities();
    e.entityRegister.rebuild(*e.sceneManager);
    inference_update(e.inferenceService.get(), e.inferencePictures, e.projectSettings.inference_settings);
    {
        // The global plug-in instances advance by the time since the last frame.
        const r64 now = time_now_seconds();
        const r64 delta = e.lastPluginUpdate < 0.0 ? 0.0 : now - e.lastPluginUpdate;
        e.lastPluginUpdate = now;
        e.pluginManager->update(delta);
    }
    if (!e.window->isWindowless() || e.configuratorServer->isConnected()) {
        e.changeHistory.update(e);
    }
    e.playbackControls->update(e.projectSettings.raw_rec_loop_settings, e.projectSettings.raw_rec_extraction_settings,
                               [&] { e.sceneManager->getActiveSceneEvents().raise(SceneEventType::PlaybackStep); });
    e.recordingManager->update();
    if (e.forceFeedback) {
        e.forceFeedback->update(e.projectSettings.force_feedback);
    }
    e.exclusiveStartScheduler.update();
    engine_update_output_renderers(e);
    e.textureFactory->update();
    e.faultHandler->update();
}

void Engine::shutdownRenderThread() {
    Impl& e = *impl;
    if (e.hooks.holdShutdownMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(e.hooks.holdShutdownMs));
    }
    e.fallbackTextureB = Texture();
    e.fallbackTextureA = Texture();
    e.frameEndWork.clear(); // for a frame that is not drawn
    if (e.recordingManager) {
        e.recordingManager->stopRecording(); // every file gets its index while the scenes still stand
    }
    e.drop(e.sceneManager, "scene manager");
    e.window->stopCallbacks();
    e.drop(e.guiManager, "GUI manager");
    e.drop(e.statistics, "statistics");
    e.drop(e.glAsyncWorker, "GL worker");
    engine_release_scene_plugins(e);
    e.drop(e.pluginManager, "plug-in manager");
    engine_stop_network(e);
    e.drop(e.comChannelManager, "com channel manager");
    e.dropHandle(e.changeHistory, "change history");
    e.drop(e.playbackControls, "playback controls");
    e.drop(e.recordingManager, "recording manager");
    e.drop(e.deviceDiscover, "device discovery");
    e.drop(e.dshowDeviceList, "DirectShow device list");
    e.drop(e.inferenceService, "inference service");
    e.drop(e.ndiDeviceList, "NDI device list");
    e.drop(e.idsDeviceList, "IDS device list");
    e.drop(e.libraryManager, "library manager");
    e.drop(e.audioSystem, "audio system");
    e.drop(e.cubemapBackground, "cube-map background");
    e.imDrawRenderer.reset();
    e.drop(e.shortcuts, "shortcuts");
    e.drop(e.shaderFactory, "shader factory");
    e.drop(e.collisionMeshFactory, "collision mesh factory");
    e.drop(e.meshFactory, "mesh factory");
    e.drop(e.textureFactory, "texture factory");
    e.drop(e.forceFeedback, "force feedback");
    e.drop(e.faultHandler, "fault handler");
    e.drop(e.fileWatcher, "file watcher");
    e.drop(e.cameraControl, "camera control");
    e.drop(e.frameState, "frame state");
    e.dropHandle(e.bandwidthModeStore, "bandwidth mode store");
    e.drop(e.inputSync, "input sync");
    engine_stop_output_renderers(e); // GL objects: the context is still current
    e.drop(e.remoteEntityServer, "remote entity server");
    e.drop(e.printScreen, "print screen");
    e.dropHandle(e.entityMessages, "entity messages");
    e.dropHandle(e.exclusiveStartScheduler, "exclusive start scheduler");
    e.nvdecKernels.reset();
    e.cudaDevice.reset();
    // The context is released for the main thread in every mode: it destroys
    // the window (and with it the headless context) after the join.
    e.window->releaseContext();
}

} // namespace Kavo
