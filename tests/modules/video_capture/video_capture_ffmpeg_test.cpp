// The FFmpeg capture with clips made by the ffmpeg tool at test time: the
// first picture of a file whose size differs from the stream's restarts the
// capture with the file's size, rate and format; pictures read back from the
// texture; Stop rewinds and pauses; a file without loop ends Stopped, its
// last picture shown; no input, a missing file and a non-media file stop
// without a crash. On HEVC
// and MJPEG clips of three one-second colours (red, green, blue): pause,
// seek, loop, a capture following another's play clock, the clock paced by
// the frame intervals the render loop hands over, and a scene transition
// ending a pause with play_on_transition.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <imgui.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "capture_test_support.h"
#include "gl_test_env.h"
#include "h264_fixture.h"
#include "modules/video_capture/video_capture_ffmpeg.h"
#include "modules/video_decoder/ffmpeg_input_opener.h"
#include "sync/gpu_drop_detector.h"
#include "utils/chrono.h"
#include "utils/uuid.h"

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
        // One second of red, then three frames of blue at the very end.
        ASSERT_TRUE(test::run_ffmpeg("-f lavfi -i color=c=red:s=64x64:r=30:d=1 -f lavfi -i color=c=blue:s=64x64:r=30:d=0.1 "
                                     "-filter_complex [0][1]concat=n=2:v=1 -c:v libx264 -pix_fmt yuv420p -y " +
                                     folder + "/blue_end.mp4"));
        // Red, green and blue, one second each, in HEVC and in MJPEG.
        const std::string colours = "-f lavfi -i color=c=red:s=64x64:r=30:d=1 -f lavfi -i color=c=lime:s=64x64:r=30:d=1 "
                                    "-f lavfi -i color=c=blue:s=64x64:r=30:d=1 -filter_complex [0][1][2]concat=n=3:v=1 ";
        ASSERT_TRUE(test::run_ffmpeg(colours + "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p -g 15 " +
                                     folder + "/rgb_hevc.mkv"));
        ASSERT_TRUE(test::run_ffmpeg(colours + "-c:v mjpeg -pix_fmt yuvj420p -q:v 3 " + folder + "/rgb_mjpeg.avi"));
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
    // The clip is one still colour: the drop detector rightly covers a picture
    // unchanged for its time-out (200 ms) with the "No Signal" card, and ten
    // frames at the clip's 30 fps take longer than that. Whether the card was
    // up at the read-back then hung on how many frames the capture's start
    // handed over at once; the picture is what this case reads.
    drop_detector_set_enabled(s.typeData.video.image_transfer, false);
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

// The decoder holds pictures back (reordering, frame threads): when the
// file ends they are drained, and the last picture stays shown.
TEST_F(FfmpegCaptureTest, WithoutLoopTheFilesLastPictureIsShownAtItsEnd) {
    Config::PanoramaVideoStream s = make_stream(folder + "/blue_end.mp4", false);
    drop_detector_set_enabled(s.typeData.video.image_transfer, false); // a still picture at the end
    VideoCaptureFfmpeg capture(&engine, &s, {});
    ASSERT_TRUE(render_until(capture, s, [&] {
        return capture.getCommittedFrames() > 0 && capture.getCaptureState() == CaptureState::Stopped;
    }));
    // The last picture is committed as the reader ends: a few more frames upload it.
    std::vector<u8> rgba;
    render_until(capture, s, [&] {
        ImageTransferApi* transfer = capture.getImageTransfer(&s);
        s.typeData.video.image_transfer.color_format = ColorFormat::y_cb_cr_sd_reduced;
        rgba = transfer != nullptr ? test::read_rgba(transfer->getTexture(s.typeData.video.image_transfer, false))
                                   : std::vector<u8>();
        return rgba.size() == 64u * 64u * 4u && rgba[(32u * 64u + 32u) * 4u + 2] > 180;
    });
    ASSERT_EQ(rgba.size(), 64u * 64u * 4u);
    const size_t at = (32u * 64u + 32u) * 4u;
    EXPECT_LT(rgba[at + 0], 80) << "the file's last pictures were not shown";
    EXPECT_GT(rgba[at + 2], 180) << "the file's last pictures were not shown";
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

// A device input (libavfilter's test source through FFmpeg's "lavfi" device,
// on a station whose settings allow filter graphs) plays: the device inputs
// are loaded when an input names a format, not linked into every process
// (this program links no libavdevice itself).
TEST_F(FfmpegCaptureTest, ADeviceInputNamedByItsFormatPlays) {
    set_ffmpeg_filter_graph_inputs(true);
    struct Restore {
        ~Restore() { set_ffmpeg_filter_graph_inputs(false); }
    } restore;
    Config::PanoramaVideoStream s = make_stream("testsrc2=size=96x64:rate=30", true);
    Config::PanoramaVideoStreamCaptureVideoFfmpeg& f = s.typeData.video.capture.implData.ffmpeg;
    f.input_format = "lavfi";
    f.live = true;
    VideoCaptureFfmpeg capture(&engine, &s, {});
    ASSERT_TRUE(render_until(capture, s, [&] { return capture.getCommittedFrames() >= 3; }))
        << "state " << static_cast<int>(capture.getCaptureState());
    EXPECT_EQ(s.typeData.video.width, 96);
    EXPECT_EQ(s.typeData.video.height, 64);
    std::ifstream maps("/proc/self/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    EXPECT_NE(mapped.find("libavdevice.so"), std::string::npos);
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
    ImGui::GetIO().IniFilename = nullptr;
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

// The clips of three colours, one per second.
struct ColourClip {
    const char* file;
    const char* codec;
};
const ColourClip kColourClips[] = {{"rgb_hevc.mkv", "hevc"}, {"rgb_mjpeg.avi", "mjpeg"}};

enum class Colour { red, green, blue, other };
const char* colour_name(Colour c) {
    static const char* names[] = {"red", "green", "blue", "other"};
    return names[static_cast<int>(c)];
}

class FfmpegColourClipTest : public FfmpegCaptureTest, public ::testing::WithParamInterface<ColourClip> {
protected:
    // The colour of the shown picture's centre.
    Colour shown(VideoCaptureFfmpeg& capture, Config::PanoramaVideoStream& s) {
        ImageTransferApi* transfer = capture.getImageTransfer(&s);
        if (transfer == nullptr) {
            return Colour::other;
        }
        s.typeData.video.image_transfer.color_format = ColorFormat::y_cb_cr_sd_reduced;
        const std::vector<u8> rgba = test::read_rgba(transfer->getTexture(s.typeData.video.image_transfer, false));
        if (rgba.size() != 64u * 64u * 4u) {
            return Colour::other;
        }
        const size_t at = (32u * 64u + 32u) * 4u;
        const i32 r = rgba[at], g = rgba[at + 1], b = rgba[at + 2];
        if (r > 180 && g < 80 && b < 80) {
            return Colour::red;
        }
        if (g > 180 && r < 80 && b < 80) {
            return Colour::green;
        }
        if (b > 180 && r < 80 && g < 80) {
            return Colour::blue;
        }
        return Colour::other;
    }
    r64 playTime(VideoCaptureFfmpeg& capture) {
        r64 base = 0.0, reference = 0.0, offset = 0.0;
        capture.getPlayTime(&base, &reference, &offset);
        return base;
    }
    // Renders until the picture shows the colour; false after 60 s.
    bool render_until_colour(VideoCaptureFfmpeg& capture, Config::PanoramaVideoStream& s, Colour wanted) {
        return render_until(capture, s, [&] { return shown(capture, s) == wanted; });
    }
    Config::PanoramaVideoStream playing(const char* file) {
        Config::PanoramaVideoStream s = make_stream(folder + "/" + file, true);
        // The clip's own size, format and rate: no restart on the first picture.
        s.typeData.video.width = 64;
        s.typeData.video.height = 64;
        s.typeData.video.fps = 30.0f;
        return s;
    }
};

// Pause stops the pictures and the clock; a seek while paused shows the
// picture at the target; Start plays on from there. The pause outlasts the
// drop detector's time-out (its clock is stepped past it, as a loaded
// machine's slow frames would): the held picture goes under the "No Signal"
// card, and the one picture a seek uploads must still be shown.
TEST_P(FfmpegColourClipTest, PauseHoldsThePictureAndASeekWhilePausedShowsItsTarget) {
    Config::PanoramaVideoStream s = playing(GetParam().file);
    VideoCaptureFfmpeg capture(&engine, &s, {});
    ASSERT_TRUE(render_until_colour(capture, s, Colour::red)) << capture.getCodecName();
    EXPECT_EQ(capture.getCodecName(), GetParam().codec);

    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Pause));
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Paused);
    // A frame already due when the pause came may still be shown; then nothing more.
    render_until(capture, s, [] { return true; });
    time_sleep_ms(50);
    const i64 frames = capture.getCommittedFrames();
    const r64 clock = playTime(capture);
    ImageTransferApi* transfer = capture.getImageTransfer(&s);
    ASSERT_NE(transfer, nullptr);
    std::unique_ptr<GpuDropDetector>* detector = transfer->getDropDetector();
    ASSERT_TRUE(detector != nullptr && *detector != nullptr);
    ASSERT_GE(s.typeData.video.image_transfer.black_frame_timeout_ms, 0.0f);
    r64 detectorNow = 0.0;
    (*detector)->setClock([&detectorNow] { return detectorNow; });
    for (int i = 0; i < 20; ++i) {
        render_until(capture, s, [] { return true; });
    }
    EXPECT_EQ(capture.getCommittedFrames(), frames);
    EXPECT_EQ(playTime(capture), clock);
    detectorNow += 1.0 + s.typeData.video.image_transfer.black_frame_timeout_ms / 1000.0;
    render_until(capture, s, [] { return true; });
    EXPECT_FALSE((*detector)->isSignalPresent(s.typeData.video.image_transfer));
    EXPECT_NE(shown(capture, s), Colour::red) << "the held picture is not under the card";

    capture.seek(1.5);
    ASSERT_TRUE(render_until_colour(capture, s, Colour::green)) << colour_name(shown(capture, s));
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Paused);
    EXPECT_NEAR(playTime(capture), 1.5, 0.1);
    capture.seek(2.5);
    ASSERT_TRUE(render_until_colour(capture, s, Colour::blue)) << colour_name(shown(capture, s));
    EXPECT_NEAR(playTime(capture), 2.5, 0.1);

    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Start));
    const i64 resumed = capture.getCommittedFrames();
    ASSERT_TRUE(render_until(capture, s, [&] { return capture.getCommittedFrames() >= resumed + 3; }));
    EXPECT_GT(playTime(capture), 2.5);
}

// A paused capture plays on when its scene makes a transition, only with
// play_on_transition; no transition leaves either paused.
TEST_P(FfmpegColourClipTest, ASceneTransitionEndsThePauseOnlyWithPlayOnTransition) {
    struct Case {
        bool playOnTransition;
        bool transition;
        CaptureState expected;
    };
    const Case cases[] = {{true, true, CaptureState::Running},
                          {false, true, CaptureState::Paused},
                          {true, false, CaptureState::Paused}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "play_on_transition " << c.playOnTransition << ", transition "
                                        << c.transition);
        Config::PanoramaVideoStream s = playing(GetParam().file);
        s.typeData.video.capture.implData.ffmpeg.play_on_transition = c.playOnTransition;
        VideoCaptureFfmpeg capture(&engine, &s, {});
        ASSERT_TRUE(render_until(capture, s, [&] { return capture.getCommittedFrames() > 0; }));
        ASSERT_TRUE(capture.sendCaptureCommand(CaptureCommand::Pause));
        CaptureUpdateParams params{0.02, time_now_seconds()};
        params.sceneTransition = c.transition;
        capture.update(params, &s);
        EXPECT_EQ(capture.getCaptureState(), c.expected);
        capture.update(CaptureUpdateParams{0.02, time_now_seconds()}, &s); // the next frame changes nothing
        EXPECT_EQ(capture.getCaptureState(), c.expected);
    }
}

// With loop the clip starts again at its end: red follows blue, the clock
// goes back to the start and the capture stays Running.
TEST_P(FfmpegColourClipTest, LoopStartsAgainAfterTheEnd) {
    Config::PanoramaVideoStream s = playing(GetParam().file);
    VideoCaptureFfmpeg capture(&engine, &s, {});
    ASSERT_TRUE(render_until_colour(capture, s, Colour::red));
    capture.seek(2.2);
    ASSERT_TRUE(render_until_colour(capture, s, Colour::blue));
    r64 latest = playTime(capture);
    ASSERT_TRUE(render_until(capture, s, [&] {
        const r64 now = playTime(capture);
        const bool wrapped = now < latest - 1.0;
        latest = std::max(latest, now);
        return wrapped;
    })) << "the clock never went back to the start";
    ASSERT_TRUE(render_until_colour(capture, s, Colour::red));
    EXPECT_EQ(capture.getCaptureState(), CaptureState::Running);
}

// The render loop's frame intervals are the clock: each update with enough
// video buffered moves it by exactly the interval handed over, whatever the
// wall clock did, and the picture follows it (green once past 1 s).
TEST_P(FfmpegColourClipTest, PlayClockAdvancesByTheFrameIntervalsOfTheRenderLoop) {
    Config::PanoramaVideoStream s = playing(GetParam().file);
    s.typeData.video.capture.implData.ffmpeg.auto_start = false;
    VideoCaptureFfmpeg capture(&engine, &s, {});
    EXPECT_TRUE(capture.sendCaptureCommand(CaptureCommand::Start));
    constexpr r64 kInterval = 0.04;
    r64 previous = playTime(capture);
    i32 steps = 0;
    const r64 deadline = time_now_seconds() + 60.0;
    while (playTime(capture) < 1.3 && time_now_seconds() < deadline) {
        capture.update(CaptureUpdateParams{kInterval, time_now_seconds()}, &s);
        if (ImageTransferApi* t = capture.getImageTransfer(&s)) {
            t->swapTextures(s.typeData.video.image_transfer, time_now_seconds());
        }
        const r64 now = playTime(capture);
        const r64 moved = now - previous;
        // Nothing (too little buffered) or one interval, never wall time.
        EXPECT_TRUE(std::fabs(moved) < 1e-9 || std::fabs(moved - kInterval) < 1e-9) << moved;
        steps += moved > 0.0 ? 1 : 0;
        previous = now;
        time_sleep_ms(2); // far shorter than the interval handed over
    }
    ASSERT_GE(playTime(capture), 1.3);
    EXPECT_NEAR(playTime(capture), steps * kInterval, 1e-6);
    // The pusher shows what the clock has reached.
    ASSERT_TRUE(render_until_colour(capture, s, Colour::green)) << colour_name(shown(capture, s));
}

// A capture with a play-time master runs on the master's clock: a seek of
// the master moves both; a paused master holds both.
TEST_P(FfmpegColourClipTest, ACaptureFollowsItsPlayTimeMastersClock) {
    Config::PanoramaVideoStream masterStream = playing(GetParam().file);
    Config::PanoramaVideoStream follower = playing(GetParam().file);
    follower.uuid = generate_uuid();
    follower.typeData.video.capture.implData.ffmpeg.playtime_master = masterStream.uuid;
    VideoCaptureFfmpeg master(&engine, &masterStream, {});
    VideoCaptureFfmpeg copy(&engine, &follower, {});
    engine.captures = {&master, &copy};
    auto both = [&](const std::function<bool()>& done) {
        const r64 deadline = time_now_seconds() + 60.0;
        r64 last = time_now_seconds();
        while (time_now_seconds() < deadline) {
            const r64 now = time_now_seconds();
            master.update(CaptureUpdateParams{now - last, now}, &masterStream);
            copy.update(CaptureUpdateParams{now - last, now}, &follower);
            last = now;
            for (auto [capture, stream] : {std::pair{&master, &masterStream}, std::pair{&copy, &follower}}) {
                if (ImageTransferApi* t = capture->getImageTransfer(stream)) {
                    t->swapTextures(stream->typeData.video.image_transfer, now);
                }
            }
            if (done()) {
                return true;
            }
            time_sleep_ms(5);
        }
        return false;
    };
    ASSERT_TRUE(both([&] { return master.getCommittedFrames() > 3 && copy.getCommittedFrames() > 3; }));
    master.seek(1.5);
    // On a slow machine the clip may have played into its green second before
    // the seek lands: wait for the seek's time in both, not only its colour.
    ASSERT_TRUE(both([&] {
        return playTime(master) >= 1.5 && playTime(copy) >= 1.5 && shown(master, masterStream) == Colour::green &&
               shown(copy, follower) == Colour::green;
    }))
        << colour_name(shown(master, masterStream)) << " " << colour_name(shown(copy, follower));
    EXPECT_EQ(playTime(copy), playTime(master));
    EXPECT_GE(playTime(copy), 1.5);

    EXPECT_TRUE(master.sendCaptureCommand(CaptureCommand::Pause));
    both([] { return true; });
    const r64 held = playTime(master);
    for (int i = 0; i < 20; ++i) {
        both([] { return true; });
    }
    EXPECT_EQ(playTime(master), held);
    EXPECT_EQ(playTime(copy), held);
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegColourClipTest, ::testing::ValuesIn(kColourClips),
                         [](const auto& info) { return std::string(info.param.codec); });

} // namespace
} // namespace Kavo
