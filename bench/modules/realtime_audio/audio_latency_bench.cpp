// Audio latency from one station's microphone to the other station's
// speaker, through two realtime audio links on loopback, beside a GStreamer
// Opus/RTP pipeline between the same devices, in the same run.
//
// A private PulseAudio daemon holds two 48 kHz null sinks: "kavo_src" (the
// microphone: 1 kHz bursts are played into it, its monitor is captured) and
// "kavo_out" (the far speaker). Both monitors are recorded for the whole run;
// each burst's onset is timed on both and the difference is one latency
// sample. Printed: median and 99th percentile of each path.
//
//   audio_latency_bench [seconds per path, default 20]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <soundio/soundio.h>

#include "audio/audio_system.h"
#include "audio/private_pulse.h"
#include "modules/realtime_audio/realtime_audio_capture.h"
#include "modules/realtime_audio/realtime_audio_link.h"
#include "net/link/network_manager.h"
#include "network/loopback_link.h"
#include "network/network_manager_threaded_api.h"
#include "utils/chrono.h"
#include "utils/thread.h"

// run() sets up the sound server, the burst player and the audio system, then keeps two
// OnsetRecorders listening, one on each sink's monitor, while the two paths are tried one after
// the other. measure_links() and measure_gstreamer() each bring up their path, let it settle, call
// measure() for the timed window and take the path down again, so the two never feed the far
// speaker together. Both recorders place their onsets on the same process clock, which is what
// lets measure() subtract one from the other.
extern char** environ;

namespace Kavo {
namespace {

using namespace std::chrono_literals;

// The period is also the longest latency that can be measured, as measure() drops pairs 300 ms or
// more apart. A 30 ms burst leaves 270 ms of silence, enough for the 100 ms of quiet that
// OnsetRecorder needs before it accepts a new onset.
constexpr i32 kBurstPeriodMs = 300;
constexpr i32 kBurstMs = 30;
// 480 frames at 48 kHz are 10 ms.
constexpr i32 kFrames = 480;

Config::RealtimeAudioDevice device_named(const std::string& id) {
    Config::RealtimeAudioDevice d;
    d.description = id;
    d.short_desc = id;
    d.id = id;
    return d;
}

// Onsets of bursts on one device's monitor, in seconds on the process clock.
// The stream's start is estimated as the earliest (read time - frames read so
// far): a read returns no sooner than its last frame exists.
class OnsetRecorder {
public:
    OnsetRecorder(AudioSystemThreadedApi* api, const std::string& device) {
        capture_ = RealtimeAudioCapture::create(api, device_named(device), false, kFrames);
        // The thread starts in the constructor's body, when all members have their initial values;
        // run() uses some that are declared after thread_.
        if (capture_) {
            thread_ = std::thread([this] { run(); });
        }
    }
    ~OnsetRecorder() { stop(); }
    bool valid() const { return capture_ != nullptr; }
    // The flag is cleared before the interrupt, so that a reader woken from readPeriod() sees it
    // and leaves instead of reading again. A second call, as from the destructor after run() has
    // stopped the recorder, finds no thread left to join.
    void stop() {
        running_ = false;
        if (capture_) {
            capture_->interrupt();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Onset times after `from` (process seconds).
    std::vector<r64> onsets(r64 from) {
        // Times are worked out at each call and not stored, because streamStart_ can still move
        // down as better estimates arrive. With a start of 100.0 s, frame 72000 lies at 101.5 s.
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<r64> out;
        for (i64 frame : onsetFrames_) {
            const r64 t = streamStart_ + static_cast<r64>(frame) / 48000.0;
            if (t >= from) {
                out.push_back(t);
            }
        }
        return out;
    }

private:
    void run() {
        std::vector<float> period(static_cast<size_t>(kFrames) * 2);
        i64 frames = 0;
        i64 quiet = 0;
        while (running_) {
            // A lost stream ends the thread and keeps the onsets found so far. Any other result
            // but read_ok adds no frames and goes back to the check of running_.
            const i32 r = capture_->readPeriod(period.data());
            if (r == RealtimeAudioCapture::read_lost) {
                break;
            }
            if (r != RealtimeAudioCapture::read_ok) {
                continue;
            }
            const r64 now = time_now_seconds();
            std::lock_guard<std::mutex> lock(mutex_);
            for (i32 f = 0; f < kFrames; ++f) {
                // The samples are interleaved in pairs, and only the first of each pair is looked
                // at.
                const bool loud = std::fabs(period[static_cast<size_t>(f) * 2]) > 0.1f;
                // A 1 kHz tone falls below the threshold several times in each 48-sample cycle, so
                // one quiet sample does not end a burst; only 4800 in a row do. As quiet starts at
                // 0, a burst within the first 100 ms of the recording is not listed.
                if (loud && quiet >= 4800) { // 100 ms of quiet before it
                    onsetFrames_.push_back(frames + f);
                }
                quiet = loud ? 0 : quiet + 1;
            }
            frames += kFrames;
            // Reads that come late only give a later estimate, so the minimum is kept: 480 frames
            // read at 10.013 s give 10.003, 960 frames at 10.021 s give 10.001, and 10.001 stays.
            // It is updated under the same lock as the onsets, so onsets() never meets an onset
            // with the initial 1e300.
            streamStart_ = std::min(streamStart_, now - static_cast<r64>(frames) / 48000.0);
        }
    }

    std::unique_ptr<RealtimeAudioCapture> capture_;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::mutex mutex_;
    std::vector<i64> onsetFrames_;
    r64 streamStart_ = 1e300;
};

struct Figures {
    i32 samples = 0;
    r64 medianMs = 0.0;
    r64 p99Ms = 0.0;
};

// Pairs every source onset with the first output onset after it (within one
// burst period) over the last `seconds`.
Figures measure(OnsetRecorder& source, OnsetRecorder& output, r64 seconds) {
    const r64 from = time_now_seconds();
    std::this_thread::sleep_for(std::chrono::duration<r64>(seconds));
    const std::vector<r64> in = source.onsets(from);
    const std::vector<r64> out = output.onsets(from);
    std::vector<r64> latencies;
    for (r64 t : in) {
        // Onsets are listed in rising order, as lower_bound() needs. For a source onset at 5.000 s
        // and outputs at 4.740 and 5.040, the pair gives 40 ms. If the 5.040 one is missing and
        // the next is at 5.340, the 340 ms gap is over the limit and the burst gives no sample.
        auto it = std::lower_bound(out.begin(), out.end(), t);
        if (it != out.end() && *it - t < kBurstPeriodMs / 1000.0) {
            latencies.push_back((*it - t) * 1000.0);
        }
    }
    Figures f;
    f.samples = static_cast<i32>(latencies.size());
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        f.medianMs = latencies[latencies.size() / 2];
        // Up to 100 samples this index is the last one, so the p99 is the maximum: 66 samples,
        // about what 20 s yield, give 6534 / 100 = 65. With 200 samples it is 198, the second
        // largest.
        f.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    return f;
}

// Must give the same id that test::loopback_link() uses for this number, since the waits below
// look the links up by it.
net::link::LinkUuid bench_link_uuid(u8 n) {
    net::link::LinkUuid id{};
    id[0] = n;
    return id;
}

Figures measure_links(AudioSystemThreadedApi* api, OnsetRecorder& source, OnsetRecorder& output,
                      r64 seconds) {
    // The network managers are declared before the audio links that hold pointers to them, so on
    // return the links are destroyed first.
    NetworkManagerThreadedApi receiver = NetworkManagerThreadedApi::create(true);
    NetworkManagerThreadedApi sender = NetworkManagerThreadedApi::create(true);
    // The receiving link is given port 0 and its real port is read back once it is up; only then
    // can the sender be pointed at it. A link not up within 10 s returns empty figures, which
    // run() turns into a failing exit code.
    FfiLinkSettings in = test::loopback_link(1, true, 0);
    receiver.addLink(&in);
    auto& manager = *network_manager_raw_handle(receiver.getHandle());
    if (!manager.wait_for_link(bench_link_uuid(1), 10s)) {
        return {};
    }
    const u16 port = manager.link_local_address(bench_link_uuid(1))->port();
    FfiLinkSettings out = test::loopback_link(2, false, port);
    sender.addLink(&out);
    if (!network_manager_raw_handle(sender.getHandle())->wait_for_link(bench_link_uuid(2), 10s)) {
        return {};
    }
    Config::RealtimeAudioSettings receiving;
    receiving.auto_start_sender = false;
    receiving.auto_start_receiver = true;
    Config::RealtimeAudioSettings sending;
    sending.device = device_named("kavo_src.monitor");
    sending.auto_start_sender = true;
    sending.auto_start_receiver = false;
    // The same 10 ms as the Opus frame size in the GStreamer pipeline, so neither path gains from
    // shorter packets.
    sending.encoder_settings.period = Config::RealtimeAudioSamplePeriod::p_e_r_i_o_d_480;
    RealtimeAudioLink listener =
        RealtimeAudioLink::create({api, &receiver, nullptr}, true, receiving, RealtimeAudioLinkMode::network);
    RealtimeAudioLink talker =
        RealtimeAudioLink::create({api, &sender, nullptr}, true, sending, RealtimeAudioLinkMode::network);
    std::this_thread::sleep_for(2s); // devices open, buffers settle
    return measure(source, output, seconds);
}

// argv points into the strings of args, which live until posix_spawnp() returns, and ends with the
// null pointer it requires. args must hold at least the program's name, which is searched for in
// PATH. Returns -1 when no process was started.
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    return pid;
}

void end_process(pid_t pid) {
    // A pid of -1 comes from a failed spawn() and must not reach kill(), where it would mean every
    // process the user may signal. waitpid() blocks until the child has gone, so its devices and
    // port are free afterwards.
    if (pid > 0) {
        kill(pid, SIGINT);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// The same path in GStreamer: pulsesrc -> Opus (10 ms frames) -> RTP -> UDP on
// loopback -> jitter buffer -> Opus -> pulsesink, both ends at their lowest
// latency settings.
Figures measure_gstreamer(OnsetRecorder& source, OnsetRecorder& output, r64 seconds, i32 port) {
    const std::string caps = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=96";
    // Each element, property and "!" is an argument of its own; no shell is involved, so nothing
    // needs quoting.
    const pid_t receive = spawn({"gst-launch-1.0",
                                 "-q",
                                 "udpsrc",
                                 "address=127.0.0.1",
                                 "port=" + std::to_string(port),
                                 "caps=" + caps,
                                 "!",
                                 "rtpjitterbuffer",
                                 "latency=20",
                                 "!",
                                 "rtpopusdepay",
                                 "!",
                                 "opusdec",
                                 "!",
                                 "audioconvert",
                                 "!",
                                 "audioresample",
                                 "!",
                                 "pulsesink",
                                 "device=kavo_out",
                                 "buffer-time=20000",
                                 "latency-time=10000",
                                 "sync=false"});
    const pid_t send = spawn({"gst-launch-1.0",
                              "-q",
                              "pulsesrc",
                              "device=kavo_src.monitor",
                              "buffer-time=20000",
                              "latency-time=10000",
                              "!",
                              "audio/x-raw,rate=48000,channels=2",
                              "!",
                              "audioconvert",
                              "!",
                              "opusenc",
                              "frame-size=10",
                              "audio-type=restricted-lowdelay",
                              "!",
                              "rtpopuspay",
                              "!",
                              "udpsink",
                              "host=127.0.0.1",
                              "port=" + std::to_string(port),
                              "sync=false"});
    Figures f;
    // If only one of the two processes started, nothing is measured, but the one that runs is
    // still ended below.
    if (receive > 0 && send > 0) {
        std::this_thread::sleep_for(3s); // pipelines prerolled and playing
        f = measure(source, output, seconds);
    }
    end_process(send);
    end_process(receive);
    return f;
}

void print(const char* name, const Figures& f) {
    std::printf("%-44s samples %4d   median %7.1f ms   p99 %7.1f ms\n", name, f.samples, f.medianMs, f.p99Ms);
}

int run(r64 seconds) {
    // Declared first and so destroyed last, after the recorders and the audio system that use the
    // daemon.
    test::PrivatePulse pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "no PulseAudio daemon: %s\n", pulse.error().c_str());
        return 1;
    }
    // Only kavo_src is loaded here, so kavo_out must already exist once start() has succeeded. It
    // is made the default sink because the receiving settings in measure_links() name no device.
    if (pulse.loadModule("module-null-sink", {"sink_name=kavo_src", "rate=48000"}) < 0 ||
        !pulse.pactl({"set-default-sink", "kavo_out"}) ||
        !pulse.playBursts("kavo_src", kBurstPeriodMs, kBurstMs)) {
        std::fprintf(stderr, "could not set up the null sinks\n");
        return 1;
    }
    AudioSystem system = AudioSystem::create({SoundIoBackendPulseAudio});
    // The audio system is initialised from a short-lived thread that first takes the render role.
    // The join makes sure this is over before the threaded API is used.
    std::thread([&] {
        set_thread_info("Render Thread", thread_role_render);
        system.initializeOnRenderThread();
    }).join();
    AudioSystemThreadedApi* api = system.getThreadedApi();
    // Waits up to 500 * 10 ms = 5 s for both monitors to be listed. Running out of time is not an
    // error here; the valid() checks on the recorders decide.
    for (int i = 0; i < 500 && !(api->isInitialized() && api->getCaptureDevices().size() >= 2); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    OnsetRecorder source(api, "kavo_src.monitor");
    OnsetRecorder output(api, "kavo_out.monitor");
    if (!source.valid() || !output.valid()) {
        std::fprintf(stderr, "could not capture the monitors\n");
        return 1;
    }
    std::printf("Microphone to far speaker, %d ms bursts every %d ms, %.0f s per path\n", kBurstMs,
                kBurstPeriodMs, seconds);
    const Figures links = measure_links(api, source, output, seconds);
    print("realtime audio links (480-frame periods)", links);
    const Figures gst =
        measure_gstreamer(source, output, seconds, 40000 + static_cast<i32>(getpid() % 20000));
    print("baseline: GStreamer Opus/RTP (10 ms frames)", gst);
    source.stop();
    output.stop();
    // Success needs at least one paired burst on each path; how large the latencies are does not
    // affect the exit code.
    return links.samples > 0 && gst.samples > 0 ? 0 : 1;
}

} // namespace
} // namespace Kavo

int main(int argc, char** argv) {
    // atof() gives 0 for text that is no number, so such an argument falls back to 20 s, as do
    // zero and negative values.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    return Kavo::run(seconds > 0.0 ? seconds : 20.0);
}
