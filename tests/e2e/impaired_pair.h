#pragma once
// The main job on an impaired network: the stamped source, the streamer in
// the streamer's namespace and the player in the player's namespace of an
// ImpairedNetwork, as scripts/run.sh starts them (the shipped loopback
// projects with their addresses moved to the link's), the player's stamp
// probe logging what it shows. Conditions are switched while the pair runs
// (`measure`), so one pair serves a whole group of conditions.
//
// Figures are in the stream's own terms (window_figures.h): source frames
// (the stamp counters) shown at least once, the longest run of source frames
// that never showed, and the player's own counts of frames given up.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "e2e/impaired_network.h"
#include "e2e/loopback_projects.h"
#include "e2e/picture_check.h"
#include "e2e/stamp_summary.h"
#include "e2e/stamped_source.h"
#include "e2e/window_figures.h"
#include "kavo_zirodava/program_process.h"

namespace net::link::p2p::test {
class StunResponder;
}

namespace Kavo::e2e {

// The streamer side's traffic, sampled while a pair runs: when (seconds on
// the steady clock), the source frame being pushed then, and the counters.
struct TrafficSample {
    double seconds = 0.0;
    u32 sourceCounter = 0;
    TrafficCounters counters;
    size_t streamerLogSize = 0; // how much the streamer had logged then: places its lines in time
};

// Mbit/s between two samples: what the streamer offered to the links
// (before a cap's queue), or what link k carried.
double offered_mbit(const TrafficSample& from, const TrafficSample& to);
double link_mbit(const TrafficSample& from, const TrafficSample& to, int link);
// The first sample taken once the source had pushed `counter` (the last one when none).
size_t sample_at_counter(const std::vector<TrafficSample>& samples, u32 counter);

// The streamer's once-a-second figures (", bitrate factor F, round trip R
// ms"), in order, from its log after `from` characters.
struct StreamerSecond {
    double factor = 0.0;
    double roundTripMs = 0.0;
};
std::vector<StreamerSecond> streamer_seconds(const std::string& log, size_t from = 0);

class ImpairedPair {
public:
    // Everything under `home` (projects, data folders, the probe log, the
    // source's socket). The variant's size, rate, repair and bonding
    // settings are used; its ports and addresses are set here: with `links`
    // above 1 the streamer sends over that many bonded links, one veth pair
    // each. Starts the network, the source, the streamer and the player,
    // and waits for the player's first stamp. Null with the reason.
    // `beforePlayer`, when given, runs once the streamer is up and before the
    // player starts (false with `why` set: the start fails).
    // With `encrypted` the links are encrypted, with a key pair made for each
    // side under `home`; `environment`: more variables for both programs.
    // `beforeFirstPicture`, when given, runs once the player has started and
    // before the wait for its first stamp (false with `why` set: the start
    // fails); it may stop and start the streamer again (restartStreamer).
    static std::unique_ptr<ImpairedPair> start(const std::string& home, LoopbackVariant variant, std::string* why,
                                               int links = 1,
                                               const std::function<bool(ImpairedPair&, std::string*)>& beforePlayer = {},
                                               bool encrypted = false, std::vector<std::string> environment = {},
                                               const std::function<bool(ImpairedPair&, std::string*)>& beforeFirstPicture = {});
    // The same behind two NATs (ImpairedNetwork::createBehindNats), a STUN
    // server on the network between them; the streamer sends to the player's
    // router, and with `p2p` both links have peer-to-peer on with that
    // server, as users set it; with `encrypted` the links are encrypted.
    // `beforePlayer` as for start.
    static std::unique_ptr<ImpairedPair>
    startBehindNats(const std::string& home, LoopbackVariant variant, bool p2p, std::string* why,
                    bool encrypted = false, const std::function<bool(ImpairedPair&, std::string*)>& beforePlayer = {});
    ~ImpairedPair();
    ImpairedPair(const ImpairedPair&) = delete;
    ImpairedPair& operator=(const ImpairedPair&) = delete;

    // Applies the impairment, waits while `frames` source frames go out,
    // then makes the link clean again unless `keep` and returns what the
    // player showed of them, its pictures judged, and whether the streamer
    // sent a start point at a regulated-down rate meanwhile. On failure (a
    // rule not set, the source stalled) `why` says what and the figures are
    // empty.
    WindowFigures measure(const Impairment& impairment, u32 frames, std::string* why, bool keep = false);
    // The same with one impairment per link.
    WindowFigures measure(const std::vector<Impairment>& perLink, u32 frames, std::string* why, bool keep = false);
    // The same, `during` run once, the window going on meanwhile, as soon as
    // `at` of its frames went out (the player held up there, say).
    WindowFigures measure(const std::vector<Impairment>& perLink, u32 frames, u32 at,
                          const std::function<void()>& during, std::string* why);
    // The same, the window going on past `frames` (its impairment kept)
    // until `awaited` holds (asked every 100 ms once `frames` went out) or
    // `boundFrames` went out; `*held` says whether it held by the window's
    // end. The window's figures then include the event awaited.
    WindowFigures measureUntil(const Impairment& impairment, u32 frames, u32 boundFrames,
                               const std::function<bool()>& awaited, bool* held, std::string* why);
    // Waits until the player shows a valid stamp of a source frame pushed
    // from now on plus `after` more; false after the bound.
    bool awaitFreshStamp(u32 after, double boundSeconds, std::string* why);

    // Samples the streamer side's counters (and its log's length) every `periodSeconds` from now
    // until the pair goes or sampling stops; `traffic` returns what was
    // taken so far.
    void startSampling(double periodSeconds = 0.1);
    void stopSampling();
    std::vector<TrafficSample> traffic() const;

    ImpairedNetwork& network() { return *network_; }
    StampedSource& source() { return *source_; }
    test::Program& streamer() { return *streamer_; }
    test::Program& player() { return *player_; }
    const std::string& stampsPath() const { return stamps_; }
    std::vector<ProbeRecord> records() const { return read_probe_log(stamps_); }
    // The source frames [first, end) the streamer put out (its own probe's
    // log of its output, frames_put_out).
    u64 putOut(u32 first, u32 end) const;
    // Whether the streamer's reports in [logFrom, logTo) of its log named an
    // output below the stream's size (output_scaled_down).
    bool outputScaledDown(size_t logFrom, size_t logTo) const;
    // What the player showed of source frames [first, end) so far, its
    // damaged pictures judged (without the player's loss counts).
    WindowFigures figures(u32 first, u32 end) const;
    // SIGTERM to the player, and once it has ended a new one at once: the
    // seconds from the new start to its first picture of a frame pushed
    // after it, or nothing (why) after the bound. `sinceRenderLoop`, when
    // given: the seconds from the new player's render loop start to that
    // picture (what the link costs, the program's own start left out).
    // `atFirstPicture`, when given, runs as soon as that picture is seen.
    std::optional<double> restartPlayer(double boundSeconds, std::string* why, double* sinceRenderLoop = nullptr,
                                        const std::function<void()>& atFirstPicture = {});
    // SIGKILL to the streamer (a crash: its link falls silent at once).
    void killStreamer();
    // A new streamer of the same project; false (why) when it did not get
    // past its start within the bound.
    bool startStreamer(std::string* why);
    // SIGTERM to both; true when both ended with status 0.
    bool stop(std::string* why);

    // The fixed ports of the projects inside the namespaces (each namespace has its own ports).
    static constexpr u16 kPlayerPort = 47000;
    static constexpr u16 kStreamerPort = 47001;
    // The control link's vehicle port on the streamer's 127.0.0.1, where a control unit connects.
    static constexpr u16 kControlUnitPort = 4000;
    // The control link's operator port on the player's 127.0.0.1, where a local client connects.
    static constexpr u16 kOperatorPort = 47100;

private:
    ImpairedPair() = default;
    static std::unique_ptr<ImpairedPair> launch(std::unique_ptr<ImpairedPair> pair, const std::string& home,
                                                LoopbackVariant variant, std::string* why, int links,
                                                const std::function<bool(ImpairedPair&, std::string*)>& beforePlayer,
                                                bool encrypted = false, std::vector<std::string> environment = {},
                                                const std::function<bool(ImpairedPair&, std::string*)>& beforeFirstPicture = {});
    void startPlayer();
    WindowFigures window(const std::vector<Impairment>& perLink, u32 frames, u32 boundFrames,
                         const std::function<bool()>& awaited, bool* held, std::string* why, bool keep,
                         u32 at = 0, const std::function<void()>& during = {});
    std::unique_ptr<net::link::p2p::test::StunResponder> stun_;
    std::thread sampler_;
    std::atomic<bool> sampling_{false};
    mutable std::mutex trafficMutex_;
    std::vector<TrafficSample> traffic_;
    std::string home_;
    std::string stamps_;
    std::string sent_; // the streamer's probe log: the stamps of its output
    i32 width_ = 0; // of the source's frames
    i32 height_ = 0;
    std::vector<std::string> environment_; // both programs'

    std::unique_ptr<ImpairedNetwork> network_;
    std::unique_ptr<StampedSource> source_;
    std::unique_ptr<test::Program> streamer_;
    std::unique_ptr<test::Program> player_;
};

} // namespace Kavo::e2e
