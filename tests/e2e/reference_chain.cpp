/*
 * Builds an x264 sender and an H.264 receiver as two GStreamer pipelines joined by RTP over UDP or
 * by SRT, and records the stamp of each decoded picture. The receiver plays first, because the
 * sender's text needs the port it is bound to. Frames then run from the feed or a given source
 * through encoder, network and decoder to onSample, on a GStreamer thread. That thread shares the
 * records with the caller under a mutex, and received bytes are counted in an atomic.
 */
#include "e2e/reference_chain.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

namespace Kavo::e2e {

namespace {

// GStreamer needs an element in the NULL state before its last reference goes, and reaching NULL
// also ends the streaming threads. The pointer is taken by reference and cleared, and null is
// accepted, so a chain that failed halfway is torn down by the same code.
void stop_pipeline(GstElement*& pipeline) {
    if (pipeline != nullptr) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }
}

} // namespace

// The port of the SRT chain's listener (its own namespace or loopback: a
// port nothing else of this process takes).
constexpr gint kSrtPort = 47310;

std::unique_ptr<ReferenceChain> ReferenceChain::create(const ReferenceChainOptions& o, std::string* error) {
    const bool srt = o.transport == ReferenceChainOptions::Transport::Srt;
    // The shared list must hold an element name in each slot, so with SRT h264parse fills two of
    // them.
    if (!gstreamer_ready({o.sourcePipeline.empty() ? "appsrc" : "shmsrc", "videoconvert", "x264enc",
                          srt ? "srtsink" : "rtph264pay", srt ? "srtsrc" : "udpsink", srt ? "h264parse" : "udpsrc",
                          srt ? "h264parse" : "rtph264depay", "avdec_h264", "appsink"},
                         error)) {
        return nullptr;
    }
    // A step of starting a pipeline, in the end's namespace when it has one.
    auto start = [&](GstElement* pipeline, bool receiver) {
        // Starts out as failure, so an inNamespace that never runs the step counts as a failed
        // start. The step writes to this local, so inNamespace must run it before returning.
        GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
        const auto step = [&] { result = gst_element_set_state(pipeline, GST_STATE_PLAYING); };
        if (o.inNamespace) {
            o.inNamespace(receiver, step);
        } else {
            step();
        }
        // Asynchronous and no-preroll results pass too: the receiver has no data to preroll on
        // before the sender runs.
        return result != GST_STATE_CHANGE_FAILURE;
    };
    // The constructor is private, which rules out make_unique. From here each early return
    // destroys the chain, which stops whatever was already launched.
    std::unique_ptr<ReferenceChain> chain(new ReferenceChain());
    // sync=false delivers pictures as soon as they are decoded instead of at their presentation
    // time, and drop=false makes a full queue wait rather than lose one. RGBA has a single plane,
    // the one onSample reads.
    const std::string decode = " ! avdec_h264 ! videoconvert ! video/x-raw,format=RGBA "
                               "! appsink name=sink sync=false emit-signals=true max-buffers=8 drop=false";
    if (srt) {
        chain->receiverText_ = "srtsrc name=rx uri=\"srt://" + o.receiverAddress + ":" + std::to_string(kSrtPort) +
                               "?mode=listener\" latency=" + std::to_string(o.srtLatencyMs) +
                               " ! h264parse" + decode;
    } else {
        chain->receiverText_ =
            "udpsrc name=rx address=" + o.receiverAddress +
            " port=0 buffer-size=8388608 "
            "caps=\"application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000\" "
            "! rtph264depay" +
            decode;
    }
    chain->receiver_ = launch_pipeline(chain->receiverText_, error);
    if (chain->receiver_ == nullptr) {
        return nullptr;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(chain->receiver_), "sink");
    // Connected before the pipeline plays, so no early picture goes unrecorded. The handler gets a
    // bare pointer to the chain, which therefore has to outlive the receiver's threads.
    g_signal_connect(sink, "new-sample", G_CALLBACK(&ReferenceChain::onSample), chain.get());
    gst_object_unref(sink);
    if (!start(chain->receiver_, true)) {
        *error = "the receiving pipeline does not play";
        return nullptr;
    }
    // udpsrc binds when it starts; port 0 is replaced by the bound port.
    GstElement* rx = gst_bin_get_by_name(GST_BIN(chain->receiver_), "rx");
    gint port = kSrtPort;
    if (!srt) {
        g_object_get(rx, "port", &port, nullptr);
    }
    GstPad* rxPad = gst_element_get_static_pad(rx, "src");
    // Counts coded bytes as they leave the network source, before depayloading or parsing. The
    // sender does not exist yet, so adding the probe after the start misses nothing.
    gst_pad_add_probe(
        rxPad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer self) {
            GstBuffer* buffer = gst_pad_probe_info_get_buffer(info);
            if (buffer != nullptr) {
                static_cast<ReferenceChain*>(self)->receivedBytes_.fetch_add(gst_buffer_get_size(buffer));
            }
            return GST_PAD_PROBE_OK;
        },
        chain.get(), nullptr);
    gst_object_unref(rxPad);
    gst_object_unref(rx);
    if (port <= 0) {
        *error = "the receiving pipeline has no bound UDP port";
        return nullptr;
    }

    const std::string source = o.sourcePipeline.empty()
                                   ? "appsrc name=feed is-live=true format=time block=false caps=" +
                                         stamped_caps(o.width, o.height, o.fps)
                                   : o.sourcePipeline;
    // key-int-max is the longest keyframe distance in frames: 30 at 60 fps gives one at least
    // every half second.
    const std::string encode =
        source +
        " ! videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency speed-preset=" + o.speedPreset +
        " bitrate=" + std::to_string(o.bitrateKbps) + " key-int-max=" + std::to_string(o.keyframeInterval);
    if (srt) {
        chain->senderText_ = encode + " ! video/x-h264,stream-format=byte-stream ! srtsink uri=\"srt://" +
                             o.receiverAddress + ":" + std::to_string(port) + "?mode=caller\" latency=" +
                             std::to_string(o.srtLatencyMs) + " sync=false async=false wait-for-connection=false";
    } else {
        // config-interval=1 repeats the H.264 parameter sets about each second, so a receiver that
        // lost the first ones can still begin decoding. Packets of 1400 bytes stay below the usual
        // 1500-byte Ethernet limit.
        chain->senderText_ = encode + " ! rtph264pay pt=96 config-interval=1 mtu=1400 ! udpsink host=" +
                             o.receiverAddress + " port=" + std::to_string(port) + " sync=false async=false";
    }
    chain->sender_ = launch_pipeline(chain->senderText_, error);
    if (chain->sender_ == nullptr) {
        return nullptr;
    }
    if (!start(chain->sender_, false)) {
        *error = "the sending pipeline does not play";
        return nullptr;
    }
    if (o.sourcePipeline.empty()) {
        GstElement* appsrc = gst_bin_get_by_name(GST_BIN(chain->sender_), "feed");
        // The feed is only made here; the caller starts it. The pipeline holds its own reference
        // to the appsrc, so the one from the lookup can be dropped.
        chain->feed_ = std::make_unique<StampedFeed>(appsrc, o.width, o.height, o.fps);
        gst_object_unref(appsrc);
    }
    return chain;
}

ReferenceChain::~ReferenceChain() {
    // The feed goes first because it pushes into the sender's appsrc. The receiver is stopped
    // before the members are destroyed, so onSample cannot touch a dead mutex or vector.
    feed_.reset();
    stop_pipeline(sender_);
    stop_pipeline(receiver_);
}

GstFlowReturn ReferenceChain::onSample(GstElement* sink, gpointer self) {
    // Taken before the pull and the stamp reading, so their cost does not count as latency.
    const u64 arrived = stamp_clock_nanos();
    auto* chain = static_cast<ReferenceChain*>(self);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (sample == nullptr) {
        return GST_FLOW_EOS;
    }
    ProbeRecord record;
    record.renderNanos = arrived;
    // A picture whose caps or memory cannot be read keeps this status and is still recorded, so
    // the record count matches the samples pulled.
    record.status = StampStatus::OutOfPicture;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoFrame frame;
    if (buffer != nullptr && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        const RgbaView view{static_cast<const u8*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_INFO_WIDTH(&info),
                            GST_VIDEO_INFO_HEIGHT(&info), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), false};
        const StampReading reading = read_frame_stamp(view);
        record.valid = reading.valid();
        record.stamp = reading.stamp;
        record.status = reading.status;
        gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
    // Locked only for the append, so reading a stamp never holds up records() or recordCount().
    std::lock_guard lock(chain->mutex_);
    chain->records_.push_back(record);
    return GST_FLOW_OK;
}

std::vector<ProbeRecord> ReferenceChain::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

size_t ReferenceChain::recordCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

} // namespace Kavo::e2e
