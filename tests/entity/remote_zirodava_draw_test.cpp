// What a remote streamer draws, on llvmpipe and read back: the streamer
// statistics graphs of its draw list at the entity's place, and each link's
// packet-arrival image on the entity named for the link (which switches the
// link statistics on). And the signal its stream feedback is told: the main
// capture's drop detector on a set clock. And the stream's delay editor of
// its properties panel in headless Dear ImGui frames: edits clamp and reach
// the image transfer.

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <map>

#include "entity/entity_factory.h"
#include "entity/remote_zirodava.h"
#include "graphics/im_draw/im_draw.h"
#include "graphics/im_draw/im_draw_renderer.h"
#include "gui/imgui_user.h"
#include "headless_imgui.h"
#include "modules/video_capture/video_capture_lltp.h"
#include "net/relay/loopback_port.h"
#include "network/extended_stats_chunk.h"
#include "network/link_statistics.h"
#include "network/loopback_receiver.h"
#include "scene/scene_test_support.h"
#include "sync/gpu_drop_detector.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

constexpr i32 kDrawSize = 128;

// The renderer tests' scene host with the shared immediate renderer; a
// capture engine only when a test asks for one.
class DrawingHost : public test::VideoSceneHost {
public:
    explicit DrawingHost(CaptureEngine* engine) : test::VideoSceneHost(engine) {}
    ImDrawRenderer* getImDrawRenderer() override { return renderer.get(); }
    std::unique_ptr<ImDrawRenderer> renderer = ImDrawRenderer::create(64.0f);
};

// The view: x and y scaled by `zoom` into the target, no perspective.
Mat4 flat_view(r32 zoom) {
    Mat4 vp = Mat4::identity();
    vp.m[0] = zoom;
    vp.m[5] = zoom;
    vp.m[10] = -0.01f;
    return vp;
}

Mat4 translation(Vec3 t) {
    Mat4 m = Mat4::identity();
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

bool drawn(const test::Picture& p, i32 x, i32 y) {
    const u8* c = p.at(x, y);
    return c[0] != 0 || c[1] != 0 || c[2] != 0 || c[3] != 0;
}

// Pixel of the world point (x, y) under flat_view(zoom), first row at the top.
std::pair<i32, i32> pixel_of(r32 x, r32 y, r32 zoom) {
    const r32 half = kDrawSize / 2.0f;
    return {static_cast<i32>(std::floor(half + x * zoom * half)),
            static_cast<i32>(std::floor(half - y * zoom * half))};
}

class RemoteZirodavaDrawTest : public test::VideoGlTest {
protected:
    void SetUp() override {
        test::VideoGlTest::SetUp();
        register_remote_zirodava_entity_kind();
        port = static_cast<u16>(net::relay::free_loopback_port(SOCK_DGRAM));
        ASSERT_NE(port, 0);
    }
    void TearDown() override { register_entity_kind(Config::EntityType::remote_zirodava, {}); }

    // A scene of the remote streamer (one receiver link on loopback) and
    // `others` plain entities with their names and positions.
    void makeScene(DrawingHost& host, bool showGraph,
                   const std::vector<std::pair<std::string, Vec3>>& others) {
        host.manager.init(&host);
        Config::EntitySettings& root = host.project.scene_manager.scenes[0].root_entity;
        root.id = "Main";
        Config::EntitySettings remote = SceneTest::make_record("remote", Config::EntityType::remote_zirodava);
        Config::RemoteZirodavaSettings& rz = remote.typeData.remote_zirodava;
        rz.net_settings.links.push_back(test::loopback_receiver_link(port));
        rz.zirodava_feedback.show_graph = showGraph;
        rz.stream.typeData.video.image_transfer.nvdec_codec = Config::NvdecCodec::h264;
        rz.stream.typeData.video.capture.implData.lltp.extract_sei_data = false;
        root.children.push_back(remote);
        for (const auto& [name, position] : others) {
            Config::EntitySettings other = SceneTest::make_record(name);
            other.position = position;
            root.children.push_back(other);
        }
        host.manager.getScenes()[0]->loadEntities(&root);
        host.reg.rebuild(host.manager);
        root_ = host.manager.getScenes()[0]->getRootEntity();
        entity = dynamic_cast<RemoteZirodava*>(root_->getChildren()[0].get());
        ASSERT_NE(entity, nullptr);
    }

    void update(const Mat4& parent = Mat4::identity()) {
        UpdateParameters params;
        params.dt = 1.0 / 60.0;
        root_->update(&params, Mat4::identity());
        entity->update(&params, parent);
    }

    test::Picture draw(r32 zoom) {
        test::OffscreenTarget target(kDrawSize, kDrawSize);
        DrawParameters params({kDrawSize, kDrawSize}, {0, 0, kDrawSize, kDrawSize}, 1, 0, nullptr, 0);
        entity->draw(&params, Mat4::identity(), flat_view(zoom));
        return target.read();
    }

    u16 port = 0;
    Entity* root_ = nullptr;
    RemoteZirodava* entity = nullptr;
};

TEST_F(RemoteZirodavaDrawTest, StatisticsGraphsAreDrawnAtTheEntityOnlyWhenAskedFor) {
    // The five panels stand 3 x 1 around y 1.1, 0, -1.1, -2.2, -3.3 of the entity.
    struct Case {
        const char* what;
        bool showGraph;
        Vec3 place;
    };
    const Case cases[] = {
        {"graphs at the origin", true, {0, 0, 0}},
        {"graphs moved with the entity", true, {2.5f, 1.0f, 0}},
        {"graphs off", false, {0, 0, 0}},
    };
    const r32 zoom = 0.15f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawingHost host(nullptr);
        makeScene(host, c.showGraph, {});
        update(translation(c.place));
        ASSERT_NE(entity->getDrawList(), nullptr);
        const test::Picture picture = draw(zoom);
        for (r32 panelY : {1.1f, 0.0f, -2.2f}) {
            // Inside a panel, clear of its texts and graph line, and just beside it.
            const auto [x, y] = pixel_of(c.place.x - 1.3f, c.place.y + panelY + 0.1f, zoom);
            const auto [ox, oy] = pixel_of(c.place.x - 1.7f, c.place.y + panelY + 0.1f, zoom);
            EXPECT_EQ(drawn(picture, x, y), c.showGraph) << "panel at " << panelY;
            EXPECT_FALSE(drawn(picture, ox, oy)) << "beside the panel at " << panelY;
            if (c.showGraph) {
                const u8* p = picture.at(x, y);
                EXPECT_NEAR(p[0], p[2], 2) << "the panel's background is grey";
                EXPECT_LT(p[0], 80);
            }
        }
    }
}

TEST(FeedbackGraphLine, HalvedTwiceAndSmoothed) {
    PodRingbuf<r32> history(1000);
    for (i32 i = 0; i < 1000; ++i) {
        history.pushBack(i < 500 ? 0.0f : 8.0f); // a step half way
    }
    const std::vector<r32> line = feedback_graph_line(history);
    ASSERT_EQ(line.size(), 250u);
    EXPECT_FLOAT_EQ(line.front(), 0.0f);
    EXPECT_FLOAT_EQ(line.back(), 8.0f);
    // The step (at 125) rises over four points: each smoothing spreads it by
    // one on either side, the first one counting double after the second halving.
    EXPECT_FLOAT_EQ(line[122], 0.0f);
    EXPECT_FLOAT_EQ(line[123], 0.25f);
    EXPECT_FLOAT_EQ(line[124], 2.25f);
    EXPECT_FLOAT_EQ(line[125], 5.75f);
    EXPECT_FLOAT_EQ(line[126], 7.75f);
    EXPECT_FLOAT_EQ(line[127], 8.0f);
    // Short histories shrink to nothing rather than reading past their end.
    PodRingbuf<r32> tiny(3);
    tiny.pushBack(1.0f);
    EXPECT_TRUE(feedback_graph_line(tiny).size() <= 1u);
}

// Six frames of two LLTP packets each, 33 ms apart, on link 0.
std::vector<u8> six_frames_chunk() {
    std::vector<ExtendedStatRecord> records;
    for (u16 frame = 1; frame <= 6; ++frame) {
        for (u16 packet = 0; packet < 2; ++packet) {
            ExtendedStatRecord r;
            r.link = 0;
            r.stat.packet_type = 0;
            r.stat.frame_no = frame;
            r.stat.buffer_count = 2;
            r.stat.buffer_index = packet;
            r.stat.size = 1200;
            r.stat.time = 10.0 + frame * 0.033 + packet * 0.004;
            records.push_back(r);
        }
    }
    return encode_extended_stats_chunk(records);
}

TEST_F(RemoteZirodavaDrawTest, PacketArrivalImageShowsOnTheEntityNamedForItsLink) {
    struct Case {
        const char* name;
        bool shown; // link 0 exists; link 1 does not
    };
    const Case cases[] = {{"link_stat_0", true}, {"link_stat_1", false}, {"link_stats", false}};
    const r32 zoom = 0.5f;
    const Vec3 place{-0.8f, 0.6f, 0.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawingHost host(nullptr);
        makeScene(host, false, {{c.name, place}});
        const std::vector<u8> chunk = six_frames_chunk();
        entity->getExtendedLinkStats().pushFromRawRecording(chunk.data(), static_cast<i32>(chunk.size()));
        update();
        draw(zoom); // finds the entity: from then on the statistics are kept
        update();   // draws the image from the frames
        const test::Picture picture = draw(zoom);

        bool imageMade = false;
        entity->getExtendedLinkStats().withLinks(
            [&](std::vector<LinkArrivalStats>& links) { imageMade = links[0].image.isValid(); });
        EXPECT_EQ(imageMade, c.shown);
        // The image stands one unit across after its quarter turn, centred on the entity.
        const auto [x, y] = pixel_of(place.x, place.y, zoom);
        const auto [lx, ly] = pixel_of(place.x - 0.4f, place.y, zoom);
        const auto [fx, fy] = pixel_of(place.x - 0.7f, place.y, zoom);
        EXPECT_EQ(drawn(picture, x, y), c.shown);
        EXPECT_EQ(drawn(picture, lx, ly), c.shown);
        EXPECT_FALSE(drawn(picture, fx, fy)) << "outside the image";
        EXPECT_FALSE(drawn(picture, kDrawSize - 4, kDrawSize - 4));
        if (c.shown) {
            // The image's background grey (41) where no packet or grid line falls.
            i32 grey = 0;
            for (i32 dy = -8; dy <= 8; ++dy) {
                const u8* p = picture.at(x, y + dy);
                grey += std::abs(p[0] - p[1]) <= 6 && std::abs(p[1] - p[2]) <= 6 && p[1] >= 30 && p[1] <= 110
                            ? 1
                            : 0;
            }
            EXPECT_GT(grey, 4);
        }
    }
}

TEST_F(RemoteZirodavaDrawTest, TheFeedbackIsToldWhetherThePictureStillChanges) {
    // Nothing arrives: the detector's last change is when its clock was set.
    struct Case {
        const char* what;
        r32 timeoutMs;
        r64 after; // seconds on the detector's clock
        bool signal;
    };
    const Case cases[] = {
        {"within the timeout", 200.0f, 0.1, true},
        {"past the timeout", 200.0f, 0.3, false},
        {"a longer timeout", 1000.0f, 0.3, true},
        {"detector off", -1.0f, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawingHost host(&engine);
        makeScene(host, false, {});
        Config::PanoramaVideoStream& stream = entity->getSettings()->typeData.remote_zirodava.stream;
        stream.typeData.video.image_transfer.black_frame_timeout_ms = c.timeoutMs;
        ASSERT_NE(entity->getMainCapture(), nullptr);
        update(); // starts the capture and its decoder
        ImageTransferApi* transfer = entity->getMainCapture()->getImageTransfer(&stream);
        ASSERT_NE(transfer, nullptr);
        std::unique_ptr<GpuDropDetector>* detector = transfer->getDropDetector();
        ASSERT_TRUE(detector != nullptr && *detector != nullptr);
        r64 now = 50.0;
        (*detector)->setClock([&now] { return now; });
        now += c.after;
        update();
        EXPECT_EQ(entity->isSignalPresent(), c.signal);
    }

    // Without a capture there is no detector, so no signal.
    DrawingHost host(nullptr);
    makeScene(host, false, {});
    update();
    EXPECT_FALSE(entity->isSignalPresent());
}

// Headless frames of the entity's properties panel with the video section and
// its "Delay" node open; the labelled widgets' places are probed.
class PanelFrames {
public:
    PanelFrames() {
        KavoSetGuiScale(1.0f);
        KavoSetItemProbe([](void* user, const char* label, ImVec2 min,
                            ImVec2 max) { static_cast<PanelFrames*>(user)->items[label] = ImRect(min, max); },
                         this);
    }
    ~PanelFrames() { KavoSetItemProbe(nullptr, nullptr); }

    void frame(RemoteZirodava& entity, r32 seconds = 1.0f / 60.0f) {
        test::HeadlessImGui::beginWindowFrame("Properties", ImVec2(800, 900), mouse, down, seconds);
        ImGuiStorage* storage = ImGui::GetStateStorage();
        storage->SetInt(ImGui::GetID("###_video"), 1);
        storage->SetInt(ImGui::GetID("Delay"), 1);
        GuiParameters gui;
        entity.doDrawGuiProperties(&gui);
        ImGui::End();
        ImGui::Render();
    }
    // Presses on the widget, moves right by `distance` pixels in ten steps, releases.
    void drag(RemoteZirodava& entity, const char* label, r32 distance) {
        const ImRect rect = items.at(label);
        const ImVec2 start = rect.GetCenter();
        mouse = start;
        frame(entity, 1.0f);
        down = true;
        frame(entity);
        for (i32 step = 1; step <= 10; ++step) {
            mouse = ImVec2(start.x + distance * static_cast<r32>(step) / 10.0f, start.y);
            frame(entity);
        }
        down = false;
        frame(entity);
        mouse = ImVec2(-1, -1);
    }

    test::HeadlessImGui context{ImVec2(1280, 1000)};
    ImVec2 mouse{-1, -1};
    bool down = false;
    std::map<std::string, ImRect> items;
};

TEST_F(RemoteZirodavaDrawTest, DelayEditorClampsItsEditsAndTheTransferTakesThem) {
    DrawingHost host(&engine);
    makeScene(host, false, {});
    update(); // starts the capture and its transfer
    Config::ImageTransferSettings& settings =
        entity->getSettings()->typeData.remote_zirodava.stream.typeData.video.image_transfer;
    ImageTransferApi* transfer =
        entity->getMainCapture()->getImageTransfer(&entity->getSettings()->typeData.remote_zirodava.stream);
    ASSERT_NE(transfer, nullptr);
    PanelFrames panel;
    panel.frame(*entity);
    ASSERT_EQ(panel.items.count("Delay"), 1u) << "the delay editor is drawn in the video section";

    struct Case {
        const char* what;
        i32 before;
        r32 distance; // pixels, 0.1 frame each
        i32 lowest;
        i32 highest;
    };
    const Case cases[] = {
        {"far left stops at 0", 300, -100000.0f, 0, 0},
        // The 1000 frames a read of the project holds the field to.
        {"far right stops at 1000", 300, 1000000.0f, 1000, 1000},
        {"a short drag adds a little", 300, 200.0f, 301, 330},
        {"from a file value past the top, left comes back into range", 50000, -200.0f, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.delay_frames = c.before;
        panel.frame(*entity);
        panel.drag(*entity, "Delay", c.distance);
        EXPECT_GE(settings.delay_frames, c.lowest);
        EXPECT_LE(settings.delay_frames, c.highest);
        update(); // the transfer takes the settings at its swap
        EXPECT_EQ(transfer->getStatistics().delayFrames, settings.delay_frames);
    }
}

} // namespace
} // namespace Kavo
