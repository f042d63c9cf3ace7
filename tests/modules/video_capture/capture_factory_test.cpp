// The capture factory's choice by capture kind, the capture base (no
// transfer, frame statistics, frame cache manager, render-thread
// destruction) and the generated pipeline texts (exact strings, quoting of
// values from settings so that no element can be added, redaction,
// placeholders).

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <thread>

#include "capture_test_support.h"
#include "modules/gstreamer/kavo_video_sink.h"
#include "modules/video_capture/gstreamer_pipelines.h"
#include "modules/video_capture/srt_source.h"
#include "modules/video_capture/video_capture_factory.h"
#include "modules/video_capture/video_capture_unspecified.h"

namespace Kavo {
namespace {

using Kind = Config::PanoramaVideoStreamCaptureVideoType;

// Checks which capture instance_video_capture makes for a stream, how a capture behaves up to its
// destruction, and what text the pipeline builders produce. The fixture tests share one engine and
// owner per test, and the engine's removed list shows which captures have ended. The text tests
// need no fixture: they compare strings, or let GStreamer parse the text and look at the resulting
// elements without starting the pipeline.
class CaptureFactoryTest : public test::GlCaptureTest {};

// Only the id and the capture kind differ between the streams made here, so a different result in
// a test comes from one of these two or from what the test changes itself.
Config::PanoramaVideoStream stream_of(i32 id, Kind kind) {
    Config::PanoramaVideoStream s = test::make_gstreamer_stream("", VideoCaptureFormat::yuv, 0, 0, true);
    s.id = id;
    s.typeData.video.capture.impl = kind;
    return s;
}

TEST_F(CaptureFactoryTest, ChoosesTheBackEndByKind) {
    // Four kinds (virtual_camera, video_composition, open_vr, v4l2) get the Unspecified capture
    // instead of a null pointer. The fallback must not write back: a v4l2 stream still says v4l2
    // in the settings afterwards.
    const struct {
        Kind kind;
        const char* name;
    } cases[] = {{Kind::gstreamer, "GStreamer"},          {Kind::unspecified, "Unspecified"},
                 {Kind::lltp, "LLTP"},                    {Kind::ffmpeg, "FFmpeg"},
                 {Kind::clone, "Clone"},                  {Kind::ids, "IDS"},
                 {Kind::virtual_camera, "Unspecified"},   {Kind::video_composition, "Unspecified"},
                 {Kind::open_vr, "Unspecified"},          {Kind::v4l2, "Unspecified"},
                 {Kind::rtp, "RTP"},                      {Kind::rtsp, "RTSP"},
                 {Kind::dshow, "DirectShow"},             {Kind::ndi, "NDI"},
                 {Kind::spout, "Spout"},                  {Kind::nvdec, "HW Decode"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config::PanoramaVideoSettings settings;
        settings.streams.push_back(stream_of(4, c.kind));
        std::unique_ptr<VideoCaptureBase> capture = instance_video_capture(&engine, 4, &owner, settings);
        ASSERT_NE(capture, nullptr);
        EXPECT_STREQ(capture->getName(), c.name);
        EXPECT_EQ(capture->getStreamId(), 4);
        EXPECT_EQ(capture->getCaptureUuid(), settings.streams[0].uuid);
        EXPECT_EQ(settings.streams[0].typeData.video.capture.impl, c.kind) << "the stored kind is kept";
    }
}

TEST_F(CaptureFactoryTest, StreamLookup) {
    Config::PanoramaVideoSettings settings;
    Config::PanoramaVideoStream other = stream_of(1, Kind::gstreamer);
    other.type = static_cast<Config::PanoramaVideoStreamType>(1); // not a video stream
    settings.streams.push_back(other);
    settings.streams.push_back(stream_of(2, Kind::unspecified));
    settings.streams.push_back(stream_of(2, Kind::gstreamer));
    // Null has two causes here: id 1 exists but is not a video stream, and id 99 matches no
    // stream.
    EXPECT_EQ(instance_video_capture(&engine, 1, &owner, settings), nullptr);
    EXPECT_EQ(instance_video_capture(&engine, 99, &owner, settings), nullptr);
    std::unique_ptr<VideoCaptureBase> first = instance_video_capture(&engine, 2, &owner, settings);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->getName(), "Unspecified") << "the first stream with the id counts";
}

TEST_F(CaptureFactoryTest, BaseWithoutTransferAndItsDestruction) {
    Config::PanoramaVideoStream stream = stream_of(3, Kind::unspecified);
    auto capture = std::make_unique<VideoCaptureUnspecified>(&engine, &stream);
    EXPECT_EQ(capture->getImageTransfer(&stream), nullptr);
    EXPECT_EQ(capture->getThreadedApi(), nullptr);
    EXPECT_FALSE(capture->getFrameStatistics(&stream).has_value());
    EXPECT_EQ(capture->getFrameCacheManager(), nullptr);
    auto cache = std::make_shared<FrameCacheManager>();
    capture->setFrameCacheManager(cache);
    EXPECT_EQ(capture->getFrameCacheManager(), cache);
    // A capture must not be destroyed on another thread. The death test runs its statement in a
    // child process, so the reset and the abort happen there; here the capture still exists and
    // the next line destroys it on the right thread, which leaves exactly one entry in removed.
    EXPECT_DEATH(std::thread([&] { capture.reset(); }).join(), "Assertion failed");
    capture.reset();
    ASSERT_EQ(engine.removed.size(), 1u);
    EXPECT_EQ(engine.removed[0], stream.uuid);
}

TEST_F(CaptureFactoryTest, FrameStatisticsFollowTheDropDetectorSetting) {
    Config::PanoramaVideoStream stream = test::make_gstreamer_stream("", VideoCaptureFormat::rgba, 32, 32, false);
    // Declared outside the block so that it outlives the settings it was made from; the calls
    // below hand it the separate stream copy.
    std::unique_ptr<VideoCaptureBase> capture;
    {
        Config::PanoramaVideoSettings settings;
        settings.streams.push_back(stream);
        capture = instance_video_capture(&engine, stream.id, &owner, settings);
    }
    ASSERT_NE(capture->getImageTransfer(&stream), nullptr);
    // A negative timeout turns the statistics off even though this capture has an image transfer,
    // unlike the unspecified capture, which has none.
    stream.typeData.video.image_transfer.black_frame_timeout_ms = -1.0f;
    EXPECT_FALSE(capture->getFrameStatistics(&stream).has_value());
}

// --- Pipeline texts -------------------------------------------------------------------

TEST(GstreamerPipelineText, GeneratedTexts) {
    Config::GstreamerRtpSettings rtp;
    rtp.port = 5000;
    rtp.mux = Config::RtpMux::mpegts;
    // The number selects the codec: 1 gives H.265 here, 2 gives JPEG and 0 gives H.264 in the SRT
    // text. With the flags true, false the text ends in a parser and a sink with sync=false; with
    // false, true it has a decoder and no sync property.
    EXPECT_EQ(gstreamer_rtp_pipeline(rtp, 1, true, false),
              "udpsrc port=5000 ! application/x-rtp,clock-rate=(int)90000,encoding-name=(string)MP2T-ES,"
              "payload=(int)33 ! rtpmp2tdepay ! queue ! tsdemux name=mpegts_demux mpegts_demux. ! video/x-h265 ! "
              "queue ! h265parse ! kavovideosink processing-deadline=0 sync=false");
    rtp.mux = Config::RtpMux::none;
    EXPECT_EQ(gstreamer_rtp_pipeline(rtp, 2, false, true),
              "udpsrc port=5000 ! application/x-rtp, media=(string)video, clock-rate=(int)90000, "
              "encoding-name=(string)JPEG, payload=(int)26 ! rtpjpegdepay ! jpegparse ! jpegdec ! kavovideosink "
              "processing-deadline=0");

    Config::GstreamerRtspSettings rtsp;
    const std::string bare = gstreamer_rtsp_pipeline(rtsp, 0, true, false);
    EXPECT_EQ(bare.find(" user-id="), std::string::npos);
    EXPECT_EQ(bare.find(" user-pw="), std::string::npos);
    EXPECT_EQ(bare.rfind("rtspsrc location=rtsp://127.0.0.1:8554/live latency=0", 0), 0u);
    // A password without a user name is written alone, and a plain word such as pw gets no quotes.
    rtsp.password = "pw";
    const std::string withPassword = gstreamer_rtsp_pipeline(rtsp, 0, true, false);
    EXPECT_EQ(withPassword.find(" user-id="), std::string::npos);
    EXPECT_NE(withPassword.find(" user-pw=pw rtsp_src. ! application/x-rtp"), std::string::npos);

    Config::SrtSettings srt;
    const std::string srtText = gstreamer_srt_pipeline(srt, 0, true, false);
    EXPECT_EQ(srtText, "srtsrc uri=srt://127.0.0.1:8888 mode=caller poll-timeout=500 ! queue ! tsdemux "
                       "name=mpegts_demux mpegts_demux. ! video/x-h264 ! queue ! h264parse ! kavovideosink "
                       "sync=false");
    srt.key_length = Config::SrtKeyLength::length24;
    srt.key = "passphrase1";
    srt.stream_id = "cam1";
    // The result is more than the URI: the properties follow it, separated by spaces. Key length,
    // passphrase and stream id appear only once they are set; the default text above has none of
    // them.
    EXPECT_EQ(build_srt_uri(srt), "srt://127.0.0.1:8888 pbkeylen=24 passphrase=passphrase1 "
                                         "streamid=\"cam1\" mode=caller");

    EXPECT_EQ(gstreamer_test_src_pipeline(0, 1280, 720), "videotestsrc pattern=0 ! video/x-raw, width=1280, height=720");
}

TEST(GstreamerPipelineText, ValuesFromSettingsCannotAddElements) {
    gst_init(nullptr, nullptr);
    register_kavo_video_sink();
    Config::GstreamerRtspSettings rtsp;
    rtsp.username = "a b";
    // Outside the test folders: the targets of elements that must never be made.
    rtsp.url = "rtsp://127.0.0.1:1/x\" ! filesink location=/tmp/kavo-injected name=injected";
    // The value holds a backslash followed by a quote. If only the quote were escaped, the
    // backslash before it would pair with the new one, the quote would end the value, and the rest
    // would be parsed as elements.
    rtsp.password = "p\\\" ! filesink location=/tmp/kavo-injected2 !";
    const std::string text = gstreamer_rtsp_pipeline(rtsp, 0, true, false);
    GError* error = nullptr;
    // Parsing only builds the elements; no state is set, so nothing connects. GStreamer can return
    // a pipeline together with an error, hence both checks. The message after the first check is
    // evaluated only when it fails, so a null error is not read.
    GstElement* pipeline = gst_parse_launch(text.c_str(), &error);
    ASSERT_EQ(error, nullptr) << error->message << "\n" << text;
    ASSERT_NE(pipeline, nullptr);
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    i32 elements = 0;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement* e = GST_ELEMENT(g_value_get_object(&item));
        EXPECT_STRNE(G_OBJECT_TYPE_NAME(e), "GstFileSink");
        ++elements;
        // Drops the reference to the element before the iterator stores the next one.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    EXPECT_EQ(elements, 4); // rtspsrc, depayloader, parser, sink (the caps filter the delayed link)
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "rtsp_src");
    gchar* location = nullptr;
    gchar* password = nullptr;
    // The strings are copies to be freed below. They must equal the settings character for
    // character, which shows that quoting changes nothing in the values.
    g_object_get(source, "location", &location, "user-pw", &password, nullptr);
    EXPECT_STREQ(location, rtsp.url.c_str());
    EXPECT_STREQ(password, rtsp.password.c_str());
    g_free(location);
    g_free(password);
    gst_object_unref(source);
    gst_object_unref(pipeline);

    const std::string shown = redact_pipeline_secrets(text);
    // Only the password contains the name ending in 2, so this covers its quoted part with spaces;
    // the similar name in the URL stays visible.
    EXPECT_EQ(shown.find("kavo-injected2"), std::string::npos) << shown;
    EXPECT_NE(shown.find("user-pw=*** rtsp_src."), std::string::npos) << shown;
    EXPECT_EQ(redact_pipeline_secrets("srtsrc uri=srt://h:1 passphrase=secret1 mode=caller"),
              "srtsrc uri=srt://h:1 passphrase=*** mode=caller");
    // The secrets are found in the pipeline text given second and replaced in the message given
    // first. The quotes around "a b" go too, while the property name stays.
    EXPECT_EQ(redact_secret_values("could not set property \"user-pw\" to \"a b\" or a-c",
                                   "x user-pw=\"a b\" passphrase=a-c"),
              "could not set property \"user-pw\" to *** or ***");
}

TEST(GstreamerPipelineText, Placeholders) {
    const std::string text = "filesrc location=%LOCAL%/a.mp4 ! x host=%IP% port=%PORT% name=%DATETIME%";
    const std::string out = expand_pipeline_placeholders(text, "/p/proj");
    // The date and time vary from run to run, so only the text before them is compared; the check
    // for a leftover percent sign covers the rest.
    EXPECT_EQ(out.rfind("filesrc location=/p/proj/a.mp4 ! x host=127.0.0.1 port=27000 name=", 0), 0u) << out;
    EXPECT_EQ(out.find('%'), std::string::npos);
}

} // namespace
} // namespace Kavo
