// The captures that hand coded video to a decoder of their own (not through
// the hardware-decoder transfer, whose check the player's program test
// covers): the FFmpeg capture (a raw H.264 file, and the same sequence in MP4
// behind an avcC record) and the GStreamer capture (avdec_h264 inside the
// pipeline, and the coded path into the decoder transfer). Each is given a
// file of 8192 x 8192 pictures, beyond the largest level a stream without a
// declared size may carry: the sequence is refused with its source named,
// and no picture of it reaches the capture's transfer.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>

#include "capture_test_support.h"
#include "coded_picture_writer.h"
#include "h264_fixture.h"
#include "modules/video_capture/video_capture_ffmpeg.h"
#include "modules/video_capture/video_capture_gstreamer.h"
#include "utils/chrono.h"
#include "utils/log_lines.h"
#include "gl_test_env.h"

namespace Kavo {
namespace {

using F = VideoCaptureFormat;

class CodedSizeEntriesTest : public test::GlCaptureTest {
protected:
    static void SetUpTestSuite() {
        test::GlCaptureTest::SetUpTestSuite();
        folder = new std::string(test::make_temp_dir("coded_size_entries"));
        std::ofstream out(*folder + "/large.h264", std::ios::binary);
        for (u32 i = 0; i < 3; ++i) {
            const std::vector<u8> unit = test::flat_h264_picture(8192, 8192, i);
            out.write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
        }
        out.close();
        ASSERT_TRUE(test::run_ffmpeg("-framerate 5 -i " + *folder + "/large.h264 -c copy -y " + *folder +
                                     "/large.mp4"));
    }
    static inline std::string* folder = nullptr;
};

// Updates (and swaps) the capture until `done` holds; false after 60 s.
bool run_until(VideoCaptureBase& capture, Config::PanoramaVideoStream& stream, const std::function<bool()>& done) {
    const r64 deadline = time_now_seconds() + 60.0;
    r64 last = time_now_seconds();
    while (time_now_seconds() < deadline) {
        const r64 now = time_now_seconds();
        capture.update(CaptureUpdateParams{now - last, now}, &stream);
        last = now;
        if (ImageTransferApi* t = capture.getImageTransfer(&stream)) {
            t->swapTextures(stream.typeData.video.image_transfer, now);
        }
        if (done()) {
            return true;
        }
        time_sleep_ms(5);
    }
    return false;
}

TEST_F(CodedSizeEntriesTest, EveryDecoderOfACaptureIsGivenOnlySequencesWithinTheBound) {
    const std::string refused = "Refused a coded sequence of 8192x8192 pictures from ";
    for (const char* file : {"large.h264", "large.mp4"}) {
        SCOPED_TRACE(file);
        test::LogLines log;
        Config::PanoramaVideoStream s = test::make_gstreamer_stream("", F::yuv, 0, 0, false);
        s.typeData.video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::ffmpeg;
        s.typeData.video.capture.implData.ffmpeg.file = *folder + "/" + file;
        s.typeData.video.capture.implData.ffmpeg.loop = false;
        VideoCaptureFfmpeg capture(&engine, &s, {});
        // The file's end (or its refusal at the start) stops the capture.
        EXPECT_TRUE(run_until(capture, s, [&] {
            return log.has(refused + *folder + "/" + file) && capture.getCaptureState() == CaptureState::Stopped;
        })) << log.all();
        EXPECT_EQ(capture.getCommittedFrames(), 0);
        EXPECT_NE(s.typeData.video.width, 8192);
    }

    struct Pipeline {
        const char* what;
        std::string text;
        bool coded;
    };
    const Pipeline pipelines[] = {
        {"avdec_h264 in the pipeline",
         "filesrc location=" + *folder + "/large.h264 ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=I420",
         false},
        {"coded into the decoder transfer", "filesrc location=" + *folder + "/large.h264 ! h264parse", true},
    };
    for (const Pipeline& p : pipelines) {
        SCOPED_TRACE(p.what);
        test::LogLines log;
        Config::PanoramaVideoStream stream = test::make_gstreamer_stream(p.text, F::yuv, 0, 0, p.coded);
        if (p.coded) {
            stream.typeData.video.image_transfer.nvdec_codec = Config::NvdecCodec::h264;
        }
        VideoCaptureGstreamer capture(&engine, &stream, &owner);
        // Refused with the pipeline named, and the file played to its end
        // (the pipeline is gone).
        EXPECT_TRUE(run_until(capture, stream, [&] {
            return log.has(refused + "the GStreamer pipeline \"filesrc location=") && capture.getLaunchCount() >= 1 &&
                   capture.getPipelineStateName().empty();
        })) << log.all() << capture.getLastError();
        EXPECT_NE(stream.typeData.video.width, 8192);
        ImageTransferApi* transfer = capture.getImageTransfer(&stream);
        EXPECT_TRUE(transfer == nullptr || transfer->getSize().x != 8192);
    }
}

} // namespace
} // namespace Kavo
