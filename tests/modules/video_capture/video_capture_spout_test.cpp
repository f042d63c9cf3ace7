// The Spout capture on real GL over the scripted Spout library
// (tests/fakes/spout, on the library path): the sender's moving picture in
// the capture's texture, a sender switch, the alpha choice, a source that is
// not there, a sender made through the sending operations, the log file in
// the project folder, and a library that makes no object. The
// hardware-decoded capture keeps its size until it has a picture.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdint>
#include <string>

#include "capture_test_support.h"
#include "fakes/fake_runtime.h"
#include "modules/video_capture/spout_library.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_spout.h"
#include "test_host.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using SpoutControl = int64_t (*)(const char*, char*, int64_t, int64_t);

SpoutControl spout_control_function() {
    return reinterpret_cast<SpoutControl>(test::fake_runtime_symbol(spout_library_name, "kavo_fake_spout_control"));
}

// Runs one scripted command. The text is copied into a local string because the library takes a
// writable char*; a null text arrives as an empty string, not as null, and whatever the library
// writes there is dropped. A result of -1 means the control function was not found.
int64_t spout_control(const char* command, const char* text = nullptr, int64_t a = 0, int64_t b = 0) {
    const SpoutControl control = spout_control_function();
    std::string buffer = text != nullptr ? text : "";
    return control != nullptr ? control(command, buffer.data(), a, b) : -1;
}

// The log file path the library was given ("" when logging is off).
std::string spout_log_path() {
    const SpoutControl control = spout_control_function();
    // Unlike spout_control this needs the answer back, so it passes its own buffer and hands over
    // the 512 bytes of room as the last argument. Only a result of 1 counts as a path.
    char path[512] = {};
    return control != nullptr && control("log_path", path, 0, sizeof path) == 1 ? std::string(path) : std::string();
}

class SpoutCaptureTest : public test::GlCaptureTest {
protected:
    // The senders live in the library, not in the fixture, so the reset has to come before they
    // are added. The two sizes differ from each other and from the 640x480 of spout_stream, so a
    // stream's width alone tells which sender, if any, was received.
    void SetUp() override {
        spout_control("reset");
        spout_control("add_sender", "Cam A", 32, 16);
        spout_control("add_sender", "Cam B", 48, 24);
    }
    // The 640x480 set here matches no sender: a width still at 640 later means the capture never
    // wrote a size into the settings.
    static Config::PanoramaVideoStream spout_stream(const std::string& source) {
        Config::PanoramaVideoStream s;
        s.id = 6;
        s.type = Config::PanoramaVideoStreamType::video;
        s.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::spout;
        s.typeData.video.width = 640;
        s.typeData.video.height = 480;
        s.typeData.video.capture.implData.spout.source = source;
        return s;
    }
    // Frames (swap and update) until one brings a new picture; false after 100.
    static bool next_picture(VideoCaptureBase& capture, Config::PanoramaVideoStream& s) {
        for (int i = 0; i < 100; ++i) {
            ImageTransferApi* transfer = capture.getImageTransfer(&s);
            // Read before both calls, so a picture pushed by either the swap or the update counts.
            // The swap gets a rising time, 1000.0 in the first round and 1099.0 in the last.
            const r64 before = transfer->getLastPushTime();
            transfer->swapTextures(s.typeData.video.image_transfer, 1000.0 + i);
            capture.update(CaptureUpdateParams{}, &s);
            if (transfer->getLastPushTime() != before) {
                return true;
            }
        }
        return false;
    }
    // Four bytes per pixel: pixel n starts at byte 4 * n, with red, green, blue and alpha in that
    // order.
    static std::vector<u8> pixels(VideoCaptureBase& capture, Config::PanoramaVideoStream& s) {
        return test::read_rgba(capture.getImageTransfer(&s)->getTexture(s.typeData.video.image_transfer, false));
    }
};

TEST_F(SpoutCaptureTest, ShowsTheSendersMovingPictureAndFollowsASwitch) {
    Config::PanoramaVideoSettings settings;
    settings.streams.push_back(spout_stream("Cam A"));
    // A reference into the vector, valid only while no further stream is pushed. The checks below
    // read the size the capture writes through it.
    Config::PanoramaVideoStream& s = settings.streams[0];
    auto made = instance_video_capture(&engine, s.id, &owner, settings);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->getName(), "Spout");
    ASSERT_TRUE(next_picture(*made, s));
    EXPECT_EQ(s.typeData.video.width, 32);
    EXPECT_EQ(s.typeData.video.height, 16);
    const std::vector<u8> first = pixels(*made, s);
    ASSERT_EQ(first.size(), 32u * 16u * 4u);
    // Bytes 20 and 22 are the red and blue of the sixth pixel. Green is left out because the
    // moving column may cover that pixel.
    EXPECT_GT(first[4 * 5 + 0], 200); // red, with a green column moving along
    EXPECT_LT(first[4 * 5 + 2], 40);
    EXPECT_EQ(first[3], 255); // an RGB texture: no alpha
    ASSERT_TRUE(next_picture(*made, s));
    EXPECT_NE(pixels(*made, s), first); // the column moved
    EXPECT_TRUE(made->getImageTransfer(&s)->getStatistics().receiving);
    EXPECT_STREQ(made->getImageTransfer(&s)->getFormatName(), "Spout");

    // The alpha choice makes the texture anew as RGBA.
    ImGui::CreateContext();
    // With no ini file name ImGui neither reads nor writes its settings file in the working
    // directory.
    ImGui::GetIO().IniFilename = nullptr;
    test::draw_stream_panel(*made, s); // connected: the receiving lines
    ImGui::DestroyContext();
    s.typeData.video.capture.implData.spout.use_alpha_channel = true;
    // selectSource is called on the Spout class, not the base. The cast is unchecked and rests on
    // the factory having chosen that class for the spout impl.
    auto& capture = static_cast<VideoCaptureSpout&>(*made);
    capture.selectSource(&s, "Cam B");
    ASSERT_TRUE(next_picture(capture, s));
    EXPECT_EQ(s.typeData.video.width, 48);
    EXPECT_EQ(s.typeData.video.height, 24);
}

TEST_F(SpoutCaptureTest, AlphaChannelIsKeptWhenChosen) {
    Config::PanoramaVideoStream s = spout_stream("Cam A");
    s.typeData.video.capture.implData.spout.use_alpha_channel = true;
    VideoCaptureSpout capture(&engine, &s);
    ASSERT_TRUE(next_picture(capture, s));
    // The same byte is 255 in the test without the flag, so 128 shows that the sender's alpha came
    // through.
    EXPECT_EQ(pixels(capture, s)[3], 128);
}

TEST_F(SpoutCaptureTest, AMissingSourceLeavesTheStreamAlone) {
    Config::PanoramaVideoStream s = spout_stream("Nobody");
    VideoCaptureSpout capture(&engine, &s);
    // False only after all 100 rounds have passed without a push.
    EXPECT_FALSE(next_picture(capture, s));
    EXPECT_EQ(s.typeData.video.width, 640);
    EXPECT_FALSE(capture.getImageTransfer(&s)->getStatistics().receiving);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    test::draw_stream_panel(capture, s); // "(Not connected)"
    ImGui::DestroyContext();
}

TEST_F(SpoutCaptureTest, ReceivesWhatASendingObjectSends) {
    // Declared before the capture, so it is destroyed after it and the sender exists for as long
    // as the capture does.
    SpoutObject sender(spout_create());
    ASSERT_TRUE(sender);
    Texture sent = Texture::create({16, 8}, TextureKind::Tex2d, TextureFormat::RGBA, TextureFilter::Linear,
                                   TextureWrap::ClampToEdge);
    std::vector<u8> blue(16 * 8 * 4);
    // The 512 bytes start at zero, so red and green stay 0 and only blue and alpha are written.
    for (size_t i = 0; i < blue.size(); i += 4) {
        blue[i + 2] = 250;
        blue[i + 3] = 255;
    }
    sent.uploadBytes(Slice<const u8>{blue.data(), static_cast<i32>(blue.size())});
    ASSERT_TRUE(sender->createSender(sender.get(), "Cube Out", 16, 8));
    ASSERT_TRUE(sender->sendTexture(sender.get(), sent.getGlName(), 0x0DE1, 16, 8, false, 0));
    Config::PanoramaVideoStream s = spout_stream("Cube Out");
    VideoCaptureSpout capture(&engine, &s);
    ASSERT_TRUE(next_picture(capture, s));
    const std::vector<u8> got = pixels(capture, s);
    ASSERT_EQ(got.size(), 16u * 8u * 4u);
    // Sent as blue 250 and red 0; the limits leave a little room for rounding on the way through
    // GL.
    EXPECT_GT(got[2], 240);
    EXPECT_LT(got[0], 10);
}

TEST_F(SpoutCaptureTest, TheLogGoesToAFileInsideTheProjectFolder) {
    // Outside the test folders: a name only; the stand-in runtime writes no log.
    engine.projectPath = "/tmp/kavo-project";
    Config::PanoramaVideoStream s = spout_stream("Cam A");
    // Folder and flag are both set before the capture is built, because the checks follow the
    // constructor with no swap or update between.
    s.typeData.video.capture.implData.spout.log_spout_messages = true;
    VideoCaptureSpout capture(&engine, &s);
    EXPECT_EQ(spout_log_path(), engine.projectPath + "/spout.log");
    EXPECT_EQ(capture.logFilePath(), engine.projectPath + "/spout.log");
    EXPECT_EQ(spout_control("calls", "setLogLevel"), 1);
}

TEST_F(SpoutCaptureTest, NoLibraryObjectShowsNoPictureAndTheProgramRunsOn) {
    test::LogLines log;
    // Set before the constructor, which is where the object is requested; the log capture above is
    // already listening by then.
    spout_control("fail_get_spout", nullptr, 1);
    Config::PanoramaVideoStream s = spout_stream("Cam A");
    VideoCaptureSpout capture(&engine, &s);
    EXPECT_FALSE(capture.isAvailable());
    EXPECT_EQ(log.count("Failed to init Spout"), 1);
    EXPECT_FALSE(capture.getImageTransfer(&s)->swapTextures(s.typeData.video.image_transfer, 0.0));
    capture.update(CaptureUpdateParams{}, &s);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    test::draw_stream_panel(capture, s);
    ImGui::DestroyContext();
    EXPECT_EQ(s.typeData.video.width, 640);
    // The failure switch is library state that outlives this test. Only EXPECT checks stand above,
    // so this line is reached even when one fails.
    spout_control("fail_get_spout", nullptr, 0);
}

TEST_F(SpoutCaptureTest, HardwareDecodedStreamsKeepTheirSizeUntilAPictureComes) {
    Config::PanoramaVideoSettings settings;
    Config::PanoramaVideoStream stream = spout_stream("");
    // The impl alone decides which class the factory makes; the spout source stays empty.
    stream.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::nvdec;
    stream.typeData.video.image_transfer.nvdec_codec = Config::NvdecCodec::h264;
    settings.streams.push_back(stream);
    Config::PanoramaVideoStream& s = settings.streams[0];
    auto capture = instance_video_capture(&engine, s.id, &owner, settings);
    ASSERT_NE(capture, nullptr);
    EXPECT_STREQ(capture->getName(), "HW Decode");
    capture->update(CaptureUpdateParams{}, &s);
    EXPECT_EQ(s.typeData.video.width, 640);
    EXPECT_EQ(s.typeData.video.height, 480);
}

} // namespace
} // namespace Kavo
