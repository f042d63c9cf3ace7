// The configurator entity against a configurator server over mutual TLS on
// loopback (certificates from a test authority): the server's H.264 frames
// (made by ffmpeg) show in the entity's texture, the clipboard goes both
// ways, at most 11 frames wait for the decoder, and a frame without the
// remote window ends the connection.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>

#include "entity/zirodava_configurator.h"
#include "graphics/gl/global.h"
#include "lltp_loopback.h"
#include "services/configurator/configurator_server.h"
#include "services/configurator/configurator_test_support.h"
#include "services/configurator/test_certificates.h"
#include "video_test_support.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;
constexpr const char* kConfiguratorTestServerName = "kavo-configurator.test";

class ZirodavaConfiguratorTest : public test::VideoGlTest {
protected:
    static void SetUpTestSuite() {
        VideoGlTest::SetUpTestSuite();
        clip = new test::BarsClip();
        ASSERT_TRUE(test::make_bars_clip("zirodava_configurator", clip));
    }
    static void TearDownTestSuite() {
        delete clip;
        clip = nullptr;
        VideoGlTest::TearDownTestSuite();
    }
    void SetUp() override {
        VideoGlTest::SetUp();
        folder = engine.projectPath;
        authority.emplace(folder, "deploy");
        const configurator::TlsFiles serverFiles =
            authority->issue("server", {"server", kConfiguratorTestServerName}, kConfiguratorTestServerName);
        clientFiles = authority->issue("client", {"operator", "operator.test"}, kConfiguratorTestServerName);
        server = configurator_server_create();
        configurator_server_set_tls_files(server, serverFiles);
        // Loopback only: no listener on other interfaces, no multicast beyond this host.
        configurator_server_set_listen_address(server, "127.0.0.1");
        configurator_server_set_mdns(server, "", false);
        configurator_server_start(server, 0);
        port = configurator_server_listening_port(server, 10000);
        ASSERT_NE(port, 0) << "the server did not listen within 10 s";

        record.id = "configurator";
        record.type = Config::EntityType::zirodava_configurator;
        record.typeData.zirodava_configurator.server_address = "127.0.0.1:" + std::to_string(port);
        record.typeData.zirodava_configurator.bind_address = "127.0.0.1:0";
        ZirodavaConfiguratorServices services;
        services.makeClient = [this] {
            ConfiguratorClient client = ConfiguratorClient::create();
            client.setTlsFiles(clientFiles);
            return client;
        };
        services.getClipboard = [this] { return localClipboard; };
        services.setClipboard = [this](const std::string& text) { localClipboard = text; };
        entity = std::make_unique<ZirodavaConfigurator>(&scene, &record, services);
    }
    void TearDown() override {
        entity.reset();
        configurator_server_destroy(server);
    }

    // One render frame with the remote window open (or closed).
    void frame(bool windowShown) {
        if (windowShown) {
            entity->serviceRemoteWindow(Vec2i{640, 480});
        }
        UpdateParameters params;
        entity->update(&params, Mat4::identity());
    }
    bool frameUntil(const std::function<bool()>& done, bool windowShown = true) {
        return test::wait_until(
            [&] {
                frame(windowShown);
                configurator_server_latch_connected(server);
                return done();
            },
            20s);
    }
    bool serverConnected() {
        configurator_server_latch_connected(server);
        return configurator_server_is_connected(server);
    }
    void sendFirstPicture() {
        const std::vector<u8>& unit = clip->units[0];
        configurator_server_send_video_frame(server, unit.data(), static_cast<i32>(unit.size()), 0);
    }

    static inline test::BarsClip* clip = nullptr;
    std::string folder;
    std::optional<test::TestAuthority> authority;
    configurator::TlsFiles clientFiles;
    ConfiguratorServerHandle* server = nullptr;
    u16 port = 0;
    Config::EntitySettings record;
    std::unique_ptr<ZirodavaConfigurator> entity;
    std::string localClipboard;
};

TEST_F(ZirodavaConfiguratorTest, TheServersPictureShowsAndTheClipboardGoesBothWays) {
    EXPECT_EQ(entity->getTexture().getSize(), (Vec2i{1, 1}));
    ASSERT_TRUE(frameUntil([&] { return entity->isConnected() && serverConnected(); }))
        << "the client did not connect to the server within 20 s";
    ConfiguratorConfig config;
    configurator_server_get_config(server, &config);
    EXPECT_EQ(config.width, 640);
    EXPECT_EQ(config.height, 480);
    EXPECT_EQ(config.bitrate_mbps, 0.0f) << "no bandwidth set: 0, the streamer's own rate";

    // The picture: the first access unit until the decoder has shown it.
    ASSERT_TRUE(frameUntil([&] {
        sendFirstPicture();
        return entity->getTexture().getSize() == Vec2i{test::BarsClip::kWidth, test::BarsClip::kHeight};
    })) << "no decoded picture within 20 s";
    gl_finish();
    const std::vector<u8> shown = test::read_rgba(entity->getTexture());
    ASSERT_EQ(shown.size(), clip->rgba.size());
    r64 sum = 0.0;
    for (size_t i = 0; i < shown.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            sum += std::abs(static_cast<i32>(shown[i + c]) - static_cast<i32>(clip->rgba[i + c]));
        }
    }
    EXPECT_LT(sum / static_cast<r64>(shown.size() / 4 * 3), 10.0) << "the picture is close to ffmpeg's own decode";

    // Streamer to player.
    configurator_server_set_clipboard(server, "from the streamer");
    ASSERT_TRUE(frameUntil([&] { return localClipboard == "from the streamer"; }))
        << "the streamer's clipboard did not arrive within 20 s";
    EXPECT_EQ(entity->getClipboard(), "from the streamer");
    // Player to streamer.
    localClipboard = "from the player";
    std::string received;
    ASSERT_TRUE(frameUntil([&] {
        char buffer[256] = {};
        if (configurator_server_get_clipboard(server, buffer, sizeof(buffer))) {
            received = buffer;
        }
        return received == "from the player";
    })) << "the player's clipboard did not arrive within 20 s";

    // A frame without the window ends the connection.
    frame(false);
    EXPECT_TRUE(test::wait_until([&] { return !entity->isConnected(); }, 20s));
    EXPECT_TRUE(entity->getClipboard().empty());
}

// Another operator's client takes the stream: the entity's window says why
// it has no picture, offers to take the stream back, and the entity tries
// nothing before (it would take the stream back every few seconds); taken
// back, its picture comes again.
TEST_F(ZirodavaConfiguratorTest, ItsWindowSaysWhyItHasNoPictureWhenAnotherClientTookTheStream) {
    ASSERT_TRUE(frameUntil([&] { return entity->isConnected() && serverConnected(); }));
    ASSERT_TRUE(frameUntil([&] {
        sendFirstPicture();
        return entity->getReceivedFrameCount() > 0;
    }));
    EXPECT_EQ(entity->noPictureText(), "");
    ConfiguratorClientHandle* other = configurator_client_create();
    configurator_client_set_tls_files(other, clientFiles);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    auto otherUpkeep = [&] { configurator_client_connect(other, "127.0.0.1:0", address.c_str(), 320, 240, 1.0f); };
    ASSERT_TRUE(frameUntil([&] {
        otherUpkeep();
        return entity->streamTaken();
    })) << "the entity was not told";
    EXPECT_EQ(entity->noPictureText(), "No picture: the streamer gave its stream to another configurator client");
    EXPECT_FALSE(entity->isConnected());
    // Two seconds of both upkeeps: the entity stays as it is.
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        otherUpkeep();
        frame(true);
        EXPECT_FALSE(entity->isConnected()) << "the entity took the stream back on its own";
    }
    configurator_client_disconnect(other);
    configurator_client_destroy(other);
    // The operator takes it back (what the window's button does: the next upkeep connects).
    frame(false);
    ASSERT_TRUE(frameUntil([&] { return entity->isConnected() && serverConnected(); }));
    ASSERT_TRUE(frameUntil([&] {
        sendFirstPicture();
        return entity->noPictureText().empty();
    }));
}

TEST_F(ZirodavaConfiguratorTest, AtMostElevenFramesWaitForTheDecoder) {
    ASSERT_TRUE(frameUntil([&] { return entity->isConnected() && serverConnected(); }))
        << "the client did not connect to the server within 20 s";
    // The window is kept open without updates: nothing takes the frames.
    constexpr i32 kWanted = 20;
    ASSERT_TRUE(test::wait_until(
        [&] {
            entity->serviceRemoteWindow(Vec2i{640, 480});
            sendFirstPicture();
            return entity->getReceivedFrameCount() >= kWanted;
        },
        20s))
        << "received " << entity->getReceivedFrameCount() << " of " << kWanted;
    EXPECT_EQ(entity->getQueuedFrameCount(), kConfiguratorMaxQueuedFrames) << "the oldest were dropped";
    EXPECT_EQ(entity->getMaxQueuedFrameCount(), kConfiguratorMaxQueuedFrames);
    // Shown frames make the decoder and hand everything over.
    EXPECT_TRUE(frameUntil([&] { return entity->getQueuedFrameCount() == 0; }));
}

TEST(ConfiguratorRequestedSize, AtLeastTheMinimumWindowLessItsFrameInSteps) {
    struct Case {
        Vec2 window;
        r32 scale;
        Vec2i expected;
    };
    const Case cases[] = {
        {{400, 300}, 1.0f, {720, 704}},   // (750 - 24, 750 - 40) rounded down to 16
        {{1920, 1080}, 1.0f, {1888, 1040}},
        {{1920, 1080}, 2.0f, {1872, 992}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(configurator_requested_size(c.window, c.scale), c.expected) << c.window.x << "x" << c.window.y;
    }
}

// The streamer serves a view smaller than asked beyond its bound; the
// picture is shown at the size asked and the pointer sent in the view's own
// pixels (else a click lands elsewhere on the streamer's GUI).
TEST(ConfiguratorPointer, IsInTheServedViewsPixels) {
    struct Case {
        Vec2 offset;
        Vec2i requested;
        Vec2i served;
        Vec2i expected;
    };
    const Case cases[] = {
        {{100.5f, 50.0f}, {1920, 1080}, {1920, 1080}, {100, 50}}, // served as asked
        {{1000.0f, 500.0f}, {3840, 2160}, {1926, 1082}, {501, 250}},
        {{-10.0f, 2159.0f}, {3840, 2160}, {1926, 1082}, {-6, 1081}}, // outside the picture stays outside
        {{300.0f, 200.0f}, {640, 480}, {1, 1}, {300, 200}},          // nothing received yet
    };
    for (const Case& c : cases) {
        EXPECT_EQ(configurator_pointer_in_view(c.offset, c.requested, c.served), c.expected)
            << c.offset.x << "," << c.offset.y << " in " << c.served.x << "x" << c.served.y;
    }
}

} // namespace
} // namespace Kavo
