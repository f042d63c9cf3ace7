// The output alignment's automatic packer end to end: a player station sends
// the packer's messages over a loopback link into the streamer's com channel
// manager; the streamer's scene places its flat videos from them, requests an
// output size in the frame state, crops the videos a frame later, and shows
// the packer in its streamer panel (a headless Dear ImGui frame).
#include <imgui.h>
#include <optional>

#include "gui/headless_imgui.h"
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <cstring>

#include "entity/entity_factory.h"
#include "entity/output_alignment.h"
#include "scene/camera_control.h"
#include "scene/scene_test_support.h"
#include "services/com_channel/com_channel_stations.h"
#include "services/video_packing/auto_packer.h"

namespace Kavo {
namespace {

using SceneTest::make_record;

// The streamer: its scene reads the com channel manager of its station.
struct StreamerHost : SceneTest::TestHost {
    // Null until SetUp points it at the streamer's manager; the message count reads as 0 until
    // then.
    ComChannelManager* channels = nullptr;
    // Takes the output size the alignment requests; the tests wait on it and read it back.
    FrameState frameState;
    i32 getComChannelMessageCount(const char* name) override {
        return channels != nullptr ? channels->getMessageCount(Uuid::nil(), name) : 0;
    }
    // Does not check channels itself, so ask for a message only after the count was above zero.
    // The bytes are copied out, and a message without data becomes an empty vector.
    std::vector<u8> getComChannelMessage(const char* name, i32 index) override {
        const ComChannelBytes b = channels->getMessage(Uuid::nil(), name, index);
        return b.data != nullptr ? std::vector<u8>(b.data, b.data + b.size) : std::vector<u8>{};
    }
    FrameState* getFrameState() override { return &frameState; }
};

// Writes each value low byte first: 6554 is 0x199A and becomes 9A 19. Values must fit 16 bits, as
// higher bits are dropped.
std::vector<u8> le16s(std::initializer_list<u32> values) {
    std::vector<u8> out;
    for (u32 v : values) {
        out.push_back(static_cast<u8>(v & 0xff));
        out.push_back(static_cast<u8>(v >> 8));
    }
    return out;
}

class AlignmentPackerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside a helper only leaves the helper; this wrapper ends SetUp as well
        // when the stations do not connect.
        ASSERT_NO_FATAL_FAILURE(test::connect_stations(player, streamer, generate_uuid(), generate_uuid()));
        // Registered before loadEntities(), which makes the children from their records by kind.
        register_entity_kind(Config::EntityType::panorama_video, [](SceneHost* h, Config::EntitySettings* s) {
            return std::make_unique<SceneTest::FlatVideoEntity>(h, s);
        });
        host.channels = &streamer.channels;
        host.manager.init(&host);
        host.project.automatic_video_packing = true;
        auto& encoder = host.project.stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings;
        // Wide enough for both videos at full size side by side (1920 + 1280 = 3200), which lets
        // the reset at the end of the first test bring both scales back to 1.
        encoder.width = 3840;
        encoder.height = 2160;

        auto& root = host.project.scene_manager.scenes[0].root_entity;
        Config::EntitySettings align = make_record("align", Config::EntityType::output_alignment);
        align.children.push_back(video("front", 1, {1920, 1080}));
        align.children.push_back(video("rear", 2, {1280, 720}));
        root.children.push_back(std::move(align));
        host.manager.getScenes()[0]->loadEntities(&root);
        host.reg.rebuild(host.manager);
        // Points into the project's child list, so it is taken after the push and no further child
        // may be added to the root afterwards.
        record = &root.children[0];
        alignment = dynamic_cast<OutputAlignment*>(host.manager.getScenes()[0]->getRootEntity()->getChildren()[0].get());
        ASSERT_NE(alignment, nullptr);
        // The alignment does no placing until a field of view is known.
        alignment->setCameraFieldOfView(60.0f);
    }
    void TearDown() override { register_entity_kind(Config::EntityType::panorama_video, {}); }

    // The id given here is what the player's video messages use to name the video: 1 for front, 2
    // for rear.
    static Config::EntitySettings video(const std::string& name, i32 id, Vec2i size) {
        Config::EntitySettings s = SceneTest::make_flat_video_record(name, size);
        s.typeData.panorama_video.pv.typeData.flat_video_config.output_alignment_data.id = id;
        return s;
    }
    // A reference into the live record, so each read shows what the entity last wrote. Index 0 is
    // front, 1 is rear.
    Config::OutputAlignmentData& placement(size_t i) {
        return record->children[i].typeData.panorama_video.pv.typeData.flat_video_config.output_alignment_data;
    }
    // The crop sits on the video's stream, apart from its placement, and changes one frame later
    // than the placement does.
    Config::CropData& crop(size_t i) { return record->children[i].typeData.panorama_video.pv.streams[0].typeData.video.crop; }

    // Uses the nil id that StreamerHost reads from. The message arrives only while the stations
    // are pumped, so it is followed by waiting in framesUntil().
    void send(const char* name, const std::vector<u8>& bytes) {
        player.channels.sendMessage(Uuid::nil(), name, bytes.data(), static_cast<i32>(bytes.size()));
    }
    // Frames on both stations (the streamer's scene updated in each) until done.
    bool framesUntil(const std::function<bool()>& done, const std::function<void()>& first = {}) {
        bool sent = false;
        // Gives up after 20 seconds and returns false, so callers assert on the result.
        return test::pump_stations(player, streamer, done, std::chrono::seconds(20), [&] {
            // The messages go out once, in the first frame and ahead of its scene update; later
            // frames only pump and update.
            if (!sent && first) {
                first();
            }
            sent = true;
            host.manager.update(nullptr, nullptr, 0);
        });
    }

    test::ComChannelStation player;
    // Declared before host, which keeps a pointer to this station's channels, so the station is
    // destroyed after it.
    test::ComChannelStation streamer;
    StreamerHost host;
    Config::EntitySettings* record = nullptr;
    OutputAlignment* alignment = nullptr;
};

TEST_F(AlignmentPackerTest, ThePlayersReportsPlaceAndCropTheVideos) {
    ASSERT_TRUE(framesUntil([&] { return host.frameState.hasFixedOutputSize(); },
                            [&] {
                                // Width and height as two 32-bit integers, copied as they lie in
                                // memory into the 8-byte message.
                                const i32 viewport[2] = {1920, 1080};
                                std::vector<u8> v(8);
                                std::memcpy(v.data(), viewport, 8);
                                send(kPackerViewportMessage, v);
                                // front: left 10 %, right 10 % hidden, half the screen
                                std::vector<u8> front = le16s({6554, 58982, 0, 65535, 32768});
                                // The five numbers are fractions of 65535: 6554 is 0.1, 58982 is
                                // 0.9 and 32768 is one half. The first of the two closing bytes is
                                // the id of the front video.
                                front.insert(front.end(), {1, 0});
                                send(kPackerVideoMessage, front);
                                // The whole picture is visible, on 13107 / 65535 = 0.2 of the
                                // screen.
                                std::vector<u8> rear = le16s({0, 65535, 0, 65535, 13107});
                                rear.insert(rear.end(), {2, 0});
                                send(kPackerVideoMessage, rear);
                            }))
        << "no output size was requested within 20 s";
    const Vec2i out = *host.frameState.getFixedOutputSize();
    // The request follows the player's 1920-pixel screen and not the encoder's 3840.
    EXPECT_GE(out.x, 160);
    EXPECT_LE(out.x, 1920 + 64);
    struct Rect {
        i32 x, y, w, h;
    };
    // The placed size covers just the visible part: 1920 less 10 % on either side is 1536, at full
    // height. The number is written out because the stream's own crop is still zero at this point.
    const Rect front{placement(0).position_px.x, placement(0).position_px.y,
                     static_cast<i32>(std::round(1536.0 * placement(0).scale)),
                     static_cast<i32>(std::round(1080.0 * placement(0).scale))};
    const Rect rear{placement(1).position_px.x, placement(1).position_px.y,
                    static_cast<i32>(std::round(1280.0 * placement(1).scale)),
                    static_cast<i32>(std::round(720.0 * placement(1).scale))};
    for (const Rect& r : {front, rear}) {
        EXPECT_GE(r.x, 0);
        EXPECT_GE(r.y, 0);
        EXPECT_LE(r.x + r.w, out.x);
        EXPECT_LE(r.y + r.h, out.y);
    }
    // Two rectangles overlap only when their ranges cross on both axes; with strict comparisons,
    // touching edges are allowed.
    EXPECT_FALSE(front.x < rear.x + rear.w && rear.x < front.x + front.w && front.y < rear.y + rear.h &&
                 rear.y < front.y + front.h);
    // Shown on only a fifth of the screen, the rear video is packed below its full size.
    EXPECT_LT(placement(1).scale, 1.0f);

    // The crop reaches the front video's stream at the start of the next frame.
    EXPECT_EQ(crop(0).left, 0.0f);
    ASSERT_TRUE(framesUntil([&] { return crop(0).left > 0.0f; })) << "the crop never reached the stream";
    // The message gives the right edge's position, 0.9, while the crop stores the share cut away,
    // 1 - 0.9 = 0.1. The tolerance covers the 16-bit rounding.
    EXPECT_NEAR(crop(0).left, 0.1f, 1e-3);
    EXPECT_NEAR(crop(0).right, 0.1f, 1e-3);
    EXPECT_EQ(crop(1).left, 0.0f);

    // The streamer panel shows the packer.
    std::optional<test::HeadlessImGui> imgui(std::in_place, ImVec2(1000, 800));
    ImGui::NewFrame();
    ImGui::Begin("Streamer", nullptr, ImGuiWindowFlags_NoSavedSettings);
    // Marks the section as open in the window's storage, as no click can open it here. It must
    // come after Begin(), because both the id and the storage belong to the current window.
    ImGui::GetStateStorage()->SetInt(ImGui::GetID("Auto Video Packer"), 1);
    ImGui::LogToBuffer();
    alignment->drawZirodavaGui();
    // Copied before LogFinish(), which clears the log buffer.
    const std::string text = ImGui::GetCurrentContext()->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    imgui.reset();
    EXPECT_NE(text.find("Player Screen Resolution: 1920x1080"), std::string::npos) << text;
    EXPECT_NE(text.find("front ("), std::string::npos) << text;
    EXPECT_NE(text.find("rear ("), std::string::npos) << text;

    // A reset packs everything into the encoder's size and withdraws the request.
    ASSERT_TRUE(framesUntil([&] { return !host.frameState.hasFixedOutputSize(); },
                            [&] { send(kPackerResetMessage, {1}); }))
        << "the reset never withdrew the requested output size";
    EXPECT_EQ(placement(0).scale, 1.0f);
    EXPECT_EQ(placement(1).scale, 1.0f);
    EXPECT_TRUE(alignment->getAutoPacker()->fullPackDone());
}

TEST_F(AlignmentPackerTest, WithPackingOffTheMessagesChangeNothing) {
    // Switched off before the first frame is pumped, so no update runs with packing on.
    host.project.automatic_video_packing = false;
    const std::vector<u8> front = [] {
        std::vector<u8> b = le16s({0, 65535, 0, 65535, 65535});
        b.insert(b.end(), {1, 0});
        return b;
    }();
    // Done in the frame whose scene update saw the message.
    ASSERT_TRUE(framesUntil([&] { return streamer.channels.getMessageCount(Uuid::nil(), kPackerVideoMessage) > 0; },
                            [&] { send(kPackerVideoMessage, front); }))
        << "the video message never arrived within 20 s";
    EXPECT_FALSE(host.frameState.hasFixedOutputSize());
    EXPECT_EQ(placement(0).scale, 1.0f);
    // The message reached the streamer, yet the packer did not even record the video.
    EXPECT_TRUE(alignment->getAutoPacker()->videos().empty());
}

} // namespace
} // namespace Kavo
