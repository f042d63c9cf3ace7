// The engine as plug-in host, on the headless EGL context: a project whose
// folder holds a plug-in library and whose scene holds one of its entities
// binds the library on load, makes the entity, and updates it and the
// library's global instance once per frame; the plug-in reaches the scene's
// entities and captures through the engine.
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <chrono>
#include <functional>
#include <map>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/abi_slot_table.h"
#include "engine/engine_fixture.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "gui_manager/gui_manager.h"
#include "graphics/gl/gl_api.h"
#include "graphics/gl/global.h"
#include "graphics/target/target.h"
#include "camera/camera_host.h"
#include "entity/entity.h"
#include "kavo_plugin_abi.h"
#include "modules/video_capture/picture_source.h"
#include "modules/video_decoder/image_transfer_hw_decoder.h"
#include "scene/camera_control.h"
#include "scene/scene.h"
#include "services/entity_register/entity_register.h"
#include "services/plugin_manager/plugin_manager.h"
#include "utils/thread.h"
#include "utils/uuid.h"

namespace {

// What is kept of one update record. The x translation tells the two instances apart: the scene
// entity is updated with 5, the global instance with 0 from its identity matrix.
struct SeenPluginUpdate {
    float translationX = 0.0f;
    double delta = 0.0;
};
// Guards the two lists below, which the plug-in's callbacks fill while the tests read them. It is
// not recursive and is held while g_inPluginUpdate runs, so a hook must not call count() or
// updates(), which take it again.
std::mutex g_pluginEventsMutex;
std::vector<std::string> g_pluginEvents;
std::vector<SeenPluginUpdate> g_pluginUpdates;
// Runs inside the fixture's update calls with the live record (render thread).
std::function<void(KavoPluginUpdateParams_s&)> g_inPluginUpdate;
// Sees every fixture event with its record (the record is valid during the call only).
std::function<void(const char*, const void*, int)> g_onFixtureEvent;

} // namespace

// Called by the fixture plug-in from each of its callbacks.
extern "C" __attribute__((visibility("default"))) void kavo_test_fixture_event(const char* event, const void* record,
                                                                               int size) {
    // Runs before the mutex is taken and before the event is listed, so an observer that counts
    // events does not yet see the current one.
    if (g_onFixtureEvent) {
        g_onFixtureEvent(event, record, size);
    }
    std::lock_guard<std::mutex> lock(g_pluginEventsMutex);
    g_pluginEvents.emplace_back(event);
    // The record is read as update parameters only if its size matches the struct exactly. An
    // update of another size still counts as an event but adds nothing to g_pluginUpdates and does
    // not reach the hook.
    if (std::strcmp(event, "update") == 0 && size == static_cast<int>(sizeof(KavoPluginUpdateParams_s))) {
        const auto* update = static_cast<const KavoPluginUpdateParams_s*>(record);
        // The matrix is column-major, so elements 12 to 14 are the translation and element 12 is
        // its x.
        g_pluginUpdates.push_back({update->model[12], update->delta_time});
        // Only the scene entity at x = 5 triggers the hook. The global instance is updated in the
        // same frame with x = 0, so without this test the hook would run twice per frame and the
        // once-per-frame expectations would fail.
        if (g_inPluginUpdate && update->model[12] == 5.0f) {
            g_inPluginUpdate(*const_cast<KavoPluginUpdateParams_s*>(update));
        }
    }
}

namespace Kavo::test {
namespace {

// Written into the scene's plug-in entity record. The engine must find this id among the types the
// fixture library registers; without the library the entity shows as "Unknown Plugin Entity".
constexpr const char* kFixtureEntityType = "11111111-2222-4333-8444-555555555555";

// Fixture shared by all tests here. Each writes a project, loads it, rebuilds the scenes and then
// sets g_inPluginUpdate, so that its calls are made from inside a real plug-in update during
// frame(). Checks inside the hook cover what the calls return, checks after the frame cover what
// the engine made of them.
class EnginePluginTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The lists and hooks are globals and outlive a test, so what an earlier test recorded has
        // to go before the first event of this one.
        std::lock_guard<std::mutex> lock(g_pluginEventsMutex);
        g_pluginEvents.clear();
        g_pluginUpdates.clear();
        g_inPluginUpdate = nullptr;
        g_onFixtureEvent = nullptr;
    }
    void TearDown() override {
        // The hooks capture locals of the test body by reference. A failed ASSERT can leave the
        // body with a hook still set, so both are cleared before the engine is torn down, when
        // plug-in callbacks may still come.
        g_inPluginUpdate = nullptr;
        g_onFixtureEvent = nullptr;
        EngineTest::TearDown();
    }

    // A project in show/ beside a copy of the fixture library, whose one scene
    // holds a plug-in entity at x = 5.
    std::string writeProject() {
        std::filesystem::create_directories(path("show"));
        // Each test gets its own copy beside its project file, so a test may delete the library
        // without harming the others.
        std::filesystem::copy_file(std::string(KAVO_FIXTURE_DIR) + "/fixture_good.so", path("show/fixture_good.so"));
        Config::EntitySettings plugin;
        plugin.id = "tracker";
        plugin.uuid = generate_uuid();
        plugin.type = Config::EntityType::plugin_entity;
        plugin.position = Vec3{5.0f, 0.0f, 0.0f};
        plugin.typeData.plugin_entity.type_id = kFixtureEntityType;
        Config::SceneSettings scene;
        // The root's id also serves as the scene's name: the tests address this scene as
        // "main@colour" or "main@Root".
        scene.root_entity.id = "main";
        scene.root_entity.children.push_back(plugin);
        Config::ProjectSettings project;
        project.scene_manager.scenes = {scene};
        const std::string file = path("show/show.qproj");
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // a string.
        EXPECT_TRUE(project.save(file.c_str(), true));
        return file;
    }

    // Counts the events of that name from all instances together, so "init" or "shutdown" covers
    // the scene entity as well as the global instance.
    static int count(const std::string& event) {
        std::lock_guard<std::mutex> lock(g_pluginEventsMutex);
        int n = 0;
        for (const std::string& e : g_pluginEvents) {
            n += e == event ? 1 : 0;
        }
        return n;
    }
    // Updates of the scene entity (x = 5) and of the global instance (identity).
    static std::pair<int, int> updates() {
        // Comparing floats for equality works here because 5 and 0 are exact and arrive unchanged.
        // An update from any other x, such as after the entity was moved, counts for neither side.
        std::lock_guard<std::mutex> lock(g_pluginEventsMutex);
        int scene = 0;
        int global = 0;
        for (const SeenPluginUpdate& u : g_pluginUpdates) {
            scene += u.translationX == 5.0f ? 1 : 0;
            global += u.translationX == 0.0f ? 1 : 0;
        }
        return {scene, global};
    }

    // Searches the scenes in order and gives the first match, or null if no scene has the name.
    // The pointer belongs to the scene and must not be used after the entity is removed.
    Entity* findEntity(const std::string& name) {
        for (const auto& scene : engine.getSceneManager()->getScenes()) {
            if (Entity* found = scene->getRootEntity()->findByName(name)) {
                return found;
            }
        }
        return nullptr;
    }
    // An entity "camera" beside the plug-in entity whose stream 1 shows the
    // picture that `make` gives (made on the render thread).
    CaptureOwnerEntity* addPictureCamera(const std::function<Texture()>& make) {
        // Needs a loaded project with rebuilt scenes: the result of findEntity is used without a
        // null check.
        Entity* root = findEntity("tracker")->getParent();
        auto owner = std::make_unique<CaptureOwnerEntity>(engine.getSceneHost(), nullptr);
        // Taken before addChild moves the ownership into the scene. The pointer stays usable until
        // removePictureCamera.
        CaptureOwnerEntity* camera = owner.get();
        Config::PanoramaVideoStream& stream = owner->addStream(1, false);
        stream.uuid = generate_uuid();
        // The lambda refers to locals of this function, and the code after it uses what it made,
        // so onRenderThread has to return only after the lambda has run. The other uses in these
        // tests rely on the same.
        onRenderThread([&] {
            auto capture = std::make_unique<PictureCapture>(engine.getCaptureEngine(), stream);
            capture->transfer.picture = make();
            // The place in captures is not the stream's id: the capture at index 0 serves stream
            // 1, and plug-in calls that ask by stream pass 1.
            camera->captures[0] = std::move(capture);
        });
        Config::EntitySettings record;
        record.id = "camera";
        record.uuid = generate_uuid();
        root->addChild(std::move(owner), record);
        // Plug-in calls look entities up in the register, not in the tree, so "camera" can only be
        // found by name after this rebuild.
        engine.getEntityRegister().rebuild(*engine.getSceneManager());
        return camera;
    }
    // Takes the camera out of the scene; its capture goes on the render thread.
    void removePictureCamera(CaptureOwnerEntity* camera) {
        // The cast holds because addPictureCamera put a PictureCapture there; only pass a camera
        // that came from it.
        static_cast<PictureCapture*>(camera->captures[0].get())->transfer.picture = Texture();
        Entity::Detached detached = camera->getParent()->detachChild(camera);
        // The entity is detached but still alive at this point. The register is rebuilt before the
        // entity is destroyed, so it never holds an entity that is gone.
        engine.getEntityRegister().rebuild(*engine.getSceneManager());
        onRenderThread([&detached] { detached.entity.reset(); });
    }
    // The scene's immediate drawing rendered with an identity view projection
    // into a 64 x 64 target, read back (RGBA rows).
    std::vector<u8> renderSceneDrawing() {
        // Four bytes per pixel, 16384 in all. A clip coordinate c falls on pixel (c + 1) * 32, so
        // 0 is at 32, and -0.5 and 0.5 are at 16 and 48; the tests choose their sample points by
        // this.
        std::vector<u8> pixels(64 * 64 * 4);
        onRenderThread([&] {
            Texture screen = Texture::create(Vec2i{64, 64}, TextureKind::Tex2d, TextureFormat::RGBA,
                                             TextureFilter::Nearest, TextureWrap::ClampToEdge);
            RenderTarget target = RenderTarget::create(screen, 0, TextureFormat::DepthStencil);
            target.bind();
            gl_set_viewport(0, 0, 64, 64);
            gl_set_clear_color(Vec4{0.0f, 0.0f, 0.0f, 1.0f});
            gl_clear_all();
            CameraDrawParameters dp;
            dp.renderSize = Vec2i{64, 64};
            dp.viewport = Vec4i{0, 0, 64, 64};
            engine.getCameraHost().drawSceneImDraw(dp, Mat4{});
            target.unbind();
            // Lets the drawing complete before the pixels are read back.
            gl_finish();
            screen.download(Slice<u8>{pixels.data(), static_cast<i32>(pixels.size())});
        });
        return pixels;
    }
};

TEST_F(EnginePluginTest, AProjectsPluginEntityIsMadeAndUpdatedEveryFrame) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    // Loading only brings in the project; the tests look for entities after the scenes have been
    // rebuilt from it.
    engine.rebuildScenes({});
    ASSERT_EQ(engine.getPluginManager()->projectPlugins().size(), 1u);

    Entity* entity = findEntity("tracker");
    ASSERT_NE(entity, nullptr);
    EXPECT_STREQ(entity->getTypeName(), "Fixture Entity");
    EXPECT_EQ(count("init"), 1); // the scene entity; the global instance starts with the first update
    // The type's name reaches the entity's record.
    EXPECT_EQ(entity->getSettings()->typeData.plugin_entity.type_name, "Fixture Entity");

    // Each frame must update each of the two instances exactly once, so three frames give three
    // updates on both sides.
    for (int i = 0; i < 3; ++i) {
        frame();
    }
    const auto [scene, global] = updates();
    EXPECT_EQ(scene, 3);
    EXPECT_EQ(global, 3);
    {
        // The lock has its own block because the shutdown below makes the plug-in report events,
        // which take the same mutex: held any longer, it would block them for good.
        std::lock_guard<std::mutex> lock(g_pluginEventsMutex);
        ASSERT_FALSE(g_pluginUpdates.empty());
        EXPECT_GE(g_pluginUpdates.back().delta, 0.0);
    }

    // The scenes go first at shutdown: both instances are shut down once.
    engine.shutdownRenderThread();
    // Replacing the engine destroys the old one with its scenes and plug-ins while the test can
    // still count. The base class then tears down the fresh engine. The two shutdowns are the
    // scene entity's and the global instance's.
    engine = Engine();
    EXPECT_EQ(count("shutdown"), 2);
}

TEST_F(EnginePluginTest, ThePluginDrivesTheEngineThroughItsRecord) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    Entity* entity = findEntity("tracker");
    ASSERT_NE(entity, nullptr);
    const std::string uuidText = uuid_to_string(entity->getUuid());
    const i32 activeId = engine.getSceneManager()->getActiveSceneId();
    // Starts from the other mode, so that separate_projections after the frame can only come from
    // the plug-in's call.
    engine.getSettings().window.rendering_mode = Config::RenderingMode::single_projection;
    bool ran = false;
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        // The checks in the hook count for nothing if it is never called, so the test asserts this
        // flag after the frame.
        ran = true;
        int32_t count = 0;
        // Without an id array the call gives just the number of scenes, so a plug-in can size its
        // array first.
        EXPECT_TRUE(r.scene_ids(nullptr, &count));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(r.active_scene_id(), activeId);
        int32_t sceneId = -1;
        EXPECT_TRUE(r.entity_scene_id(&sceneId));
        EXPECT_EQ(sceneId, activeId);
        EXPECT_TRUE(r.entity_exists(uuidText.c_str()));
        EXPECT_TRUE(r.entity_exists("tracker"));
        EXPECT_FALSE(r.entity_exists("nobody"));
        EXPECT_STREQ(r.entity_type_name("tracker"), "Fixture Entity");
        EXPECT_TRUE(r.set_raw_recording_size_limit_mb("tracker", 64));
        // Above the limit on purpose: 250 Mbit/s is asked for, and the project is expected to hold
        // 200,000,000 bit/s afterwards.
        r.set_zirodava_bitrate_mbps(250.0f);
        r.set_separate_projections(true);
        // Also out of range: the camera control is expected to hold 360 afterwards.
        r.set_camera_fov(400.0f);
        r.set_camera_eye(1);
        KavoPluginCameraPose_s pose{};
        EXPECT_TRUE(r.get_camera_pose(&pose));
        KavoViewportInfo_s info{};
        r.viewport_info(&info);
        EXPECT_GE(info.width, 1);
        uint8_t uuid[16] = {};
        EXPECT_TRUE(r.entity_uuid("tracker", uuid));
        EXPECT_EQ(std::memcmp(uuid, entity->getUuid().bytes, 16), 0);
        // Overwrites the tracker's uuid from above. The root exists, so the call must succeed;
        // which uuid it gives is not compared.
        EXPECT_TRUE(r.parent_uuid("tracker", uuid));
        EXPECT_FALSE(r.entity_uuid("nobody", uuid));
        r.com_channel_send_message_raw("PLUGIN_ENGINE_TEST", "x", 1);
        int32_t state = -1;
        EXPECT_FALSE(r.capture_state("tracker", 0, &state)); // no video captures
        // A refused call must leave the output alone, which is why state starts at -1 and is
        // checked again.
        EXPECT_EQ(state, -1);
        r.start_zirodava();
        EXPECT_TRUE(r.is_zirodava_running());
        // Started and stopped within one update, so the state read after the frame must be off
        // again.
        r.stop_zirodava();
    };
    frame();
    g_inPluginUpdate = nullptr;
    ASSERT_TRUE(ran);
    EXPECT_EQ(engine.getProjectSettings().stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate,
              200'000'000);
    EXPECT_EQ(entity->getSettings()->typeData.plugin_entity.raw_recorder_settings.size_limit_mb, 64);
    EXPECT_EQ(engine.getSettings().window.rendering_mode, Config::RenderingMode::separate_projections);
    EXPECT_EQ(engine.getCameraControl()->getFov(), 360.0f);
    EXPECT_EQ(engine.getCameraControl()->getEyeMode(), 1);
    EXPECT_FALSE(engine.getFrameState()->getZirodavaState());
}

TEST_F(EnginePluginTest, NoTableTheEngineHandsAPluginHasANullSlot) {
    // The first record of each kind, copied while the call runs.
    std::map<std::string, std::vector<u8>> records;
    g_onFixtureEvent = [&](const char* event, const void* record, int size) {
        const std::string name = event;
        // Events without a record are skipped, and of each kind only the first record is kept.
        // Later ones, such as those of the second frame, do not replace it.
        if (size > 0 && records.find(name) == records.end()) {
            const auto* bytes = static_cast<const u8*>(record);
            records[name].assign(bytes, bytes + size);
        }
    };
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    frame();
    frame();
    // The global instance's draw and property GUI, then its shutdown.
    auto& globals = engine.getPluginManager()->globalInstances();
    ASSERT_FALSE(globals.empty());
    auto* global = dynamic_cast<PluginEntity*>(globals.front().entity.get());
    ASSERT_NE(global, nullptr);
    // The plug-in's draw and GUI run on the render thread, where the GL context is. The calls are
    // made directly because frame() alone is not relied on to give draw, gui and shutdown records.
    onRenderThread([&] {
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const i32 viewport[4] = {0, 0, 64, 64};
        const i32 target[2] = {64, 64};
        global->draw(identity, identity, viewport, target);
        global->drawGui();
        (void)global->retire();
    });
    // The observer fills the local map, so it is taken off before the map is read and long before
    // it goes out of scope.
    g_onFixtureEvent = nullptr;

    const std::pair<const char*, const char*> tables[] = {
        {"init", "KavoPluginInitParams_s"},       {"update", "KavoPluginUpdateParams_s"},
        {"draw", "KavoPluginDrawParams_s"},       {"gui", "KavoPluginGuiParams_s"},
        {"shutdown", "KavoPluginShutdownParams_s"},
    };
    for (const auto& [event, record] : tables) {
        // Must stop the loop pass on failure: records[event] would otherwise insert an empty
        // vector, and the null check would read a table from no bytes.
        ASSERT_EQ(records.count(event), 1u) << event;
        // Guards the next line. If the slot table knew no functions for this record, the list of
        // null slots would be empty as well and the check would prove nothing.
        EXPECT_GT(abi_function_slots(record).size(), 10u) << record;
        EXPECT_EQ(abi_null_slots(record, records[event].data()), std::vector<std::string>{}) << record;
    }
    // Among them the origin wait at 0x4b0 and the check of settings text at
    // 0x4b8, in what was the first reserved span.
    EXPECT_EQ(abi_function_slots("KavoPluginGlobalFunctions_s").size(), 25u);
    EXPECT_EQ(abi_null_slots("KavoPluginGlobalFunctions_s", engine.getPluginManager()->globalFunctions()),
              std::vector<std::string>{});
    // The registration table, as the library kept it from its registration.
    void* library = dlopen(path("show/fixture_good.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD does not load anything: it gives a handle only if this very file is already in
    // the process, so a non-null result shows that the engine loaded the project's copy.
    ASSERT_NE(library, nullptr) << "the project's copy is loaded";
    using TableFn = const void* (*)();
    auto table = reinterpret_cast<TableFn>(dlsym(library, "kavo_fixture_register_table"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(abi_function_slots("KavoPluginRegisterFunctions_s").size(), 2u);
    EXPECT_EQ(abi_null_slots("KavoPluginRegisterFunctions_s", table()), std::vector<std::string>{});
    const auto* registration = static_cast<const KavoPluginRegisterFunctions_s*>(table());
    EXPECT_NE(registration->register_plugin_entity, nullptr); // at offset 0, which the header does not list
    // Drops just the reference that the dlopen above added; the library stays loaded for as long
    // as the engine holds its own.
    dlclose(library);
}

TEST_F(EnginePluginTest, PluginsSetSceneOptionsTheTitleTheGuiLockAndQuit) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    bool ran = false;
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        ran = true;
        EXPECT_TRUE(r.set_scene_option("colour", "red"));
        // Both keys name one option, since a key without a scene means the plug-in's own scene.
        // The second write replaces the first, so one option with "blue" remains, not two.
        EXPECT_TRUE(r.set_scene_option("main@colour", "blue")); // the same scene by name
        char buf[8] = {};
        EXPECT_TRUE(r.get_scene_option("colour", buf, sizeof(buf)));
        EXPECT_STREQ(buf, "blue");
        char small[3] = {};
        // Three bytes hold two characters and the terminator, so "blue" is cut to "bl". The call
        // still reports success: a plug-in cannot tell from the result that text was lost.
        EXPECT_TRUE(r.get_scene_option("colour", small, sizeof(small)));
        EXPECT_STREQ(small, "bl");
        EXPECT_FALSE(r.get_scene_option("nowhere@colour", buf, sizeof(buf)));
        // A null value is refused and does not clear the option, as the "blue" found after the
        // frame shows.
        EXPECT_FALSE(r.set_scene_option("colour", nullptr));
        r.set_window_title("Probe title");
        r.set_gui_forced_hidden(true);
        r.exit_application(true);
    };
    frame();
    g_inPluginUpdate = nullptr;
    ASSERT_TRUE(ran);
    frame(); // the title is taken over by the next update
    const auto& options = engine.getProjectSettings().scene_manager.scenes.front().options;
    // Also shows that the refused calls and the unknown scene "nowhere" left no entry behind.
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options.front().typeData.string.data, "blue");
    EXPECT_EQ(engine.getCurrentTitle(), "Probe title");
    GuiManager* gui = engine.getGuiManager().get();
    EXPECT_FALSE(gui->isGuiVisible());
    gui->setGuiHidden(false); // locked: ignored
    EXPECT_FALSE(gui->isGuiVisible());
    EXPECT_EQ(gui->getQuitState(), GuiManager::QuitState::quit);
}

TEST_F(EnginePluginTest, AStreamerPluginReachesTheProjectsOwnLinksAndTheirNetwork) {
    start();
    const std::string file = writeProject();
    // One sender link bound to loopback, as the loopback projects have it.
    Config::ProjectSettings project;
    ASSERT_TRUE(Config::ProjectSettings::New::load(file.c_str()).has_value());
    project = *Config::ProjectSettings::New::load(file.c_str());
    auto& links = project.stream_settings.typeData.realtime_nvenc_gstreamer.net_settings.links;
    // Fixes the number of links, whatever the default settings hold, so the plug-in must count
    // exactly one.
    links.resize(1);
    links[0].bind_ip = "127.0.0.1";
    // By socket convention port 0 lets the system choose a free port, so the test does not depend
    // on a particular one being unused.
    links[0].receive_port = 0;
    ASSERT_TRUE(project.save(file.c_str(), true));
    ASSERT_TRUE(engine.loadProject(file));
    engine.rebuildScenes({});
    int calls = 0;
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        ++calls;
        int32_t count = -1;
        EXPECT_EQ(r.link_count(nullptr, &count), KavoLinkErrorOk);
        EXPECT_EQ(count, 1);
        char ip[64];
        // Passes the buffer's capacity in; the buffer itself is not initialised and may only be
        // read after the call has succeeded.
        int32_t len = sizeof(ip);
        EXPECT_EQ(r.link_bind_ip(nullptr, 0, ip, &len), KavoLinkErrorOk);
        EXPECT_STREQ(ip, "127.0.0.1");
        // A non-streamer entity has no link list.
        EXPECT_EQ(r.link_count("tracker", &count), KavoLinkErrorInvalidEntityId);
        uint64_t ns = 0;
        // Configured, not running yet: the network side does not know the link.
        EXPECT_EQ(r.link_time_since_last_received_packet_ns(nullptr, 0, &ns), KavoLinkErrorUnknown);
        EXPECT_TRUE(r.set_zirodava_frame_metadata("a", 1));
        // The first value of a frame wins; the second is refused, whatever it holds.
        EXPECT_FALSE(r.set_zirodava_frame_metadata("b", 1)); // once per frame
    };
    frame();
    EXPECT_EQ(calls, 1);
    // The program's frame loop hands the project's links to the network
    // manager, which starts them on its own threads: until the link runs.
    KavoLinkError live = KavoLinkErrorUnknown;
    uint64_t ns = 0;
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        // Asked again in every frame of the loop below. Both variables live outside the hook, so
        // the loop can end on the result and the test can check the time afterwards.
        live = r.link_time_since_last_received_packet_ns(nullptr, 0, &ns);
        EXPECT_TRUE(r.set_zirodava_frame_metadata("c", 1)); // a new frame takes a new value
    };
    // The link starts on other threads, so no fixed number of frames is enough. The loop ends as
    // soon as the link answers; the limit only keeps a failure from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (live != KavoLinkErrorOk && std::chrono::steady_clock::now() < deadline) {
        onRenderThread([&] {
            engine.updateNetworkLinks(
                engine.getProjectSettings().stream_settings.typeData.realtime_nvenc_gstreamer.net_settings.links);
        });
        frame();
    }
    g_inPluginUpdate = nullptr;
    EXPECT_EQ(live, KavoLinkErrorOk) << "waited for the link to run";
    // With no packet yet there is no time to measure from, and the call reports the largest signed
    // value instead of an error.
    EXPECT_EQ(ns, static_cast<uint64_t>(INT64_MAX)) << "nothing arrived on it";
    // Just the last frame's value is left: "a" from the first frame does not pile up with it, and
    // the refused "b" never got in.
    EXPECT_EQ(engine.getPluginManager()->takeZirodavaFrameMetadata(), std::vector<u8>{'c'});
}

TEST_F(EnginePluginTest, AnEntityOfAnUnknownTypeStaysInTheSceneAndBindsNothing) {
    start();
    const std::string file = writeProject();
    // Removed after the project was written and before it is loaded, so the scene names a type
    // that no library registers.
    std::filesystem::remove(path("show/fixture_good.so"));
    ASSERT_TRUE(engine.loadProject(file));
    engine.rebuildScenes({});
    Entity* entity = findEntity("tracker");
    ASSERT_NE(entity, nullptr);
    EXPECT_STREQ(entity->getTypeName(), "Unknown Plugin Entity");
    frame();
    frame();
    // Covers the global instance too: with no library bound there is none to update, and the scene
    // entity has no code to call.
    EXPECT_EQ(count("update"), 0);
}

TEST_F(EnginePluginTest, PluginsAddAndRemoveEntitiesThroughTheScenes) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    Config::EntitySettings marker;
    marker.id = "marker";
    marker.uuid = generate_uuid();
    marker.type = Config::EntityType::entity;
    std::string text;
    // Plug-ins hand new entities over as settings text, so the marker goes through the project's
    // own format and keeps its uuid in it.
    ASSERT_TRUE(marker.saveToMemory(&text, false));
    Uuid added[4];
    bool ran = false;
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        ran = true;
        r.add_entity(added[0].bytes, text.c_str(), "Root");
        r.add_entity(added[1].bytes, text.c_str(), "main@Root"); // the first is pending: fresh uuids
        // Filled with a value that is not nil, so that the nil uuid expected below proves that the
        // call cleared it on failure.
        std::memset(added[2].bytes, 0xee, 16);
        r.add_entity(added[2].bytes, text.c_str(), "Nowhere@Root"); // no such scene
        r.add_entity(added[3].bytes, text.c_str(), nullptr);
        // The uuid is already known to the plug-in though the entity does not exist yet, so a
        // removal in the same update has to find the pending addition.
        r.remove_entity(uuid_to_string(added[3]).c_str()); // still pending: dropped
        // The engine's window behind the cursor and the close veto.
        r.set_mouse_cursor(2);
        // The same call answers false the first time and true the second, and
        // window_close_intercepted is still false after both.
        EXPECT_FALSE(r.intercept_window_close());
        EXPECT_TRUE(r.intercept_window_close());
        EXPECT_FALSE(r.window_close_intercepted());
        const float triangle[9] = {};
        EXPECT_FALSE(r.set_external_geometry("tracker", triangle, 9)); // not a panorama video
    };
    frame();
    g_inPluginUpdate = nullptr;
    ASSERT_TRUE(ran);
    // Additions are only queued while the plug-in runs and are carried out later, so the register
    // is checked after further frames, not right after the update.
    frame();
    frame();
    // The first addition keeps the uuid from the text. The second uses the same text while the
    // first is pending, so it must get a new one or two entities would share an id.
    EXPECT_EQ(added[0], marker.uuid);
    EXPECT_FALSE(added[1].isNil());
    EXPECT_NE(added[1], added[0]);
    EXPECT_TRUE(added[2].isNil());
    EntityRegister& entities = engine.getEntityRegister();
    for (int i : {0, 1}) {
        Entity* made = entities.getEntity(added[i]);
        ASSERT_NE(made, nullptr) << i;
        ASSERT_NE(made->getParent(), nullptr);
        // The parent must have no parent itself: both "Root" and "main@Root" mean the top of the
        // scene.
        EXPECT_EQ(made->getParent()->getParent(), nullptr) << "under the scene's root";
    }
    EXPECT_EQ(entities.getEntity(added[3]), nullptr);

    const std::string firstText = uuid_to_string(added[0]);
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        // By uuid, because two entities named "marker" exist by now; added[1] must survive this
        // removal.
        r.remove_entity(firstText.c_str());
        r.remove_entity("main"); // the root stays
        r.remove_entity("ghost");
        r.remove_entity(nullptr);
    };
    frame();
    g_inPluginUpdate = nullptr;
    // Removal is queued like addition, so it gets one more frame before the register is read.
    frame();
    EXPECT_EQ(entities.getEntity(added[0]), nullptr);
    EXPECT_NE(entities.getEntity(added[1]), nullptr);
    EXPECT_NE(findEntity("tracker"), nullptr);
}

TEST_F(EnginePluginTest, PluginsReadAndSetTheTransformsAndStateOfEntities) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    Entity* tracker = findEntity("tracker");
    ASSERT_NE(tracker, nullptr);
    bool ran = false;
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        ran = true;
        int32_t len = 0;
        EXPECT_TRUE(r.entity_name("tracker", nullptr, &len));
        // The length includes the terminator: seven letters of "tracker" and one zero byte.
        EXPECT_EQ(len, 8);
        float m[16] = {};
        ASSERT_TRUE(r.entity_local_matrix("tracker", m));
        EXPECT_EQ(m[12], 5.0f);
        // Scale 2, then a turn of 90 degrees about y, then a move to (1, 2, 3).
        const float set[16] = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1, 2, 3, 1};
        // By columns, x goes to (0, 0, -2), y to (0, 2, 0) and z to (2, 0, 0), each of length 2,
        // with the move last. The entity leaves x = 5 with this, so later frames would no longer
        // reach the hook.
        r.set_entity_local_matrix("tracker", set);
        ASSERT_TRUE(r.entity_local_matrix("tracker", m));
        // Compared with a tolerance because the entity's record keeps position and scale apart, so
        // the matrix is taken to pieces and built again with rounding.
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(m[i], set[i], 1e-5f) << i;
        }
        const float nan = std::nanf("");
        const float broken[16] = {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        r.set_entity_local_matrix("tracker", broken); // refused: no transform makes it
        const float flat[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Its second column is all zero, so y has no length and no direction to take a rotation
        // from.
        r.set_entity_local_matrix("tracker", flat); // refused: a zero scale
        // Names the root and not the tracker, so it is the tracker's parent that is found disabled
        // after the frame.
        r.set_entity_enabled("main", false);
        const float p[3] = {0.5f, 0.0f, 0.0f};
        r.set_virtual_camera_position("tracker", p); // not a virtual camera: nothing
        r.set_virtual_camera_fov("tracker", 70.0f);
        int32_t count = -1;
        r.fault_codes(&count, nullptr);
        EXPECT_EQ(count, 0);
        float euler[3];
        EXPECT_FALSE(r.camera_rig_rotation("tracker", euler)); // not a panorama video
        KavoPluginCameraView_s view{};
        EXPECT_FALSE(r.get_camera_view("tracker", 0, &view));
        float rate = -1.0f;
        EXPECT_FALSE(r.camera_frame_rate("tracker", 0, &rate)); // no video captures
        EXPECT_FALSE(r.set_camera_brightness_target("tracker", 0, 100));
    };
    frame();
    g_inPluginUpdate = nullptr;
    ASSERT_TRUE(ran);
    const Config::EntitySettings& t = *tracker->getSettings();
    // These values come from the first matrix, so they also show that the two refused ones changed
    // nothing.
    EXPECT_NEAR(t.position.x, 1.0f, 1e-6f);
    EXPECT_NEAR(t.position.z, 3.0f, 1e-6f);
    EXPECT_NEAR(t.scale.y, 2.0f, 1e-6f);
    EXPECT_TRUE(t.lock_scale);
    EXPECT_TRUE(tracker->getParent()->isDisabled());
}

// A decoder without a thread: each upload while pictures are pending shows
// the next one, with the value 0xfff1, 0xfff2, ... and the frame status
// alternating from good.
class PendingPicturesDecoder final : public Decoder {
public:
    bool isValid() override { return true; }
    void decode(CodedFrame, i32) override {}
    void tryDecode(CodedFrame) override {}
    // One call shows at most one picture. With pending at 3, three calls return true and leave
    // shown at 3; a fourth returns false and changes neither count.
    bool uploadDecodedImageToGl() override {
        if (pending == 0) {
            return false;
        }
        --pending;
        ++shown;
        return true;
    }
    Texture getTexture() override { return Texture(); }
    bool isReady() override { return shown > 0; }
    const char* getColorFormatName() override { return "none"; }
    OptionalFrameMetadata getLastMetadata() override {
        FrameMetadata m;
        // Numbers the pictures so that each can be told apart in the history: the first shown
        // gives 0xfff1, the third 0xfff3.
        m.value16 = static_cast<u16>(0xfff0 + shown);
        return OptionalFrameMetadata(m);
    }
    const char* getName() override { return "Pending pictures"; }
    // Odd pictures are good and even ones are not, so three pictures give good, bad, good.
    bool getFrameStatus() override { return shown % 2 == 1; }
    bool hasFailed() override { return false; }
    i32 pending = 0;
    i32 shown = 0;
};

// A capture around a hardware-decoding transfer, as opposed to PictureCapture, which shows a
// texture without a decoder. It owns the transfer, and the transfer must be made and destroyed on
// the render thread.
class DecodingCapture final : public VideoCaptureBase {
public:
    DecodingCapture(CaptureEngine* engine, const Config::PanoramaVideoStream& stream,
                    std::unique_ptr<ImageTransferHwDecoder> transfer)
        : VideoCaptureBase(stream.id, stream.uuid, engine, nullptr), transfer(std::move(transfer)) {}
    // Gives the same transfer whichever stream asks, which is enough for a capture with a single
    // stream.
    ImageTransferApi* getImageTransfer(const Config::PanoramaVideoStream*) override { return transfer.get(); }
    const char* getName() override { return "Decoding"; }
    std::unique_ptr<ImageTransferHwDecoder> transfer;
};

TEST_F(EnginePluginTest, PluginsReadTheDecodeHistoryOfHardwareDecodingCaptures) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    Entity* tracker = findEntity("tracker");
    ASSERT_NE(tracker, nullptr);
    Entity* root = tracker->getParent();

    // "rig": capture 0 decodes in hardware and has shown three pictures,
    // capture 1 shows a picture without decoding.
    auto owner = std::make_unique<CaptureOwnerEntity>(engine.getSceneHost(), nullptr);
    CaptureOwnerEntity* rig = owner.get();
    Config::PanoramaVideoStream& decoded = owner->addStream(0, false);
    decoded.uuid = generate_uuid();
    Config::PanoramaVideoStream& picture = owner->addStream(1, false);
    picture.uuid = generate_uuid();
    // Filled by the maker while the transfer is created, as a way to reach the decoder afterwards.
    // The transfer owns it, so the pointer is good only as long as the capture lives.
    PendingPicturesDecoder* decoder = nullptr;
    onRenderThread([&] {
        const DecoderMaker maker = [&decoder](ImageTransferHost*, i32, i32, DecoderNotifyCallback, void*) {
            auto made = std::make_unique<PendingPicturesDecoder>();
            decoder = made.get();
            return std::unique_ptr<Decoder>(std::move(made));
        };
        ImageTransferSettings settings;
        auto transfer = ImageTransferHwDecoder::create(engine.getImageTransferHost(), settings, maker);
        // A failed ASSERT leaves only this lambda, not the test, so the decoder pointer is checked
        // once more outside.
        ASSERT_TRUE(transfer->isValid());
        decoder->pending = 3;
        // Each swap takes one pending picture from the decoder, so three swaps put three entries
        // into the history.
        for (int i = 0; i < 3; ++i) {
            transfer->swapTextures(settings, 0.0);
        }
        rig->captures[0] =
            std::make_unique<DecodingCapture>(engine.getCaptureEngine(), decoded, std::move(transfer));
        rig->captures[1] = std::make_unique<PictureCapture>(engine.getCaptureEngine(), picture);
    });
    ASSERT_NE(decoder, nullptr);
    Config::EntitySettings record;
    record.id = "rig";
    record.uuid = generate_uuid();
    root->addChild(std::move(owner), record);
    engine.getEntityRegister().rebuild(*engine.getSceneManager());

    bool ran = false;
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        ran = true;
        // The layout the calls below use: a 16-byte head, the selector pointer at 16, the index at
        // 24, and from 28 on 64 entries of 8 bytes. That ends at 540, which 8-byte alignment
        // rounds up to 544.
        alignas(8) u8 bytes[544];
        auto* table = reinterpret_cast<KavoSceneParam_s*>(bytes);
        const auto ask = [&](const char* selector, u32 index) {
            // A known pattern in every byte shows afterwards what the engine wrote and what it
            // left alone.
            std::memset(bytes, 0xab, sizeof(bytes));
            table->id = 5;
            table->next = nullptr;
            // Copies the pointer, not the text, so the string must outlive the call; the literals
            // used here do.
            std::memcpy(bytes + 16, &selector, sizeof(selector));
            std::memcpy(bytes + 24, &index, sizeof(index));
            return r.plugin_get_scene_param(table);
        };
        ASSERT_EQ(ask("rig", 0), 0);
        // Oldest first: 61 untouched entries, then the three pictures.
        for (int i = 0; i < 64; ++i) {
            uint32_t value = 0;
            std::memcpy(&value, bytes + 28 + 8 * i, 4);
            // The newest picture is at the end: entry 61 holds 0xfff1, entry 62 holds 0xfff2 and
            // entry 63 holds 0xfff3.
            const uint32_t expected = i < 61 ? 0u : 0xfff1u + static_cast<uint32_t>(i - 61);
            EXPECT_EQ(value, expected) << i;
            // The status follows the value in byte 4 of the entry: 1 for entry 61, 0 for 62 and 1
            // for 63.
            EXPECT_EQ(bytes[28 + 8 * i + 4], i < 61 ? 0 : (i - 61) % 2 == 0 ? 1 : 0) << i;
            // Past the status byte an entry is padding, which the engine must not write.
            EXPECT_EQ(bytes[28 + 8 * i + 5], 0xab) << i;
        }
        struct Case {
            const char* selector;
            u32 index;
            int32_t code;
        } cases[] = {
            {"rig", 1, 3},     // shows pictures without decoding them
            {"rig", 2, 4},     // no such capture
            {"tracker", 0, 3}, // no video captures
            {"nobody", 0, 3},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(ask(c.selector, c.index), c.code) << c.selector << " " << c.index;
            // On an error the history must stay as it was: its first byte still has the pattern.
            EXPECT_EQ(bytes[28], 0xab) << c.selector << " " << c.index;
        }
    };
    frame();
    g_inPluginUpdate = nullptr;
    EXPECT_TRUE(ran);

    // Captures go on the render thread.
    Entity::Detached detached = root->detachChild(rig);
    engine.getEntityRegister().rebuild(*engine.getSceneManager());
    onRenderThread([&detached] { detached.entity.reset(); });
}

TEST_F(EnginePluginTest, ALinePluginsDrawIsRenderedWithTheScene) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        // The target's depth buffer must play no part in whether the drawing shows.
        r.set_depth_test(false);
        // Across the middle of clip space: with an identity view projection
        // a horizontal band over the whole width.
        const float from[3] = {-1.0f, 0.0f, 0.0f}, to[3] = {1.0f, 0.0f, 0.0f}, normal[3] = {0.0f, 0.0f, 1.0f};
        const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        // A width of 0.25 out of the 2 units of clip height is 8 of the 64 rows, or 16 if it
        // counts to each side. Row 32 lies inside the band either way, rows 2 and 61 far outside.
        r.draw_line(from, to, normal, 0.25f, red);
    };
    frame();
    g_inPluginUpdate = nullptr;
    const std::vector<u8> pixels = renderSceneDrawing();
    // First byte of a pixel in the row-by-row data: (32, 32) is at (32 * 64 + 32) * 4 = 8320,
    // followed by its green, blue and alpha.
    const auto at = [&](int x, int y) { return &pixels[static_cast<size_t>((y * 64 + x) * 4)]; };
    EXPECT_GT(at(32, 32)[0], 200) << "the band's middle is red";
    EXPECT_LT(at(32, 32)[1], 50);
    EXPECT_LT(at(32, 2)[0], 50) << "far from the band stays clear";
    EXPECT_LT(at(32, 61)[0], 50);
}

// A stream's current picture drawn as an image by a plug-in: the picture's
// pixels in the rendered scene where the image lies, its left half on the
// left; nothing for a stream that has no capture.
TEST_F(EnginePluginTest, AStreamPictureAPluginDrawsIsRenderedWithTheScene) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    CaptureOwnerEntity* camera = addPictureCamera([] {
        // Left half red, right half blue.
        std::vector<u8> rgba(8 * 8 * 4);
        for (size_t i = 0; i < 64; ++i) {
            // i % 8 is the column, so columns 0 to 3 are red and 4 to 7 are blue in each row.
            const bool left = i % 8 < 4;
            rgba[i * 4 + 0] = left ? 255 : 0;
            rgba[i * 4 + 2] = left ? 0 : 255;
            rgba[i * 4 + 3] = 255;
        }
        Texture picture = Texture::create(Vec2i{8, 8}, TextureKind::Tex2d, TextureFormat::RGBA,
                                          TextureFilter::Nearest, TextureWrap::ClampToEdge);
        picture.uploadBytes(Slice<const u8>{rgba.data(), static_cast<i32>(rgba.size())});
        return picture;
    });
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        r.set_depth_test(false);
        // With an identity view projection: the middle half of the target.
        const float centre[3] = {0.0f, 0.0f, 0.0f};
        // One unit wide and high around the centre runs from -0.5 to 0.5, which is pixels 16 to
        // 48. The halves meet at 32, so x = 22 is in the left one and x = 42 in the right one.
        r.draw_capture_image(centre, {1.0f, 1.0f}, "camera", 1);
        const float aside[3] = {0.75f, 0.75f, 0.0f};
        // Would cover pixels 52 to 60 both ways if it were drawn.
        r.draw_capture_image(aside, {0.25f, 0.25f}, "camera", 7); // no capture: nothing drawn
    };
    frame();
    g_inPluginUpdate = nullptr;
    const std::vector<u8> pixels = renderSceneDrawing();
    const auto at = [&](int x, int y) { return &pixels[static_cast<size_t>((y * 64 + x) * 4)]; };
    EXPECT_GT(at(22, 32)[0], 200) << "the picture's left half, red";
    EXPECT_LT(at(22, 32)[2], 50);
    EXPECT_GT(at(42, 32)[2], 200) << "its right half, blue";
    EXPECT_LT(at(42, 32)[0], 50);
    // The points (59, 59) and (56, 8) lie where the image for the missing stream would be, for
    // either order of the rows; the other two are outside both images.
    for (const auto& [x, y] : {std::pair{4, 4}, std::pair{59, 59}, std::pair{56, 8}, std::pair{8, 56}}) {
        EXPECT_LT(at(x, y)[0] + at(x, y)[2], 30) << "outside the image, at " << x << "," << y;
    }
    removePictureCamera(camera);
}

TEST_F(EnginePluginTest, APluginReachesAStreamsPictureAndRunsTheProjectsNeuralNetworks) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    ASSERT_NE(engine.getInferenceService(), nullptr) << "the CPU stand-in of TensorRT serves without a GPU";
    CaptureOwnerEntity* camera = addPictureCamera([] { return pattern_texture(Vec2i{64, 64}); });

    uint8_t network[16] = {};
    const std::string model = std::string(KAVO_INFERENCE_MODELS) + "/cnn.onnx";
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        // ASSERT because the calls below need the uuid it writes; on failure it leaves the hook
        // only, and the test goes on.
        ASSERT_EQ(r.add_neural_network(network), KAVO_NN_OK);
        EXPECT_EQ(r.set_neural_network_path(network, model.c_str()), KAVO_NN_OK);
        EXPECT_EQ(r.set_neural_network_input(network, "input", "camera", 0), KAVO_NN_OK);
        // The list must show the network within the same update, with the path and the input just
        // set, though nothing has been loaded yet.
        KavoPluginNeuralNetworkList_s list{};
        EXPECT_EQ(r.list_neural_networks(&list), KAVO_NN_OK);
        ASSERT_EQ(list.count, 1);
        EXPECT_EQ(std::memcmp(list.networks[0].uuid, network, 16), 0);
        EXPECT_STREQ(list.networks[0].network_path, model.c_str());
        EXPECT_EQ(list.networks[0].input_count, 1);
        // The camera's stream picture as a GL texture of the host's context.
        uint32_t texture = 0;
        EXPECT_TRUE(r.capture_gl_texture("camera", 1, &texture));
        EXPECT_NE(texture, 0u);
        EXPECT_FALSE(r.capture_gl_texture("camera", 7, &texture)); // no capture serves stream 7
    };
    frame();
    // The service loads the network and runs it on the camera's picture.
    int32_t result = -1;
    KavoPluginTensor_s tensor{};
    // Replaces the first hook, which would add another network in each frame of the loop below.
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        result = r.neural_network_tensor(network, "scores", &tensor);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // A good result alone does not end the wait: run must be 0 or more as well, which is the sign
    // that the network has run at least once.
    while (std::chrono::steady_clock::now() < deadline && !(result == KAVO_NN_OK && tensor.run >= 0)) {
        frame();
    }
    g_inPluginUpdate = nullptr;
    EXPECT_EQ(result, KAVO_NN_OK) << "waited for the network to load and run once";
    EXPECT_EQ(tensor.size, 20u); // five floats
    EXPECT_EQ(tensor.data_type, 0u);

    // The capture and its texture belong to the render thread, so they are released there while
    // the engine still runs.
    removePictureCamera(camera);
}

} // namespace
} // namespace Kavo::test
