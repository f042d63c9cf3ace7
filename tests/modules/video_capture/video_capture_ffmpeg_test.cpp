// The FFmpeg capture with clips made by the ffmpeg tool at test time: the
// first picture of a file whose size differs from the stream's restarts the
// capture with the file's size, rate and format; pictures read back from the
// texture; Stop rewinds and pauses; a file without loop ends Stopped; no
// input, a missing file and a non-media file stop without a crash.

#include <gtest/gtest.h>

#include <chrono>
#include <imgui.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "capture_test_support.h"
#include "gl_test_env.h"
#include "h264_fixture.h"
#include "modules/video_capture/video_capture_ffmpeg.h"
#include "utils/chrono.h"

namespace Kavo {
namespace {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;

class FfmpegCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(test::render_thread_with_gl());
        host = new test::TestHost();
        folder = test::make_temp_dir("ffmpeg_capture");
        ASSERT_TRUE(test::run_ffmpeg("-f lavfi -i color=c=0xc08040:s=160x120:r=30 -t 2 -c:v libx264 -pix_fmt yuv420p "
                                     "-y " +
                                     folder + "/clip.mp4"));
        // An HLS playlist with its segments, as a live encoder would leave them.
        ASSERT_TRUE(test::run_ffmpeg("-f lavfi -i testsrc=s=160x120:r=30 -t 3 -c:v libx264 -pix_fmt yuv420p "
                                     "-g 30 -f hls -hls_time 1 -hls_list_size 0 -y " +
                                     folder + "/live.m3u8"));
        test::write_file(folder + "/not_media.mp4", "this is not a video file at all");
    }
    static void TearDownTestSuite() {
        delete host;
        host = nullptr;
    }
    Config::PanoramaVideoStream make_stream(const std::string& file, bool loop) {
        Config::PanoramaVideoStream s = test::make_gstreamer_stream("", VideoCaptureFormat::yuv, 0, 0, false);
        s.typeData.video.capture.impl = Kind::ffmpeg;
        Config::PanoramaVideoStreamCaptureVideoFfmpeg& f = s.typeData.video.capture.implData.ffmpeg;
        f.file = file;
        f.loop = loop;
        f.live = false;
        return s;
    }
    // Render loop with real frame times until the predicate holds; false after 60 s.
    template <typename Pred> bool render_until(VideoCaptureFfmpeg& capture, Config::PanoramaVideoStream& s, Pred done) {
        const r64 deadline = time_now_seconds() + 60.0;
        r64 last = time_now_seconds();
        while (time_now_seconds() < deadline) {
            const r64 now = time_now_seconds();
            capture.update(CaptureUpdateParams{now - last, now}, &s);
            last = now;
            if (ImageTransferApi* t = capture.getImageTransfer(&s)) {
                t->swapTextures(s.typeData.video.image_transfer, now);
            }
            if (done()) {
                return true;
            }
            time_sleep_ms(5); // one rendered frame
        }
        return false;
    }
    static test::TestHost* host;
    static std::string folder;
    test::FakeCaptureEngine engine{host};
    i32 notified = 0;
};

test::TestHost* FfmpegCaptureTest::host = nullptr;
std::string FfmpegCaptureTest::folder;

TEST_F(FfmpegCaptureTest, FilePlaysWithItsOwnSizeAndShowsItsPicture) {
    engine.projectPath = folder;
    Config::PanoramaVideoStream s = make_stream("clip.mp4", true); // relative to the project folder
    VideoCaptureFfmpeg capture(&engine, &s, [this] { ++notified; });
    ASSERT_TRUE(render_until(capture, s, [&] { return capture.getCommittedFrames() >= 10; }))
        << "no frames within 60 s";
    EXPECT_EQ(s.typeData.video.width, 160);
    EXPECT_EQ(s.typeData.video.height, 120);
    EXPECT_NEAR(s.typeData.video.fps, 30.0f, 0.01f);
    EXPECT_EQ(s.typeData.video.capture.implData.ffmpeg.pixel_format, VideoCaptureFormat::yuv);
    EXPECT_GE(notified, 1);
    EXPECT_EQ(capture.getCodecName(), "h264");
    r64 duration = 0.0;
    EXPECT_TRUE(capture.getDuration(&duration));
    EXPECT_NEAR(duration, 2.0, 0.1);
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Running);

    ImageTransferApi* transfer = capture.getImageTransfer(&s);
    ASSERT_NE(transfer, nullptr);
    s.typeData.video.image_transfer.color_format = ColorFormat::y_cb_cr_sd_reduced;
    const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(s.typeData.video.image_transfer, false));
    ASSERT_EQ(rgba.size(), 160u * 120u * 4u);
    const size_t at = (60u * 160u + 80u) * 4u;
    EXPECT_NEAR(rgba[at + 0], 0xc0, 10);
    EXPECT_NEAR(rgba[at + 1], 0x80, 10);
    EXPECT_NEAR(rgba[at + 2], 0x40, 10);

    // Stop rewinds and pauses; Start resumes.
    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Stop));
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Paused);
    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Start));
    const i64 before = capture.getCommittedFrames();
    ASSERT_TRUE(render_until(capture, s, [&] { return capture.getCommittedFrames() >= before + 5; }));
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Running);
}

TEST_F(FfmpegCaptureTest, WithoutLoopTheCaptureEndsStopped) {
    Config::PanoramaVideoStream s = make_stream(folder + "/clip.mp4", false);
    const auto started = std::chrono::steady_clock::now();
    VideoCaptureFfmpeg capture(&engine, &s, {});
    ASSERT_TRUE(render_until(capture, s, [&] {
        return capture.getCommittedFrames() > 0 && capture.getCaptureState() == CaptureState::Stopped &&
               s.typeData.video.width == 160;
    }));
    // Playback keeps the clip's pace and drops the frames it is late for (a
    // loaded machine commits fewer than the clip's 60): that it played out
    // shows in the time it took, never less than the clip's 2 s.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(seconds, 1.8) << "the capture stopped before the clip played out";
}

TEST_F(FfmpegCaptureTest, BadInputsStopWithoutACrash) {
    const std::string inputs[] = {"", "_unspecified_", folder + "/missing.mp4", folder + "/not_media.mp4"};
    for (const std::string& file : inputs) {
        SCOPED_TRACE(file);
        Config::PanoramaVideoStream s = make_stream(file, true);
        VideoCaptureFfmpeg capture(&engine, &s, {});
        EXPECT_TRUE(render_until(capture, s, [&] { return capture.getCaptureState() == CaptureState::Stopped; }));
        EXPECT_EQ(capture.getCommittedFrames(), 0);
    }
}

TEST(FfmpegControls, LayoutFollowsTheExactInputFormatUnlessForced) {
    struct Case {
        const char* inputFormat;
        bool forceCustom;
        FfmpegControlsLayout layout;
    };
    const Case cases[] = {
        {"rtmp", false, FfmpegControlsLayout::rtmp},   {"file", false, FfmpegControlsLayout::file},
        {"hls", false, FfmpegControlsLayout::hls},     {"RTMP", false, FfmpegControlsLayout::generic},
        {"hls ", false, FfmpegControlsLayout::generic}, {"", false, FfmpegControlsLayout::generic},
        {"mpegts", false, FfmpegControlsLayout::generic}, {"rtmp", true, FfmpegControlsLayout::generic},
        {"file", true, FfmpegControlsLayout::generic},  {"hls", true, FfmpegControlsLayout::generic},
    };
    for (const Case& c : cases) {
        Config::PanoramaVideoStreamCaptureVideoFfmpeg input;
        input.input_format = c.inputFormat;
        input.force_custom_gui = c.forceCustom;
        EXPECT_EQ(ffmpeg_controls_layout(input), c.layout) << "\"" << c.inputFormat << "\" forced " << c.forceCustom;
    }
}

// Every layout drawn stopped and while playing a real source: an HLS playlist
// with its segments in a folder for the HLS layout, a file for the others
// (the RTMP layout plays any address FFmpeg opens).
TEST_F(FfmpegCaptureTest, ControlsDrawInEveryLayoutAndStateWithoutChangingSettings) {
    ImGui::CreateContext();
    struct Case {
        const char* inputFormat;
        const char* file;
    };
    const Case cases[] = {{"file", "clip.mp4"}, {"", "clip.mp4"}, {"rtmp", "clip.mp4"}, {"hls", "live.m3u8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inputFormat);
        Config::PanoramaVideoStream s = make_stream(folder + "/" + c.file, true);
        s.typeData.video.capture.implData.ffmpeg.input_format = c.inputFormat;
        s.typeData.video.capture.implData.ffmpeg.auto_start = false;
        s.typeData.video.capture.implData.ffmpeg.options.push_back(Config::FfmpegOption{"probesize", "5000000"});
        VideoCaptureFfmpeg capture(&engine, &s, {});
        test::draw_stream_panel(capture, s); // stopped
        EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Start));
        EXPECT_TRUE(render_until(capture, s, [&] { return capture.getCommittedFrames() > 0; }));
        test::draw_stream_panel(capture, s); // running
        EXPECT_EQ(s.typeData.video.capture.implData.ffmpeg.file, folder + "/" + c.file);
        ASSERT_EQ(s.typeData.video.capture.implData.ffmpeg.options.size(), 1u);
    }
    ImGui::DestroyContext();
}

// A loopback HTTP server that accepts and never answers.
struct SilentServer {
    int fd = -1;
    int port = 0;
    SilentServer() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(fd, 4);
        socklen_t len = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(fd); }
};

TEST_F(FfmpegCaptureTest, SilentSourceEndsAfterTheOpenTimeoutAndDestructionAbortsTheOpen) {
    SilentServer server;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/never";
    {
        Config::PanoramaVideoStream s = make_stream(url, true);
        s.typeData.video.capture.implData.ffmpeg.live = true;
        s.typeData.video.capture.implData.ffmpeg.src_open_timeout_s = 0.3f;
        VideoCaptureFfmpeg capture(&engine, &s, {});
        const r64 started = time_now_seconds();
        EXPECT_TRUE(render_until(capture, s, [&] {
            return time_now_seconds() - started > 0.05 && capture.getCaptureState() == CaptureState::Stopped;
        }));
        EXPECT_LT(time_now_seconds() - started, 20.0);
    }
    {
        Config::PanoramaVideoStream s = make_stream(url, true);
        s.typeData.video.capture.implData.ffmpeg.live = true;
        s.typeData.video.capture.implData.ffmpeg.src_open_timeout_s = 1000.0f;
        auto capture = std::make_unique<VideoCaptureFfmpeg>(&engine, &s, nullptr);
        capture->update(CaptureUpdateParams{}, &s);
        EXPECT_EQ(capture->getCaptureState(), CaptureState::Running);
        const r64 before = time_now_seconds();
        capture.reset(); // joins the reader: the interrupt callback aborts the open
        EXPECT_LT(time_now_seconds() - before, 20.0) << "the open was not aborted";
    }
}

} // namespace
} // namespace Kavo
