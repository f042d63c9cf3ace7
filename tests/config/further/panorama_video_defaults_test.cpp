// Defaults of the panorama video records as a fresh stream, input or list
// element gets them, and the list rules of the panorama video settings.
#include <gtest/gtest.h>

#include "config/panorama_video_settings.h"
#include "record_checks.h"

namespace Kavo::Config {
namespace {

using namespace Test;

TEST(PanoramaVideoDefaults, StreamVideoImageTransferAndExposure) {
    const PanoramaVideoStream a;
    const PanoramaVideoStream b;
    EXPECT_NE(a.uuid, Uuid{});
    EXPECT_NE(a.uuid, b.uuid);
    EXPECT_NEAR(a.color.x, 0.98f, 0.002f);
    EXPECT_NEAR(a.color.y, 0.6644f, 0.002f);
    EXPECT_NEAR(a.color.z, 0.3038f, 0.002f);
    EXPECT_EQ(a.color.w, 1.0f);
    const PanoramaVideoStreamVideo& v = a.typeData.video;
    EXPECT_EQ(v.fps, -1.0f);
    EXPECT_EQ(v.crop.vignetting_linearity, 0.5f);
    EXPECT_EQ(v.capture.impl, PanoramaVideoStreamCaptureVideoType::unspecified);
    const ImageTransferSettings& t = v.image_transfer;
    EXPECT_EQ(t.gamma, 2.0f);
    EXPECT_TRUE(t.high_quality_debayering);
    EXPECT_EQ(t.raw10_range_repeat, 2048);
    EXPECT_EQ(t.scale, 16.0f);
    EXPECT_EQ(t.nvdec_codec, NvdecCodec::h265);
    EXPECT_EQ(t.black_frame_timeout_ms, 200.0f);
    EXPECT_FLOAT_EQ(t.frame_group_coherence_margin_s, 0.004f);
    EXPECT_EQ(t.filter.sharpen_amount, 2.0f);
    const ExposureAlgoSettings& e = v.exposure_algo;
    EXPECT_EQ(e.max_gain, 45.0f);
    EXPECT_EQ(e.pid_settings.target, 0.0f);
    EXPECT_FLOAT_EQ(e.pid_settings.pid_p, 0.05f);
    EXPECT_FLOAT_EQ(e.pid_settings.pid_i, 0.3f);
    EXPECT_EQ(e.pid_settings.pid_state_clamp_high, 90.0f);
    ASSERT_EQ(e.regions.size(), 1u);
    EXPECT_EQ(e.regions[0].y.y, 1.0f);
    EXPECT_EQ(e.regions[0].right.y, 1.0f);
}

TEST(PanoramaVideoDefaults, CaptureInputs) {
    const PanoramaVideoStreamCaptureVideoUnion u;
    EXPECT_EQ(u.gstreamer.pixel_format, VideoCaptureFormat::yuv);
    EXPECT_EQ(u.gstreamer.exclusive_start_priority, 128);
    EXPECT_EQ(u.gstreamer.gui_settings.type, GstreamerType::pipeline);
    EXPECT_EQ(u.gstreamer.gui_settings.typeData.rtp.port, 50004);
    EXPECT_EQ(u.gstreamer.gui_settings.typeData.rtsp.url, "rtsp://127.0.0.1:8554/live");
    EXPECT_EQ(u.gstreamer.gui_settings.typeData.srt.server_uri, "127.0.0.1:8888");
    EXPECT_EQ(u.gstreamer.gui_settings.typeData.srt.listen_port, 8888);
    EXPECT_EQ(u.rtsp.url, "rtsp://127.0.0.1:8554/live");
    EXPECT_EQ(u.ids.wb_temp, 5500);
    EXPECT_EQ(u.ids.aoi_width, -1);
    EXPECT_EQ(u.ids.buffer_count, 3);
    EXPECT_EQ(u.ffmpeg.src_open_timeout_s, 2.0f);
    EXPECT_EQ(u.clone.focus_region.size.x, 100);
    EXPECT_FLOAT_EQ(u.clone.focus_region.base_scale_down, 0.2f);
    EXPECT_EQ(u.dshow.pixel_format.data1, 842094169);
    EXPECT_EQ(u.dshow.pixel_format.data47, 113);
    EXPECT_EQ(u.ndi.quality, NdiQuality::highest);
    EXPECT_EQ(u.v4l2.max_timeouts, -1);
    EXPECT_EQ(u.spinnaker.exposure_time, 16000.0f);
    EXPECT_EQ(u.spinnaker.pixel_format, VideoCaptureFormat::raw);
    EXPECT_EQ(u.gig_e.genicam_config.stream_packet_size, 1400);
    EXPECT_EQ(u.gig_e.filter_driver_transfer_buffer_size, 4194304);
    EXPECT_EQ(u.usb3.genicam_config.stream_packet_size, 1400);
    EXPECT_FLOAT_EQ(u.argus.optical_black.x, 0.058f);
    EXPECT_EQ(u.argus.awb_mode, ArgusAwbMode::auto_);
    EXPECT_EQ(u.encoder_test.shadertoy_id, "wq8nfe");
    EXPECT_EQ(u.lucid.buffer_count, 10);
    EXPECT_EQ(u.lucid.pixel_format, VideoCaptureFormat::uyvy);
}

TEST(PanoramaVideoDefaults, DshowGuidIsWrittenWithDefaultsForced) {
    PanoramaVideoStreamCaptureVideo capture;
    capture.impl = PanoramaVideoStreamCaptureVideoType::dshow;
    ParsedText parsed(to_text(capture, true));
    const config_setting_t* data1 = parsed.find("config.pixel_format.data1");
    ASSERT_NE(data1, nullptr);
    EXPECT_EQ(config_setting_get_int64(data1), 842094169);
}

TEST(PanoramaVideoEnums, NamesTheLastAliasAndInvalid) {
    ParsedText parsed(
        "awb = \"last\"; stereo = \"last\"; pattern = \"last\"; pf = \"invalid\"; bad = \"RGB\";"
        " num = 3; impl = \"last\";");
    ArgusAwbMode awb = ArgusAwbMode::off;
    EXPECT_TRUE(lookup_enum_argus_awb_mode(parsed.root(), "awb", &awb, true));
    EXPECT_EQ(awb, ArgusAwbMode::manual);
    VideoStereoMode stereo = VideoStereoMode::mono;
    EXPECT_TRUE(lookup_enum_video_stereo_mode(parsed.root(), "stereo", &stereo, true));
    EXPECT_EQ(stereo, VideoStereoMode::right_left);
    VideoTestSrcPattern pattern = VideoTestSrcPattern::smpte;
    EXPECT_TRUE(lookup_enum_video_test_src_pattern(parsed.root(), "pattern", &pattern, true));
    EXPECT_EQ(pattern, VideoTestSrcPattern::colors);
    VideoCaptureFormat pf = VideoCaptureFormat::rgb;
    EXPECT_TRUE(lookup_enum_video_capture_format(parsed.root(), "pf", &pf, true));
    EXPECT_EQ(static_cast<i32>(pf), -1);

    VideoCaptureFormat kept = VideoCaptureFormat::yuv;
    const std::string log =
        stderr_of([&] { EXPECT_FALSE(lookup_enum_video_capture_format(parsed.root(), "bad", &kept, true)); });
    EXPECT_NE(
        log.find("RGB did not match any value in enum Kavo::VideoCaptureFormat possible values are rgb, bgr, "
                 "yuv, nv12, yuyv, uyvy, raw, mono16, raw16, mono8, raw10, rgba, v210, bgra, argb, uyyvyy, "
                 "invalid"),
        std::string::npos)
        << log;
    EXPECT_EQ(stderr_of([&] {
                  EXPECT_FALSE(lookup_enum_video_capture_format(parsed.root(), "bad", &kept, false));
              }),
              "");
    EXPECT_FALSE(lookup_enum_video_capture_format(parsed.root(), "num", &kept, false));
    EXPECT_EQ(kept, VideoCaptureFormat::yuv);
    PanoramaVideoStreamCaptureVideoType impl = PanoramaVideoStreamCaptureVideoType::ids;
    stderr_of([&] {
        EXPECT_FALSE(
            lookup_enum_panorama_video_stream_capture_video_type(parsed.root(), "impl", &impl, true));
    });
    EXPECT_EQ(impl, PanoramaVideoStreamCaptureVideoType::ids);
}

// --- Lists -----------------------------------------------------------------------

TEST(PanoramaVideoLists, EmptiedRegionsStayEmptyWithOrWithoutDefaults) {
    ExposureAlgoSettings e;
    e.regions.clear();
    auto sparse = ExposureAlgoSettings::New::loadFromMemory(to_text(e, false).c_str());
    ASSERT_TRUE(sparse.has_value());
    EXPECT_TRUE(sparse.value.regions.empty());
    auto dense = ExposureAlgoSettings::New::loadFromMemory(to_text(e, true).c_str());
    ASSERT_TRUE(dense.has_value());
    EXPECT_TRUE(dense.value.regions.empty());
}

TEST(PanoramaVideoLists, StreamsWithoutUuidGetAFreshOneOnEveryLoad) {
    const char* text = "config : { streams = ( { id = 1; }, { id = 2; } ); };";
    auto first = PanoramaVideoSettings::New::loadFromMemory(text);
    auto second = PanoramaVideoSettings::New::loadFromMemory(text);
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(first.value.streams.size(), 2u);
    EXPECT_NE(first.value.streams[0].uuid, Uuid{});
    EXPECT_NE(first.value.streams[0].uuid, first.value.streams[1].uuid);
    EXPECT_NE(first.value.streams[0].uuid, second.value.streams[0].uuid);
    EXPECT_EQ(first.value.streams[1].typeData.video.fps, -1.0f);
}

TEST(PanoramaVideoLists, ArraysAndScalarElementsAreHandledWithoutLoss) {
    Option<PanoramaVideoSettings> array;
    const std::string log = stderr_of(
        [&] { array = PanoramaVideoSettings::New::loadFromMemory("config : { streams = [ 1, 2 ]; };"); });
    ASSERT_TRUE(array.has_value());
    EXPECT_TRUE(array.value.streams.empty());
    EXPECT_NE(log.find("is not a vector"), std::string::npos) << log;

    Option<PanoramaVideoSettings> mixed;
    stderr_of([&] {
        mixed = PanoramaVideoSettings::New::loadFromMemory(
            "config : { streams = ( 5, { id = 7; name = \"Left\"; } ); };");
    });
    ASSERT_TRUE(mixed.has_value());
    ASSERT_EQ(mixed.value.streams.size(), 2u);
    EXPECT_EQ(mixed.value.streams[1].name, "Left");
}

TEST(PanoramaVideoLists, EveryStreamIsWrittenWithItsUuid) {
    PanoramaVideoSettings pv;
    pv.streams.resize(2);
    ParsedText parsed(to_text(pv, false));
    ASSERT_NE(parsed.find("config.streams"), nullptr);
    EXPECT_EQ(config_setting_length(parsed.find("config.streams")), 2);
    EXPECT_NE(parsed.find("config.streams.[1].uuid"), nullptr);
    auto loaded = PanoramaVideoSettings::New::loadFromMemory(to_text(pv, false).c_str());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(changed_fields(loaded.value, pv).empty());
}

TEST(PanoramaVideoLists, FailedLoadStillHoldsADefaultRecord) {
    Option<PanoramaVideoSettings> failed;
    stderr_of([&] { failed = PanoramaVideoSettings::New::load("/nonexistent/dir/pv.conf"); });
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(failed.value.raw_recorder_settings.headroom_mb, 2048);
}

} // namespace
} // namespace Kavo::Config
