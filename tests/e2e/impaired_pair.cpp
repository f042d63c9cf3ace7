/*
 * Runs a streamer and a player as separate programs on an impaired test network and judges the
 * pictures that come out. A source pushes numbered, stamped frames into the streamer; probe logs
 * written by both programs tell which counters were sent and which were shown, so a measurement is
 * a range of counters looked up in those logs. Launching goes network, source, project files,
 * streamer, player, then a wait for a fresh stamp; measuring needs both programs running. An
 * optional sampler thread shares the network, source and streamer with the caller and guards its
 * sample list with a mutex.
 */
#include "e2e/impaired_pair.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "kavo_zirodava/stamp/stamp_probe.h"
#include "net/p2p/p2p_test_support.h"
#include "net/tunnel/key_pair.h"

namespace Kavo::e2e {
namespace {

using namespace std::chrono_literals;

// The bound of the waits for the programs' events (far above need; says what it waited for).
constexpr double kStartBoundSeconds = 120.0;

// A key pair for each side in home; the public keys in their text form.
bool make_key_pairs(const std::string& home, LoopbackVariant::Encryption* out, std::string* why) {
    // The paths are stored before anything is written, so a failure leaves the struct partly
    // filled; launch gives up in that case. The public text is read back from the written file, so
    // it matches what that file holds.
    out->streamerKeyPath = home + "/streamer.key";
    out->playerKeyPath = home + "/player.key";
    for (const auto& [path, text] : {std::pair{out->streamerKeyPath, &out->streamerPublicKey},
                                     std::pair{out->playerKeyPath, &out->playerPublicKey}}) {
        if (!net::tunnel::write_new_key_pair_file(path)) {
            *why = "cannot write the key pair " + path;
            return false;
        }
        auto pair = net::tunnel::X25519KeyPair::load(path);
        if (!pair) {
            *why = "cannot read the key pair " + path;
            return false;
        }
        *text = pair->public_key.to_base64();
    }
    return true;
}

} // namespace

// The impairable network has to exist before launch, which starts both programs through its
// launchers. A null result comes with the reason in why.
std::unique_ptr<ImpairedPair> ImpairedPair::start(const std::string& home, LoopbackVariant variant,
                                                  std::string* why, int links,
                                                  const std::function<bool(ImpairedPair&, std::string*)>& beforePlayer,
                                                  bool encrypted, std::vector<std::string> environment,
                                                  const std::function<bool(ImpairedPair&, std::string*)>& beforeFirstPicture) {
    std::unique_ptr<ImpairedPair> pair(new ImpairedPair());
    pair->network_ = ImpairedNetwork::create(why, links);
    if (!pair->network_) {
        return nullptr;
    }
    return launch(std::move(pair), home, std::move(variant), why, links, beforePlayer, encrypted,
                  std::move(environment), beforeFirstPicture);
}

std::unique_ptr<ImpairedPair>
ImpairedPair::startBehindNats(const std::string& home, LoopbackVariant variant, bool p2p, std::string* why,
                              bool encrypted, const std::function<bool(ImpairedPair&, std::string*)>& beforePlayer) {
    std::unique_ptr<ImpairedPair> pair(new ImpairedPair());
    pair->network_ = ImpairedNetwork::createBehindNats(why);
    if (!pair->network_) {
        return nullptr;
    }
    // The STUN server on the public network between the routers.
    pair->network_->inNamespace(ImpairedNetwork::Side::BetweenNats, [&] {
        // Built inside the namespace callback because a Linux socket belongs to the namespace it
        // is created in. The lambda captures by reference and fills stun_, which the check after
        // the call relies on.
        pair->stun_ = std::make_unique<net::link::p2p::test::StunResponder>(
            net::link::p2p::test::StunResponder::Mode::Answer, false, ImpairedNetwork::kBetweenNatsAddress);
    });
    if (!pair->stun_) {
        *why = "the STUN server could not be started between the NATs";
        return nullptr;
    }
    // Launch overwrites the addresses and ports but leaves these two fields alone, so they can be
    // set here. Without p2p the responder still runs, but the variant names no STUN server.
    variant.playerDestination = ImpairedNetwork::kPlayerPublicAddress;
    variant.stunServer = p2p ? pair->stun_->text() : std::string();
    return launch(std::move(pair), home, std::move(variant), why, 1, beforePlayer, encrypted);
}

// Takes ownership of the pair, so each early return destroys it, and the destructor ends whatever
// was already started. The members not reached yet are still null then.
std::unique_ptr<ImpairedPair> ImpairedPair::launch(
    std::unique_ptr<ImpairedPair> pair, const std::string& home, LoopbackVariant variant, std::string* why, int links,
    const std::function<bool(ImpairedPair&, std::string*)>& beforePlayer, bool encrypted,
    std::vector<std::string> environment, const std::function<bool(ImpairedPair&, std::string*)>& beforeFirstPicture) {
    pair->home_ = home;
    pair->stamps_ = home + "/stamps.log";
    pair->sent_ = home + "/sent.log";
    // Kept for later: the stamp grids and the scaled-down check need the size of the source's
    // pictures after the variant is gone.
    pair->width_ = variant.width;
    pair->height_ = variant.height;
    pair->environment_ = std::move(environment);
    const std::string socket = home + "/source.sock";
    pair->source_ = StampedSource::create(socket, variant.width, variant.height, variant.fps, why);
    if (!pair->source_) {
        return nullptr;
    }
    // The feed runs before either program starts, since the later waits take their target from its
    // advancing counter.
    pair->source_->feed().start();
    variant.sourcePipeline = StampedSource::reader_pipeline(socket, variant.width, variant.height, variant.fps);
    variant.streamerAddress = ImpairedNetwork::kStreamerAddress;
    variant.playerAddress = ImpairedNetwork::kPlayerAddress;
    variant.streamerPort = kStreamerPort;
    variant.playerPort = kPlayerPort;
    variant.playerListenPort = kPlayerPort;
    // The bonded links' addresses are the network's; their uuids the variant's when it names them.
    std::vector<LoopbackVariant::BondedLink> bonded;
    // Link 0 uses the fixed addresses set above, so bonded entries start at link 1 and index i is
    // k - 1. With links = 3, links 1 and 2 take the uuids of variant.bonded[0] and [1]; further
    // entries of the variant are dropped, and links = 1 leaves the list empty.
    for (int k = 1; k < links; ++k) {
        const size_t i = static_cast<size_t>(k - 1);
        bonded.push_back({ImpairedNetwork::address(ImpairedNetwork::Side::Streamer, k),
                          ImpairedNetwork::address(ImpairedNetwork::Side::Player, k),
                          i < variant.bonded.size() ? variant.bonded[i].uuid : std::string()});
    }
    variant.bonded = bonded;
    if (encrypted) {
        // Replaces any encryption the variant already carried; when encrypted is false, the
        // variant's own setting stays as it came.
        variant.encryption.emplace();
        if (!make_key_pairs(home, &*variant.encryption, why)) {
            return nullptr;
        }
    }
    // Written only once all fields are final, because the programs get their setup from these
    // project files.
    if (!write_streamer_variant(home + "/streamer.qproj", variant, why) ||
        !write_player_variant(home + "/player.qproj", variant, why)) {
        return nullptr;
    }
    // The streamer first, past its single-instance check (the player, started
    // with --multiple-streamers, holds the lock for its whole life).
    if (!pair->startStreamer(why)) {
        return nullptr;
    }
    // The player does not exist yet here, so this callback must not call anything that uses it,
    // such as measure or awaitFreshStamp.
    if (beforePlayer && !beforePlayer(*pair, why)) {
        return nullptr;
    }
    // The operator station: --player, its control link switched on.
    if (!enable_player_control_link(test::Program::nextDataDir(home))) {
        *why = "the player's control link settings could not be written";
        return nullptr;
    }
    // This returns without waiting for the player to be ready, which lets beforeFirstPicture act
    // while the player is still starting.
    pair->startPlayer();
    if (beforeFirstPicture && !beforeFirstPicture(*pair, why)) {
        return nullptr;
    }
    // The target counter is read at this call, so a picture shown during beforeFirstPicture does
    // not satisfy the wait; a frame pushed from now on must come through.
    if (!pair->awaitFreshStamp(0, kStartBoundSeconds, why)) {
        *why = "no first picture: " + *why + "\nplayer:\n" + pair->player_->err() + "\nstreamer:\n" +
               pair->streamer_->err();
        return nullptr;
    }
    return pair;
}

// Scans from byte offset from, so a caller can pass an earlier log size to get only newer lines.
// The text ", bitrate factor 0.85, round trip 42 ms" gives factor 0.85 and roundTripMs 42. A match
// without both numbers is skipped, and the search resumes one character further on.
std::vector<StreamerSecond> streamer_seconds(const std::string& log, size_t from) {
    std::vector<StreamerSecond> out;
    const std::string head = ", bitrate factor ";
    for (size_t at = log.find(head, from); at != std::string::npos; at = log.find(head, at + 1)) {
        StreamerSecond second;
        if (std::sscanf(log.c_str() + at, ", bitrate factor %lf, round trip %lf ms", &second.factor,
                        &second.roundTripMs) == 2) {
            out.push_back(second);
        }
    }
    return out;
}

// Average rate between two samples in megabits per second: 2,500,000 more bytes over 2 s is 10.
// Samples out of order, at the same time, or with a counter that went back give 0 instead of a
// meaningless rate.
double offered_mbit(const TrafficSample& from, const TrafficSample& to) {
    const double seconds = to.seconds - from.seconds;
    if (seconds <= 0.0 || to.counters.offeredBytes < from.counters.offeredBytes) {
        return 0.0;
    }
    return static_cast<double>(to.counters.offeredBytes - from.counters.offeredBytes) * 8.0 / seconds / 1e6;
}

// The same arithmetic for one link's transmitted bytes. A negative link turns into a huge size_t,
// so the range checks catch it as well as an index past either sample's list.
double link_mbit(const TrafficSample& from, const TrafficSample& to, int link) {
    const size_t k = static_cast<size_t>(link);
    const double seconds = to.seconds - from.seconds;
    if (seconds <= 0.0 || k >= from.counters.txBytes.size() || k >= to.counters.txBytes.size() ||
        to.counters.txBytes[k] < from.counters.txBytes[k]) {
        return 0.0;
    }
    return static_cast<double>(to.counters.txBytes[k] - from.counters.txBytes[k]) * 8.0 / seconds / 1e6;
}

// Index of the first sample taken at or after the counter. With counters 10, 40, 70, asking for 41
// gives 2, and asking for 90 falls back to the last, also 2. An empty list gives 0, which is no
// valid index, so check for that before using it.
size_t sample_at_counter(const std::vector<TrafficSample>& samples, u32 counter) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].sourceCounter >= counter) {
            return i;
        }
    }
    return samples.empty() ? 0 : samples.size() - 1;
}

void ImpairedPair::startSampling(double periodSeconds) {
    // Assigning to a std::thread that is still joinable terminates the process, so an earlier
    // sampler is joined first. Samples already collected stay, and new ones are appended to them.
    stopSampling();
    sampling_.store(true);
    sampler_ = std::thread([this, periodSeconds] {
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (sampling_.load()) {
            TrafficSample s;
            // Runs on the sampler thread without a lock around these objects, so source_, network_
            // and streamer_ must stay in place while sampling is on; stop sampling before
            // replacing the streamer.
            s.sourceCounter = source_->feed().nextCounter();
            s.counters = network_->counters(ImpairedNetwork::Side::Streamer);
            s.streamerLogSize = streamer_->log().size();
            s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            {
                // The lock covers just the append, so traffic() never waits for the slower counter
                // and log reads.
                std::lock_guard lock(trafficMutex_);
                traffic_.push_back(std::move(s));
            }
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(periodSeconds));
            // A late round moves the schedule to now rather than catching up in a burst. With a 1
            // s period, a target of 5.0 and a clock at 7.3, the next sample is taken at once and
            // the one after it aims for 8.3.
            next = std::max(next, std::chrono::steady_clock::now());
            std::this_thread::sleep_until(next);
        }
    });
}

void ImpairedPair::stopSampling() {
    // Harmless when no sampler runs. The thread sees the flag only after its current sleep, so the
    // join can take up to about one period.
    sampling_.store(false);
    if (sampler_.joinable()) {
        sampler_.join();
    }
}

std::vector<TrafficSample> ImpairedPair::traffic() const {
    // The copy is made before the lock is released, so the caller's list does not change while
    // sampling goes on.
    std::lock_guard lock(trafficMutex_);
    return traffic_;
}

ImpairedPair::~ImpairedPair() {
    // The order matters: the sampler uses the objects below, the programs use the source and the
    // network, and the STUN responder was created inside the network's namespace, so the network
    // goes last. After a failed launch some of these are null, hence the check on source_.
    stopSampling();
    player_.reset();
    streamer_.reset();
    if (source_) {
        source_->feed().stop();
    }
    source_.reset();
    stun_.reset();
    network_.reset();
}

bool ImpairedPair::awaitFreshStamp(u32 after, double boundSeconds, std::string* why) {
    // With the next counter at 1000 and after = 15, only a stamp of 1015 or higher counts, so
    // older records in the same log cannot end the wait.
    const u32 wanted = source_->feed().nextCounter() + after;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundSeconds);
    while (std::chrono::steady_clock::now() < until) {
        for (const ProbeRecord& r : read_probe_log(stamps_)) {
            if (r.valid && r.stamp.counter >= wanted) {
                return true;
            }
        }
        // Checked after the log, so a stamp already written still counts when a program has just
        // ended. Otherwise the wait fails early instead of using up its bound.
        if (!player_->running() || !streamer_->running()) {
            *why = "a program ended";
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    *why = "waited " + std::to_string(boundSeconds) + " s for a stamp >= " + std::to_string(wanted) +
           " on the player's output; the source had sent " + std::to_string(source_->feed().framesPushed()) +
           " frames";
    return false;
}

WindowFigures ImpairedPair::measure(const Impairment& impairment, u32 frames, std::string* why, bool keep) {
    return measure(std::vector<Impairment>(static_cast<size_t>(network_->links()), impairment), frames, why, keep);
}

WindowFigures ImpairedPair::measure(const std::vector<Impairment>& perLink, u32 frames, std::string* why, bool keep) {
    return window(perLink, frames, frames, {}, nullptr, why, keep);
}

WindowFigures ImpairedPair::measure(const std::vector<Impairment>& perLink, u32 frames, u32 at,
                                    const std::function<void()>& during, std::string* why) {
    // The callback runs on the calling thread once the source is at frames past the window's
    // start, and the source keeps pushing meanwhile. Keep at below frames, or the window may end
    // before the callback is due.
    return window(perLink, frames, frames, {}, nullptr, why, false, at, during);
}

WindowFigures ImpairedPair::measureUntil(const Impairment& impairment, u32 frames, u32 boundFrames,
                                         const std::function<bool()>& awaited, bool* held, std::string* why) {
    return window(std::vector<Impairment>(static_cast<size_t>(network_->links()), impairment), frames,
                  std::max(frames, boundFrames), awaited, held, why, false);
}

WindowFigures ImpairedPair::window(const std::vector<Impairment>& perLink, u32 frames, u32 boundFrames,
                                   const std::function<bool()>& awaited, bool* held, std::string* why, bool keep,
                                   u32 at, const std::function<void()>& during) {
    WindowFigures figures;
    // The loss baseline and the log position are taken before the impairment is applied, so
    // whatever it causes falls after them.
    figures.lossesBefore = last_player_losses(player_->log());
    const size_t streamerLogFrom = streamer_->log().size();
    if (!network_->apply(perLink, why)) {
        return {};
    }
    // Read after the rules are in place, so the window holds only frames pushed under them. It
    // covers first up to, but not including, end.
    const u32 first = source_->feed().nextCounter();
    u32 end = first + frames;
    // The source pushes at its own rate; this waits for it (bounded far above the window's length).
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(boundFrames * 0.2 + 60.0);
    // An empty callback counts as already run. The deadline above grants 0.2 s per frame plus 60
    // s, so 300 frames get 120 s.
    bool ran = !during;
    while (source_->feed().nextCounter() < end && std::chrono::steady_clock::now() < until) {
        if (!ran && source_->feed().nextCounter() >= first + at) {
            ran = true;
            during();
            continue;
        }
        std::this_thread::sleep_for(10ms);
    }
    if (awaited) {
        // Past `frames`: until the event, the window ends with the frame
        // being pushed when it was seen.
        bool seen = awaited();
        while (!seen && source_->feed().nextCounter() < first + boundFrames &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            seen = awaited();
        }
        // With first = 1000, frames = 300 and boundFrames = 900, an event seen at counter 1450
        // ends the window at 1450. If it does not come, the end is capped at 1900, and an early
        // event cannot pull it below 1300.
        end = std::max(end, std::min(source_->feed().nextCounter(), first + boundFrames));
        if (held) {
            *held = seen;
        }
    }
    // Read while the window's own rules are still applied, before the clean ones replace them.
    figures.droppedByRules = network_->droppedByRules();
    // One default Impairment per link takes the impairment away. This comes before the shortfall
    // check below, so a window that ran out of time does not leave the network impaired unless
    // keep asks for it.
    if (!keep && !network_->apply(std::vector<Impairment>(perLink.size()), why)) {
        return {};
    }
    // Zero marks a window whose impairment was left on, so there is no moment at which the network
    // became clean.
    figures.cleanAgainNanos = keep ? 0 : stamp_clock_nanos();
    figures.cleanAgainCounter = source_->feed().nextCounter();
    if (source_->feed().nextCounter() < end) {
        *why = "the source did not push " + std::to_string(end - first) + " frames in time";
        return {};
    }
    // The window's last frames still on their way, and the player's next
    // once-a-second report: the next fresh picture and a report after it.
    std::string ignored;
    // The result is dropped on purpose: a stream that does not recover within 30 s still gets its
    // figures, and the missing pictures show up there.
    awaitFreshStamp(15, 30.0, &ignored);
    // Taken after the fresh picture, so only a report logged later than that ends the wait below.
    const size_t logSize = player_->log().size();
    player_->awaitCondition([&] { return player_->log().find("Player losses: ", logSize) != std::string::npos ||
                                         player_->log().find("Player: ", logSize) != std::string::npos; },
                            30.0);
    // The local variable hides the method of the same name, hence this->. The method returns a new
    // object, so the values gathered during the window are copied over one by one.
    WindowFigures w = this->figures(first, end);
    w.lossesBefore = figures.lossesBefore;
    w.lossesAfter = last_player_losses(player_->log());
    w.droppedByRules = figures.droppedByRules;
    w.cleanAgainNanos = figures.cleanAgainNanos;
    w.cleanAgainCounter = figures.cleanAgainCounter;
    // Both log checks reach to the present end of the log, so they include the settling time after
    // the window as well as the window itself.
    w.startPointAtLowRate = start_point_at_low_rate(streamer_->log(), streamerLogFrom, streamer_->log().size());
    w.outputScaledDown = outputScaledDown(streamerLogFrom, streamer_->log().size());
    return w;
}

WindowFigures ImpairedPair::figures(u32 first, u32 end) const {
    // Works from the probe logs alone, so it can be called again for another counter range. Shown
    // pictures come from the player's log, while the sent count comes from the streamer's.
    SourceGrids grids(width_, height_);
    WindowFigures w = judged_window_figures(stamps_, first, end, grids);
    w.sent = putOut(first, end);
    return w;
}

u64 ImpairedPair::putOut(u32 first, u32 end) const {
    return frames_put_out(read_probe_log(sent_), first, end);
}

bool ImpairedPair::outputScaledDown(size_t logFrom, size_t logTo) const {
    return output_scaled_down(streamer_->log(), logFrom, logTo, width_, height_);
}

bool ImpairedPair::startStreamer(std::string* why) {
    std::vector<std::string> arguments = {"--headless", "--project", home_ + "/streamer.qproj", "--plugin-param",
                                          "tcp_port", std::to_string(kControlUnitPort)};
    if (player_) {
        // A restart: the running player holds the single-instance lock.
        arguments.push_back("--multiple-streamers");
    }
    // Its probe reads the stamps of what it encodes: the frames the window
    // figures count as sent.
    std::vector<std::string> environment = environment_;
    environment.push_back(std::string(kStampProbeLogVariable) + "=" + sent_);
    // The new program is constructed before the old object is released, so on a restart end the
    // old streamer first, for instance with killStreamer.
    streamer_ = std::make_unique<test::Program>(home_, arguments, environment, false,
                                                network_->launcher(ImpairedNetwork::Side::Streamer));
    // This log line is the sign that the start got past the single-instance check; launch relies
    // on it before it lets the player take the lock.
    if (!streamer_->awaitLog("GitHash: ", kStartBoundSeconds)) {
        *why = "the streamer did not get past its start within " + std::to_string(kStartBoundSeconds) + " s:\n" +
               streamer_->err();
        return false;
    }
    return true;
}

void ImpairedPair::killStreamer() {
    // SIGKILL leaves the program no chance to shut down in order, so the exit status is not looked
    // at. The object stays, and startStreamer can replace it.
    streamer_->signal(SIGKILL);
    streamer_->waitExit(test::Program::kShutdownBound);
}

void ImpairedPair::startPlayer() {
    std::vector<std::string> environment = environment_;
    environment.push_back(std::string(kStampProbeLogVariable) + "=" + stamps_);
    environment.push_back(std::string(kStampProbeGridVariable) + "=1");
    player_ = std::make_unique<test::Program>(
        home_,
        std::vector<std::string>{"--headless", "--multiple-streamers", "--player", "--project", home_ + "/player.qproj",
                                 "--plugin-param", "tpx_player_tcp_port", std::to_string(kOperatorPort)},
        environment, false, network_->launcher(ImpairedNetwork::Side::Player));
}

std::optional<double> ImpairedPair::restartPlayer(double boundSeconds, std::string* why, double* sinceRenderLoop,
                                                  const std::function<void()>& atFirstPicture) {
    // The old player must end cleanly before a new one is started; a nonzero status makes the
    // restart fail.
    player_->signal(SIGTERM);
    const int status = player_->waitExit(test::Program::kShutdownBound);
    if (status != 0) {
        *why = "the player ended with status " + std::to_string(status);
        return std::nullopt;
    }
    if (!enable_player_control_link(test::Program::nextDataDir(home_))) {
        *why = "the player's control link settings could not be written";
        return std::nullopt;
    }
    // Both marks are taken just before the start: the time is the zero point of the returned
    // seconds, and the counter rules out frames pushed before the restart. The clock is the one
    // the render times are compared with.
    const u64 startedAt = stamp_clock_nanos();
    const u32 firstNew = source_->feed().nextCounter();
    startPlayer();
    u64 loopAt = 0;
    if (sinceRenderLoop != nullptr) {
        if (!player_->awaitLog("Render loop started", boundSeconds)) {
            *why = "the new player's render loop did not start";
            return std::nullopt;
        }
        // This is when the log line was noticed here, which can be later than the first render;
        // the subtraction below therefore stops at 0.
        loopAt = stamp_clock_nanos();
    }
    if (!awaitFreshStamp(0, boundSeconds, why)) {
        return std::nullopt;
    }
    if (atFirstPicture) {
        atFirstPicture();
    }
    for (const ProbeRecord& r : read_probe_log(stamps_)) {
        // The log can still hold the old player's records, so both time and counter must be new.
        // For a start at 10.0 s, a loop seen at 11.9 s and a first matching render at 12.5 s, the
        // result is 2.5 and sinceRenderLoop gets 0.6.
        if (r.valid && r.renderNanos >= startedAt && r.stamp.counter >= firstNew) {
            if (sinceRenderLoop != nullptr) {
                *sinceRenderLoop = r.renderNanos > loopAt ? static_cast<double>(r.renderNanos - loopAt) / 1e9 : 0.0;
            }
            return static_cast<double>(r.renderNanos - startedAt) / 1e9;
        }
    }
    *why = "no stamp of the new player in the probe log";
    return std::nullopt;
}

bool ImpairedPair::stop(std::string* why) {
    // Both are signalled before either is waited for, so they shut down side by side, and both are
    // waited for even if one fails. The objects remain, so logs and figures can still be read
    // afterwards.
    player_->signal(SIGTERM);
    streamer_->signal(SIGTERM);
    const int p = player_->waitExit(test::Program::kShutdownBound);
    const int s = streamer_->waitExit(test::Program::kShutdownBound);
    if (p != 0 || s != 0) {
        *why = "exit statuses: player " + std::to_string(p) + ", streamer " + std::to_string(s);
        return false;
    }
    return true;
}

} // namespace Kavo::e2e
