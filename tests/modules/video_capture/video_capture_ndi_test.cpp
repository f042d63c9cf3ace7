// The NDI source list and the NDI capture on real GL over the scripted NDI
// runtime (tests/fakes/ndi, on the library path): sources found on request,
// a finder that cannot be made, pictures with correct colours, a FourCC
// change that rebuilds the transfer, padded rows that stay inside the slot,
// quality and source changes, unsupported FourCCs and receivers that cannot
// be made.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdint>
#include <string>

#include "capture_test_support.h"
#include "fakes/fake_runtime.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_ndi.h"
#include "services/capture_devices/ndi_device_list.h"
#include "services/capture_devices/ndi_runtime.h"
#include "test_host.h"
#include "utils/chrono.h"
#include "utils/log_lines.h"

namespace Kavo {
namespace {

// The fake runtime's control function (the same library the program bound).
int64_t ndi_control(const char* command, const char* text = nullptr, int64_t a = 0, int64_t b = 0) {
    using Control = int64_t (*)(const char*, const char*, int64_t, int64_t);
    const auto control =
        reinterpret_cast<Control>(test::fake_runtime_symbol(ndi_runtime_library_name, "kavo_fake_ndi_control"));
    return control != nullptr ? control(command, text, a, b) : -1;
}

template <typename Done> bool ndi_wait(Done done) {
    const r64 deadline = time_now_seconds() + 30.0;
    while (!done()) {
        if (time_now_seconds() > deadline) {
            return false;
        }
        time_sleep_ms(5);
    }
    return true;
}

std::vector<std::string> ndi_names(NdiDeviceList& list) {
    std::vector<std::string> names;
    for (const NdiSourceInfo& s : list.getDevices()) {
        names.push_back(s.name);
    }
    return names;
}

TEST(NdiDeviceListTest, FindsSourcesOnRequestAndRetriesAFailedFinder) {
    ASSERT_TRUE(NdiRuntime::get().isLoaded());
    ndi_control("reset");
    ndi_control("add_source", "HOST (Camera 1)");
    ndi_control("add_source", "HOST (Camera 2)");
    NdiDeviceList list;
    EXPECT_TRUE(list.getDevices().empty()); // no request, no thread, no scan
    list.requestScan();
    ASSERT_TRUE(ndi_wait([&] { return list.scanCount() >= 1; })) << "waited 30 s for a scan";
    EXPECT_EQ(ndi_names(list), (std::vector<std::string>{"HOST (Camera 1)", "HOST (Camera 2)"}));
    EXPECT_FALSE(list.getDevices()[0].url.empty());

    ndi_control("remove_source", "HOST (Camera 1)");
    list.requestScan();
    ASSERT_TRUE(ndi_wait([&] { return list.scanCount() >= 2; })) << "waited 30 s for a scan";
    EXPECT_EQ(ndi_names(list), (std::vector<std::string>{"HOST (Camera 2)"}));

    // A finder that cannot be made: logged, the thread ends; each request tries again.
    test::LogLines log;
    ndi_control("fail_find_create", nullptr, 1);
    const int64_t finders = ndi_control("calls", "NDIlib_find_create_v2");
    NdiDeviceList failing;
    failing.requestScan();
    ASSERT_TRUE(ndi_wait([&] { return log.count("Error in NDIlib_find_create_v2") == 1; }));
    ASSERT_TRUE(ndi_wait([&] { return ndi_control("calls", "NDIlib_find_create_v2") == finders + 1; }));
    failing.requestScan();
    ASSERT_TRUE(ndi_wait([&] { return ndi_control("calls", "NDIlib_find_create_v2") == finders + 2; }));
    EXPECT_TRUE(failing.getDevices().empty());
    EXPECT_EQ(failing.scanCount(), 0);
    ndi_control("fail_find_create", nullptr, 0);
}

class NdiCaptureTest : public test::GlCaptureTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(NdiRuntime::get().isLoaded());
        ndi_control("reset");
        ndi_control("add_source", "HOST (Studio)");
    }
    static Config::PanoramaVideoStream ndi_stream(const std::string& name) {
        Config::PanoramaVideoStream s;
        s.id = 5;
        s.type = Config::PanoramaVideoStreamType::video;
        s.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::ndi;
        s.typeData.video.width = 64;
        s.typeData.video.height = 32;
        s.typeData.video.capture.implData.ndi.name = name;
        return s;
    }
    // Renders pictures until the one at (x, y) has red minus blue beyond `margin`
    // (negative: blue minus red); the first pictures after a resize are empty slots.
    static bool until_colour(VideoCaptureBase& capture, Config::PanoramaVideoStream& s, i32 x, i32 y, int margin) {
        for (int i = 0; i < 100; ++i) {
            if (!test::run_until_pictures(capture, s, 1)) {
                return false;
            }
            const auto [red, blue] = red_blue(capture, s, x, y);
            if (margin > 0 ? red - blue > margin : blue - red > -margin) {
                return true;
            }
        }
        return false;
    }
    // Red and blue of the picture's texture at a pixel.
    static std::pair<int, int> red_blue(VideoCaptureBase& capture, Config::PanoramaVideoStream& s, i32 x, i32 y) {
        const Texture texture = capture.getImageTransfer(&s)->getTexture(s.typeData.video.image_transfer, false);
        const std::vector<u8> rgba = test::read_rgba(texture);
        const size_t at = (static_cast<size_t>(y) * texture.getWidth() + x) * 4;
        return {rgba[at], rgba[at + 2]};
    }
};

TEST_F(NdiCaptureTest, PicturesFollowAFourccChangeAndPaddedRowsStayInTheSlot) {
    Config::PanoramaVideoSettings settings;
    settings.streams.push_back(ndi_stream("HOST (Studio)"));
    Config::PanoramaVideoStream& s = settings.streams[0];
    auto made = instance_video_capture(&engine, s.id, &owner, settings);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->getName(), "NDI");
    auto& capture = static_cast<VideoCaptureNdi&>(*made);
    // The first picture resizes the 1 x 1 transfer; the next ones show.
    EXPECT_TRUE(until_colour(capture, s, 10, 10, -100)) << "UYVY with U 200, V 60 is blue";
    EXPECT_EQ(capture.getImageTransfer(&s)->getWidth(), 64);
    EXPECT_EQ(ndi_control("bandwidth"), 100); // highest quality
    EXPECT_EQ(ndi_control("calls", "hwaccel"), 1);

    // RGBA rows padded by 40 bytes, at another size.
    ndi_control("padding", nullptr, 40);
    ndi_control("format", "RGBA", 48, 24);
    const i32 updatesBefore = owner.calls;
    ASSERT_TRUE(ndi_wait([&] {
        capture.update(CaptureUpdateParams{}, &s);
        return owner.calls > updatesBefore;
    })) << "waited 30 s for the transfer to be rebuilt";
    EXPECT_STREQ(capture.getImageTransfer(&s)->getFormatName(), video_capture_format_name(VideoCaptureFormat::rgba));
    EXPECT_TRUE(until_colour(capture, s, 0, 12, 100)) << "RGBA with R 220 is red";
    EXPECT_EQ(capture.getImageTransfer(&s)->getWidth(), 48);
    // The last column sits next to the padding (bytes 0xEE, which would be grey).
    const auto [lastRed, lastBlue] = red_blue(capture, s, 47, 12);
    EXPECT_GT(lastRed - lastBlue, 100);
    const Option<CaptureFrameStatistics> stats = capture.getFrameStatistics(&s);
    ASSERT_TRUE(stats.has_value());
    EXPECT_GT(stats->fps, 0.0f);

    // BGRA: the same bytes are blue.
    ndi_control("format", "BGRA", 48, 24);
    const i32 rebuilds = owner.calls;
    ASSERT_TRUE(ndi_wait([&] {
        capture.update(CaptureUpdateParams{}, &s);
        return owner.calls > rebuilds;
    }));
    EXPECT_TRUE(until_colour(capture, s, 47, 12, -100)) << "the same bytes in BGRA are blue";
    made.reset();
    EXPECT_EQ(ndi_control("outstanding"), 0); // every picture was given back
}

TEST_F(NdiCaptureTest, SourceAndQualityChangesReconnect) {
    test::LogLines log;
    Config::PanoramaVideoStream s = ndi_stream("HOST (Studio)");
    VideoCaptureNdi capture(&engine, &s, &owner, nullptr);
    ASSERT_TRUE(test::run_until_pictures(capture, s, 2));
    const int64_t receivers = ndi_control("calls", "NDIlib_recv_create_v3");
    s.typeData.video.capture.implData.ndi.quality = Config::NdiQuality::lowest;
    capture.update(CaptureUpdateParams{}, &s);
    ASSERT_TRUE(ndi_wait([&] { return ndi_control("calls", "NDIlib_recv_create_v3") == receivers + 1; }));
    EXPECT_EQ(ndi_control("bandwidth"), 0);

    // No input: the thread ends at once; no receiver is made.
    s.typeData.video.capture.implData.ndi.name.clear();
    capture.update(CaptureUpdateParams{}, &s);
    ASSERT_TRUE(ndi_wait([&] { return !capture.isReceiving(); }));
    EXPECT_EQ(ndi_control("calls", "NDIlib_recv_create_v3"), receivers + 1);

    // A receiver that cannot be made is logged; the thread ends.
    ndi_control("fail_recv_create", nullptr, 1);
    s.typeData.video.capture.implData.ndi.name = "HOST (Studio)";
    capture.update(CaptureUpdateParams{}, &s);
    ASSERT_TRUE(ndi_wait([&] { return log.count("NDI error: unable to open input \"HOST (Studio)\"") == 1; }));
    ASSERT_TRUE(ndi_wait([&] { return !capture.isReceiving(); }));

    ndi_control("fail_recv_create", nullptr, 0);

    // The panel lists the sources it found and says when the chosen one is missing.
    NdiDeviceList sources;
    sources.requestScan();
    ASSERT_TRUE(ndi_wait([&] { return sources.scanCount() >= 1; }));
    VideoCaptureNdi listed(&engine, &s, &owner, &sources);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    test::draw_stream_panel(listed, s);
    s.typeData.video.capture.implData.ndi.name = "HOST (Gone)";
    test::draw_stream_panel(listed, s); // "Source not found"
    ImGui::DestroyContext();
    EXPECT_EQ(s.typeData.video.capture.implData.ndi.name, "HOST (Gone)");
}

TEST_F(NdiCaptureTest, AnUnsupportedFourccStopsTheCaptureWithAWarning) {
    test::LogLines log;
    ndi_control("format", "NV12", 64, 32);
    Config::PanoramaVideoStream s = ndi_stream("HOST (Studio)");
    VideoCaptureNdi capture(&engine, &s, &owner, nullptr);
    ASSERT_TRUE(ndi_wait([&] {
        capture.update(CaptureUpdateParams{}, &s);
        return log.count("No valid pixel format found for NDI source HOST (Studio)") >= 1;
    }));
    // Every update stops the receiver again: it stays stopped.
    for (int i = 0; i < 5; ++i) {
        capture.update(CaptureUpdateParams{}, &s);
        EXPECT_FALSE(capture.isReceiving());
    }
    EXPECT_EQ(ndi_control("calls", "NDIlib_recv_create_v3"), 1);
}

} // namespace
} // namespace Kavo
