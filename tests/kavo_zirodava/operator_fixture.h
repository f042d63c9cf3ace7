#pragma once
// The operator's program in process for the operator tests: the fixture that
// runs the real render loop with its window under a private X display,
// stepped one frame at a time, with input injected where the window receives
// its GLFW callbacks; the key codes the cases press and the 2D video inputs
// they select.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/entity_settings_helpers.h"
#include "config/kavo_settings.h"
#include "e2e/loopback_projects.h"
#include "encoder_test_support.h"
#include "engine/engine.h"
#include "engine/engine_fixture.h"
#include "entity/panorama_video/panorama_video.h"
#include "gui/gizmo.h"
#include "camera/camera_host.h"
#include "gui/gui_host.h"
#include "gui_manager/gui_manager.h"
#include "gui/imgui_user.h"
#include "kavo_zirodava/render_thread.h"
#include "net/lltp/lltp_depay_wrapper.h"
#include "network/loopback_receiver.h"
#include "network/network_manager_service.h"
#include "modules/video_capture/video_capture_ffmpeg.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "fakes/fake_runtime_script.h"
#include "h264_fixture.h"
#include "processing/raw_recording/raw_recording_fixture.h"
#include "services/playback_controls/playback_controls.h"
#include "services/statistics/statistics.h"
#include "support/requirement.h"
#include "sync/image_transfer_bayer.h"
#include "scene/scene_manager.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/temp_folder.h"
#include "utils/uuid.h"
#include "math/color.h"
#include "utils/window_utils.h"
#include "window/window.h"
#include "window_test_support.h"

namespace Kavo::test {

constexpr i32 kKeyA = 65;
constexpr i32 kKeyZ = 90;
constexpr i32 kKeyLeftShift = 340;
constexpr i32 kKeyLeftControl = 341;
constexpr i32 kModShift = 0x1;
constexpr i32 kModControl = 0x2;

// The render loop parked at its loop head between steps: the test thread
// pumps the window while frames run and runs its reads and edits at the head,
// on the render thread, with the loop standing still.
class OperatorTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        if (std::getenv("DISPLAY") == nullptr) {
            KAVO_MISSING("an X display (run under scripts/with-display.sh)");
        }
        // A private X server: the pointer the tests move (and the windows of
        // tests running beside them) belong to this process alone.
        startPrivateDisplay();
        setenv("XDG_DATA_HOME", path("data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", path("data").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + path("no_sound_server")).c_str(), 1);
        unblock_keys();
        // The window without multisampling: the software rasteriser draws a
        // quarter of the samples, and no case looks at the edges it smooths.
        Config::KavoSettings settings;
        settings.window.msaa = false;
        std::filesystem::create_directories(path("kavo"));
        ASSERT_TRUE(settings.save(path("kavo/kavo.conf").c_str(), true));
        beforeStart();
        EngineTestHooks hooks;
        hooks.skipCrashHandler = true;
        hooks.keepLibrariesRunning = true;
        hooks.clock = [this] { return engineClock(); };
        engine = Engine::New::create(path("kavo/kavo.conf"), "Kavo Zirodava", ApplicationType::zirodava, switches,
                                     &hooks);
        ASSERT_TRUE(engine.isValid());
        engine.getWindow()->releaseContext();
        context = std::make_unique<RenderThreadContext>(RenderThreadContext{engine, switches, args, running, {}, {}});
        context->frameHook = [this] { return atHead(); };
        render = std::thread([this] { render_thread_main(*context); });
        pumpUntil([this] { return arrived > started; }); // the first loop head
        step(3);
    }

    // Before the program starts (a test's project into `switches`).
    virtual void beforeStart() {}

    void TearDown() override {
        if (render.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                quit = true;
            }
            wake.notify_all();
            while (running.load()) {
                engine.getWindow()->pumpEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            render.join();
        }
        engine = Engine();
        TempFolderTest::TearDown();
    }

    void startPrivateDisplay() {
        const std::string& display = process_display();
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        setenv("DISPLAY", display.c_str(), 1);
    }

    // One private X server for the whole process, started by its first case
    // (":N", empty when it did not start). Cases share it: the window
    // library keeps the X connection it opened for the process's first window,
    // so a server ended after one case left the next case's window on a dead
    // connection.
    static const std::string& process_display() {
        static const ProcessXServer server;
        return server.display;
    }

    struct ProcessXServer {
        ProcessXServer() {
            int fds[2];
            if (pipe(fds) != 0) {
                return;
            }
            pid = fork();
            if (pid < 0) {
                close(fds[0]);
                close(fds[1]);
                return;
            }
            if (pid == 0) {
                // The server goes with this process, also when a time-out
                // kills it before the server's owner is destroyed.
                prctl(PR_SET_PDEATHSIG, SIGTERM);
                close(fds[0]);
                const std::string fd = std::to_string(fds[1]);
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                       "-noreset", static_cast<char*>(nullptr));
                _exit(127);
            }
            close(fds[1]);
            std::string number;
            char c = 0;
            while (read(fds[0], &c, 1) == 1 && c != '\n') {
                number += c;
            }
            close(fds[0]);
            if (!number.empty()) {
                display = ":" + number;
            }
        }
        ~ProcessXServer() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        ProcessXServer(const ProcessXServer&) = delete;
        ProcessXServer& operator=(const ProcessXServer&) = delete;
        pid_t pid = -1;
        std::string display;
    };

    // Lets n frames run and waits until the loop is back at its head.
    void step(int n = 1) {
        std::unique_lock<std::mutex> lock(mutex);
        allowed = started + n;
        wake.notify_all();
        const i64 target = allowed + 1;
        lock.unlock();
        pumpUntil([&] { return arrived >= target; });
    }

    // Runs fn on the render thread while the loop stands at its head.
    void atRender(const std::function<void()>& fn) {
        std::unique_lock<std::mutex> lock(mutex);
        task = &fn;
        taskDone = false;
        wake.notify_all();
        lock.unlock();
        pumpUntil([&] { return taskDone; });
    }

    // --- Input, as the GLFW callbacks hand it to the window ---
    void moveMouse(r32 x, r32 y) {
        CursorUpdate move;
        move.position = {x, y};
        engine.getWindow()->getThreadedApi()->updateCursorTracker(move);
    }
    void mouseButton(bool down) {
        engine.getWindow()->getThreadedApi()->pushEvent(WindowEvent::mouseButton(0, down ? 1 : 0, 0));
    }
    // A chord as a keyboard sends it: the modifier keys go down first and
    // up last, each event carrying the modifier bits held.
    void keyTap(i32 key, i32 mods) {
        WindowInternalThreadedApi* api = engine.getWindow()->getThreadedApi();
        if ((mods & kModControl) != 0) {
            api->pushEvent(WindowEvent::key(kKeyLeftControl, 0, 1, 0));
        }
        if ((mods & kModShift) != 0) {
            api->pushEvent(WindowEvent::key(kKeyLeftShift, 0, 1, mods & kModControl));
        }
        api->pushEvent(WindowEvent::key(key, 0, 1, mods));
        step();
        api->pushEvent(WindowEvent::key(key, 0, 0, mods));
        if ((mods & kModShift) != 0) {
            api->pushEvent(WindowEvent::key(kKeyLeftShift, 0, 0, mods));
        }
        if ((mods & kModControl) != 0) {
            api->pushEvent(WindowEvent::key(kKeyLeftControl, 0, 0, mods & kModControl));
        }
        step();
    }
    void click(r32 x, r32 y) {
        moveMouse(x, y);
        step();
        mouseButton(true);
        step();
        mouseButton(false);
        step(2);
    }

    // --- The real pointer: X events from xdotool, received by GLFW ---
    static bool haveXdotool() { return std::system("command -v xdotool > /dev/null 2>&1") == 0; }
    void xdo(const std::string& arguments) {
        const std::string command = "xdotool " + arguments + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // Moves the X pointer to (x, y) of the window; frames run until the
    // window has seen it.
    void pointerTo(i32 x, i32 y) {
        xdo("mousemove --window " + std::to_string(engine.getWindow()->getNativeHandle()) + " " +
            std::to_string(x) + " " + std::to_string(y));
        for (int i = 0; i < 50; ++i) {
            step();
            Vec2i at{};
            atRender([&] { at = engine.getWindow()->getCursorPosition(); });
            if (at.x == x && at.y == y) {
                return;
            }
        }
        ADD_FAILURE() << "the window never saw the pointer at " << x << ", " << y;
    }
    void pointerButton(bool down) {
        xdo(down ? "mousedown 1" : "mouseup 1");
        for (int i = 0; i < 50; ++i) {
            step();
            bool isDown = false;
            atRender([&] { isDown = engine.getWindow()->isMouseButtonDown(0); });
            if (isDown == down) {
                return;
            }
        }
        ADD_FAILURE() << "the window never saw the button " << (down ? "down" : "up");
    }

    Scene* activeScene() { return engine.getSceneManager()->getActiveScene(); }

    // Adds a plain entity at the position under the active scene's root and
    // selects it (on the render thread).
    Uuid addSelectedEntity(Vec3 position, const char* name) {
        Uuid uuid = generate_uuid();
        atRender([&] {
            Config::EntitySettings record;
            record.uuid = uuid;
            record.id = name;
            record.position = position;
            activeScene()->addEntityFromSettings("", record);
        });
        step(2);
        atRender([&] {
            Entity* entity = activeScene()->getRootEntity()->findByUuid(uuid);
            ASSERT_NE(entity, nullptr);
            activeScene()->setSelectedEntity(entity);
        });
        step(3); // the addition is committed as its own undo step
        return uuid;
    }

    Uuid addSelectedTestPictureVideo();
    // Adds a 2D video of one input under the active scene's root, selects it
    // and runs frames until its input's transfer is ready (on the render
    // thread; a bound on frames far above what a start takes).
    Uuid addSelectedVideo(const Config::PanoramaVideoStream& stream, const char* name,
                          const std::function<bool(ImageTransferApi*, const ImageTransferSettings&)>& ready);

    // --- The input of a 2D video (render thread) ---
    PanoramaVideo* video(const Uuid& uuid) {
        return dynamic_cast<PanoramaVideo*>(activeScene()->getRootEntity()->findByUuid(uuid));
    }
    Config::PanoramaVideoStream& inputStream(const Uuid& uuid) {
        PanoramaVideo* entity = video(uuid);
        KAVO_ASSERT(entity != nullptr);
        return entity->getPanoramaVideoSettings()->streams.at(0);
    }
    ImageTransferApi* inputTransfer(const Uuid& uuid) {
        PanoramaVideo* entity = video(uuid);
        VideoCaptureBase* capture = entity != nullptr ? entity->getVideoCapture(inputStream(uuid).id) : nullptr;
        return capture != nullptr ? capture->getImageTransfer(&inputStream(uuid)) : nullptr;
    }

    // The picture an input's transfer hands the renderer: its texture, size
    // and RGB bytes (rows as the texture holds them).
    struct Picture {
        u32 name = 0;
        Vec2i size{};
        std::vector<u8> rgb;
        const u8* at(i32 x, i32 y) const {
            return &rgb[(static_cast<size_t>(y) * static_cast<size_t>(size.x) + static_cast<size_t>(x)) * 3];
        }
    };
    Picture inputPicture(const Uuid& uuid) {
        Picture p;
        atRender([&] {
            ImageTransferApi* transfer = inputTransfer(uuid);
            ASSERT_NE(transfer, nullptr);
            Texture texture = transfer->getTexture(inputStream(uuid).typeData.video.image_transfer, false);
            const TextureFormat format = texture.getFormat();
            ASSERT_TRUE(format == TextureFormat::RGB || format == TextureFormat::RGBA);
            const size_t components = format == TextureFormat::RGB ? 3u : 4u;
            const size_t pixels = static_cast<size_t>(texture.getWidth()) * static_cast<size_t>(texture.getHeight());
            std::vector<u8> bytes(pixels * components);
            texture.download(Slice<u8>{bytes.data(), static_cast<i32>(bytes.size())});
            p.name = texture.getGlNameConst();
            p.size = texture.getSize();
            for (size_t i = 0; i < pixels; ++i) {
                p.rgb.insert(p.rgb.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i * components),
                             bytes.begin() + static_cast<std::ptrdiff_t>(i * components + 3));
            }
        });
        return p;
    }
    // Frames run until the input's picture meets `done`; a bound on frames
    // far above the few an upload needs.
    Picture awaitInputPicture(const Uuid& uuid, const std::function<bool(const Picture&)>& done) {
        Picture now = inputPicture(uuid);
        for (int i = 0; i < 600 && !done(now); ++i) {
            step();
            now = inputPicture(uuid);
        }
        return now;
    }
    // A picture the input uploaded after this call.
    Picture nextInputUpload(const Uuid& uuid) {
        r64 since = 0.0;
        atRender([&] { since = inputTransfer(uuid)->getLastUploadTime(); });
        bool uploaded = false;
        for (int i = 0; i < 3000 && !uploaded; ++i) { // a bound far above the frames an upload takes
            step();
            atRender([&] { uploaded = inputTransfer(uuid)->getLastUploadTime() > since; });
        }
        EXPECT_TRUE(uploaded) << "the input uploaded no picture";
        return inputPicture(uuid);
    }
    // Pixels of the rectangle [x0, x1) x [y0, y1) (all of it by default)
    // where a channel of a and b differs by more than `tolerance`.
    static size_t differingPixels(const Picture& a, const Picture& b, i32 tolerance = 0, i32 x0 = 0, i32 x1 = 1 << 20,
                                  i32 y0 = 0, i32 y1 = 1 << 20) {
        size_t n = 0;
        if (a.size != b.size || a.rgb.size() != b.rgb.size()) {
            return a.rgb.size() / 3 + b.rgb.size() / 3;
        }
        for (i32 y = std::max(y0, 0); y < std::min(y1, a.size.y); ++y) {
            for (i32 x = std::max(x0, 0); x < std::min(x1, a.size.x); ++x) {
                bool differs = false;
                for (i32 c = 0; c < 3; ++c) {
                    differs |= std::abs(static_cast<i32>(a.at(x, y)[c]) - static_cast<i32>(b.at(x, y)[c])) > tolerance;
                }
                n += differs ? 1u : 0u;
            }
        }
        return n;
    }

    // Adds a stitched video (its own camera rig) under the active scene's root and selects it.
    Uuid addSelectedStitchedVideo() {
        const Uuid uuid = generate_uuid();
        atRender([&] {
            Config::EntitySettings video;
            video.uuid = uuid;
            video.type = Config::EntityType::panorama_video;
            video.typeData.panorama_video.pv.type = Config::PanoramaVideoType::panorama_video_config;
            activeScene()->addEntityFromSettings("", video);
        });
        step(2);
        atRender([&] { activeScene()->setSelectedEntity(activeScene()->getRootEntity()->findByUuid(uuid)); });
        step(2);
        return uuid;
    }

    Config::EntitySettings* record(const Uuid& uuid) {
        Config::EntitySettings* found = nullptr;
        for (Config::SceneSettings& scene : engine.getProjectSettings().scene_manager.scenes) {
            for (EntitySettingsIterator it(&scene.root_entity); it.current != nullptr; it.next()) {
                if (it.current->uuid == uuid) {
                    found = it.current;
                }
            }
        }
        return found;
    }

    // Moves the pointer over the x handle of the selected entity's gizmo:
    // along the row through (x0, y) to the right until the gizmo reports it.
    bool hoverHandle(i32 x0, i32 y, GizmoHandle wanted) {
        return hoverHandleWhere(x0, y, [wanted](GizmoHandle h) { return h == wanted; });
    }
    // Along the row, or along (dx, dy) steps from (x0, y0).
    bool hoverHandleWhere(i32 x0, i32 y0, const std::function<bool(GizmoHandle)>& wanted, i32 dx = 6, i32 dy = 0) {
        for (i32 k = 0; k < 400 / dx; ++k) {
            pointerTo(x0 + k * dx, y0 + k * dy);
            GizmoHandle handle = GizmoHandle::none;
            atRender([&] { handle = activeScene()->getGizmo()->getHandle(); });
            if (wanted(handle)) {
                return true;
            }
        }
        return false;
    }

    // The point where the frame's cursor ray meets the plane z = planeZ.
    Vec3 cursorOnPlane(r32 planeZ) {
        Vec3 point{};
        atRender([&] {
            const RayRecord ray = activeScene()->getUpdateParameters().cursorRay;
            const r32 t = (planeZ - ray.origin.z) / ray.direction.z;
            point = Vec3{ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y, planeZ};
        });
        return point;
    }

    // Where the view's centre lies in the window (the view sits right of the
    // sidebar and below the top bar while the GUI is shown).
    Vec2 viewCentre() {
        Vec2i size = engine.getWindow()->getWindowSize();
        const r32 left = KavoGuiWideWidth();
        const r32 top = KavoGuiRowHeight();
        return Vec2{left + (static_cast<r32>(size.x) - left) * 0.5f, top + (static_cast<r32>(size.y) - top) * 0.5f};
    }

    // The first text field in the sidebar column at x, found by the text
    // cursor Dear ImGui shows over it; clicked, so it owns the keyboard.
    bool focusTextField(r32 x) {
        for (r32 y = 40; y < 900; y += 8) {
            moveMouse(x, y);
            step();
            bool text = false;
            atRender([&] { text = ImGui::GetMouseCursor() == ImGuiMouseCursor_TextInput; });
            if (text) {
                click(x, y);
                bool wants = false;
                atRender([&] { wants = engine.getGuiManager()->wantsKeyboard(); });
                return wants;
            }
        }
        return false;
    }

    // --- Widgets where the GUI drew them (its item probe) ---
    // Labels and rectangles of the last frames (the render thread writes
    // while a frame runs; the test reads at the loop head).
    std::map<std::string, std::pair<ImVec2, ImVec2>> probed;
    static void recordProbe(void* user, const char* label, ImVec2 min, ImVec2 max) {
        static_cast<OperatorTest*>(user)->probed[label] = {min, max};
    }
    void startProbing() {
        atRender([&] { KavoSetItemProbe(&OperatorTest::recordProbe, this); });
    }
    void stopProbing() {
        atRender([&] { KavoSetItemProbe(nullptr, nullptr); });
    }
    // Clicks the middle of the widget drawn under label (else under a label
    // that starts with it) in the next frame.
    void clickItem(const std::string& label) {
        ImVec2 centre;
        ASSERT_TRUE(findItem(label, &centre)) << label;
        click(centre.x, centre.y);
    }
    // Drags the widget drawn under label (as clickItem finds it) dx pixels
    // to the right, in ten moves of a frame each, the button held.
    void dragItem(const std::string& label, r32 dx) {
        ImVec2 centre;
        ASSERT_TRUE(findItem(label, &centre)) << label;
        moveMouse(centre.x, centre.y);
        step();
        mouseButton(true);
        step(2);
        for (int i = 1; i <= 10; ++i) {
            moveMouse(centre.x + dx * static_cast<r32>(i) / 10.0f, centre.y);
            step();
        }
        mouseButton(false);
        step(2);
    }
    // The middle of the widget drawn under label (else under a label that
    // starts with it) in the next frames.
    bool findItem(const std::string& label, ImVec2* centre) {
        atRender([&] { probed.clear(); });
        bool found = false;
        for (int frames = 0; frames < 3 && !found; ++frames) {
            step();
            atRender([&] {
                const auto exact = probed.find(label);
                for (const auto& [name, r] : probed) {
                    if (exact != probed.end() ? name == label : name.find(label) == 0) {
                        *centre = ImVec2((r.first.x + r.second.x) * 0.5f, (r.first.y + r.second.y) * 0.5f);
                        found = true;
                    }
                }
            });
        }
        return found;
    }
    // Scrolls the sidebar until the widget drawn under label (else under a
    // label that starts with it) lies in the middle third of the window.
    void revealItem(const std::string& label) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            atRender([&] { probed.clear(); });
            step(2);
            bool visible = false;
            atRender([&] {
                for (const auto& [name, r] : probed) {
                    if (name != label && name.find(label) != 0) {
                        continue;
                    }
                    const r32 height = static_cast<r32>(engine.getWindow()->getWindowSize().y);
                    const r32 y = (r.first.y + r.second.y) * 0.5f;
                    visible = y > height / 3.0f && y < height * 2.0f / 3.0f;
                    ImGuiWindow* sidebar = ImGui::FindWindowByName("Kavo");
                    if (!visible && sidebar != nullptr) {
                        ImGui::SetScrollY(sidebar, std::max(0.0f, sidebar->Scroll.y + y - height * 0.5f));
                    }
                    return;
                }
            });
            if (visible) {
                return;
            }
        }
    }
    // Types text as a keyboard sends it: one character event each.
    void typeText(const std::string& text) {
        for (const char c : text) {
            engine.getWindow()->getThreadedApi()->pushEvent(WindowEvent::character(static_cast<u8>(c)));
        }
        step(2);
    }

    // The engine's clock stands still from holdClock to releaseClock (then
    // goes on with the process clock): the undo history's merge window then
    // sees a drag as taking no time, however long a loaded machine takes to
    // run its frames.
    void holdClock() { heldClock.store(processSeconds()); }
    void releaseClock() { heldClock.store(-1.0); }

    CommandLineSwitches switches;
    std::vector<std::string> args{"kavo_zirodava"};
    std::atomic<bool> running{true};
    Engine engine;
    std::unique_ptr<RenderThreadContext> context;
    std::thread render;

private:
    static r64 processSeconds() {
        return std::chrono::duration<r64>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // Seconds; called on the render thread.
    r64 engineClock() {
        const r64 held = heldClock.load();
        return held >= 0.0 ? held : processSeconds();
    }

    // At every loop head, on the render thread.
    bool atHead() {
        std::unique_lock<std::mutex> lock(mutex);
        ++arrived;
        wake.notify_all();
        for (;;) {
            if (task != nullptr) {
                (*task)();
                task = nullptr;
                taskDone = true;
                wake.notify_all();
                continue;
            }
            if (quit) {
                return false;
            }
            if (started < allowed) {
                ++started;
                return true;
            }
            wake.wait(lock);
        }
    }

    // Pumps the window's events every millisecond or so; the render thread's
    // notice of its progress ends a wait at once.
    void pumpUntil(const std::function<bool()>& done) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (wake.wait_for(lock, std::chrono::milliseconds(1), done)) {
                    return;
                }
                ASSERT_TRUE(running.load()) << "the render loop ended";
            }
            engine.getWindow()->pumpEvents();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    i64 arrived = 0;
    i64 started = 0;
    i64 allowed = 0;
    const std::function<void()>* task = nullptr;
    bool taskDone = false;
    bool quit = false;
    std::atomic<r64> heldClock{-1.0}; // seconds; negative while the clock runs
};

// The visible start of the Scenes section's title.
inline std::string scenes_title_prefix() { return "\xee\x8f\x93Scenes"; }

inline Uuid OperatorTest::addSelectedVideo(const Config::PanoramaVideoStream& stream, const char* name,
                                    const std::function<bool(ImageTransferApi*, const ImageTransferSettings&)>& ready) {
    const Uuid uuid = generate_uuid();
    atRender([&] {
        Config::EntitySettings entity;
        entity.uuid = uuid;
        entity.id = name;
        entity.type = Config::EntityType::panorama_video;
        Config::PanoramaVideoSettings& pv = entity.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::flat_video_config;
        pv.streams.push_back(stream);
        activeScene()->addEntityFromSettings("", entity);
    });
    step(2);
    atRender([&] { activeScene()->setSelectedEntity(activeScene()->getRootEntity()->findByUuid(uuid)); });
    bool shown = false;
    for (int i = 0; i < 3000 && !shown; ++i) { // a bound on frames, far above the few a start needs
        step();
        atRender([&] {
            ImageTransferApi* transfer = video(uuid) != nullptr ? inputTransfer(uuid) : nullptr;
            shown = transfer != nullptr && ready(transfer, inputStream(uuid).typeData.video.image_transfer);
        });
    }
    EXPECT_TRUE(shown) << "the input of " << name << " never got ready";
    return uuid;
}

// An input of the given size whose capture is of the given kind (its
// settings are the caller's to fill).
inline Config::PanoramaVideoStream input_of(Config::PanoramaVideoStreamCaptureVideoType impl, i32 width, i32 height) {
    Config::PanoramaVideoStream stream;
    stream.id = 1;
    stream.uuid = generate_uuid();
    stream.typeData.video.width = width;
    stream.typeData.video.height = height;
    stream.typeData.video.capture.impl = impl;
    return stream;
}

// A 2D video of a test picture (colour bars, 320 x 180), selected: the
// sidebar shows its properties. Frames run until its input has a texture.
// The test sources of this file are live (30 pictures a second): a source
// that is not draws pictures as fast as a core allows, for a sink that
// keeps only the latest.
// The bottom right corner of the bars (from three quarters of the width and
// of the height on) is noise the test source draws anew in every picture.
inline Uuid OperatorTest::addSelectedTestPictureVideo() {
    Config::PanoramaVideoStream stream = input_of(Config::PanoramaVideoStreamCaptureVideoType::gstreamer, 320, 180);
    auto& gst = stream.typeData.video.capture.implData.gstreamer;
    gst.gui_settings.type = Config::GstreamerType::pipeline;
    gst.use_nvdec = false;
    gst.pipeline = "videotestsrc pattern=0 is-live=true ! video/x-raw, width=320, height=180";
    return addSelectedVideo(stream, "picture", [](ImageTransferApi* transfer, const ImageTransferSettings& settings) {
        return transfer->getTexture(settings, false).getWidth() == 320;
    });
}

} // namespace Kavo::test
