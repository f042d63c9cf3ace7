// The engine as plug-in host, on the headless EGL context: a project whose
// folder holds a plug-in library and whose scene holds one of its entities
// binds the library on load, makes the entity, and updates it and the
// library's global instance once per frame; the plug-in reaches the scene's
// entities and captures through the engine.
#include <cmath>
#include <cstring>
#include <functional>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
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

struct SeenPluginUpdate {
    float translationX = 0.0f;
    double delta = 0.0;
};
std::mutex g_pluginEventsMutex;
std::vector<std::string> g_pluginEvents;
std::vector<SeenPluginUpdate> g_pluginUpdates;
// Runs inside the fixture's update calls with the live record (render thread).
std::function<void(KavoPluginUpdateParams_s&)> g_inPluginUpdate;

} // namespace

// Called by the fixture plug-in from each of its callbacks.
extern "C" __attribute__((visibility("default"))) void kavo_test_fixture_event(const char* event, const void* record,
                                                                               int size) {
    std::lock_guard<std::mutex> lock(g_pluginEventsMutex);
    g_pluginEvents.emplace_back(event);
    if (std::strcmp(event, "update") == 0 && size == static_cast<int>(sizeof(KavoPluginUpdateParams_s))) {
        const auto* update = static_cast<const KavoPluginUpdateParams_s*>(record);
        g_pluginUpdates.push_back({update->model[12], update->delta_time});
        if (g_inPluginUpdate && update->model[12] == 5.0f) {
            g_inPluginUpdate(*const_cast<KavoPluginUpdateParams_s*>(update));
        }
    }
}

namespace Kavo::test {
namespace {

constexpr const char* kFixtureEntityType = "11111111-2222-4333-8444-555555555555";

class EnginePluginTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        std::lock_guard<std::mutex> lock(g_pluginEventsMutex);
        g_pluginEvents.clear();
        g_pluginUpdates.clear();
        g_inPluginUpdate = nullptr;
    }
    void TearDown() override {
        g_inPluginUpdate = nullptr;
        EngineTest::TearDown();
    }

    // A project in show/ beside a copy of the fixture library, whose one scene
    // holds a plug-in entity at x = 5.
    std::string writeProject() {
        std::filesystem::create_directories(path("show"));
        std::filesystem::copy_file(std::string(KAVO_FIXTURE_DIR) + "/fixture_good.so", path("show/fixture_good.so"));
        Config::EntitySettings plugin;
        plugin.id = "tracker";
        plugin.uuid = generate_uuid();
        plugin.type = Config::EntityType::plugin_entity;
        plugin.position = Vec3{5.0f, 0.0f, 0.0f};
        plugin.typeData.plugin_entity.type_id = kFixtureEntityType;
        Config::SceneSettings scene;
        scene.root_entity.id = "main";
        scene.root_entity.children.push_back(plugin);
        Config::ProjectSettings project;
        project.scene_manager.scenes = {scene};
        const std::string file = path("show/show.qproj");
        EXPECT_TRUE(project.save(file.c_str(), true));
        return file;
    }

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
        std::lock_guard<std::mutex> lock(g_pluginEventsMutex);
        int scene = 0;
        int global = 0;
        for (const SeenPluginUpdate& u : g_pluginUpdates) {
            scene += u.translationX == 5.0f ? 1 : 0;
            global += u.translationX == 0.0f ? 1 : 0;
        }
        return {scene, global};
    }

    Entity* findEntity(const std::string& name) {
        for (const auto& scene : engine.getSceneManager()->getScenes()) {
            if (Entity* found = scene->getRootEntity()->findByName(name)) {
                return found;
            }
        }
        return nullptr;
    }
};

TEST_F(EnginePluginTest, AProjectsPluginEntityIsMadeAndUpdatedEveryFrame) {
    start();
    ASSERT_TRUE(engine.loadProject(writeProject()));
    engine.rebuildScenes({});
    ASSERT_EQ(engine.getPluginManager()->projectPlugins().size(), 1u);

    Entity* entity = findEntity("tracker");
    ASSERT_NE(entity, nullptr);
    EXPECT_STREQ(entity->getTypeName(), "Fixture Entity");
    EXPECT_EQ(count("init"), 1); // the scene entity; the global instance starts with the first update
    // The type's name reaches the entity's record.
    EXPECT_EQ(entity->getSettings()->typeData.plugin_entity.type_name, "Fixture Entity");

    for (int i = 0; i < 3; ++i) {
        frame();
    }
    const auto [scene, global] = updates();
    EXPECT_EQ(scene, 3);
    EXPECT_EQ(global, 3);
    {
        std::lock_guard<std::mutex> lock(g_pluginEventsMutex);
        ASSERT_FALSE(g_pluginUpdates.empty());
        EXPECT_GE(g_pluginUpdates.back().delta, 0.0);
    }

    // The scenes go first at shutdown: both instances are shut down once.
    engine.shutdownRenderThread();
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
    engine.getSettings().window.rendering_mode = Config::RenderingMode::single_projection;
    bool ran = false;
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        ran = true;
        int32_t count = 0;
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
        r.set_zirodava_bitrate_mbps(250.0f);
        r.set_separate_projections(true);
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
        EXPECT_TRUE(r.parent_uuid("tracker", uuid));
        EXPECT_FALSE(r.entity_uuid("nobody", uuid));
        r.com_channel_send_message_raw("PLUGIN_ENGINE_TEST", "x", 1);
        int32_t state = -1;
        EXPECT_FALSE(r.capture_state("tracker", 0, &state)); // no video captures
        EXPECT_EQ(state, -1);
        r.start_zirodava();
        EXPECT_TRUE(r.is_zirodava_running());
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

TEST_F(EnginePluginTest, AnEntityOfAnUnknownTypeStaysInTheSceneAndBindsNothing) {
    start();
    const std::string file = writeProject();
    std::filesystem::remove(path("show/fixture_good.so"));
    ASSERT_TRUE(engine.loadProject(file));
    engine.rebuildScenes({});
    Entity* entity = findEntity("tracker");
    ASSERT_NE(entity, nullptr);
    EXPECT_STREQ(entity->getTypeName(), "Unknown Plugin Entity");
    frame();
    frame();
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
    ASSERT_TRUE(marker.saveToMemory(&text, false));
    Uuid added[4];
    bool ran = false;
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        ran = true;
        r.add_entity(added[0].bytes, text.c_str(), "Root");
        r.add_entity(added[1].bytes, text.c_str(), "main@Root"); // the first is pending: fresh uuids
        std::memset(added[2].bytes, 0xee, 16);
        r.add_entity(added[2].bytes, text.c_str(), "Nowhere@Root"); // no such scene
        r.add_entity(added[3].bytes, text.c_str(), nullptr);
        r.remove_entity(uuid_to_string(added[3]).c_str()); // still pending: dropped
        // The engine's window behind the cursor and the close veto.
        r.set_mouse_cursor(2);
        EXPECT_FALSE(r.intercept_window_close());
        EXPECT_TRUE(r.intercept_window_close());
        EXPECT_FALSE(r.window_close_intercepted());
        const float triangle[9] = {};
        EXPECT_FALSE(r.set_external_geometry("tracker", triangle, 9)); // not a panorama video
    };
    frame();
    g_inPluginUpdate = nullptr;
    ASSERT_TRUE(ran);
    frame();
    frame();
    EXPECT_EQ(added[0], marker.uuid);
    EXPECT_FALSE(added[1].isNil());
    EXPECT_NE(added[1], added[0]);
    EXPECT_TRUE(added[2].isNil());
    EntityRegister& entities = engine.getEntityRegister();
    for (int i : {0, 1}) {
        Entity* made = entities.getEntity(added[i]);
        ASSERT_NE(made, nullptr) << i;
        ASSERT_NE(made->getParent(), nullptr);
        EXPECT_EQ(made->getParent()->getParent(), nullptr) << "under the scene's root";
    }
    EXPECT_EQ(entities.getEntity(added[3]), nullptr);

    const std::string firstText = uuid_to_string(added[0]);
    g_inPluginUpdate = [&](KavoPluginUpdateParams_s& r) {
        r.remove_entity(firstText.c_str());
        r.remove_entity("main"); // the root stays
        r.remove_entity("ghost");
        r.remove_entity(nullptr);
    };
    frame();
    g_inPluginUpdate = nullptr;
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
        EXPECT_EQ(len, 8);
        float m[16] = {};
        ASSERT_TRUE(r.entity_local_matrix("tracker", m));
        EXPECT_EQ(m[12], 5.0f);
        // Scale 2, then a turn of 90 degrees about y, then a move to (1, 2, 3).
        const float set[16] = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1, 2, 3, 1};
        r.set_entity_local_matrix("tracker", set);
        ASSERT_TRUE(r.entity_local_matrix("tracker", m));
        for (int i = 0; i < 16; ++i) {
            EXPECT_NEAR(m[i], set[i], 1e-5f) << i;
        }
        const float nan = std::nanf("");
        const float broken[16] = {nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        r.set_entity_local_matrix("tracker", broken); // refused: no transform makes it
        const float flat[16] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        r.set_entity_local_matrix("tracker", flat); // refused: a zero scale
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
        m.value16 = static_cast<u16>(0xfff0 + shown);
        return OptionalFrameMetadata(m);
    }
    const char* getName() override { return "Pending pictures"; }
    bool getFrameStatus() override { return shown % 2 == 1; }
    bool hasFailed() override { return false; }
    i32 pending = 0;
    i32 shown = 0;
};

class DecodingCapture final : public VideoCaptureBase {
public:
    DecodingCapture(CaptureEngine* engine, const Config::PanoramaVideoStream& stream,
                    std::unique_ptr<ImageTransferHwDecoder> transfer)
        : VideoCaptureBase(stream.id, stream.uuid, engine, nullptr), transfer(std::move(transfer)) {}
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
    PendingPicturesDecoder* decoder = nullptr;
    onRenderThread([&] {
        const DecoderMaker maker = [&decoder](ImageTransferHost*, i32, i32, DecoderNotifyCallback, void*) {
            auto made = std::make_unique<PendingPicturesDecoder>();
            decoder = made.get();
            return std::unique_ptr<Decoder>(std::move(made));
        };
        ImageTransferSettings settings;
        auto transfer = ImageTransferHwDecoder::create(engine.getImageTransferHost(), settings, maker);
        ASSERT_TRUE(transfer->isValid());
        decoder->pending = 3;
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
        alignas(8) u8 bytes[544];
        auto* table = reinterpret_cast<KavoSceneParam_s*>(bytes);
        const auto ask = [&](const char* selector, u32 index) {
            std::memset(bytes, 0xab, sizeof(bytes));
            table->id = 5;
            table->next = nullptr;
            std::memcpy(bytes + 16, &selector, sizeof(selector));
            std::memcpy(bytes + 24, &index, sizeof(index));
            return r.plugin_get_scene_param(table);
        };
        ASSERT_EQ(ask("rig", 0), 0);
        // Oldest first: 61 untouched entries, then the three pictures.
        for (int i = 0; i < 64; ++i) {
            uint32_t value = 0;
            std::memcpy(&value, bytes + 28 + 8 * i, 4);
            const uint32_t expected = i < 61 ? 0u : 0xfff1u + static_cast<uint32_t>(i - 61);
            EXPECT_EQ(value, expected) << i;
            EXPECT_EQ(bytes[28 + 8 * i + 4], i < 61 ? 0 : (i - 61) % 2 == 0 ? 1 : 0) << i;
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

} // namespace
} // namespace Kavo::test
