#pragma once
// The reference chain the benchmark measures ours against, on 127.0.0.1:
//   appsrc (stamped frames) ! videoconvert ! x264enc tune=zerolatency ... ! rtph264pay ! udpsink
//   udpsrc ! rtph264depay ! avdec_h264 ! videoconvert ! appsink
// or, with the SRT transport, the same coded stream through srtsink (caller)
// into srtsrc (listener) with SRT's own retransmission in its latency window:
//   ... x264enc ... ! video/x-h264,stream-format=byte-stream ! srtsink
//   srtsrc ! h264parse ! avdec_h264 ! videoconvert ! appsink
// Every decoded frame's stamp is read at the appsink and recorded with the
// time it arrived there, as the player's stamp probe records rendered frames.
// The two ends may run in network namespaces of their own (an impaired
// link, tests/e2e/impaired_network.h): their sockets are then made there.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/stamped_feed.h"

namespace Kavo::e2e {

struct ReferenceChainOptions {
    i32 width = 1280;
    i32 height = 720;
    i32 fps = 60;
    i32 bitrateKbps = 4000;
    // x264's speed preset; ultrafast matches the streamer's low-latency
    // high-performance encoder preset.
    std::string speedPreset = "ultrafast";
    // Frames between keyframes (the streamer's intra refresh period).
    i32 keyframeInterval = 30;
    // Where the frames come from: empty for the chain's own appsrc (fed by
    // feed()); else a pipeline text giving RGBA frames of the size and rate
    // above, such as StampedSource::reader_pipeline, so the chain takes the
    // same frames through the same hand-off as the streamer.
    std::string sourcePipeline;
    enum class Transport { Rtp, Srt };
    Transport transport = Transport::Rtp;
    i32 srtLatencyMs = 120;
    // Where the receiving end listens (and the sender sends to).
    std::string receiverAddress = "127.0.0.1";
    // Runs a step (the pipeline's start, which makes its sockets) inside
    // the receiver's (true) or the sender's (false) network namespace;
    // empty: here.
    std::function<void(bool receiver, const std::function<void()>& step)> inNamespace;
};

class ReferenceChain {
public:
    // Builds and plays both pipelines (receiver first, on an ephemeral port);
    // null with the reason in *error.
    static std::unique_ptr<ReferenceChain> create(const ReferenceChainOptions& options, std::string* error);
    ~ReferenceChain();
    ReferenceChain(const ReferenceChain&) = delete;
    ReferenceChain& operator=(const ReferenceChain&) = delete;

    // The appsrc's feed; only without a source pipeline.
    StampedFeed& feed() { return *feed_; }
    // The records so far, in arrival order (and the count, cheaply).
    std::vector<ProbeRecord> records() const;
    size_t recordCount() const;
    // RTP payload bytes received so far (the coded stream with its RTP headers).
    u64 receivedBytes() const { return receivedBytes_.load(); }
    // The pipelines' texts, for reports.
    const std::string& senderPipeline() const { return senderText_; }
    const std::string& receiverPipeline() const { return receiverText_; }

private:
    ReferenceChain() = default;
    static GstFlowReturn onSample(GstElement* sink, gpointer self);

    GstElement* receiver_ = nullptr;
    GstElement* sender_ = nullptr;
    std::unique_ptr<StampedFeed> feed_;
    std::string senderText_;
    std::string receiverText_;
    mutable std::mutex mutex_;
    std::vector<ProbeRecord> records_;
    std::atomic<u64> receivedBytes_{0};
};

} // namespace Kavo::e2e
