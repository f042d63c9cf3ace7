// The local capture device capture on real GL over scripted V4L2 devices:
// pictures with correct colours (YV12 chroma order, bottom-up RGB24), short
// samples, an unplugged device that comes back, the rate clamp and unusable
// rates, the panel's self-corrections, and unusable stored subtypes. MJPG
// and H.264 devices: their coded samples go through the hardware decoder's
// transfer (the decoder stand-in here) to pictures of the device's colour.
#include <gtest/gtest.h>

#include <imgui.h>
#include <linux/videodev2.h>

#include <cmath>
#include <limits>
#include <memory>

#include "capture_test_support.h"
#include "fake_capture_device.h"
#include "gl_test_env.h"
#include "h264_fixture.h"
#include "modules/video_capture/video_capture_dshow.h"
#include "modules/video_capture/video_capture_factory.h"
#include "services/capture_devices/dshow_device_list.h"
#include "test_host.h"
#include "utils/chrono.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

using test::FakeCaptureDevices;
using test::FakeCaptureFormat;
using test::FakeCaptureNode;
using test::FakeCaptureSize;

// Lets a test decide which device list the engine hands out. The pointer does not own the list,
// stays null until a test sets it, and must be set again whenever the list is replaced.
class DshowEngine final : public test::FakeCaptureEngine {
public:
    using FakeCaptureEngine::FakeCaptureEngine;
    DshowDeviceList* getDshowDeviceList() override { return list; }
    DshowDeviceList* list = nullptr;
};

// YV12: Y moves with the frame; the V plane (first) holds Cr 60, the U plane Cb 200: a blue picture.
// BGR24: the first rows in memory (the picture's bottom) red, the rest blue.
void dshow_test_pattern(uint32_t fourcc, uint32_t width, uint32_t height, uint64_t frame, uint8_t* data,
                        size_t size) {
    const size_t pixels = static_cast<size_t>(width) * height;
    // The size checks keep the writes inside the buffer: YV12 takes 1.5 bytes a pixel, 3072 for 64
    // x 32. A smaller buffer gets the byte ramp at the end instead.
    if (fourcc == V4L2_PIX_FMT_YVU420 && size >= pixels * 3 / 2) {
        std::memset(data, static_cast<int>(120 + frame % 8), pixels);
        std::memset(data + pixels, 60, pixels / 4);
        std::memset(data + pixels + pixels / 4, 200, pixels / 4);
        return;
    }
    if (fourcc == V4L2_PIX_FMT_BGR24 && size >= pixels * 3) {
        for (uint32_t row = 0; row < height; ++row) {
            const bool red = row < height / 2;
            for (uint32_t x = 0; x < width; ++x) {
                // Blue is the first byte of a pixel. Rows follow each other without padding, which
                // suits a width of 64: 192 bytes are a multiple of four already.
                uint8_t* p = data + (static_cast<size_t>(row) * width + x) * 3;
                p[0] = red ? 0 : 255;
                p[1] = 0;
                p[2] = red ? 255 : 0;
            }
        }
        return;
    }
    // Formats without a picture of their own, such as YUYV, get a ramp that wraps at 256 and
    // shifts by one with each frame.
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<uint8_t>(i + frame);
    }
}

// The 64 x 32 size comes in three formats at 30 fps, with 10 fps as a second rate for YUYV. The 32
// x 16 size exists in YUYV alone and states a range from 60 down to 5 fps, which the rate test
// relies on. The larger size is stated first, so the capture's list really has to be sorted.
FakeCaptureNode dshow_test_camera(const char* card) {
    FakeCaptureNode node;
    node.card = card;
    node.formats.push_back(FakeCaptureFormat{V4L2_PIX_FMT_YVU420, {FakeCaptureSize{64, 32, {{1, 30}}, false}}});
    node.formats.push_back(FakeCaptureFormat{V4L2_PIX_FMT_BGR24, {FakeCaptureSize{64, 32, {{1, 30}}, false}}});
    node.formats.push_back(FakeCaptureFormat{V4L2_PIX_FMT_YUYV,
                                             {FakeCaptureSize{32, 16, {{1, 60}, {1, 5}}, true},
                                              FakeCaptureSize{64, 32, {{1, 30}, {1, 10}}, false}}});
    node.pattern = dshow_test_pattern;
    return node;
}

// Intervals count units of 100 ns: 333333 is 1/30 s. The shortest interval belongs to the highest
// rate. The device path stays empty, so a device is found by its name, and the id 3 is the one the
// factory test asks for.
Config::PanoramaVideoStream dshow_test_stream(const std::string& name, const DshowGuid& subtype, i32 width,
                                              i32 height, i64 minInterval, i64 maxInterval, r32 rate) {
    Config::PanoramaVideoStream s;
    s.id = 3;
    s.type = Config::PanoramaVideoStreamType::video;
    s.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::dshow;
    s.typeData.video.width = width;
    s.typeData.video.height = height;
    auto& d = s.typeData.video.capture.implData.dshow;
    d.device_name = name;
    dshow_guid_to_settings(subtype, &d.pixel_format);
    d.min_interval = minInterval;
    d.max_interval = maxInterval;
    d.capture_rate = rate;
    return s;
}

DshowGuid dshow_test_subtype(char a, char b, char c, char d) {
    return dshow_fourcc_subtype(dshow_fourcc(a, b, c, d));
}

// A test makes a stream and a capture as locals, lets rebuild() start the graph and then drives it
// by updates. The capture runs on the engine's own clock, which moves only when a test or helper
// advances it, so waiting for a timer costs little real time.
class DshowCaptureTest : public test::GlCaptureTest {
protected:
    void SetUp() override {
        // The device is set before the list is made, so the new list can show it without a further
        // scan.
        fake.setNode(0, dshow_test_camera("USB Camera"));
        list = std::make_unique<DshowDeviceList>();
        devicesEngine.list = list.get();
    }
    // The next update may rebuild (the recreate timer ran out).
    void rebuild(VideoCaptureDshow& capture, Config::PanoramaVideoStream& s) {
        devicesEngine.clock += 1.5;
        capture.update(CaptureUpdateParams{}, &s);
    }
    // Updates (the clock a little further each time) until `done`; false after 30 s.
    template <typename Done> bool update_until(VideoCaptureDshow& capture, Config::PanoramaVideoStream& s, Done done) {
        // The limit is real time, because samples have to arrive for real, while the capture's
        // timers follow the fake clock: ten rounds pass one second there with about 50 ms of
        // sleep.
        const r64 deadline = time_now_seconds() + 30.0;
        while (!done()) {
            if (time_now_seconds() > deadline) {
                return false;
            }
            devicesEngine.clock += 0.1;
            capture.update(CaptureUpdateParams{}, &s);
            time_sleep_ms(5);
        }
        return true;
    }
    // Reads the whole texture back and returns one texel as 0..1, with row 0 at the top of the
    // picture. The transfer is used without a check, so call it once pictures have arrived.
    Vec4 pixel(VideoCaptureDshow& capture, Config::PanoramaVideoStream& s, i32 x, i32 y) {
        const Texture texture = capture.getImageTransfer(&s)->getTexture(s.typeData.video.image_transfer, false);
        const std::vector<u8> rgba = test::read_rgba(texture);
        const size_t at = (static_cast<size_t>(y) * texture.getWidth() + x) * 4;
        return {rgba[at] / 255.0f, rgba[at + 1] / 255.0f, rgba[at + 2] / 255.0f, rgba[at + 3] / 255.0f};
    }

    // Members are destroyed in reverse order: the engine with its plain pointer first, then the
    // list, and the fake devices last, after everything that reads them. Captures are locals of
    // the tests and go before all three.
    FakeCaptureDevices fake;
    std::unique_ptr<DshowDeviceList> list;
    DshowEngine devicesEngine{host};
};

TEST_F(DshowCaptureTest, PicturesArriveWithCorrectColoursAndOrientation) {
    // Which of red and blue clearly dominates the top and the bottom rows.
    struct Case {
        DshowGuid subtype;
        bool topBlue;
        bool bottomBlue;
    };
    const Case cases[] = {
        // Cb 200, Cr 60: blue; swapped chroma planes would give red.
        {dshow_test_subtype('Y', 'V', '1', '2'), true, true},
        // Red rows first in memory are the picture's bottom.
        {dshow_rgb24_subtype(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(subtype_guid_to_string(c.subtype));
        Config::PanoramaVideoStream s = dshow_test_stream("USB Camera", c.subtype, 64, 32, 333333, 333333, 30.0f);
        VideoCaptureDshow capture(&devicesEngine, &s, &owner, list.get());
        EXPECT_FALSE(capture.hasGraph()); // nothing is built before the first rebuild
        rebuild(capture, s);
        ASSERT_TRUE(capture.isRunning());
        EXPECT_EQ(s.typeData.video.capture.implData.dshow.device_path, ""); // opened by its name alone
        ASSERT_TRUE(test::run_until_pictures(capture, s, 3)) << "waited 60 s for three pictures";
        // Rows 2 and 29 lie well away from row 16, where the red and the blue half of the RGB24
        // picture meet.
        const Vec4 top = pixel(capture, s, 32, 2);
        const Vec4 bottom = pixel(capture, s, 32, 29);
        // The difference of the two channels is tested, not exact values, because conversion
        // matrices differ. With Y 120, Cb 200 and Cr 60, a full-range BT.601 conversion gives red
        // near 25 and blue near 248, a difference of about 0.87.
        EXPECT_GT((c.topBlue ? top.z - top.x : top.x - top.z), 0.6f) << top.x << " " << top.y << " " << top.z;
        EXPECT_GT((c.bottomBlue ? bottom.z - bottom.x : bottom.x - bottom.z), 0.6f)
            << bottom.x << " " << bottom.y << " " << bottom.z;
        const std::vector<DshowResolution>& resolutions = capture.getResolutions();
        ASSERT_EQ(resolutions.size(), 2u); // sorted by size
        EXPECT_EQ(resolutions[0].width, 32);
        EXPECT_EQ(resolutions[1].formats.size(), 3u);
    }
}

// YUY2 takes two bytes a pixel, so 64 x 32 needs 4096 bytes; every sample is delivered 100 bytes
// short and arrives with 3996.
TEST_F(DshowCaptureTest, ShortSamplesAreLoggedAndDropped) {
    test::LogLines log;
    Config::PanoramaVideoStream s =
        dshow_test_stream("USB Camera", dshow_test_subtype('Y', 'U', 'Y', '2'), 64, 32, 333333, 333333, 30.0f);
    fake.setShortBy(0, 100);
    VideoCaptureDshow capture(&devicesEngine, &s, &owner, list.get());
    rebuild(capture, s);
    ASSERT_TRUE(capture.isRunning());
    ASSERT_TRUE(update_until(capture, s, [&] { return log.count("Received data smaller than expected") > 0; }));
    // Equal counts show that each of the messages carries these same two numbers, however many
    // samples came in.
    EXPECT_EQ(log.count("(received 3996, expected 4096)"), log.count("Received data smaller than expected"));
    // Samples given straight to the callback: null and negative lengths are ignored.
    EXPECT_EQ(capture.bufferCallback(nullptr, 10), 0);
    const std::vector<u8> bytes(4096, 7);
    EXPECT_EQ(capture.bufferCallback(bytes.data(), -1), 0);
}

// Follows one capture through the whole cycle: running, unplugged, a graph that exists but does
// not run, and running again without any change to the settings.
TEST_F(DshowCaptureTest, AnUnpluggedDeviceIsReopenedWhenListedAgain) {
    test::LogLines log;
    Config::PanoramaVideoStream s =
        dshow_test_stream("USB Camera", dshow_test_subtype('Y', 'U', 'Y', '2'), 64, 32, 333333, 333333, 30.0f);
    VideoCaptureDshow capture(&devicesEngine, &s, &owner, list.get());
    rebuild(capture, s);
    ASSERT_TRUE(test::run_until_pictures(capture, s, 2)) << "waited 60 s for two pictures";

    fake.unplug(0);
    ASSERT_TRUE(update_until(capture, s, [&] { return log.count("DirectShow device disconnected") == 1; }))
        << log.all();
    // The rebuild a second later finds no device and waits; the list is asked to scan.
    ASSERT_TRUE(update_until(capture, s, [&] { return capture.hasGraph() && !capture.isRunning(); }));
    EXPECT_GE(log.count("Failed to get dshow device: \"USB Camera\" ()"), 1) << log.all();

    fake.plugIn(0);
    ASSERT_TRUE(update_until(capture, s, [&] { return capture.isRunning(); })) << "waited 30 s for the reopen";
    ASSERT_TRUE(test::run_until_pictures(capture, s, 2)) << "waited 60 s for pictures after the reopen";
    // Still one: neither the failed rebuilds nor the reopening may report a second disconnection.
    EXPECT_EQ(log.count("DirectShow device disconnected"), 1);
}

// The interval is 10,000,000 / rate, held between the two limits: 25 fps gives 400000; 1000 fps
// would give 10000 and is raised to 166666; 1 fps would give 10,000,000 and is lowered to 2000000.
// Infinity gives 0 and ends at 166666 as well, but NaN cannot be clamped, so it is logged and the
// default applies.
TEST_F(DshowCaptureTest, RatesAreClampedToTheRangeAndUnusableOnesRefused) {
    struct Case {
        r32 rate;
        i64 interval; // set on the device
        bool logged;
    };
    const Case cases[] = {
        {1000.0f, 166666, false},                                   // above 60 fps: 60 fps
        {1.0f, 2000000, false},                                     // below 5 fps: 5 fps
        {25.0f, 400000, false},                                     // inside the range
        {std::numeric_limits<r32>::quiet_NaN(), 166666, true},      // no rate: the device's default
        {std::numeric_limits<r32>::infinity(), 166666, false},      // clamped to 60 fps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        test::LogLines log;
        Config::PanoramaVideoStream s =
            dshow_test_stream("USB Camera", dshow_test_subtype('Y', 'U', 'Y', '2'), 32, 16, 166666, 2000000, c.rate);
        VideoCaptureDshow capture(&devicesEngine, &s, &owner, list.get());
        rebuild(capture, s);
        EXPECT_TRUE(capture.isRunning());
        EXPECT_NEAR(fake.lastInterval(), c.interval, 2); // single-precision rates, as devices state them
        EXPECT_EQ(log.count("gives no usable frame interval"), c.logged ? 1 : 0);
    }
}

// Starts from an empty stream and alternates between drawing the panel and rebuilding. The panel
// corrects what it can see: the device first, then size, format and rate once the rebuilt capture
// knows the device's capabilities.
TEST_F(DshowCaptureTest, SettingsThatMatchNoCapabilityAreCorrectedByThePanel) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    fake.setNode(1, dshow_test_camera("A Camera")); // sorts first
    // The old list is destroyed here, so the engine's pointer has to be set again before the
    // engine is used.
    list = std::make_unique<DshowDeviceList>();
    devicesEngine.list = list.get();
    test::LogLines log;
    Config::PanoramaVideoStream s = dshow_test_stream("", dshow_test_subtype('Y', 'V', '1', '2'), 0, 0, 0, 0, 0.0f);
    auto& d = s.typeData.video.capture.implData.dshow;
    VideoCaptureDshow capture(&devicesEngine, &s, &owner, list.get());
    EXPECT_EQ(capture.getImageTransfer(&s)->getWidth(), 1920); // a new stream: 1920 x 1080
    rebuild(capture, s);
    EXPECT_TRUE(capture.hasGraph()); // empty: no device stored
    EXPECT_EQ(log.size(), 0u) << log.all();

    test::draw_stream_panel(capture, s);
    // The first entry by name, not by node: "A Camera" is node 1, hence the path /dev/video1.
    EXPECT_EQ(d.device_name, "A Camera");
    EXPECT_EQ(d.device_path, "/dev/video1");
    EXPECT_TRUE(capture.isRecreatePending());
    rebuild(capture, s);
    EXPECT_TRUE(capture.hasGraph());
    EXPECT_FALSE(capture.isRunning()); // 0 x 0 matches nothing: built, not started, silent
    EXPECT_EQ(log.size(), 0u) << log.all();

    test::draw_stream_panel(capture, s);
    EXPECT_EQ(s.typeData.video.width, 64); // the largest size
    EXPECT_EQ(s.typeData.video.height, 32);
    DshowGuid stored;
    ASSERT_TRUE(dshow_guid_from_settings(d.pixel_format, &stored));
    EXPECT_STREQ(subtype_guid_to_string(stored), "YV12"); // offered at that size: kept
    // 10,000,000 / 333333 is slightly more than 30, hence the tolerance.
    EXPECT_NEAR(d.capture_rate, 30.0f, 0.001f); // 1 / 333333 x 100 ns in single precision
    EXPECT_EQ(d.min_interval, 333333);
    EXPECT_EQ(d.max_interval, 333333);
    rebuild(capture, s);
    EXPECT_TRUE(capture.isRunning());
    test::draw_stream_panel(capture, s);
    // If drawing the panel changed settings that already fit, the capture would be rebuilt again
    // and again while the panel is open.
    EXPECT_FALSE(capture.isRecreatePending()); // consistent settings stay as they are

    // A stored format the size does not offer: the first listed one with its highest default rate.
    dshow_guid_to_settings(dshow_test_subtype('N', 'V', '1', '2'), &d.pixel_format);
    test::draw_stream_panel(capture, s);
    ASSERT_TRUE(dshow_guid_from_settings(d.pixel_format, &stored));
    EXPECT_STREQ(subtype_guid_to_string(stored), "YV12");
    EXPECT_TRUE(capture.isRecreatePending());
    ImGui::DestroyContext();
}

// The stored device is not the first in the list, so a replacement shows up in the name. With
// retry_until_connected on, the missing device stays selected; once it is off, the panel picks a
// listed one.
TEST_F(DshowCaptureTest, PanelKeepsAnUnpluggedDeviceOnlyWhileRetrying) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    fake.setNode(1, dshow_test_camera("Other Camera"));
    list = std::make_unique<DshowDeviceList>();
    devicesEngine.list = list.get();
    Config::PanoramaVideoStream s =
        dshow_test_stream("Other Camera", dshow_test_subtype('Y', 'U', 'Y', '2'), 64, 32, 333333, 333333, 30.0f);
    auto& d = s.typeData.video.capture.implData.dshow;
    VideoCaptureDshow capture(&devicesEngine, &s, &owner, list.get());
    fake.unplug(1);
    rebuild(capture, s); // the device is gone: a graph that waits
    ASSERT_TRUE(capture.hasGraph());
    ASSERT_FALSE(capture.isRunning());
    test::draw_stream_panel(capture, s); // the list still shows both (no scan since)
    // The scan does not finish inside this call, so the loop below polls until one device is left
    // or 30 s have passed.
    list->requestScan(false);
    const r64 deadline = time_now_seconds() + 30.0;
    while (list->getDevices().size() != 1 && time_now_seconds() < deadline) {
        time_sleep_ms(5);
    }
    ASSERT_EQ(list->getDevices().size(), 1u) << "waited 30 s for a scan";
    test::draw_stream_panel(capture, s);
    EXPECT_EQ(d.device_name, "Other Camera"); // kept for when it returns
    d.retry_until_connected = false;
    test::draw_stream_panel(capture, s);
    EXPECT_EQ(d.device_name, "USB Camera"); // the first listed device replaces it
    EXPECT_TRUE(capture.isRecreatePending());
    ImGui::DestroyContext();
}

// Neither a known but unsupported subtype nor fields that form no subtype may start a graph,
// although the device itself is present. The transfer is null even before the first rebuild.
TEST_F(DshowCaptureTest, UnusableStoredSubtypesCaptureNothing) {
    test::LogLines log;
    struct Case {
        Config::VideoCaptureFormatSubtypeGuid fields;
        const char* message;
    };
    Config::VideoCaptureFormatSubtypeGuid rgb32;
    DshowGuid rgb32Guid = dshow_rgb24_subtype();
    // Replacing data1 alone turns the RGB24 subtype into the RGB32 one.
    rgb32Guid.data1 = 0xE436EB7E;
    dshow_guid_to_settings(rgb32Guid, &rgb32);
    Config::VideoCaptureFormatSubtypeGuid wide;
    wide.data1 = -7;
    const Case cases[] = {{rgb32, "Unsupported pixel format (RGB32)"},
                          {wide, "Pixel format fields outside their widths"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Config::PanoramaVideoStream s = dshow_test_stream("USB Camera", DshowGuid{}, 64, 32, 333333, 333333, 30.0f);
        s.typeData.video.capture.implData.dshow.pixel_format = c.fields;
        VideoCaptureDshow capture(&devicesEngine, &s, &owner, list.get());
        EXPECT_EQ(capture.getImageTransfer(&s), nullptr);
        rebuild(capture, s);
        EXPECT_FALSE(capture.isRunning());
        EXPECT_GE(log.count(c.message), 1) << log.all();
    }
}

TEST_F(DshowCaptureTest, TheFactoryMakesTheCaptureWithOrWithoutADeviceList) {
    Config::PanoramaVideoSettings settings;
    settings.streams.push_back(dshow_test_stream("", dshow_test_subtype('Y', 'V', '1', '2'), 0, 0, 0, 0, 0.0f));
    // The cast gives both pointers one type, which the braced list needs. The second engine is the
    // base fixture's and has no device list, so update() must cope without one.
    for (test::FakeCaptureEngine* e : {static_cast<test::FakeCaptureEngine*>(&devicesEngine), &engine}) {
        auto capture = instance_video_capture(e, 3, &owner, settings);
        ASSERT_NE(capture, nullptr);
        EXPECT_STREQ(capture->getName(), "DirectShow");
        capture->update(CaptureUpdateParams{}, &settings.streams[0]);
    }
}

// Real coded pictures of one flat colour are fed in as device samples, so a correct centre pixel
// shows that the subtype, the codec choice and the decoding fit together.
TEST_F(DshowCaptureTest, CodedDevicesDecodeThroughTheHardwareDecoderTransfer) {
    const std::string folder = test::make_temp_dir("dshow_coded");
    const std::string source = "color=c=0x2040c0:s=64x32:r=30";
    struct Case {
        const char* name;
        uint32_t fourcc;
        Config::NvdecCodec codec;
        std::vector<std::vector<u8>> frames;
    };
    Case cases[] = {
        {"MJPG", V4L2_PIX_FMT_MJPEG, Config::NvdecCodec::m_j_p_e_g,
         test::split_jpeg_pictures(test::read_bytes(test::make_mjpeg_clip(folder, "device", source, 10, "")))},
        {"H264", V4L2_PIX_FMT_H264, Config::NvdecCodec::h264,
         test::split_access_units(test::read_bytes(test::make_h264_clip(folder, "device", source, 10, "")))},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The modulo in codedFrame below needs at least one picture.
        ASSERT_FALSE(c.frames.empty());
        FakeCaptureNode node;
        node.card = "Coded Camera";
        node.formats.push_back(FakeCaptureFormat{c.fourcc, {FakeCaptureSize{64, 32, {{1, 30}}, false}}});
        const std::vector<std::vector<u8>>& frames = c.frames;
        // The lambda holds a reference, not a copy: cases outlives the capture of this round,
        // which is the one that pulls the samples. The modulo repeats the short clip endlessly.
        node.codedFrame = [&frames](uint64_t frame) { return frames[frame % frames.size()]; };
        fake.setNode(0, node);
        list = std::make_unique<DshowDeviceList>();
        devicesEngine.list = list.get();
        const DshowGuid subtype =
            dshow_test_subtype(c.name[0], c.name[1], c.name[2], c.name[3]);
        Config::PanoramaVideoStream s = dshow_test_stream("Coded Camera", subtype, 64, 32, 333333, 333333, 30.0f);
        VideoCaptureDshow capture(&devicesEngine, &s, &owner, list.get());
        rebuild(capture, s);
        ASSERT_TRUE(capture.isRunning());
        EXPECT_EQ(s.typeData.video.image_transfer.nvdec_codec, c.codec);
        EXPECT_EQ(fake.lastFourcc(), c.fourcc);
        ASSERT_TRUE(test::run_until_pictures(capture, s, 3)) << "waited 60 s for three decoded pictures";
        const Vec4 centre = pixel(capture, s, 32, 16);
        // The clip's colour 0x2040c0 splits into red 0x20, green 0x40 and blue 0xc0. The tolerance
        // of 0.1, about 25 of 255 steps, leaves room for lossy coding and colour conversion.
        EXPECT_NEAR(centre.x, 0x20 / 255.0f, 0.1f);
        EXPECT_NEAR(centre.y, 0x40 / 255.0f, 0.1f);
        EXPECT_NEAR(centre.z, 0xc0 / 255.0f, 0.1f);
    }
}

} // namespace
} // namespace Kavo
