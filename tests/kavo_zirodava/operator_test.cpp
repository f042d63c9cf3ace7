// The operator's program in process: the real render loop with its window
// under the test's X display, stepped one frame at a time, input injected
// where the window receives its GLFW callbacks, outcomes read from the scene,
// the project and the files it writes.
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
#include "gui/gui_manager.h"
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
namespace {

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

// Press over the x handle, drag, release: the entity moves by what the cursor
// ray travelled on its plane; Ctrl+Z restores it in one step.
TEST_F(OperatorTest, GizmoDragMovesTheSelectedEntityAndOneUndoRestoresIt) {
    if (!haveXdotool()) {
        KAVO_MISSING("xdotool");
    }
    const Uuid uuid = addSelectedEntity(Vec3{0.0f, 0.0f, -3.0f}, "Target");
    atRender([&] { activeScene()->getGizmo()->setMode(GizmoMode::translate); });
    step(2);
    const Vec2 centre = viewCentre();
    const i32 y = static_cast<i32>(centre.y);
    ASSERT_TRUE(hoverHandle(static_cast<i32>(centre.x) + 4, y, GizmoHandle::translate_x))
        << "the x handle was never hovered";
    Vec2i at{};
    atRender([&] { at = engine.getWindow()->getCursorPosition(); });
    const Vec3 before = record(uuid)->position;
    const Vec3 pressAt = cursorOnPlane(before.z);
    holdClock(); // the drag's frames span no time for the merge window
    pointerButton(true);
    // The press reaches the render loop with the next frames' events.
    bool dragging = false;
    for (int i = 0; i < 10 && !dragging; ++i) {
        step();
        atRender([&] { dragging = activeScene()->getGizmo()->isDragging(); });
    }
    EXPECT_TRUE(dragging);
    for (int i = 1; i <= 5; ++i) {
        pointerTo(at.x + 20 * i, y);
    }
    // The last motion is taken before the release is.
    step(2);
    const Vec3 releaseAt = cursorOnPlane(before.z);
    pointerButton(false);
    step(3);
    releaseClock();
    Vec3 after{};
    atRender([&] { after = record(uuid)->position; });
    EXPECT_GT(after.x - before.x, 0.1f);
    // By what the pointer travelled on the entity's plane (within 10 %).
    EXPECT_NEAR(after.x - before.x, releaseAt.x - pressAt.x, 0.1f * (releaseAt.x - pressAt.x));
    EXPECT_NEAR(after.y, before.y, 1e-4f);
    EXPECT_NEAR(after.z, before.z, 1e-4f);

    // One undo step for the whole drag; redo brings it back.
    pointerTo(static_cast<i32>(centre.x), y + 200); // off the handles
    step(2);
    keyTap(kKeyZ, kModControl);
    step(3);
    atRender([&] {
        EXPECT_NEAR(record(uuid)->position.x, before.x, 1e-4f);
        EXPECT_TRUE(engine.getChangeHistory().canRedo());
    });
    keyTap(kKeyZ, kModControl | kModShift);
    step(3);
    atRender([&] { EXPECT_NEAR(record(uuid)->position.x, after.x, 1e-4f); });
}

// Rotate and scale drags with the real pointer: press on a handle of the
// mode, drag 100 px, release; the entity's rotation or scale
// changed, its position did not, and Ctrl+Z restores it in one step.
TEST_F(OperatorTest, GizmoRotateAndScaleDragsChangeTheSelectedEntityAndOneUndoRestoresIt) {
    if (!haveXdotool()) {
        KAVO_MISSING("xdotool");
    }
    struct Case {
        GizmoMode mode;
        std::function<bool(GizmoHandle)> handle;
        Vec2i searchPx; // pointer steps searching the handle from the centre
        Vec2i stepPx;   // pointer motion per drag step
        const char* name;
    };
    const Case cases[] = {
        // The ring facing the view, met on the diagonal down and right of the
        // centre (the other two rings are seen edge on, along the row and the
        // column) and dragged along itself.
        {GizmoMode::rotate, [](GizmoHandle h) { return h == GizmoHandle::rotate_z; }, Vec2i{4, 4}, Vec2i{14, -14},
         "rotate"},
        {GizmoMode::scale, [](GizmoHandle h) { return h == GizmoHandle::scale_x; }, Vec2i{6, 0}, Vec2i{20, 0},
         "scale"},
    };
    const Uuid uuid = addSelectedEntity(Vec3{0.0f, 0.0f, -3.0f}, "Target");
    const Vec2 centre = viewCentre();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        atRender([&] { activeScene()->getGizmo()->setMode(c.mode); });
        step(2);
        ASSERT_TRUE(hoverHandleWhere(static_cast<i32>(centre.x) + 4, static_cast<i32>(centre.y) + 4, c.handle,
                                     c.searchPx.x, c.searchPx.y))
            << "no " << c.name << " handle was hovered";
        Vec2i at{};
        atRender([&] { at = engine.getWindow()->getCursorPosition(); });
        const Config::EntitySettings before = *record(uuid);
        holdClock(); // the drag's frames span no time for the merge window
        pointerButton(true);
        bool dragging = false;
        for (int i = 0; i < 10 && !dragging; ++i) {
            step();
            atRender([&] { dragging = activeScene()->getGizmo()->isDragging(); });
        }
        EXPECT_TRUE(dragging);
        for (int i = 1; i <= 5; ++i) {
            pointerTo(at.x + c.stepPx.x * i, at.y + c.stepPx.y * i);
        }
        step(2);
        pointerButton(false);
        step(3);
        releaseClock();
        Config::EntitySettings after;
        atRender([&] { after = *record(uuid); });
        if (c.mode == GizmoMode::rotate) {
            // The gizmo turns the entity through its pre-rotation, about the view's axis.
            EXPECT_TRUE(after.pre_rotation.notEqual(before.pre_rotation)) << "the rotation did not change";
            const Quat q = after.pre_rotation.toQuat(after.pre_rotation_order);
            EXPECT_LT(std::fabs(q.w), 0.9999f) << "turned by less than a degree";
            EXPECT_GT(std::fabs(q.z), std::fabs(q.x) + std::fabs(q.y)) << "not about the z axis";
        } else {
            EXPECT_GT(std::fabs(after.scale.x - before.scale.x), 0.05f) << after.scale.x;
        }
        EXPECT_NEAR(after.position.x, before.position.x, 1e-4f);
        EXPECT_NEAR(after.position.z, before.position.z, 1e-4f);

        // One undo step restores the whole drag.
        pointerTo(static_cast<i32>(centre.x), static_cast<i32>(centre.y) + 250); // off the handles
        step(2);
        keyTap(kKeyZ, kModControl);
        step(3);
        atRender([&] {
            EXPECT_TRUE(record(uuid)->pre_rotation.equals(before.pre_rotation));
            EXPECT_NEAR(record(uuid)->scale.x, before.scale.x, 1e-4f);
            EXPECT_NEAR(record(uuid)->scale.y, before.scale.y, 1e-4f);
        });
    }
}

// Ctrl+Z typed while a text field owns the keyboard is the field's: the
// project keeps its last edit.
TEST_F(OperatorTest, CtrlZInATextFieldLeavesTheProjectAlone) {
    const Uuid uuid = addSelectedEntity(Vec3{0.0f, 0.0f, -3.0f}, "Kept");
    atRender([&] { record(uuid)->position.y = 0.5f; });
    step(3);
    atRender([&] { ASSERT_TRUE(engine.getChangeHistory().canUndo()); });
    ASSERT_TRUE(focusTextField(250)) << "no text field in the sidebar took the keyboard";
    keyTap(kKeyZ, kModControl);
    step(3);
    atRender([&] {
        EXPECT_FLOAT_EQ(record(uuid)->position.y, 0.5f);
        EXPECT_FALSE(engine.getChangeHistory().canRedo());
    });
}

// The Edit menu's Undo raises its scene event; the history takes it in the
// next frame, whether or not a widget owns the keyboard.
TEST_F(OperatorTest, EditMenuUndoAfterARenameRestoresTheName) {
    const Uuid uuid = addSelectedEntity(Vec3{0.0f, 0.0f, -3.0f}, "Before");
    atRender([&] { record(uuid)->id = "After"; });
    step(3);
    atRender([&] { engine.getSceneManager()->getActiveSceneEvents().raise(SceneEventType::Undo); });
    step(3);
    atRender([&] {
        EXPECT_EQ(record(uuid)->id, "Before");
        Entity* entity = activeScene()->getRootEntity()->findByUuid(uuid);
        ASSERT_NE(entity, nullptr);
        EXPECT_EQ(entity->getName(), "Before");
    });
}

// Uuids of a scene tree, in walk order.
std::vector<Uuid> tree_uuids(Config::EntitySettings& root) {
    std::vector<Uuid> out;
    for (EntitySettingsIterator it(&root); it.current != nullptr; it.next()) {
        out.push_back(it.current->uuid);
    }
    return out;
}

constexpr const char* kSceneFile = R"(config = {
id = "Imported";
uuid = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a01";
children = (
  {
    id = "Mirror";
    uuid = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a02";
    type = "scene_mirror";
    master = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a03";
  },
  {
    id = "Text";
    uuid = "6c1f62d2-8f3a-4d52-9b1e-2f7c1d1e0a03";
    type = "text";
    text = "hello";
  }
);
};
)";

// File > Open of a scene file, then Import of the same file: two scenes whose
// trees share no uuid; a damaged file changes nothing and says why.
TEST_F(OperatorTest, SceneFileOpenedThenImportedGivesTwoTreesWithDistinctUuids) {
    const std::string file = path("site.qscene");
    write_text(file, kSceneFile);
    atRender([&] { engine.requestOpenProject(file); });
    step(3);
    size_t scenesAfterOpen = 0;
    std::vector<Uuid> first;
    atRender([&] {
        auto& scenes = engine.getProjectSettings().scene_manager.scenes;
        scenesAfterOpen = scenes.size();
        ASSERT_GE(scenes.size(), 2u); // the default scene with its output alignment, and the file's
        first = tree_uuids(scenes.back().root_entity);
        EXPECT_EQ(scenes.back().root_entity.id, "Imported");
        // The live output alignment still reads its own record.
        Scene* streamed = engine.getSceneManager()->getScenes().front().get();
        EXPECT_EQ(streamed->getRootEntity()->getChildren().front()->getSettings(),
                  &scenes.front().root_entity.children.front());
        Entity* text = activeScene()->getRootEntity()->findByName("Text");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->getSettings()->typeData.text.text, "hello");
    });
    EXPECT_NE(engine.getProjectPath().find("site_converted_"), std::string::npos);

    atRender([&] {
        EXPECT_GE(engine.getGuiManager()->importSceneFromMemory(read_text(file)), 0);
    });
    step(2);
    atRender([&] {
        auto& scenes = engine.getProjectSettings().scene_manager.scenes;
        ASSERT_EQ(scenes.size(), scenesAfterOpen + 1);
        const std::vector<Uuid> second = tree_uuids(scenes.back().root_entity);
        ASSERT_EQ(second.size(), first.size());
        for (const Uuid& a : first) {
            for (const Uuid& b : second) {
                EXPECT_FALSE(a == b) << uuid_to_string(a);
            }
        }
        EXPECT_EQ(engine.getEntityRegister().getEntity(second[1])->getName(), "Mirror");
        // A uuid field naming an entity of the file follows that entity.
        const Config::EntitySettings& mirror = scenes.back().root_entity.children[0];
        EXPECT_TRUE(mirror.typeData.scene_mirror.master == scenes.back().root_entity.children[1].uuid);
    });

    // A damaged file: an error naming it, the scenes as they were.
    const std::string damaged = path("damaged.qscene");
    write_text(damaged, "config = { id = \"x\";\nchildren = ( { id = ;");
    atRender([&] { engine.requestOpenProject(damaged); });
    step(3);
    atRender([&] { EXPECT_EQ(engine.getProjectSettings().scene_manager.scenes.size(), scenesAfterOpen + 1); });
    EXPECT_NE(engine.getProjectPath().find("site_converted_"), std::string::npos);
}

// Ten scene files in a row into the running program: each a scene of its own,
// every entity reading its own record afterwards.
TEST_F(OperatorTest, TenSceneImportsInARowKeepEveryEntityOnItsRecord) {
    const std::string file = path("row.qscene");
    write_text(file, kSceneFile);
    for (int i = 0; i < 10; ++i) {
        atRender([&] { EXPECT_GE(engine.getGuiManager()->importSceneFromMemory(read_text(file)), 0); });
        step();
    }
    step(2);
    atRender([&] {
        auto& records = engine.getProjectSettings().scene_manager.scenes;
        auto& scenes = engine.getSceneManager()->getScenes();
        ASSERT_EQ(records.size(), scenes.size());
        ASSERT_EQ(records.size(), 11u);
        for (size_t i = 0; i < scenes.size(); ++i) {
            Entity* root = scenes[i]->getRootEntity();
            EXPECT_EQ(root->getSettings(), &records[i].root_entity);
            for (size_t c = 0; c < root->getChildren().size(); ++c) {
                EXPECT_EQ(root->getChildren()[c]->getSettings(), &records[i].root_entity.children[c]);
            }
        }
    });
}

// Saving raises ProjectSaved: an external scene with auto save writes its
// file next to the project. Loading a project resets the view.
TEST_F(OperatorTest, SavingWritesTheExternalSceneAndLoadingResetsTheView) {
    // A scene of its own: the default scene's output alignment holds the
    // streamer's view where the output needs it.
    atRender([&] { engine.getSceneManager()->addScene(); });
    step(2);
    const std::string external = path("outside.qscene");
    write_text(external,
               "config = { children = ( { id = \"Inside\"; uuid = \"0b7e1c55-0c1e-4bb8-8b8a-6f0d8f3a7e11\"; } ); };\n");
    atRender([&] {
        Config::EntitySettings record;
        record.uuid = generate_uuid();
        record.type = Config::EntityType::external_scene;
        record.typeData.external_scene.scene_path = external;
        record.typeData.external_scene.auto_save = true;
        activeScene()->addEntityFromSettings("", record);
    });
    step(4);
    const std::string before = read_text(external);
    // An edit inside the external tree, then File > Save.
    atRender([&] {
        Entity* inside = activeScene()->getRootEntity()->findByName("Inside");
        ASSERT_NE(inside, nullptr);
        inside->getSettings()->position.x = 2.5f;
        EXPECT_TRUE(engine.saveProject(path("site.qproj")));
    });
    step(3);
    const std::string after = read_text(external);
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("2.5"), std::string::npos) << after;

    // The view moves away, the project is opened again (its last scene is
    // active): the view is the project's default once more (the frame's view
    // ray starts at the camera).
    auto viewer = [&] {
        Vec3 origin{};
        atRender([&] { origin = activeScene()->getUpdateParameters().viewRay.origin; });
        return origin;
    };
    const Vec3 home = viewer();
    atRender([&] {
        CameraState moved;
        moved.position = Vec3{home.x + 7.0f, home.y, home.z};
        moved.focus_point = Vec2{home.x + 7.0f, home.z};
        engine.getCameraControl()->setNavigationState(moved);
    });
    step(3);
    ASSERT_GT(std::fabs(viewer().x - home.x), 3.0f);
    atRender([&] { engine.requestOpenProject(path("site.qproj")); });
    step(4);
    EXPECT_NEAR(viewer().x, home.x, 1e-3f);
}

// Scrolling zooms the view only with the pointer over the view: over a GUI
// window (the sidebar, the console) the view stays as it is.
TEST_F(OperatorTest, ScrollingOverTheGuiLeavesTheViewAlone) {
    atRender([&] { engine.getSceneManager()->addScene(); }); // no output alignment holding the view
    step(3);
    auto rayAt = [&](r32 x, r32 y) {
        moveMouse(x, y);
        step(2);
        Vec3 direction{};
        atRender([&] { direction = activeScene()->getUpdateParameters().cursorRay.direction; });
        return direction;
    };
    auto scroll = [&] {
        for (int i = 0; i < 3; ++i) {
            engine.getWindow()->getThreadedApi()->pushEvent(WindowEvent::scroll(0.0, 2.0));
            step();
        }
        step(2);
    };
    const Vec2 centre = viewCentre();
    const Vec3 probe0 = rayAt(centre.x + 300, centre.y - 200);
    for (const Vec2 gui : {Vec2{200.0f, 600.0f}, Vec2{900.0f, 8.0f}}) { // the sidebar, the console's bar
        rayAt(gui.x, gui.y);
        scroll();
        const Vec3 probe = rayAt(centre.x + 300, centre.y - 200);
        EXPECT_NEAR(probe.x, probe0.x, 1e-5f) << "scrolling at " << gui.x << ", " << gui.y << " moved the view";
        EXPECT_NEAR(probe.y, probe0.y, 1e-5f);
    }
    scroll(); // over the view now
    const Vec3 zoomed = rayAt(centre.x + 300, centre.y - 200);
    EXPECT_GT(std::fabs(zoomed.x - probe0.x), 1e-3f);
}

// The visible start of the Scenes section's title.
std::string scenes_title_prefix() { return "\xee\x8f\x93Scenes"; }

// The Scenes panel in the sidebar, clicked: Add Scene, reorder, rename,
// Inhibit Change, Remove (confirmed; never the last scene) and Stream-Scene
// Control, with which the streamer sends the chosen scene while the operator
// works in another.
TEST_F(OperatorTest, ScenesPanelAddsReordersRenamesRemovesAndStreamsASeparateScene) {
    startProbing();
    SceneManager* scenes = engine.getSceneManager().get();
    i32 first = -1;
    atRender([&] { first = scenes->getActiveSceneId(); });

    clickItem(scenes_title_prefix()); // opens the section
    clickItem("Add Scene");
    i32 second = -1;
    atRender([&] {
        ASSERT_EQ(scenes->getScenes().size(), 2u);
        second = scenes->getActiveSceneId();
        EXPECT_NE(second, first);
        scenes->getScenes()[1]->getRootEntity()->getSettings()->id = "Operator"; // as Rename Scenes types it
    });
    clickItem("Move Up");
    atRender([&] {
        auto& records = engine.getProjectSettings().scene_manager.scenes;
        EXPECT_EQ(records[0].scene_id, second);
        EXPECT_EQ(records[0].root_entity.id, "Operator");
        EXPECT_EQ(scenes->getScenes()[0]->getRootEntity()->getSettings(), &records[0].root_entity);
        EXPECT_NE(scenes->scenesPanelTitle().find("(1/2: Operator)"), std::string::npos);
    });

    clickItem("Inhibit Change");
    atRender([&] {
        EXPECT_TRUE(scenes->isInhibitChange());
        scenes->requestActiveScene(first);
    });
    step(2);
    atRender([&] { EXPECT_EQ(scenes->getActiveSceneId(), second); });
    clickItem("Inhibit Change");

    // The output alignment's scene streams; the operator views the other.
    clickItem("Stream-Scene Control");
    clickItem("Enabled");
    atRender([&] {
        EXPECT_TRUE(scenes->isStreamSceneControlEnabled());
        EXPECT_EQ(scenes->getStreamSceneId(), second); // the active scene, until another is chosen
        scenes->setStreamSceneControl(true, first);    // as the "Stream Scene" combo chooses it
    });
    step(3);
    atRender([&] {
        EXPECT_TRUE(scenes->isStreamSceneSeparate());
        EXPECT_EQ(scenes->getStreamScene()->getId(), first);
        EXPECT_EQ(scenes->getActiveSceneId(), second);
    });

    // Remove, confirmed: the active scene goes, the first left becomes active;
    // the last scene is not offered for removal.
    clickItem("Remove");
    clickItem("Remove scene");
    atRender([&] {
        ASSERT_EQ(scenes->getScenes().size(), 1u);
        EXPECT_EQ(scenes->getActiveSceneId(), first);
        EXPECT_EQ(engine.getProjectSettings().scene_manager.scenes.size(), 1u);
    });
    clickItem("Remove"); // greyed: no confirmation opens
    step();
    atRender([&] {
        EXPECT_EQ(probed.count("Remove scene"), 0u);
        EXPECT_EQ(scenes->getScenes().size(), 1u);
    });
    stopProbing();
}

// A paused file in a scene the operator does not view plays on when a click
// on its row in the Scenes panel makes the scene active, only where the
// stream asks for it (play_on_transition).
TEST_F(OperatorTest, ActivatingASceneFromThePanelPlaysItsPausedFilesThatAskForIt) {
    const std::string clip = path("red.avi");
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x64:r=30:d=2 -c:v mjpeg "
                           "-pix_fmt yuvj420p -y " + clip).c_str()),
              0);
    startProbing();
    SceneManager* scenes = engine.getSceneManager().get();
    i32 media = -1;
    atRender([&] {
        media = scenes->getActiveSceneId();
        activeScene()->getRootEntity()->getSettings()->id = "Media";
    });
    clickItem(scenes_title_prefix());
    clickItem("Add Scene"); // the operator now works in the new scene

    // Two file videos in the media scene, one playing on a transition.
    auto fileVideo = [&](bool playOnTransition) {
        Config::EntitySettings video;
        video.uuid = generate_uuid();
        video.type = Config::EntityType::panorama_video;
        auto& pv = video.typeData.panorama_video.pv;
        pv.type = Config::PanoramaVideoType::flat_video_config;
        Config::PanoramaVideoStream stream;
        stream.uuid = generate_uuid();
        stream.type = Config::PanoramaVideoStreamType::video;
        stream.typeData.video.width = 64;
        stream.typeData.video.height = 64;
        stream.typeData.video.fps = 30.0f;
        stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::ffmpeg;
        auto& input = stream.typeData.video.capture.implData.ffmpeg;
        input.file = clip;
        input.live = false;
        input.play_on_transition = playOnTransition;
        pv.streams.push_back(stream);
        atRender([&] { scenes->findSceneById(media)->addEntityFromSettings("", video); });
        return video.uuid;
    };
    const Uuid asks = fileVideo(true);
    const Uuid plain = fileVideo(false);
    auto capture = [&](const Uuid& uuid) -> VideoCaptureFfmpeg* {
        auto* video = dynamic_cast<PanoramaVideo*>(scenes->findSceneById(media)->getRootEntity()->findByUuid(uuid));
        if (video == nullptr || video->getCaptureList().empty()) {
            return nullptr;
        }
        return dynamic_cast<VideoCaptureFfmpeg*>(video->getCaptureList().front());
    };
    // Both play (the scenes the operator does not view update too); then paused.
    bool playing = false;
    for (int frame = 0; frame < 20000 && !playing; ++frame) {
        step();
        atRender([&] {
            playing = capture(asks) != nullptr && capture(plain) != nullptr &&
                      capture(asks)->getCommittedFrames() > 0 && capture(plain)->getCommittedFrames() > 0;
        });
    }
    ASSERT_TRUE(playing) << "the files never played";
    atRender([&] {
        EXPECT_TRUE(capture(asks)->sendCaptureCommand(CaptureCommand::Pause));
        EXPECT_TRUE(capture(plain)->sendCaptureCommand(CaptureCommand::Pause));
    });
    step(3); // no transition: both stay paused
    atRender([&] {
        EXPECT_EQ(capture(asks)->getCaptureState(), CaptureState::Paused);
        EXPECT_NE(scenes->getActiveSceneId(), media);
    });

    clickItem("1: Media");
    step(3);
    atRender([&] {
        EXPECT_EQ(scenes->getActiveSceneId(), media);
        EXPECT_EQ(capture(asks)->getCaptureState(), CaptureState::Running);
        EXPECT_EQ(capture(plain)->getCaptureState(), CaptureState::Paused);
    });
    stopProbing();
}

// The File menu clicked with the pointer: Import > Scene, Import > Camera
// and "Convert Recording to Live...", each file named by typing its path into
// the program's own file dialog (no desktop dialog here) and pressing Ok.
TEST_F(OperatorTest, FileMenuImportsAndConvertsThroughTheDialog) {
    if (native_dialog_available()) {
        GTEST_SKIP() << "the desktop's file dialog would open";
    }
    startProbing();
    auto chooseInDialog = [&](const std::string& file) {
        step(2); // the dialog opens in the frame after the click
        clickItem("FileDialog/Path");
        keyTap(kKeyA, kModControl); // select what the field holds
        typeText(file);
        clickItem("FileDialog/Ok");
        step(3);
    };
    auto openFileMenuItem = [&](const std::vector<std::string>& path) {
        for (const std::string& item : path) {
            clickItem(item);
        }
    };

    // Import > Scene: a scene of its own with the file's tree.
    const std::string sceneFile = path("site.qscene");
    write_text(sceneFile, kSceneFile);
    size_t scenesBefore = 0;
    atRender([&] { scenesBefore = engine.getProjectSettings().scene_manager.scenes.size(); });
    openFileMenuItem({"File", "File/Import", "File/Import/Scene"});
    chooseInDialog(sceneFile);
    atRender([&] {
        auto& scenes = engine.getProjectSettings().scene_manager.scenes;
        ASSERT_EQ(scenes.size(), scenesBefore + 1);
        EXPECT_EQ(scenes.back().root_entity.id, "Imported");
        EXPECT_NE(activeScene()->getRootEntity()->findByName("Text"), nullptr);
    });

    // Import > Camera: the selected stitched video's rig from a camera file.
    const Uuid video = addSelectedStitchedVideo();
    Config::CameraRigSettings rig;
    rig.views.emplace_back();
    rig.views.back().no = 7;
    const std::string cameraFile = path("rig.camera");
    ASSERT_TRUE(rig.save(cameraFile.c_str(), true));
    openFileMenuItem({"File", "File/Import", "File/Import/Camera"});
    chooseInDialog(cameraFile);
    atRender([&] {
        const auto& views = record(video)->typeData.panorama_video.pv.typeData.panorama_video_config.camera_rig.views;
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].no, 7);
    });

    // Convert Recording to Live...: the recorded project written live.
    atRender([&] { engine.getProjectSettings().is_recorded = true; });
    step(2);
    openFileMenuItem({"File", "File/Convert Recording to Live..."});
    chooseInDialog(path("live.qproj"));
    Option<Config::ProjectSettings> live = Config::ProjectSettings::New::load(path("live.qproj").c_str());
    ASSERT_TRUE(live.has_value()) << "no converted project written";
    EXPECT_FALSE(live->is_recorded);
    stopProbing();
}

// What the File menu's camera items and "Convert Recording to Live..." do
// through the GUI's host: the rig of the selected stitched video is read and
// replaced; a recorded project is written with its live sources back.
TEST_F(OperatorTest, CameraRigOfTheSelectedStitchedVideoAndRecordingsBackToLive) {
    GuiHost& gui = engine.getGuiHost();
    atRender([&] { EXPECT_EQ(gui.getSelectedCameraRig(), nullptr); }); // nothing selected
    const Uuid uuid = addSelectedStitchedVideo();
    atRender([&] {
        Config::CameraRigSettings* rig = gui.getSelectedCameraRig();
        ASSERT_NE(rig, nullptr);
        Config::CameraRigSettings replacement = *rig;
        replacement.views.emplace_back();
        replacement.views.back().no = 7;
        EXPECT_TRUE(gui.setSelectedCameraRig(replacement));
        ASSERT_EQ(record(uuid)->typeData.panorama_video.pv.typeData.panorama_video_config.camera_rig.views.size(),
                  replacement.views.size());
    });
    step(2);

    atRender([&] {
        engine.getProjectSettings().is_recorded = true;
        EXPECT_TRUE(gui.convertRecordingToLive(path("live")));
        EXPECT_TRUE(engine.getProjectSettings().is_recorded); // the open project stays recorded
    });
    Option<Config::ProjectSettings> live = Config::ProjectSettings::New::load(path("live.qproj").c_str());
    ASSERT_TRUE(live.has_value());
    EXPECT_FALSE(live->is_recorded);
}

Uuid OperatorTest::addSelectedVideo(const Config::PanoramaVideoStream& stream, const char* name,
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
Config::PanoramaVideoStream input_of(Config::PanoramaVideoStreamCaptureVideoType impl, i32 width, i32 height) {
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
Uuid OperatorTest::addSelectedTestPictureVideo() {
    Config::PanoramaVideoStream stream = input_of(Config::PanoramaVideoStreamCaptureVideoType::gstreamer, 320, 180);
    auto& gst = stream.typeData.video.capture.implData.gstreamer;
    gst.gui_settings.type = Config::GstreamerType::pipeline;
    gst.use_nvdec = false;
    gst.pipeline = "videotestsrc pattern=0 is-live=true ! video/x-raw, width=320, height=180";
    return addSelectedVideo(stream, "picture", [](ImageTransferApi* transfer, const ImageTransferSettings& settings) {
        return transfer->getTexture(settings, false).getWidth() == 320;
    });
}

// The input panel of a 2D video as the operator uses it: the "Input" header
// opened, the thumbnail hovered (a tooltip with the picture at full size),
// the "Texture" window toggled open and closed by its button, and "Save
// Texture" through the program's file dialog writing the picture; the panel's
// preview is let go once the panel no longer shows the input.
TEST_F(OperatorTest, InputPanelPreviewsWindowsAndSavesTheInputsTexture) {
    if (native_dialog_available()) {
        GTEST_SKIP() << "the desktop's file dialog would open";
    }
    startProbing();
    const Uuid uuid = addSelectedTestPictureVideo();
    PanoramaVideoPanelState* panel = nullptr;
    atRender([&] {
        auto* entity = dynamic_cast<PanoramaVideo*>(activeScene()->getRootEntity()->findByUuid(uuid));
        ASSERT_NE(entity, nullptr);
        panel = &entity->getPanelState();
    });
    ASSERT_NE(panel, nullptr);
    revealItem("Input");
    clickItem("Input");
    revealItem("Save Texture");
    atRender([&] {
        EXPECT_EQ(panel->previewTexture.getWidth(), 320) << "the open input's texture is the preview";
        EXPECT_EQ(panel->previewFramesLeft, PanoramaVideoPanelState::kPreviewFrames);
        EXPECT_FALSE(panel->showTextureWindow);
    });

    // Hovered, the thumbnail shows the picture at its own width in a tooltip.
    std::pair<ImVec2, ImVec2> thumbnail;
    atRender([&] {
        ASSERT_EQ(probed.count("Input/Texture"), 1u);
        thumbnail = probed["Input/Texture"];
    });
    EXPECT_NEAR(thumbnail.second.y - thumbnail.first.y, KavoGuiScale(40.0f), 1.0f);
    moveMouse((thumbnail.first.x + thumbnail.second.x) * 0.5f, (thumbnail.first.y + thumbnail.second.y) * 0.5f);
    step(2);
    atRender([&] {
        ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_NE(tooltip, nullptr);
        EXPECT_TRUE(tooltip->Active || tooltip->WasActive);
        EXPECT_GE(tooltip->Size.x, 320.0f) << "the tooltip shows the whole 320-pixel picture";
    });
    moveMouse(thumbnail.second.x + 400.0f, thumbnail.second.y + 300.0f);
    step(2);

    // The window button opens the "Texture" window at the standard wide width
    // and closes it again.
    clickItem("Input/Texture Window");
    step(2);
    atRender([&] {
        EXPECT_TRUE(panel->showTextureWindow);
        ImGuiWindow* window = ImGui::FindWindowByName("Texture");
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->Active || window->WasActive);
        const r32 wide = KavoGuiWideWidth();
        EXPECT_NEAR(window->Size.x, wide + KavoGuiRowHeight(), 1.0f);
        EXPECT_NEAR(window->Size.y, wide * 180.0f / 320.0f + KavoGuiScale(50.0f), 1.0f);
    });
    clickItem("Input/Texture Window");
    step(2);
    atRender([&] { EXPECT_FALSE(panel->showTextureWindow); });

    // "Save Texture": the dialog belongs to this input while it is open; Ok
    // writes the picture (colour bars, top row first).
    clickItem("Save Texture");
    step(2);
    atRender([&] { EXPECT_EQ(panel->saveTextureStreamId, 1); });
    const std::string file = path("input.png");
    clickItem("FileDialog/Path");
    keyTap(kKeyA, kModControl);
    typeText(file);
    clickItem("FileDialog/Ok");
    step(3);
    atRender([&] { EXPECT_EQ(panel->saveTextureStreamId, -1); });
    int w = 0, h = 0, n = 0;
    u8* image = stbi_load(file.c_str(), &w, &h, &n, 4);
    ASSERT_NE(image, nullptr) << "no picture written to " << file;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);
    // The seven bars fill the top two thirds of the picture: a row of them (a
    // sixth from the top) shows the second bar yellow and the last blue; a
    // row a sixth from the bottom is below them.
    const auto bars_in_row = [&](int y) {
        const u8* yellow = image + (static_cast<size_t>(y) * 320 + 320 * 3 / 14) * 4;
        const u8* blue = image + (static_cast<size_t>(y) * 320 + 320 * 13 / 14) * 4;
        return yellow[0] > 150 && yellow[1] > 150 && yellow[2] < 90 && blue[0] < 90 && blue[1] < 90 && blue[2] > 150;
    };
    EXPECT_TRUE(bars_in_row(30)) << "the saved picture has no colour bars at the top";
    EXPECT_FALSE(bars_in_row(149)) << "the saved picture is upside down";
    stbi_image_free(image);

    // The header closed: the preview goes once its frames have run out.
    clickItem("Input");
    step(PanoramaVideoPanelState::kPreviewFrames + 2);
    atRender([&] { EXPECT_FALSE(panel->previewTexture.isValid()); });
    stopProbing();
}

// The transfer panels of a 2D video's input as the operator uses them, with
// the pointer: "Filter" with "Apply Filter" hands the renderer the filtered
// picture and gives the input's own back when switched off; the drop
// detector (on by default, marking the still picture) switches off and on; frame
// group coherence switches on and off, its master chosen from the program's
// captures and back to the input itself.
TEST_F(OperatorTest, InputTransferPanelsFilterThePictureAndEditTheTransferSettings) {
    startProbing();
    const Uuid uuid = addSelectedTestPictureVideo();
    Config::ImageTransferSettings* settings = nullptr;
    Uuid captureUuid;
    atRender([&] {
        settings = &inputStream(uuid).typeData.video.image_transfer;
        captureUuid = video(uuid)->getVideoCapture(1)->getCaptureUuid();
    });
    ASSERT_NE(settings, nullptr);
    // Pictures compared without the test source's noise corner (the bottom
    // right quarter, either row order), which differs between any two pictures.
    const auto differingOutsideNoise = [](const Picture& a, const Picture& b) {
        const i32 w = a.size.x;
        const i32 h = a.size.y;
        return differingPixels(a, b, 0, 0, w * 3 / 4, 0, h) + differingPixels(a, b, 0, w * 3 / 4, w, h / 4, h * 3 / 4);
    };
    revealItem("Input");
    clickItem("Input");
    revealItem("Filter");
    atRender([&] {
        EXPECT_EQ(probed.count("Drop Detector"), 1u);
        EXPECT_EQ(probed.count("Frame Group Coherence"), 1u);
    });

    // The drop detector, on by default, marks the still test picture as
    // frozen once its timeout has passed: switched off, the input's picture
    // is its own from the next upload on.
    revealItem("Drop Detector");
    atRender([&] { EXPECT_GE(settings->black_frame_timeout_ms, 0.0f); });
    clickItem("Drop Detector");
    revealItem("Drop Detector/Enable");
    clickItem("Drop Detector/Enable");
    step(2);
    atRender([&] { EXPECT_LT(settings->black_frame_timeout_ms, 0.0f); });
    const Picture original = nextInputUpload(uuid);
    ASSERT_EQ(original.size.x, 320);
    clickItem("Drop Detector");

    // The filter: on, the renderer's picture is the filtered one (the bars'
    // edges softened, the size kept); off, the input's own texture again.
    EXPECT_FALSE(settings->apply_filter);
    clickItem("Filter");
    revealItem("Filter/Apply Filter");
    clickItem("Filter/Apply Filter");
    step(2);
    atRender([&] { EXPECT_TRUE(settings->apply_filter); });
    const Picture filtered = awaitInputPicture(uuid, [&](const Picture& p) { return p.name != original.name; });
    EXPECT_NE(filtered.name, original.name) << "the renderer is not handed the filtered picture";
    EXPECT_EQ(filtered.size, original.size);
    EXPECT_GT(differingOutsideNoise(filtered, original), 0u) << "the filter left the bars as they were";
    clickItem("Filter/Apply Filter");
    step(2);
    atRender([&] { EXPECT_FALSE(settings->apply_filter); });
    const Picture back = awaitInputPicture(uuid, [&](const Picture& p) { return p.name == original.name; });
    EXPECT_EQ(back.name, original.name) << "the input's own texture is not back";
    EXPECT_EQ(back.size, original.size);
    // The input's own picture again: the bars exactly as before the filter
    // (only the noise corner is new).
    EXPECT_EQ(differingOutsideNoise(back, original), 0u) << "the filter left a trace in the input's picture";
    clickItem("Filter");

    // The drop detector on again.
    revealItem("Drop Detector");
    clickItem("Drop Detector");
    revealItem("Drop Detector/Enable");
    clickItem("Drop Detector/Enable");
    step(2);
    atRender([&] { EXPECT_GE(settings->black_frame_timeout_ms, 0.0f); });
    clickItem("Drop Detector");

    // Frame group coherence: on, a master chosen from the program's captures
    // (here the input's own), then "(This camera is master)" again; off.
    revealItem("Frame Group Coherence");
    clickItem("Frame Group Coherence");
    revealItem("Frame Group Coherence/Enable");
    clickItem("Frame Group Coherence/Enable");
    step(2);
    atRender([&] {
        EXPECT_TRUE(settings->frame_group_coherence_active);
        EXPECT_TRUE(settings->frame_group_coherence_master_uuid.isNil());
    });
    revealItem("Master");
    clickItem("Master");
    step(2);
    std::string choice;
    atRender([&] {
        EXPECT_EQ(probed.count("Master/(This camera is master)"), 1u);
        for (const auto& entry : probed) {
            if (entry.first.rfind("Master/", 0) == 0 && entry.first != "Master/(This camera is master)") {
                choice = entry.first;
            }
        }
    });
    ASSERT_FALSE(choice.empty()) << "the master list holds none of the program's captures";
    clickItem(choice);
    step(2);
    atRender([&] { EXPECT_EQ(settings->frame_group_coherence_master_uuid, captureUuid); });
    clickItem("Master");
    step(2);
    clickItem("Master/(This camera is master)");
    step(2);
    atRender([&] { EXPECT_TRUE(settings->frame_group_coherence_master_uuid.isNil()); });
    clickItem("Frame Group Coherence/Enable");
    step(2);
    atRender([&] { EXPECT_FALSE(settings->frame_group_coherence_active); });

    stopProbing();
}

// The input of a 2D video playing a recording file (the program's playback
// clock loops it), the drop detector off: the looped pictures are the same
// and would be marked frozen.
Config::PanoramaVideoStream recording_input(const std::string& file, i32 width, i32 height) {
    Config::PanoramaVideoStream stream = input_of(Config::PanoramaVideoStreamCaptureVideoType::raw_recording, width, height);
    stream.typeData.video.capture.implData.raw_recording.recoring_path = file;
    stream.typeData.video.image_transfer.black_frame_timeout_ms = -1.0f;
    return stream;
}

constexpr u64 kMs = 1'000'000;

// An 8-bit Bayer input through the program: a recording of one mosaic, 64 x
// 48, whose left half lights only the samples at even columns of even rows
// and whose right half is mid grey (128) throughout. With the pointer: "Bayer
// Pattern" turns the lit samples from red (Type 1, R G / G B) into blue (Type
// 2, B G / G R); "Gamma" dragged to 1 takes the grey from 128^(1/2) back to
// 128; "HQ Debayering" switched off changes the demosaic only where the
// halves meet (both weightings agree on uniform areas).
TEST_F(OperatorTest, BayerTransferPanelSetsPatternGammaAndDebayering) {
    constexpr i32 w = 64;
    constexpr i32 h = 48;
    std::vector<u8> mosaic(static_cast<size_t>(w * h));
    for (i32 y = 0; y < h; ++y) {
        for (i32 x = 0; x < w; ++x) {
            mosaic[static_cast<size_t>(y * w + x)] = x >= w / 2 ? 128 : (x % 2 == 0 && y % 2 == 0 ? 255 : 0);
        }
    }
    const std::string file = path("bayer.qraw");
    std::vector<test::TestRecord> records;
    for (u64 i = 0; i < 30; ++i) {
        records.push_back({static_cast<i32>(VideoCaptureFormat::raw), w, h, 0, (1000 + 33 * i) * kMs, mosaic, {}, 1});
    }
    test::write_recording(file, records);
    startProbing();
    const Uuid uuid = addSelectedVideo(recording_input(file, w, h), "bayer",
                                       [](ImageTransferApi* transfer, const ImageTransferSettings&) {
                                           return transfer->getStatistics().receiving;
                                       });
    Config::ImageTransferSettings* settings = nullptr;
    atRender([&] { settings = &inputStream(uuid).typeData.video.image_transfer; });
    ASSERT_NE(settings, nullptr);
    // Colours inside the halves, away from the borders and the seam.
    const auto left = [](const Picture& p) { return p.at(12, h / 2); };
    const auto right = [](const Picture& p) { return p.at(52, h / 2); };
    const auto near = [](const u8* rgb, i32 r, i32 g, i32 b) {
        return std::abs(rgb[0] - r) <= 2 && std::abs(rgb[1] - g) <= 2 && std::abs(rgb[2] - b) <= 2;
    };
    revealItem("Input");
    clickItem("Input");
    revealItem("Bayer Pattern");
    atRender([&] {
        EXPECT_EQ(probed.count("Gamma"), 1u);
        EXPECT_EQ(probed.count("HQ Debayering"), 1u);
        EXPECT_EQ(settings->bayer_pattern, Config::BayerPattern::type1);
        EXPECT_FLOAT_EQ(settings->gamma, 2.0f);
        EXPECT_TRUE(settings->high_quality_debayering);
    });

    // Type 1: the lit samples are red; the grey is 128/255 to the power 1/2.
    const Picture red = nextInputUpload(uuid);
    ASSERT_EQ(red.size, (Vec2i{w, h}));
    const i32 grey2 = static_cast<i32>(std::lround(std::sqrt(128.0 / 255.0) * 255.0));
    EXPECT_TRUE(near(left(red), 255, 0, 0)) << "left half " << +left(red)[0] << " " << +left(red)[1] << " "
                                            << +left(red)[2];
    EXPECT_TRUE(near(right(red), grey2, grey2, grey2)) << "right half " << +right(red)[0];

    // Type 2: the same samples are blue.
    clickItem("Bayer Pattern");
    step(2);
    clickItem("Bayer Pattern/Type 2");
    step(2);
    atRender([&] { EXPECT_EQ(settings->bayer_pattern, Config::BayerPattern::type2); });
    const Picture blue = awaitInputPicture(uuid, [&](const Picture& p) { return near(left(p), 0, 0, 255); });
    EXPECT_TRUE(near(left(blue), 0, 0, 255)) << "left half " << +left(blue)[0] << " " << +left(blue)[1] << " "
                                             << +left(blue)[2];
    EXPECT_TRUE(near(right(blue), grey2, grey2, grey2));

    // Gamma dragged to its low end, 1: the grey is the samples' own.
    revealItem("Gamma");
    dragItem("Gamma", -600.0f);
    atRender([&] { EXPECT_FLOAT_EQ(settings->gamma, 1.0f); });
    const Picture linear = awaitInputPicture(uuid, [&](const Picture& p) { return near(right(p), 128, 128, 128); });
    EXPECT_TRUE(near(right(linear), 128, 128, 128)) << "right half " << +right(linear)[0];
    EXPECT_TRUE(near(left(linear), 0, 0, 255));

    // HQ debayering off: the seam between the halves changes, the insides
    // of the halves do not.
    const Picture hq = nextInputUpload(uuid);
    revealItem("HQ Debayering");
    clickItem("HQ Debayering");
    step(2);
    atRender([&] { EXPECT_FALSE(settings->high_quality_debayering); });
    nextInputUpload(uuid);
    const Picture bilinear = nextInputUpload(uuid);
    EXPECT_GT(differingPixels(hq, bilinear, 8, w / 2 - 3, w / 2 + 3, 4, h - 4), 0u) << "the seam is as it was";
    EXPECT_EQ(differingPixels(hq, bilinear, 2, 4, w / 2 - 4, 4, h - 4), 0u);
    EXPECT_EQ(differingPixels(hq, bilinear, 2, w / 2 + 4, w - 4, 4, h - 4), 0u);
    stopProbing();
}

// A 10-bit packed Bayer input through the program: the fake FLIR camera
// (its still picture, bytes (x + 3 y) & 0xff of every row, 64 x 48 pixels).
// With the pointer: "Gamma" of the curve, each "Shader Type" in turn (each
// maps the picture otherwise; the histogram type starts the gathering on the
// capture thread, the curve type again stops it) and "HQ Debayering".
TEST_F(OperatorTest, Raw10TransferPanelSwitchesShaderTypesAndDebayering) {
    test::FakeRuntimeScript fake = test::fake_spinnaker_script();
    ASSERT_TRUE(fake.loaded()) << "the fake camera runtime is not on the library path";
    fake.run("rate fps=30");
    fake.run("still value=1");
    fake.run("camera serial=210");
    constexpr i32 w = 64;
    constexpr i32 h = 48;
    Config::PanoramaVideoStream stream = input_of(Config::PanoramaVideoStreamCaptureVideoType::spinnaker, w, h);
    auto& camera = stream.typeData.video.capture.implData.spinnaker;
    camera.uuid = "210";
    camera.pixel_format = VideoCaptureFormat::raw10;
    camera.auto_connect = true;
    stream.typeData.video.image_transfer.black_frame_timeout_ms = -1.0f; // the still picture would be marked frozen
    startProbing();
    const Uuid uuid = addSelectedVideo(stream, "raw10", [](ImageTransferApi* transfer, const ImageTransferSettings&) {
        return dynamic_cast<ImageTransferRaw10*>(transfer) != nullptr && transfer->getStatistics().receiving;
    });
    Config::ImageTransferSettings* settings = nullptr;
    atRender([&] { settings = &inputStream(uuid).typeData.video.image_transfer; });
    ASSERT_NE(settings, nullptr);
    const auto histogram = [&] {
        ImageTransferRaw10::Histogram copy;
        atRender([&] { copy = dynamic_cast<ImageTransferRaw10*>(inputTransfer(uuid))->copyHistogram(); });
        return copy;
    };
    // Two pictures uploaded after a change: the second surely drawn with it.
    const auto afterChange = [&] {
        nextInputUpload(uuid);
        return nextInputUpload(uuid);
    };
    const auto chooseShaderType = [&](const char* type) {
        revealItem("Shader Type");
        clickItem("Shader Type");
        step(2);
        clickItem(std::string("Shader Type/") + type);
        step(2);
    };
    revealItem("Input");
    clickItem("Input");
    revealItem("Shader Type");
    atRender([&] {
        EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::curve);
        EXPECT_EQ(probed.count("Gamma"), 1u);
        EXPECT_EQ(probed.count("Curve P2"), 1u);
        EXPECT_EQ(probed.count("Bayer Pattern"), 0u) << "the 10-bit panel has no pattern selector";
    });
    const Picture curve = nextInputUpload(uuid);
    ASSERT_EQ(curve.size, (Vec2i{w, h}));
    ASSERT_EQ(differingPixels(curve, nextInputUpload(uuid)), 0u) << "the camera's picture is not still";
    EXPECT_FALSE(histogram().enabled);

    // The curve's gamma, 2 by default, dragged to 1: the lookup is rebuilt.
    revealItem("Gamma");
    dragItem("Gamma", -600.0f);
    atRender([&] { EXPECT_FLOAT_EQ(settings->gamma, 1.0f); });
    const Picture linear = afterChange();
    EXPECT_GT(differingPixels(curve, linear, 2), 0u) << "the gamma left the picture as it was";

    // Extended Reinhard: with a white luminance of 1 (the default) it leaves
    // the samples as the linear curve does; a whiter white darkens them.
    chooseShaderType("Extended Reinhart");
    atRender([&] {
        EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::reinhart);
        EXPECT_FLOAT_EQ(settings->raw10_einhart_max_l, 1.0f);
        EXPECT_EQ(probed.count("Max White Luminance"), 1u);
    });
    EXPECT_EQ(differingPixels(linear, afterChange(), 2), 0u);
    revealItem("Max White Luminance");
    dragItem("Max White Luminance", 200.0f);
    atRender([&] { EXPECT_GT(settings->raw10_einhart_max_l, 1.05f) << "the drag left the white as it was"; });
    const Picture reinhard = afterChange();
    EXPECT_GT(differingPixels(linear, reinhard, 2), 0u) << "the whiter white left the picture as it was";
    size_t darker = 0;
    for (size_t i = 0; i < linear.rgb.size(); ++i) {
        darker += reinhard.rgb[i] + 2 < linear.rgb[i] ? 1u : 0u;
    }
    EXPECT_GT(darker, 0u);
    for (size_t i = 0; i < linear.rgb.size(); ++i) {
        ASSERT_LE(reinhard.rgb[i], linear.rgb[i] + 1) << "a whiter white brightened byte " << i;
    }

    // The repeating range maps otherwise; its range dragged wider, otherwise again.
    chooseShaderType("Range Repeat");
    atRender([&] {
        EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::range_repeat);
        EXPECT_EQ(probed.count("Range"), 1u);
    });
    const Picture repeated = afterChange();
    EXPECT_GT(differingPixels(reinhard, repeated, 2), 0u) << "Range Repeat maps as Extended Reinhart does";
    i32 range = 0;
    atRender([&] { range = settings->raw10_range_repeat; });
    revealItem("Range");
    dragItem("Range", 40.0f);
    atRender([&] { EXPECT_GT(settings->raw10_range_repeat, range) << "the drag left the range as it was"; });
    const Picture widerRange = afterChange();
    EXPECT_GT(differingPixels(repeated, widerRange, 2), 0u) << "the range left the picture as it was";

    // The histogram type: the capture thread gathers the picture's samples
    // and the picture is equalised from them.
    chooseShaderType("Histogram");
    atRender([&] {
        EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::histogram);
        EXPECT_EQ(probed.count("RGB Histogram"), 1u);
    });
    afterChange();
    const Picture equalised = afterChange();
    const ImageTransferRaw10::Histogram gathered = histogram();
    EXPECT_TRUE(gathered.enabled);
    i64 samples = 0;
    for (const i32 count : gathered.bins[0]) {
        samples += count;
    }
    EXPECT_EQ(samples, static_cast<i64>(w) * h) << "every sample of the picture counted once";
    EXPECT_GT(differingPixels(widerRange, equalised, 2), 0u) << "the histogram type maps as the range does";

    // HQ debayering off changes the demosaic of this picture (edges
    // everywhere); the curve type again stops the gathering.
    revealItem("HQ Debayering");
    clickItem("HQ Debayering");
    step(2);
    atRender([&] { EXPECT_FALSE(settings->high_quality_debayering); });
    const Picture bilinear = afterChange();
    EXPECT_GT(differingPixels(equalised, bilinear, 2), 0u) << "the debayering left the picture as it was";
    chooseShaderType("Curve");
    atRender([&] { EXPECT_EQ(settings->raw10_color_mode, Config::Raw10ColorMode::curve); });
    afterChange();
    EXPECT_FALSE(histogram().enabled) << "the curve type left the gathering on";
    stopProbing();
}

// A Motion JPEG input decoded through the hardware-decoder transfer in the
// program: a recording of coded pictures (30 a second, looped). Its "HW
// Decoder" node, opened with the pointer, names the decoder's colour format;
// "Skip Frame" dragged up is kept in the input's settings and the decoder
// takes fewer of the recording's pictures from then on.
TEST_F(OperatorTest, HardwareDecoderPanelShowsTheColourFormatAndSkipsMotionJpegFrames) {
    const std::string clip = test::make_mjpeg_clip(path(""), "clip", "testsrc2=size=64x48:rate=30", 30,
                                                   "-pix_fmt yuvj420p -color_range pc -colorspace smpte170m");
    ASSERT_FALSE(clip.empty()) << "ffmpeg made no clip";
    const std::vector<std::vector<u8>> jpegs = test::split_jpeg_pictures(test::read_bytes(clip));
    ASSERT_EQ(jpegs.size(), 30u);
    const std::string file = path("mjpeg.qraw");
    std::vector<test::TestRecord> records;
    for (u64 i = 0; i < jpegs.size(); ++i) {
        records.push_back({static_cast<i32>(RawRecordingBlockKind::coded_mjpeg), 64, 48, 0, (1000 + 33 * i) * kMs,
                           jpegs[i], {}, 1});
    }
    test::write_recording(file, records);
    startProbing();
    const Uuid uuid = addSelectedVideo(recording_input(file, 64, 48), "mjpeg",
                                       [](ImageTransferApi* transfer, const ImageTransferSettings&) {
                                           auto* decoder = dynamic_cast<ImageTransferHwDecoder*>(transfer);
                                           return decoder != nullptr && decoder->getDecoderCounters().picturesShown > 0;
                                       });
    Config::ImageTransferSettings* settings = nullptr;
    std::string decoderName;
    atRender([&] {
        settings = &inputStream(uuid).typeData.video.image_transfer;
        decoderName = inputTransfer(uuid)->getFormatName();
    });
    ASSERT_NE(settings, nullptr);
    atRender([&] { EXPECT_EQ(settings->nvdec_codec, Config::NvdecCodec::m_j_p_e_g); });
    revealItem("Input");
    clickItem("Input");
    revealItem("HW Decoder");
    clickItem("HW Decoder");
    revealItem("HW Decoder/Skip Frame");

    // A JPEG is full range; its matrix is BT.601, which NVDEC does not read
    // from a JPEG (it falls back to BT.709).
    const std::string format =
        decoderName == "NVDEC" ? "YCbCr HD Full (BT.709)" : "YCbCr SD Full (BT.601)";
    atRender([&] {
        EXPECT_EQ(probed.count("HW Decoder/Color Format: " + format), 1u) << "decoder " << decoderName;
        EXPECT_EQ(settings->skip_frames, 0);
    });

    // Pictures the decoder shows per second of the recording: every picture
    // without skipping, one in (skip + 1) with it. Measured over two seconds
    // of playback each (the clock loops its one second).
    const auto picturesPerSecond = [&] {
        u64 shownBefore = 0;
        r64 played = 0.0;
        r64 last = 0.0;
        atRender([&] {
            shownBefore = dynamic_cast<ImageTransferHwDecoder*>(inputTransfer(uuid))->getDecoderCounters().picturesShown;
            last = engine.getPlaybackControls()->getTimes().positionSeconds;
        });
        for (int i = 0; i < 30000 && played < 2.0; ++i) { // a bound far above two seconds of frames
            step();
            atRender([&] {
                const PlaybackTimes times = engine.getPlaybackControls()->getTimes();
                r64 advance = times.positionSeconds - last;
                if (advance < 0.0) {
                    advance += times.endSeconds - times.startSeconds; // looped
                }
                played += advance;
                last = times.positionSeconds;
            });
        }
        u64 shown = 0;
        atRender([&] {
            shown = dynamic_cast<ImageTransferHwDecoder*>(inputTransfer(uuid))->getDecoderCounters().picturesShown;
        });
        EXPECT_GE(played, 2.0);
        return static_cast<r64>(shown - shownBefore) / played;
    };
    const r64 every = picturesPerSecond();
    EXPECT_GT(every, 5.0) << "the decoder shows too few of the recording's pictures";

    dragItem("HW Decoder/Skip Frame", 30.0f);
    i32 skip = 0;
    atRender([&] { skip = settings->skip_frames; });
    EXPECT_GE(skip, 2) << "the drag did not raise the skip count";
    atRender([&] {
        const Config::EntitySettings* saved = record(uuid);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->typeData.panorama_video.pv.streams.at(0).typeData.video.image_transfer.skip_frames, skip)
            << "the project's record of the input does not keep the count";
    });
    const r64 skipping = picturesPerSecond();
    EXPECT_GT(skipping, 0.0);
    EXPECT_LT(skipping, every * 0.6) << "skipping " << skip << ": " << skipping << " pictures a second, "
                                     << every << " without";
    stopProbing();
}

// Clone sync in the program: a stitched video whose input clones another
// stitched video's input takes the source's entity name, its camera view
// (keeping its own number) and its crop; the crop the operator drags in the
// source's input panel reaches the clone.
TEST_F(OperatorTest, CloneInputFollowsItsSourcesNameViewAndCropAsTheOperatorEditsThem) {
    startProbing();
    const Uuid source = generate_uuid();
    const Uuid copy = generate_uuid();
    const Uuid sourceStream = generate_uuid();
    atRender([&] {
        const auto stitched = [](const Uuid& uuid, const char* id, const Config::PanoramaVideoStream& stream,
                                 Config::CameraRigSettingsView view) {
            Config::EntitySettings video;
            video.uuid = uuid;
            video.id = id;
            video.type = Config::EntityType::panorama_video;
            Config::PanoramaVideoSettings& pv = video.typeData.panorama_video.pv;
            pv.type = Config::PanoramaVideoType::panorama_video_config;
            view.no = stream.id;
            pv.typeData.panorama_video_config.camera_rig.views.push_back(view);
            pv.streams.push_back(stream);
            return video;
        };
        Config::PanoramaVideoStream picture;
        picture.id = 1;
        picture.uuid = sourceStream;
        picture.name = "bars";
        picture.typeData.video.width = 320;
        picture.typeData.video.height = 180;
        picture.typeData.video.crop.left = 0.1f;
        picture.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gstreamer;
        auto& gst = picture.typeData.video.capture.implData.gstreamer;
        gst.gui_settings.type = Config::GstreamerType::pipeline;
        gst.use_nvdec = false;
        gst.pipeline = "videotestsrc pattern=0 is-live=true ! video/x-raw, width=320, height=180";
        Config::CameraRigSettingsView lens;
        lens.k = {1.5f, 0.1f, 0.0f, 0.0f, 0.0f};
        lens.position = Vec3{0.5f, 0.0f, 0.0f};
        activeScene()->addEntityFromSettings("", stitched(source, "source", picture, lens));

        Config::PanoramaVideoStream clone;
        clone.id = 2;
        clone.uuid = generate_uuid();
        clone.name = "own name";
        clone.typeData.video.width = 320;
        clone.typeData.video.height = 180;
        clone.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::clone;
        auto& c = clone.typeData.video.capture.implData.clone;
        c.clone_stream = uuid_to_string(sourceStream);
        c.sync_calibration = true;
        c.sync_crop_and_vignetting = true;
        c.sync_stream_name_from_zirodava = true;
        c.use_texture = true;
        activeScene()->addEntityFromSettings("", stitched(copy, "copy", clone, Config::CameraRigSettingsView{}));
    });
    step(2);
    const auto settings = [&](const Uuid& uuid) -> Config::PanoramaVideoSettings& {
        auto* entity = dynamic_cast<PanoramaVideo*>(activeScene()->getRootEntity()->findByUuid(uuid));
        KAVO_ASSERT(entity != nullptr);
        return *entity->getPanoramaVideoSettings();
    };
    const auto cloneStream = [&]() -> Config::PanoramaVideoStream& { return settings(copy).streams.at(0); };
    const auto sourceCrop = [&] { return settings(source).streams.at(0).typeData.video.crop.left; };
    bool synced = false;
    for (int i = 0; i < 600 && !synced; ++i) { // a bound on frames far above the one a sync takes
        step();
        atRender([&] { synced = cloneStream().name == "source"; });
    }
    ASSERT_TRUE(synced) << "the clone never took its source's name";
    atRender([&] {
        EXPECT_FLOAT_EQ(cloneStream().typeData.video.crop.left, 0.1f);
        const auto& views = settings(copy).typeData.panorama_video_config.camera_rig.views;
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].no, 2) << "the clone's view keeps its number";
        ASSERT_EQ(views[0].k.size(), 5u);
        EXPECT_FLOAT_EQ(views[0].k[0], 1.5f);
        EXPECT_FLOAT_EQ(views[0].k[1], 0.1f);
        EXPECT_FLOAT_EQ(views[0].position.x, 0.5f);
        EXPECT_EQ(settings(source).streams.at(0).name, "bars") << "the source is left as it was";
    });

    // The source selected, its input's "Crop" node opened and its left
    // crop dragged: the clone follows.
    atRender([&] { activeScene()->setSelectedEntity(activeScene()->getRootEntity()->findByUuid(source)); });
    for (const char* node : {"Inputs", "Inputs/1", "Crop"}) {
        revealItem(node);
        clickItem(node);
    }
    revealItem("Crop/Left");
    dragItem("Crop/Left", 150.0f);
    r32 dragged = 0.0f;
    atRender([&] { dragged = sourceCrop(); });
    EXPECT_GT(dragged, 0.12f) << "the drag did not widen the source's crop";
    step(3);
    atRender([&] { EXPECT_FLOAT_EQ(cloneStream().typeData.video.crop.left, dragged); });
    stopProbing();
}

// The sidebar's "Com Channels" section: opened with the pointer, its
// statistics nodes there, and its "Advanced" settings editing the project's
// com_manager record: "Limit Send Rate" switched off hides "Async Send Rate",
// switched on again shows it.
TEST_F(OperatorTest, ComChannelsSectionShowsStatisticsAndEditsTheProjectsSettings) {
    startProbing();
    const std::string section = "\xEE\x8F\xB8 Com Channels###_com_channels";
    revealItem(section);
    clickItem(section);
    revealItem("Com Channels/Advanced");
    atRender([&] {
        EXPECT_EQ(probed.count("Com Channels/Link"), 1u);
        EXPECT_EQ(probed.count("Com Channels/Message Statistics"), 1u);
        EXPECT_EQ(probed.count("Com Channels/Message Queues"), 1u);
    });
    clickItem("Com Channels/Advanced");
    revealItem("Limit Send Rate");
    bool limited = false;
    atRender([&] {
        limited = engine.getProjectSettings().com_manager.limit_send_rate;
        EXPECT_EQ(probed.count("Async Send Rate"), limited ? 1u : 0u);
        EXPECT_EQ(probed.count("Max Packet Size"), 1u);
        EXPECT_EQ(probed.count("Queue Size"), 1u);
        EXPECT_EQ(probed.count("Max Invalid Packets In A Row"), 1u);
    });
    for (int toggle = 0; toggle < 2; ++toggle) {
        clickItem("Limit Send Rate");
        limited = !limited;
        atRender([&] { probed.clear(); });
        step(2);
        atRender([&] {
            EXPECT_EQ(engine.getProjectSettings().com_manager.limit_send_rate, limited);
            EXPECT_EQ(probed.count("Async Send Rate"), limited ? 1u : 0u);
        });
    }
    stopProbing();
}

// The colours of the vertices Dear ImGui's last frame drew strictly inside
// the rectangle (a line of text: its glyphs). Render thread.
std::vector<ImU32> drawn_colours(std::pair<ImVec2, ImVec2> rect) {
    std::vector<ImU32> colours;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.pos.x > rect.first.x && v.pos.x < rect.second.x && v.pos.y > rect.first.y &&
                v.pos.y < rect.second.y) {
                colours.push_back(v.col);
            }
        }
    }
    return colours;
}

// Every vertex drawn for the line probed under `label` is of colour `want`.
void expect_drawn_in(const std::map<std::string, std::pair<ImVec2, ImVec2>>& probed, const std::string& label,
                     const Vec4& want, const char* what) {
    const auto at = probed.find(label);
    ASSERT_NE(at, probed.end()) << label << " not drawn";
    const std::vector<ImU32> drawn = drawn_colours(at->second);
    ASSERT_FALSE(drawn.empty()) << label;
    const ImU32 packed = ImGui::ColorConvertFloat4ToU32(ImVec4(want.x, want.y, want.z, want.w));
    const auto other = std::count_if(drawn.begin(), drawn.end(), [&](ImU32 c) { return c != packed; });
    EXPECT_EQ(other, 0) << label << " is not drawn in " << what << ": " << other << " of " << drawn.size()
                        << " vertices in another colour (the first " << std::hex << drawn.front() << ")";
}

// The sidebar's "Statistics" section holds the frame statistics panel: a
// line with the frame rate of each video input in the text colour, greyed
// "no frames transferred" for an input without pictures, a file's position,
// the performance metrics with the frame time graph, and the frame time
// monitor, whose switch edits the program's settings and whose overrun
// count is red.
TEST_F(OperatorTest, StatisticsSectionShowsTheInputsRateTheFrameTimeGraphAndTheMonitor) {
    addSelectedTestPictureVideo();
    // A video whose input clones a stream that does not exist (never a
    // picture), and a file playing.
    const std::string clip = path("red.avi");
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -f lavfi -i color=c=red:s=64x64:r=10:d=5 -c:v mjpeg "
                           "-pix_fmt yuvj420p -y " + clip).c_str()),
              0);
    for (const char* name : {"waiting", "clip"}) {
        Config::EntitySettings video;
        video.uuid = generate_uuid();
        video.id = name;
        video.type = Config::EntityType::panorama_video;
        video.typeData.panorama_video.pv.type = Config::PanoramaVideoType::flat_video_config;
        const bool file = std::string(name) == "clip";
        using Kind = Config::PanoramaVideoStreamCaptureVideoType;
        Config::PanoramaVideoStream stream = input_of(file ? Kind::ffmpeg : Kind::clone, 64, 64);
        stream.typeData.video.capture.implData.clone.clone_stream = uuid_to_string(generate_uuid());
        stream.typeData.video.capture.implData.ffmpeg.file = clip;
        stream.typeData.video.capture.implData.ffmpeg.live = false;
        video.typeData.panorama_video.pv.streams.push_back(stream);
        atRender([&] { activeScene()->addEntityFromSettings("", video); });
    }
    atRender([&] { activeScene()->setSelectedEntity(nullptr); }); // the section nearer the top
    startProbing();
    const std::string section = "\xEF\x82\x80Statistics###_statistics";
    revealItem(section);
    clickItem(section);
    revealItem("Statistics/Performance Metrics");
    // The file's position shows once it plays (a bound on frames far above
    // what its start takes).
    bool playing = false;
    for (int frame = 0; frame < 3000 && !playing; ++frame) {
        step();
        atRender([&] {
            for (const auto& [label, rect] : probed) {
                playing = playing || (label.rfind("Statistics/clip", 0) == 0 && label.size() > 9 &&
                                      label.compare(label.size() - 9, 9, " position") == 0);
            }
        });
    }
    EXPECT_TRUE(playing) << "no position line for the file";
    atRender([&] {
        std::string rateLine;
        std::string waitingLine;
        for (const auto& [label, rect] : probed) {
            if (label.rfind("Statistics/", 0) == 0 && label.find("picture") != std::string::npos &&
                label.size() > 4 && label.compare(label.size() - 4, 4, " fps") == 0) {
                rateLine = label;
            }
            if (label.rfind("Statistics/waiting", 0) == 0) {
                waitingLine = label;
            }
        }
        ASSERT_FALSE(rateLine.empty()) << "no frame rate line for the input";
        expect_drawn_in(probed, rateLine, color_text(), "the text colour");
        ASSERT_FALSE(waitingLine.empty()) << "no line for the input without pictures";
        EXPECT_EQ(waitingLine.find(" fps"), std::string::npos) << waitingLine;
        expect_drawn_in(probed, waitingLine, color_grey(), "grey");
    });
    clickItem("Statistics/Performance Metrics");
    revealItem("Statistics/Frame Time Graph");
    atRender([&] {
        const auto graph = probed.find("Statistics/Frame Time Graph");
        ASSERT_NE(graph, probed.end()) << "no frame time graph";
        // One column per stored frame.
        EXPECT_FLOAT_EQ(graph->second.second.x - graph->second.first.x,
                        static_cast<r32>(engine.getStatistics()->getCapacity()));
        EXPECT_EQ(probed.count("Statistics/Frame time monitoring"), 1u);
        EXPECT_FALSE(engine.getSettings().statistics.frame_time_monitor);
    });
    clickItem("Statistics/Frame time monitoring");
    revealItem("Active");
    clickItem("Active");
    atRender([&] {
        EXPECT_TRUE(engine.getSettings().statistics.frame_time_monitor);
        // Every frame overruns a threshold of 0 ms.
        engine.getSettings().statistics.frame_time_monitor_threshold_ms = 0.0f;
    });
    step(2);
    atRender([&] { engine.getSettings().statistics.frame_time_monitor = false; });
    revealItem("Statistics/Overrun count");
    atRender([&] {
        EXPECT_GT(engine.getStatistics()->getOverrunCount(), 0);
        expect_drawn_in(probed, "Statistics/Overrun count", color_red(), "red");
    });
    stopProbing();
}

// The operator's program as a streamer: a project of two scenes, a red and
// a green video filling the output, sent as H.264 over LLTP to a receiver
// of this test. The stream follows the active scene until Stream-Scene
// Control is enabled in the Scenes panel; then it keeps sending the scene
// chosen while the operator works in the other one.
class OperatorStreamTest : public OperatorTest {
protected:
    static constexpr i32 kWidth = 320;
    static constexpr i32 kHeight = 180;

    void beforeStart() override {
        receivePort = e2e::free_udp_port();
        e2e::LoopbackVariant variant;
        variant.width = kWidth;
        variant.height = kHeight;
        variant.playerPort = receivePort;
        variant.playerListenPort = receivePort;
        variant.streamerPort = e2e::free_udp_port();
        variant.sourcePipeline = solid(4);
        const std::string projectPath = path("two_scenes.qproj");
        std::string why;
        ASSERT_TRUE(e2e::write_streamer_variant(projectPath, variant, &why)) << why;
        Option<Config::ProjectSettings> project = Config::ProjectSettings::New::load(projectPath.c_str());
        ASSERT_TRUE(project.has_value());
        // This receiver sends no feedback: key frames throughout, no regulator.
        e2e::realtime_settings(*project).encoder_settings.all_i_fast_start = true;
        project->stream_settings.bandwidth_control.enable = false;
        // A plain colour is a picture that never changes, which the drop
        // detector covers with its "No Signal" card after its time-out: the
        // detector is off for these test pictures.
        for (EntitySettingsIterator it(&project->scene_manager.scenes.at(0).root_entity); it.current != nullptr;
             it.next()) {
            for (Config::PanoramaVideoStream& stream : it.current->typeData.panorama_video.pv.streams) {
                stream.typeData.video.image_transfer.black_frame_timeout_ms = -1.0f;
            }
        }
        // The second scene: the first one's tree with identities of its own, green.
        Config::SceneSettings green = project->scene_manager.scenes.at(0);
        green.scene_id = project->scene_manager.next_scene_id++;
        green.uuid = generate_uuid();
        for (EntitySettingsIterator it(&green.root_entity); it.current != nullptr; it.next()) {
            it.current->uuid = generate_uuid();
            for (Config::PanoramaVideoStream& stream : it.current->typeData.panorama_video.pv.streams) {
                stream.uuid = generate_uuid();
                stream.typeData.video.capture.implData.gstreamer.pipeline = solid(5);
            }
        }
        green.root_entity.id = "Green";
        project->scene_manager.scenes.at(0).root_entity.id = "Red";
        project->scene_manager.scenes.push_back(green);
        project->startup_scene = project->scene_manager.scenes.at(0).uuid;
        ASSERT_TRUE(project->save(projectPath.c_str(), false));
        switches.project = projectPath;
    }
    void SetUp() override {
        OperatorTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // The receiving side lives on the render thread, as a player's links do.
        atRender([&] {
            receiver = std::make_unique<NetworkManager>(
                NetworkManager::create({.streamerApplication = false, .projectPath = {}}));
            receiverLinks = {loopback_receiver_link(receivePort)};
            receiver->update(receiverLinks);
            net::lltp::DepaySettings depay{};
            depayer = lltp_depay_wrapper_new(receiver->getThreadedApi().getHandle(), &Frames::onFrame, &frames,
                                             &Frames::onStats, &Frames::onReset, &frames, &depay);
        });
        ASSERT_NE(depayer, nullptr);
    }
    void TearDown() override {
        if (receiver) {
            atRender([&] {
                lltp_depay_wrapper_free(depayer);
                depayer = nullptr;
                receiver.reset();
            });
        }
        OperatorTest::TearDown();
    }

    // videotestsrc's plain colours: 4 red, 5 green.
    static std::string solid(i32 pattern) {
        return "videotestsrc pattern=" + std::to_string(pattern) +
               " is-live=true ! video/x-raw, width=" + std::to_string(kWidth) + ", height=" + std::to_string(kHeight);
    }

    enum class Seen { red, green, other };
    // Frames run until `count` pictures decoded after this call show `wanted`
    // in a row (pictures of another colour start the count again).
    bool streamShows(Seen wanted, int count) {
        int inRow = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < until) {
            step();
            for (const std::vector<u8>& frame : frames.take()) {
                decoder.decode(frame.data(), frame.size());
            }
            for (const DecodedPicture& picture : decoder.pictures()) {
                inRow = centre(picture) == wanted ? inRow + 1 : 0;
                last = centre(picture);
                ++decoded;
                const size_t at = (static_cast<size_t>(picture.height / 2) * static_cast<size_t>(picture.width) +
                                   static_cast<size_t>(picture.width / 2)) * 4;
                if (picture.rgba.size() >= at + 3) {
                    lastRgb = std::to_string(picture.rgba[at]) + "," + std::to_string(picture.rgba[at + 1]) + "," +
                              std::to_string(picture.rgba[at + 2]);
                }
            }
            decoder.pictures().clear();
            if (inRow >= count) {
                return true;
            }
        }
        return false;
    }
    static Seen centre(const DecodedPicture& picture) {
        const size_t at = (static_cast<size_t>(picture.height / 2) * static_cast<size_t>(picture.width) +
                           static_cast<size_t>(picture.width / 2)) * 4;
        if (picture.rgba.size() < at + 3) {
            return Seen::other;
        }
        const i32 r = picture.rgba[at], g = picture.rgba[at + 1], b = picture.rgba[at + 2];
        if (r > 180 && g < 80 && b < 80) {
            return Seen::red;
        }
        if (g > 180 && r < 80 && b < 80) {
            return Seen::green;
        }
        return Seen::other;
    }

    // Whole frames the depayloader delivered since the last take.
    struct Frames {
        std::mutex mutex;
        std::vector<std::vector<u8>> pending;
        static void onFrame(void* context, const u8* data, u64 len, u16) {
            auto* self = static_cast<Frames*>(context);
            std::lock_guard lock(self->mutex);
            self->pending.emplace_back(data, data + len);
        }
        static void onStats(void*, const net::lltp::LltpFrameStats*, const i32*, u32, const u8*, u32, bool, u32, u16,
                            i32) {}
        static void onReset(void*) {}
        std::vector<std::vector<u8>> take() {
            std::lock_guard lock(mutex);
            return std::exchange(pending, {});
        }
    };

    u16 receivePort = 0;
    std::unique_ptr<NetworkManager> receiver;
    std::vector<Config::LinkSettings> receiverLinks;
    LltpDepayWrapper* depayer = nullptr;
    Frames frames;
    H264Decoder decoder;
    Seen last = Seen::other;
    i64 decoded = 0;
    std::string lastRgb; // the centre of the last picture
    std::string seen() const {
        return std::to_string(decoded) + " pictures decoded, the last centre " + lastRgb;
    }
};

TEST_F(OperatorStreamTest, TheStreamSendsTheChosenSceneWhileTheOperatorViewsAnother) {
    SceneManager* scenes = engine.getSceneManager().get();
    ASSERT_TRUE(streamShows(Seen::red, 5)) << "the red scene never arrived: " << seen();

    startProbing();
    clickItem(scenes_title_prefix());
    clickItem("2: Green"); // the stream follows the active scene
    ASSERT_TRUE(streamShows(Seen::green, 5)) << "the stream did not follow the active scene: " << seen();

    clickItem("Stream-Scene Control");
    clickItem("Enabled"); // the green scene, active now, is the one streamed
    clickItem("1: Red");  // the operator goes back to work in the red one
    atRender([&] {
        EXPECT_EQ(scenes->getActiveScene()->getRootEntity()->getName(), "Red");
        EXPECT_TRUE(scenes->isStreamSceneSeparate());
        EXPECT_EQ(scenes->getStreamScene()->getRootEntity()->getName(), "Green");
    });
    stopProbing();
    // Pictures encoded since stay green (a red one would restart the count;
    // the first steps above show the stream turns within a few frames).
    EXPECT_TRUE(streamShows(Seen::green, 30)) << seen();
    atRender([&] { EXPECT_EQ(scenes->getActiveScene()->getRootEntity()->getName(), "Red"); });
}

} // namespace
} // namespace Kavo::test
