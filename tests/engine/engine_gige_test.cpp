// A project whose 2D video takes its picture from a GigE Vision camera, run
// by the engine in a private network namespace against the fake camera: the
// entity's capture finds the camera, streams it, and the entity's property
// panel shows the GigE capture panel with the camera's node map.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/panorama_video_settings_helpers.h"
#include "engine/engine_fixture.h"
#include "entity/panorama_video/panorama_video.h"
#include "gige_camera/fake_gvsp_sender.h"
#include "gige_camera/fake_netns_camera.h"
#include "modules/video_capture/gige/gig_e_command_channel.h"
#include "modules/video_capture/video_capture_gig_e.h"
#include "network/net_namespace.h"
#include "panel_driver.h"
#include "processing/calibration/capture_image.h"
#include "services/entity_register/entity_register.h"
#include "support/requirement.h"
#include "utils/chrono.h"

namespace Kavo::test {
namespace {

// The node map the fake camera serves. Gain has no storage of its own: its value goes through
// GainReg to the four big-endian bytes at 0xA000, the address the test presets and reads back, so
// the two must change together. Gain accepts 0 to 48, and a test value has to stay in that range.
// The start and stop commands each write 1 to a register of their own.
const std::string kXml = R"(<RegisterDescription>
  <Category Name="Root"><pFeature>Gain</pFeature></Category>
  <Integer Name="Gain"><pValue>GainReg</pValue><Min>0</Min><Max>48</Max></Integer>
  <IntReg Name="GainReg"><Address>0xA000</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Command Name="AcquisitionStart"><pValue>StartReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="StartReg"><Address>0x9000</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Command Name="AcquisitionStop"><pValue>StopReg</pValue><CommandValue>1</CommandValue></Command>
  <IntReg Name="StopReg"><Address>0x9004</Address><Length>4</Length><AccessMode>WO</AccessMode><pPort>Device</pPort><Endianess>BigEndian</Endianess></IntReg>
  <Port Name="Device"/>
</RegisterDescription>)";

class EngineGigETest : public EngineTest {
protected:
    // Runs once, ahead of each test's SetUp, so the namespace is entered before an engine or a
    // fake camera exists.
    static void SetUpTestSuite() { skipReason = new std::string(NetNamespace::enter()); }
    void SetUp() override {
        // An empty string means the namespace was entered; other text is the reason why not.
        if (!skipReason->empty()) {
            KAVO_MISSING(*skipReason);
        }
        EngineTest::SetUp();
    }
    static inline std::string* skipReason = nullptr;
};

TEST_F(EngineGigETest, AProjectsGigEInputStreamsAndItsPanelShowsTheCamera) {
    FakeNetnsCamera camera(kXml);
    ASSERT_TRUE(camera.opened());
    // Starts at a value other than the project's 30, so that reading 30 later proves a write and
    // not a leftover.
    camera.control.setRegister(0xA000, 12);
    FakeGvspSender sender(camera.control, FakeNetnsCamera::kAddress, 64, 48);
    start();

    Config::PanoramaVideoStream stream;
    stream.id = 0;
    stream.type = Config::PanoramaVideoStreamType::video;
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gig_e;
    auto& gige = stream.typeData.video.capture.implData.gig_e;
    gige.serial = "GIGE1";
    // One grey byte per pixel, which is why the red, green and blue of the shown picture are all
    // compared with the same value below.
    gige.pixel_format = VideoCaptureFormat::mono8;
    Config::GenicamIntegerConfig gain;
    gain.name = "Gain";
    gain.value_a = 30;
    gige.genicam_config.integer_configs = {gain};
    Config::EntitySettings video;
    video.type = Config::EntityType::panorama_video;
    video.id = "camera";
    video.typeData.panorama_video.pv.type = Config::PanoramaVideoType::flat_video_config;
    video.typeData.panorama_video.pv.streams = {stream};
    Config::SceneSettings scene;
    scene.root_entity.children = {video};
    Config::ProjectSettings project;
    project.scene_manager.scenes = {scene};
    // Saving and loading again sends the capture settings through the project file instead of
    // handing them to the engine in memory.
    ASSERT_TRUE(project.save(path("gige.qproj").c_str(), true));
    ASSERT_TRUE(engine.loadProject(path("gige.qproj")));
    engine.rebuildScenes({});

    VideoCaptureGigE* capture = nullptr;
    PanoramaVideo* entity = nullptr;
    const r64 deadline = time_now_seconds() + 30.0;
    bool streaming = false;
    while (!streaming && time_now_seconds() < deadline) {
        frame();
        // Looked up anew after every frame, because the entity or its capture may not exist yet; a
        // null at either step just means another pass.
        onRenderThread([&] {
            entity = dynamic_cast<PanoramaVideo*>(engine.getEntityRegister().getEntity(video.uuid));
            capture = entity != nullptr && !entity->getCaptureList().empty()
                          ? dynamic_cast<VideoCaptureGigE*>(entity->getCaptureList()[0])
                          : nullptr;
            // The state alone would not show that picture data arrives, so a delivered frame is
            // required too.
            streaming = capture != nullptr && capture->getChannelState() == GigEChannelState::Acquiring && capture->getDeliveredFrames() > 0;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(streaming) << "state " << (capture != nullptr ? gige_channel_state_name(capture->getChannelState()) : "no capture") << ", sent "
                           << sender.blocks.load();
    EXPECT_EQ(camera.control.getRegister(0xA000), 30u) << "the project's feature setting reached the camera";

    // What the entity shows is the camera's picture: the fake camera's block
    // b has the byte x + 3 y + b at (x, y), so every pixel of one picture
    // gives the same b (a picture assembled wrongly, or another size, does not).
    std::vector<CaptureImage> pictures;
    // A delivered frame need not be visible in the entity yet, so this wait has its own 30
    // seconds. Running out of time is reported by the size checks after the loop.
    const r64 shownBy = time_now_seconds() + 30.0;
    while (time_now_seconds() < shownBy) {
        frame();
        onRenderThread([&] {
            pictures = download_capture_images(
                get_panorama_video_streams(*entity->getPanoramaVideoSettings()), {capture});
        });
        if (!pictures.empty() && pictures[0].width == 64 && pictures[0].height == 48) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(pictures.size(), 1u);
    const CaptureImage& picture = pictures[0];
    ASSERT_EQ(picture.width, 64);
    ASSERT_EQ(picture.height, 48);
    // Bytes per pixel, taking rows to be unpadded: a stride of 192 gives 192 / 64 = 3, and 256
    // gives 4.
    const i32 channels = picture.stride / picture.width; // grey in RGB or RGBA
    ASSERT_GE(channels, 3);
    // At (0, 0) the pattern is 0 + 3 * 0 + b, so the first byte is b itself and whichever block is
    // on show can be checked.
    const u8 block = static_cast<u8>(picture.pixels[0]);
    i32 wrong = 0;
    for (i32 y = 0; y < 48; ++y) {
        for (i32 x = 0; x < 64; ++x) {
            // The cast wraps like the camera's bytes: with block 100, pixel (63, 47) gives 63 +
            // 141 + 100 = 304, which becomes 48.
            const u8 expected = static_cast<u8>(x + 3 * y + block);
            const u8* rgb =
                &picture.pixels[static_cast<size_t>(y) * picture.stride + static_cast<size_t>(x * channels)];
            // Adds at most 1 per pixel however many channels differ, so the total counts pixels.
            wrong += std::abs(rgb[0] - expected) > 1 || std::abs(rgb[1] - expected) > 1 ||
                     std::abs(rgb[2] - expected) > 1;
        }
    }
    EXPECT_EQ(wrong, 0) << "of 3072 pixels";

    // The entity's property panel, its input header open.
    PanelDriver ui;
    // Has to precede the drawing, since a closed header would leave its contents out of the
    // collected text.
    ui.openHeader("###_input_header");
    onRenderThread([&] { ui.frame([&] { entity->doDrawGuiProperties(nullptr); }, 3); });
    for (const char* line : {"192.0.2.2 Maker Model", "Serial: GIGE1", "Issued Frames:", "Camera Settings",
                             "All Settings", "Gain [int]", "Gain"}) {
        EXPECT_TRUE(ui.shows(line)) << line << "\n" << ui.text;
    }
}

} // namespace
} // namespace Kavo::test
