/*
 * Starts GStreamer, the captures' sink and the GL render thread once per suite, and gives capture
 * tests their streams and loops. The suite's host is created last, after the steps it follows have
 * succeeded, and is shared by the suite's tests through one static pointer. A test builds a stream
 * config, makes a capture from it and passes both to the render loop, which alternates update and
 * swap until enough pictures arrive or 60 seconds pass.
 */
#include "capture_test_support.h"

#include <gst/gst.h>
#include <imgui.h>

#include <chrono>

#include "modules/gstreamer/kavo_video_sink.h"
#include "utils/chrono.h"

namespace Kavo::test {

void GlCaptureTest::SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    ASSERT_TRUE(register_kavo_video_sink());
    ASSERT_TRUE(render_thread_with_gl());
    host = new TestHost();
}

void GlCaptureTest::TearDownTestSuite() {
    delete host;
    host = nullptr;
}

void draw_stream_panel(VideoCaptureBase& capture, Config::PanoramaVideoStream& stream) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // ImGui's NewFrame needs a built font atlas; asking for the pixels builds it, and the pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    ImGui::Begin("stream");
    capture.drawStreamGui(&stream);
    ImGui::End();
    ImGui::EndFrame();
}

Config::PanoramaVideoStream make_gstreamer_stream(const std::string& text, VideoCaptureFormat format,
                                                  i32 width, i32 height, bool useNvdec) {
    Config::PanoramaVideoStream stream;
    stream.id = 7;
    stream.type = Config::PanoramaVideoStreamType::video;
    Config::PanoramaVideoStreamVideo& video = stream.typeData.video;
    video.width = width;
    video.height = height;
    video.capture.impl = Config::PanoramaVideoStreamCaptureVideoType::gstreamer;
    Config::PanoramaVideoStreamCaptureVideoGstreamer& gst = video.capture.implData.gstreamer;
    gst.pipeline = text;
    gst.pixel_format = format;
    gst.use_nvdec = useNvdec;
    gst.use_sync = false;
    return stream;
}

bool run_until_pictures(VideoCaptureBase& capture, Config::PanoramaVideoStream& stream, i32 pictures) {
    const r64 deadline = time_now_seconds() + 60.0;
    i32 got = 0;
    while (time_now_seconds() < deadline) {
        capture.update(CaptureUpdateParams{}, &stream);
        ImageTransferApi* transfer = capture.getImageTransfer(&stream);
        if (transfer == nullptr) {
            time_sleep_ms(2); // waiting for the sink to report its caps (update rebuilds the transfer)
            continue;
        }
        NewFrameSignal* signal = transfer->getNewFrameSignal();
        // The count is read before the swap, so a frame that arrives between the swap and the wait
        // already differs from it and the wait ends at once instead of missing the frame.
        const i32 seen = signal != nullptr ? signal->count.load() : 0;
        if (transfer->swapTextures(stream.typeData.video.image_transfer, time_now_seconds()) &&
            ++got >= pictures) {
            return true;
        }
        if (signal != nullptr) {
            std::unique_lock<std::mutex> lock(signal->mutex);
            // The 20 ms limit keeps update running, and the deadline checked, when no frame comes.
            signal->condition.wait_for(lock, std::chrono::milliseconds(20),
                                       [&] { return signal->count.load() != seen; });
        }
    }
    return false;
}

} // namespace Kavo::test
