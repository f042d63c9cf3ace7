// The two loopback projects of scripts/run.sh, opened by the engine's own
// project loader: the values both sides rely on (ports, sizes, FEC, peer to
// peer off, the source pipeline, entity kinds, alignment and clone ids), and
// the variants the harness writes from them.
#include <gtest/gtest.h>

#include "e2e/loopback_projects.h"
#include "engine/engine_fixture.h"
#include "utils/uuid.h"

namespace Kavo::e2e {
namespace {

class LoopbackProjects : public test::EngineTest {
protected:
    void SetUp() override {
        test::EngineTest::SetUp();
        start();
    }
    Config::ProjectSettings& open(const std::string& path) {
        EXPECT_TRUE(engine.loadProject(path)) << path;
        EXPECT_FALSE(engine.hasUnsavedProjectChanges());
        return engine.getProjectSettings();
    }
};

TEST_F(LoopbackProjects, TheStreamerSendsTheTestPictureToThePlayerOnLoopback) {
    Config::ProjectSettings& p = open(streamer_project_path());
    ASSERT_EQ(p.scene_manager.scenes.size(), 1u);
    const Config::EntitySettings& alignment = p.scene_manager.scenes[0].root_entity.children.at(0);
    EXPECT_EQ(alignment.type, Config::EntityType::output_alignment);
    const Config::EntitySettings& video = streamer_video_entity(p);
    EXPECT_EQ(video.type, Config::EntityType::panorama_video);
    EXPECT_EQ(video.id, "forward");
    const Config::PanoramaVideoSettings& pv = video.typeData.panorama_video.pv;
    EXPECT_EQ(pv.type, Config::PanoramaVideoType::flat_video_config);
    EXPECT_EQ(pv.typeData.flat_video_config.output_alignment_data.id, 1);
    const Config::PanoramaVideoStream& stream = streamer_video_stream(p);
    EXPECT_EQ(stream.id, 1);
    EXPECT_EQ(stream.typeData.video.width, 1280);
    EXPECT_EQ(stream.typeData.video.height, 720);
    // Drawn at its own size into the output: no mip levels to build each frame.
    EXPECT_FALSE(stream.typeData.video.image_transfer.generate_mipmaps);
    const Config::PanoramaVideoStreamCaptureVideo& capture = stream.typeData.video.capture;
    ASSERT_EQ(capture.impl, Config::PanoramaVideoStreamCaptureVideoType::gstreamer);
    EXPECT_EQ(capture.implData.gstreamer.pipeline, "videotestsrc pattern=0 ! video/x-raw, width=1280, height=720");
    EXPECT_EQ(capture.implData.gstreamer.pixel_format, VideoCaptureFormat::rgba);
    EXPECT_TRUE(capture.implData.gstreamer.use_sync);
    EXPECT_FALSE(capture.implData.gstreamer.use_nvdec);

    const Config::ZirodavaBandwidthControlSettings& bw = p.stream_settings.bandwidth_control;
    EXPECT_TRUE(bw.use_fec);
    EXPECT_EQ(bw.fec_min_extra_packets, 1);
    // A repair packet for every two: 95 % of the frames kept at 10 % random loss.
    EXPECT_FLOAT_EQ(bw.fec_amount, 0.5f);
    EXPECT_FLOAT_EQ(bw.high.bytes_in_flight_pid.target, 0.5f);
    const Config::RealtimeZirodavaSettings& rt = realtime_settings(p);
    EXPECT_TRUE(rt.sync_to_video_source);
    EXPECT_EQ(rt.sync_video_source_id, uuid_to_string(stream.uuid));
    const Config::VideoEncoderSettings& enc = rt.encoder_settings;
    EXPECT_EQ(enc.width, 1280);
    EXPECT_EQ(enc.height, 720);
    EXPECT_EQ(enc.frame_rate, Config::FrameRate::f_r_30);
    EXPECT_LE(enc.fps, 0.0f);
    EXPECT_EQ(enc.bitrate, 4000000);
    EXPECT_EQ(enc.codec, Config::VideoCodec::h264);
    EXPECT_TRUE(enc.intra_refresh);
    EXPECT_EQ(enc.preset, Config::NvencPreset::low_latency_high_performance);
    EXPECT_EQ(enc.rate_control_mode, Config::NvencRateControlMode::cbr);

    ASSERT_EQ(rt.net_settings.links.size(), 1u);
    const Config::LinkSettings& link = rt.net_settings.links[0];
    EXPECT_EQ(link.mode, Config::LinkMode::sender);
    EXPECT_EQ(link.bind_ip, "127.0.0.1");
    EXPECT_EQ(link.receive_port, 47001);
    EXPECT_EQ(link.destination_ip, "127.0.0.1");
    EXPECT_EQ(link.destination_port, 47000);
    EXPECT_FALSE(link.p2p_settings.enable);
    EXPECT_FALSE(link.encryption_settings.enable);
    EXPECT_EQ(p.background_behaviour, Config::CameraBackgroundBehaviour::hide);
}

TEST_F(LoopbackProjects, ThePlayerReceivesOnLoopbackAndShowsTheClonedVideoAtKnownPixels) {
    Config::ProjectSettings& p = open(player_project_path());
    ASSERT_EQ(p.scene_manager.scenes.size(), 1u);
    ASSERT_EQ(p.scene_manager.scenes[0].root_entity.children.size(), 2u);
    const Config::EntitySettings& remote = player_remote_entity(p);
    EXPECT_EQ(remote.type, Config::EntityType::remote_zirodava);
    const Config::RemoteZirodavaSettings& rz = remote.typeData.remote_zirodava;
    EXPECT_EQ(rz.stream.id, 1);
    EXPECT_EQ(rz.stream.typeData.video.capture.impl, Config::PanoramaVideoStreamCaptureVideoType::lltp);
    ASSERT_EQ(rz.net_settings.links.size(), 1u);
    const Config::LinkSettings& link = rz.net_settings.links[0];
    EXPECT_EQ(link.mode, Config::LinkMode::receiver);
    EXPECT_EQ(link.receive_port, 47000);
    EXPECT_EQ(link.bind_ip, "127.0.0.1");
    EXPECT_FALSE(link.p2p_settings.enable);

    const Config::EntitySettings& video = player_video_entity(p);
    EXPECT_EQ(video.type, Config::EntityType::panorama_video);
    EXPECT_EQ(video.id, "forward");
    const Config::PanoramaVideoSettings& pv = video.typeData.panorama_video.pv;
    EXPECT_EQ(pv.type, Config::PanoramaVideoType::flat_video_config);
    const Config::PanoramaVideoFlatVideoConfig& flat = pv.typeData.flat_video_config;
    EXPECT_TRUE(flat.view_fixed);
    EXPECT_EQ(flat.view_fixed_data.mode, Config::ViewFixedMode::pixels);
    EXPECT_EQ(flat.view_fixed_data.top_left_corner.x, 0);
    EXPECT_EQ(flat.view_fixed_data.top_left_corner.y, 0);
    EXPECT_EQ(flat.view_fixed_data.size.x, 1280);
    EXPECT_EQ(flat.view_fixed_data.size.y, 720);
    ASSERT_EQ(pv.streams.size(), 1u);
    const Config::PanoramaVideoStreamCaptureVideo& capture = pv.streams[0].typeData.video.capture;
    ASSERT_EQ(capture.impl, Config::PanoramaVideoStreamCaptureVideoType::clone);
    // The packed video 1 of the remote streamer: its stream's uuid with the last byte 01.
    Uuid packed = rz.stream.uuid;
    packed.bytes[15] = 0x01;
    EXPECT_EQ(capture.implData.clone.clone_stream, uuid_to_string(packed));
    EXPECT_TRUE(p.automatic_video_packing);

    const Config::RealtimeZirodavaSettings& rt = realtime_settings(p);
    EXPECT_TRUE(rt.net_settings.links.empty()) << "the player's own output must not be sent anywhere";
    EXPECT_EQ(rt.encoder_settings.width, 1280);
    EXPECT_EQ(rt.encoder_settings.height, 720);
    // Each frame follows a decoded picture of the LLTP stream (its capture
    // carries the stream's uuid); the pictures are drawn 1:1, without mip levels.
    EXPECT_TRUE(rt.sync_to_video_source);
    EXPECT_EQ(rt.sync_video_source_id, uuid_to_string(rz.stream.uuid));
    EXPECT_FALSE(rz.stream.typeData.video.image_transfer.generate_mipmaps);
    EXPECT_FALSE(pv.streams[0].typeData.video.image_transfer.generate_mipmaps);
}

TEST_F(LoopbackProjects, VariantsChangeOnlyWhatTheyName) {
    LoopbackVariant v;
    // Outside the test folders: a pipeline's text, written into a project and never run.
    v.sourcePipeline = "shmsrc socket-path=/tmp/x.sock is-live=true do-timestamp=true ! video/x-raw, format=RGBA, "
                       "width=640, height=360, framerate=30/1";
    v.streamerPort = 40001;
    v.playerPort = 40002;
    v.playerListenPort = 40003;
    v.fec = false;
    v.fps = 60;
    std::string error;
    ASSERT_TRUE(write_streamer_variant(path("s.qproj"), v, &error)) << error;
    ASSERT_TRUE(write_player_variant(path("p.qproj"), v, &error)) << error;

    Config::ProjectSettings s = open(path("s.qproj"));
    EXPECT_EQ(streamer_video_stream(s).typeData.video.capture.implData.gstreamer.pipeline, v.sourcePipeline);
    EXPECT_EQ(streamer_video_stream(s).typeData.video.width, 640);
    EXPECT_EQ(realtime_settings(s).encoder_settings.height, 360);
    EXPECT_EQ(realtime_settings(s).encoder_settings.frame_rate, Config::FrameRate::f_r_60);
    EXPECT_EQ(realtime_settings(s).net_settings.links.at(0).receive_port, 40001);
    EXPECT_EQ(realtime_settings(s).net_settings.links.at(0).destination_port, 40002);
    EXPECT_FALSE(realtime_settings(s).net_settings.links.at(0).p2p_settings.enable);
    EXPECT_FALSE(s.stream_settings.bandwidth_control.use_fec);
    EXPECT_EQ(realtime_settings(s).encoder_settings.rate_control_mode, Config::NvencRateControlMode::cbr);

    Config::ProjectSettings p = open(path("p.qproj"));
    EXPECT_EQ(player_remote_entity(p).typeData.remote_zirodava.net_settings.links.at(0).receive_port, 40003);
    EXPECT_EQ(player_video_entity(p).typeData.panorama_video.pv.typeData.flat_video_config.view_fixed_data.size.x,
              640);
    EXPECT_TRUE(realtime_settings(p).net_settings.links.empty());
    EXPECT_TRUE(realtime_settings(p).sync_to_video_source);
    EXPECT_TRUE(p.automatic_video_packing);
}

TEST_F(LoopbackProjects, AMissingProjectIsRefused) {
    EXPECT_FALSE(engine.loadProject(path("missing.qproj")));
    std::string error;
    LoopbackVariant v;
    EXPECT_FALSE(write_streamer_variant(path("no/such/folder/s.qproj"), v, &error));
    EXPECT_NE(error, "");
}

} // namespace
} // namespace Kavo::e2e
