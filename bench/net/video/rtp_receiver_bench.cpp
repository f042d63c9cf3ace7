// The RTP receiver beside GStreamer's depayloader (udpsrc ! rtph264depay !
// appsink) on the same stream in the same run: H.264 at 1080p60, 20 Mbit/s
// (made by ffmpeg at start), packetised here (single NAL units and FU-A of
// at most 1400 bytes), sent over loopback.
//   latency: frames paced at 60 per second; the time from sending an access
//     unit's last packet to its callback (median, p99, in microseconds).
//   throughput: the stream sent at rising packet rates (up to what the
//     sending thread manages); the rate reached at the highest step at which
//     every access unit arrived (packets per second).
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/video/rtp_receiver.h"
#include "utils/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// `packets` is the sum over all frames. An empty `frames` means that the stream could not be made,
// which measure() checks first.
struct Stream {
    std::vector<std::vector<Bytes>> frames; // RTP packets per access unit
    std::size_t packets = 0;
};

// Splits an Annex B byte stream at its 00 00 01 start codes. In 00 00 00 01 67 42 00 00 00 01 68
// the codes are found at 1 and 7; the zero at 6 belongs to the second, four-byte code and is
// trimmed, leaving the NAL units 67 42 and 68. Bytes before the first start code are dropped, and
// input without one gives an empty list.
std::vector<Bytes> split_nals(const Bytes& s) {
    std::vector<Bytes> nals;
    std::size_t begin = 0;
    bool open = false;
    for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (open) {
                std::size_t end = i;
                while (end > begin && s[end - 1] == 0) {
                    --end;
                }
                nals.emplace_back(s.begin() + static_cast<long>(begin), s.begin() + static_cast<long>(end));
            }
            begin = i + 3;
            open = true;
            i += 2;
        }
    }
    if (open) {
        nals.emplace_back(s.begin() + static_cast<long>(begin), s.end());
    }
    return nals;
}

// Builds one packet: the 12-byte RTP header in network byte order (version 2, payload type 96, a
// constant SSRC), then `prefix`, then the payload. `prefix` carries the two FU-A bytes of a
// fragment and is empty for a whole NAL unit. Payload type 96 must agree with the caps in
// GstReceiver.
Bytes rtp(std::uint16_t seq, std::uint32_t ts, bool marker, const std::uint8_t* payload, std::size_t size,
          const Bytes& prefix = {}) {
    Bytes p = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | 96), static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(ts >> 24),
               static_cast<std::uint8_t>(ts >> 16), static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts),
               0x12, 0x34, 0x56, 0x78};
    p.insert(p.end(), prefix.begin(), prefix.end());
    p.insert(p.end(), payload, payload + size);
    return p;
}

// The stream is built on the first call and shared by both benchmarks, so they receive identical
// packets. A failure is kept as well: the empty stream is returned from then on and ffmpeg is not
// run again.
const Stream& stream() {
    static Stream made = [] {
        Stream s;
        // Made once per run, in a folder removed when the run ends.
        const std::string path = Kavo::test::make_process_temp_folder("rtp_bench") + "/1080p60.h264";
        // Five seconds at 60 frames per second, so about 300 access units. Without B-frames (-bf
        // 0) the coded order is the display order, which lets the timestamps below simply rise
        // with the frame index.
        const std::string command =
            "ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=60 -t 5 -c:v libx264 "
            "-preset ultrafast -tune zerolatency -x264-params sliced-threads=0 -b:v 20M -maxrate 20M "
            "-bufsize 700k -g 60 -bf 0 -f h264 " + path;
        if (std::system(command.c_str()) != 0) {
            return s;
        }
        std::ifstream in(path, std::ios::binary);
        const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Access units: a new one starts at a non-VCL NAL or a slice with
        // first_mb_in_slice 0 (first bit 1) after a slice.
        std::vector<std::vector<Bytes>> units;
        bool lastWasSlice = false;
        for (Bytes& nal : split_nals(data)) {
            const int type = nal[0] & 0x1f;
            const bool slice = type == 1 || type == 5;
            // Parameter sets in front of a slice open the new unit and the slice joins them, since
            // the previous NAL unit was then no slice. A further slice of the same picture has a
            // first bit of 0 and stays in its unit.
            if (units.empty() || (lastWasSlice && (!slice || (nal.size() > 1 && (nal[1] & 0x80))))) {
                units.emplace_back();
            }
            units.back().push_back(std::move(nal));
            lastWasSlice = slice;
        }
        constexpr std::size_t kMtu = 1400;
        std::uint16_t seq = 0;
        for (std::size_t f = 0; f < units.size(); ++f) {
            // 1500 ticks per frame is the 90000 Hz RTP clock divided by 60 frames per second. All
            // packets of an access unit share the timestamp.
            const std::uint32_t ts = static_cast<std::uint32_t>(f * 1500);
            std::vector<Bytes> packets;
            for (std::size_t n = 0; n < units[f].size(); ++n) {
                const Bytes& nal = units[f][n];
                // The marker bit goes only on the last packet of an access unit, which tells a
                // receiver that the unit is complete.
                const bool lastNal = n + 1 == units[f].size();
                if (nal.size() <= kMtu) {
                    packets.push_back(rtp(seq++, ts, lastNal, nal.data(), nal.size()));
                    continue;
                }
                // Starts at 1 because the NAL header byte is not sent as such; the FU bytes carry
                // its bits. A 3000-byte NAL unit gives fragments of 1400, 1400 and 199 bytes, at
                // offsets 1, 1401 and 2801.
                for (std::size_t at = 1; at < nal.size(); at += kMtu) {
                    const std::size_t size = std::min(kMtu, nal.size() - at);
                    const bool start = at == 1;
                    const bool end = at + size == nal.size();
                    // The indicator keeps the top three bits of the NAL header and sets type 28
                    // (FU-A); the second byte holds the start and end flags and the original type.
                    // For a header of 0x65 that is 0x7c, followed by 0x85 on the first fragment,
                    // 0x05 in the middle and 0x45 on the last.
                    const Bytes fu = {static_cast<std::uint8_t>((nal[0] & 0xe0) | 28),
                                      static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1f))};
                    packets.push_back(rtp(seq++, ts, lastNal && end, nal.data() + at, size, fu));
                }
            }
            s.packets += packets.size();
            s.frames.push_back(std::move(packets));
        }
        return s;
    }();
    return made;
}

// Arrival times of access units, in order.
struct FrameArrivals {
    // Guards `times`, which the receiver's callback appends to while run() polls the count from
    // its own thread.
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    void add() {
        // Read before taking the lock, so that waiting for the lock does not count as latency.
        const Clock::time_point now = Clock::now();
        std::lock_guard lock(mutex);
        times.push_back(now);
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
};

// `user` is the FrameArrivals given to receiver_start. The frame's bytes are ignored: only the
// arrival counts.
void count_rtp_frame(void* user, const std::uint8_t*, std::uint32_t) { static_cast<FrameArrivals*>(user)->add(); }

// Sends the stream to 127.0.0.1:port. framesPerSecond > 0 paces whole
// frames; otherwise packetsPerSecond paces single packets. Returns the send
// time of every frame's last packet.
std::vector<Clock::time_point> send_stream(std::uint16_t port, double framesPerSecond, double packetsPerSecond) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<Clock::time_point> lastSent;
    const Clock::time_point start = Clock::now();
    std::size_t sent = 0;
    for (std::size_t f = 0; f < stream().frames.size(); ++f) {
        if (framesPerSecond > 0) {
            // Due times are computed from the start, not from the previous frame, so a late
            // wake-up does not delay the frames after it. Frame 60 is due at 1 s.
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(f / framesPerSecond)));
        }
        for (const Bytes& packet : stream().frames[f]) {
            if (packetsPerSecond > 0) {
                const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double>(sent / packetsPerSecond));
                // Spins instead of sleeping, because the gaps are too short for a sleep: 2.5
                // microseconds at 400,000 packets per second. A sender that has fallen behind does
                // not wait until it has caught up.
                while (Clock::now() < due) {
                }
            }
            ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
            ++sent;
        }
        // Taken after the last sendto has returned, so the time spent in that call is not part of
        // the latency.
        lastSent.push_back(Clock::now());
    }
    ::close(fd);
    return lastSent;
}

// Asks the kernel for an unused port by binding to port 0. The socket is closed again before
// returning, because the receiver under test has to bind that port itself.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t l = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A receiver under test: start it on a port, stop it.
struct Receiver {
    virtual ~Receiver() = default;
    virtual bool start(std::uint16_t port, FrameArrivals* arrivals) = 0;
    virtual void stop() = 0;
};

// One receiver handle lives as long as the object and is started and stopped anew for every run.
struct OurReceiver final : Receiver {
    RtpReceiver* r = video::rtp::receiver_new();
    ~OurReceiver() override { video::rtp::receiver_free(r); }
    bool start(std::uint16_t port, FrameArrivals* arrivals) override {
        return video::rtp::receiver_start(r, count_rtp_frame, arrivals, port, true);
    }
    void stop() override { video::rtp::receiver_stop(r); }
};

// Builds a new pipeline on each start and drops it on stop. The sample pulled in on_sample is
// owned by the callback and must be unreferenced there, or every frame would leak.
struct GstReceiver final : Receiver {
    GstElement* pipeline = nullptr;
    static GstFlowReturn on_sample(GstAppSink* sink, gpointer user) {
        GstSample* sample = gst_app_sink_pull_sample(sink);
        static_cast<FrameArrivals*>(user)->add();
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    bool start(std::uint16_t port, FrameArrivals* arrivals) override {
        // Plain UDP does not describe its content, so the caps state the clock rate and payload
        // type that stream() and rtp() use. alignment=au gives one sample per access unit, which
        // makes the counts comparable, and sync=false hands samples on at once instead of holding
        // them until their timestamps.
        const std::string text =
            "udpsrc address=0.0.0.0 port=" + std::to_string(port) +
            " buffer-size=10485760 caps=\"application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,"
            "payload=96\" ! rtph264depay ! video/x-h264,stream-format=byte-stream,alignment=au ! "
            "appsink name=sink sync=false emit-signals=false";
        pipeline = gst_parse_launch(text.c_str(), nullptr);
        if (pipeline == nullptr) {
            return false;
        }
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_sample;
        // Installed before the pipeline plays, so that no sample can arrive without a callback.
        // The sink copies the struct, which may therefore be a local.
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, arrivals, nullptr);
        gst_object_unref(sink);
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // State changes can finish later, so this waits up to 5 s. Only an explicit failure is
        // reported; a change still pending after that time counts as started.
        return gst_element_get_state(pipeline, nullptr, nullptr, 5 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
    }
    void stop() override {
        if (pipeline != nullptr) {
            // GStreamer requires an element to be in the NULL state before its last reference
            // goes.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            pipeline = nullptr;
        }
    }
};

// One run: start, send, wait for the tail, stop. The arrivals.
std::vector<Clock::time_point> run(Receiver& receiver, double fps, double pps, std::vector<Clock::time_point>* sent) {
    FrameArrivals arrivals;
    const std::uint16_t port = free_port();
    if (!receiver.start(port, &arrivals)) {
        return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the socket is bound and the pipeline plays
    *sent = send_stream(port, fps, pps);
    const std::size_t want = stream().frames.size();
    // Waits at most 200 times 5 ms, one second, and ends early once every access unit is in. After
    // losses the full second passes.
    for (int i = 0; i < 200 && arrivals.count() < want; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The callback writes into the local `arrivals`, so the receiver has to be stopped before this
    // function returns.
    receiver.stop();
    std::lock_guard lock(arrivals.mutex);
    return arrivals.times;
}

void measure(benchmark::State& state, Receiver& receiver) {
    // This first call to stream() also makes the stream, which keeps ffmpeg's time out of the
    // measured loop.
    if (stream().frames.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    for (auto _ : state) {
        std::vector<Clock::time_point> sent;
        const std::vector<Clock::time_point> got = run(receiver, 60.0, 0.0, &sent);
        // Latency pairs the i-th arrival with the i-th send, so a single missing frame would shift
        // all pairs after it. The run is therefore given up unless every frame arrived.
        if (got.size() < stream().frames.size()) {
            state.SkipWithError("frames were lost at the paced rate");
            return;
        }
        std::vector<double> latency;
        for (std::size_t i = 0; i < std::min(got.size(), sent.size()); ++i) {
            latency.push_back(std::chrono::duration<double, std::micro>(got[i] - sent[i]).count());
        }
        std::sort(latency.begin(), latency.end());
        state.counters["frames"] = static_cast<double>(stream().frames.size());
        state.counters["received_paced"] = static_cast<double>(got.size());
        state.counters["latency_median_us"] = latency.empty() ? -1 : latency[latency.size() / 2];
        // With 300 samples the median is the value at index 150 and the 99th percentile the one at
        // index 297.
        state.counters["latency_p99_us"] = latency.empty() ? -1 : latency[latency.size() * 99 / 100];
        double lossless = 0;
        // Climbs until the first step that loses an access unit and keeps the rate of the step
        // before. If the lowest step already loses one, the result stays 0.
        for (double pps : {100'000.0, 200'000.0, 400'000.0, 800'000.0, 1'600'000.0, 3'200'000.0}) {
            const std::vector<Clock::time_point> all = run(receiver, 0.0, pps, &sent);
            if (all.size() < stream().frames.size() || sent.size() < 2) {
                break;
            }
            // The rate reached (the sender may fall short of the asked one).
            const double seconds = std::chrono::duration<double>(sent.back() - sent.front()).count();
            lossless = seconds > 0 ? static_cast<double>(stream().packets) / seconds : pps;
        }
        state.counters["lossless_packets_per_s"] = lossless;
        state.counters["stream_packets"] = static_cast<double>(stream().packets);
    }
}

void BM_RtpReceiver(benchmark::State& state) {
    OurReceiver receiver;
    measure(state, receiver);
}
void BM_GstreamerRtpH264Depay(benchmark::State& state) {
    // GStreamer must be initialised before the pipeline is parsed; further calls do nothing.
    gst_init(nullptr, nullptr);
    GstReceiver receiver;
    measure(state, receiver);
}

// One iteration already holds the paced run and the whole climb, and the counters are assigned
// rather than summed. Wall time is used because the thread sleeps for much of the run; the results
// themselves are in the counters.
BENCHMARK(BM_RtpReceiver)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GstreamerRtpH264Depay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
