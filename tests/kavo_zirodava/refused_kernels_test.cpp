// The main job on loopback, as scripts/run.sh runs it, with a CUDA driver
// that refuses the program's kernel images (as a real driver refuses the
// stand-in's text images): the streamer, a process of its own, encodes
// through the read-back conversion and says so once; the player, the real
// render loop in this process, decodes in software and shows the streamer's
// test picture (colour bars).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "common/refused_module_images.h"
#include "e2e/loopback_projects.h"
#include "entity/remote_zirodava.h"
#include "kavo_zirodava/in_process_player.h"
#include "kavo_zirodava/program_process.h"
#include "modules/video_capture/video_capture_remote_zirodava.h"
#include "services/entity_register/entity_register.h"

namespace Kavo::test {
namespace {

using namespace std::chrono_literals;

// Shares of a picture's pixels in three of the test picture's bar colours.
struct BarShares {
    double yellow = 0.0;
    double cyan = 0.0;
    double blue = 0.0;
    bool all(double least) const { return yellow >= least && cyan >= least && blue >= least; }
};

BarShares bar_shares(const std::vector<u8>& rgba) {
    BarShares shares;
    const size_t pixels = rgba.size() / 4;
    if (pixels == 0) {
        return shares;
    }
    for (size_t i = 0; i < pixels; ++i) {
        const u8 r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2];
        shares.yellow += r > 150 && g > 150 && b < 90;
        shares.cyan += r < 90 && g > 150 && b > 150;
        shares.blue += r < 90 && g < 90 && b > 150;
    }
    shares.yellow /= static_cast<double>(pixels);
    shares.cyan /= static_cast<double>(pixels);
    shares.blue /= static_cast<double>(pixels);
    return shares;
}

using RefusedKernelsTest = InProcessPlayerTest;

TEST_F(RefusedKernelsTest, TheStreamerEncodesAndThePlayerShowsThePicture) {
    RefusedModuleImages refused; // this process and the streamer it starts
    const e2e::LoopbackVariant variant = e2e::small_variant_on_free_ports();
    std::string why;
    const std::string streamerPath = path("streamer.qproj");
    const std::string playerPath = path("player.qproj");
    ASSERT_TRUE(e2e::write_streamer_variant(streamerPath, variant, &why)) << why;
    ASSERT_TRUE(e2e::write_player_variant(playerPath, variant, &why)) << why;
    Option<Config::ProjectSettings> playerProject = Config::ProjectSettings::New::load(playerPath.c_str());
    ASSERT_TRUE(playerProject);
    const Uuid remote = e2e::player_remote_entity(*playerProject).uuid;

    Program streamer(root(), {"--headless", "--project", streamerPath});
    ASSERT_TRUE(streamer.started());
    InProcessPlayer player(path("player_data/kavo/kavo.conf"), playerPath);
    ASSERT_TRUE(player.valid());

    // The remote streamer's newest picture, read back at a loop head.
    auto shown = [&] {
        std::vector<u8> rgba;
        player.atHead([&] {
            auto* entity = dynamic_cast<RemoteZirodava*>(player.engine.getEntityRegister().getEntity(remote));
            if (entity == nullptr) {
                return;
            }
            for (VideoCaptureRemoteZirodava* capture : entity->getRemoteCaptures()) {
                ImageTransferApi* transfer = capture->getImageTransfer(nullptr);
                Texture texture = transfer != nullptr ? transfer->getTexture(ImageTransferSettings{}, false) : Texture();
                if (texture.isValid() && texture.getWidth() > 1 && texture.getHeight() > 1) {
                    rgba.resize(static_cast<size_t>(texture.getWidth()) * static_cast<size_t>(texture.getHeight()) * 4);
                    texture.downloadRgba8(Slice<u8>{rgba.data(), static_cast<i32>(rgba.size())});
                    return;
                }
            }
        });
        return rgba;
    };
    const auto until = std::chrono::steady_clock::now() + 90s; // far above the seconds it takes
    BarShares bars;
    while (std::chrono::steady_clock::now() < until && !bars.all(0.03)) {
        bars = bar_shares(shown());
        player.atHead([] {}); // the next frame
    }
    EXPECT_TRUE(bars.all(0.03)) << "yellow " << bars.yellow << ", cyan " << bars.cyan << ", blue " << bars.blue
                                << "\n" << streamer.log();

    const std::string log = streamer.log();
    EXPECT_NE(log.find("The rgb_to_nv12 conversion kernels did not load (CUDA_ERROR_INVALID_IMAGE): the encoder's "
                       "input is read back and converted on the CPU"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("cannot encode"), std::string::npos) << log;
    streamer.signal(SIGTERM);
    EXPECT_EQ(streamer.waitExit(20.0), 0) << streamer.err();
}

} // namespace
} // namespace Kavo::test
