/*
 * Measures round trips to relays with UDP pings and reports the nearest ones to the server.
 * RelaySelector::update moves through the stages: it asks for the relay list, hands the list to a
 * Pinger, collects its results and sends the choice made by finish_measurement. The Pinger works
 * on a thread of its own, where the sockets, timer and handlers live; the caller meets it only
 * through State, whose mutex guards the ping table and the result queue. Requests that get lost
 * are made up for by the timed repeats in update.
 */
#include "fleet_client/relay_selector.h"

#include "fleet_client/client_shared.h"
#include "fleet_shared/fleet_text.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <cmath>
#include <cstdio>
#include <deque>
#include "kavo_plugin_sdk/thread_name.h"

namespace fleet_client {

namespace {

using namespace std::chrono_literals;
constexpr const char* kSelector = "fleet_client::relay_selector";
constexpr const char* kPinger = "fleet_client::relay_selector::pinger";
constexpr std::uint16_t kPingsPerTarget = 5;

// One address of a relay, so a relay with both ip and ip_v6 has two. The position in
// State::targets is the index that travels in the ping and comes back in the answer, so the list
// must not change once pinging has begun.
struct Target {
    fleet_shared::RelayId relay_id;
    asio::ip::udp::endpoint address;
};

asio::ip::udp::endpoint udp_endpoint(const fleet_shared::SocketAddress& a) {
    if (a.v6) {
        asio::ip::address_v6::bytes_type b;
        std::copy(a.octets.begin(), a.octets.end(), b.begin());
        return {asio::ip::address_v6(b), a.port};
    }
    return {asio::ip::address_v4({a.octets[0], a.octets[1], a.octets[2], a.octets[3]}), a.port};
}

std::string duration_text(std::chrono::nanoseconds d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3fms", static_cast<double>(d.count()) / 1e6);
    return buf;
}

} // namespace

// Shared by the Pinger and its thread. targets and capacity are set before the thread starts and
// only read afterwards, which is why they need no lock.
struct Pinger::State {
    std::shared_ptr<Clock> clock;
    std::vector<Target> targets;
    asio::io_context io;
    std::mutex mutex; // guards pending and results (pinger thread and the caller)
    // Sent pings by (target index, ping number): relay, send instant, answered.
    struct Sent {
        fleet_shared::RelayId relay_id;
        TimePoint at;
        bool answered = false;
    };
    std::unordered_map<std::uint32_t, Sent> pending;
    std::deque<PingResult> results;
    std::size_t capacity = 0;
};

Pinger::Pinger(std::vector<fleet_shared::RelayInformation> relays, std::shared_ptr<Clock> clock)
    : state_(std::make_shared<State>()) {
    state_->clock = std::move(clock);
    for (const auto& r : relays) {
        state_->targets.push_back({r.id, udp_endpoint(r.ip)});
        if (r.ip_v6)
            state_->targets.push_back({r.id, udp_endpoint(*r.ip_v6)});
    }
    state_->capacity = relays.size() * kPingsPerTarget;
    // The sockets, the timer and what the handlers capture by reference are locals of this
    // function, so handlers may run only inside io.run() below. The copied pointer keeps State
    // alive for the thread.
    thread_ = std::thread([state = state_] {
        kavo_sdk::set_thread_name("fleet-relays");
        using asio::ip::udp;
        auto& io = state->io;
        std::optional<udp::socket> v4, v6;
        bool want4 = false, want6 = false;
        for (const auto& t : state->targets)
            (t.address.address().is_v6() ? want6 : want4) = true;
        // A family that cannot be opened or bound leaves its optional empty; send_next then skips
        // its targets, and the other family is still measured.
        auto open = [&](std::optional<udp::socket>& socket, bool is_v6) {
            asio::error_code ec;
            socket.emplace(io);
            socket->open(is_v6 ? udp::v6() : udp::v4(), ec);
            if (!ec)
                socket->bind(udp::endpoint(is_v6 ? udp::v6() : udp::v4(), 0), ec);
            if (ec) {
                log(LogLevel::Warn, kPinger,
                    std::string(is_v6 ? "IPv6" : "IPv4") + " socket unavailable for pinging: " + ec.message());
                socket.reset();
            }
        };
        if (want4)
            open(v4, false);
        if (want6)
            open(v6, true);
        // Receivers: 4-byte answers from the pinged address and port, once per ping.
        struct Receiver {
            udp::socket* socket;
            std::array<std::uint8_t, 16> buffer{};
            udp::endpoint sender;
        };
        std::vector<std::shared_ptr<Receiver>> receivers;
        // Each completed receive starts the next one with the same Receiver. r is captured by
        // value so that the buffer and the sender outlive the pending operation.
        std::function<void(std::shared_ptr<Receiver>)> receive = [&](std::shared_ptr<Receiver> r) {
            r->socket->async_receive_from(asio::buffer(r->buffer), r->sender,
                                          [&, r](const asio::error_code& ec, std::size_t n) {
                                              if (ec)
                                                  return;
                                              if (n == 4) {
                                                  const std::uint16_t index = r->buffer[0] | (r->buffer[1] << 8);
                                                  const std::uint16_t number = r->buffer[2] | (r->buffer[3] << 8);
                                                  // Index and number arrive low byte first and form
                                                  // the key under which send_next stored the ping:
                                                  // bytes 02 00 03 00 are target 2, ping 3, key
                                                  // 0x00020003.
                                                  const std::uint32_t key = (std::uint32_t{index} << 16) | number;
                                                  std::lock_guard lock(state->mutex);
                                                  auto it = state->pending.find(key);
                                                  if (it != state->pending.end() && !it->second.answered &&
                                                      index < state->targets.size() &&
                                                      state->targets[index].address == r->sender &&
                                                      state->results.size() < state->capacity) {
                                                      it->second.answered = true;
                                                      state->results.push_back(
                                                          {it->second.relay_id, std::chrono::steady_clock::now() - it->second.at});
                                                  }
                                              }
                                              receive(r);
                                          });
        };
        for (auto* socket : {v4 ? &*v4 : nullptr, v6 ? &*v6 : nullptr}) {
            if (socket) {
                receivers.push_back(std::make_shared<Receiver>(Receiver{socket, {}, {}}));
                receive(receivers.back());
            }
        }
        // Pings, paced 10 ms apart (the first two leave together).
        asio::steady_timer pace(io);
        std::size_t target = 0;
        std::uint16_t number = 0;
        std::array<std::uint8_t, 5> datagram{};
        // Sends one ping, arms the timer and returns; the timer's handler calls it again. The loop
        // repeats only to pass over targets without a socket. A target gets its five pings in a
        // row, about 50 ms in all, so 60 targets fill the 3 s that update allows.
        std::function<void()> send_next = [&] {
            while (target < state->targets.size()) {
                const auto& t = state->targets[target];
                udp::socket* socket = t.address.address().is_v6() ? (v6 ? &*v6 : nullptr) : (v4 ? &*v4 : nullptr);
                if (!socket) {
                    ++target;
                    continue;
                }
                datagram = {0xFD, static_cast<std::uint8_t>(target), static_cast<std::uint8_t>(target >> 8),
                            static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)};
                {
                    std::lock_guard lock(state->mutex);
                    state->pending[(static_cast<std::uint32_t>(target & 0xFFFF) << 16) | number] =
                        State::Sent{t.relay_id, std::chrono::steady_clock::now(), false};
                }
                // A failed send is not retried: the ping stays without an answer and the pacing
                // goes on.
                asio::error_code ignored;
                socket->send_to(asio::buffer(datagram), t.address, 0, ignored);
                if (++number == kPingsPerTarget) {
                    number = 0;
                    ++target;
                }
                pace.expires_after(10ms);
                pace.async_wait([&](const asio::error_code& ec) {
                    if (!ec)
                        send_next();
                });
                return;
            }
        };
        send_next();
        // Keeps io.run() from returning when no operation is left, as when neither socket opened.
        // The thread then ends only through io.stop() in the destructor.
        auto guard = asio::make_work_guard(io);
        io.run();
    });
}

Pinger::~Pinger() {
    // stop() makes a running run() return and a later one return at once, so it does not matter
    // how far the thread has come. The join must follow, since destroying a joinable std::thread
    // terminates the program.
    state_->io.stop();
    if (thread_.joinable())
        thread_.join();
}

std::optional<PingResult> Pinger::try_take() {
    std::lock_guard lock(state_->mutex);
    if (state_->results.empty())
        return std::nullopt;
    PingResult r = state_->results.front();
    state_->results.pop_front();
    return r;
}

void RelaySelector::update(const fleet_shared::SessionToken& token,
                           BoundedQueue<fleet_shared::ClientMessage>& client_queue) {
    const TimePoint now = clock_->now();
    auto send = [&](fleet_shared::AuthenticatedMessage message) {
        fleet_shared::ClientMessage m = fleet_shared::Authenticated{token, std::move(message)};
        client_queue.try_push(m); // dropped when full or closed
    };
    switch (stage_) {
    case Stage::Start:
        send(fleet_shared::ListRelayRequest{});
        last_request_ = now;
        stage_ = Stage::WaitingForRelays;
        return;
    case Stage::WaitingForRelays: {
        if (now - last_request_ > 5s) {
            last_request_ = now;
            send(fleet_shared::ListRelayRequest{});
        }
        if (!relays_)
            return;
        auto relays = std::move(*relays_);
        // A moved-from vector still leaves the optional set, so it is reset to have the list used
        // only once. After an empty list the stage stays, and the request is repeated once 5 s
        // have passed since the last one.
        relays_.reset();
        if (relays.empty())
            return;
        // Must be computed before relays is moved into the Pinger. Four relays give 4 * 5 = 20
        // expected answers.
        expected_ = static_cast<std::uint32_t>(relays.size() * kPingsPerTarget);
        received_ = 0;
        results_.clear();
        started_ = now;
        pinger_ = std::make_unique<Pinger>(std::move(relays), clock_);
        stage_ = Stage::Measuring;
        return;
    }
    case Stage::Measuring:
        if (auto result = pinger_->try_take()) {
            auto it = std::find_if(results_.begin(), results_.end(),
                                   [&](const auto& e) { return e.first == result->relay_id; });
            if (it == results_.end())
                it = results_.insert(results_.end(), {result->relay_id, {}});
            it->second.push_back(result->round_trip);
            ++received_;
        }
        // received_ grows by at most one a step, so it cannot jump past expected_. At the time
        // limit, results still queued in the Pinger are lost with it.
        if (received_ == expected_ || now - started_ > 3s)
            finish_measurement();
        return;
    case Stage::Reporting: {
        const bool acknowledged = acknowledged_;
        if (now - last_sent_ > 5s) {
            last_sent_ = now;
            send(fleet_shared::PreferredRelayRequest{preferred_});
        }
        if (acknowledged)
            stage_ = Stage::Done;
        return;
    }
    case Stage::Done: return;
    }
}

void RelaySelector::finish_measurement() {
    pinger_.reset();
    if (results_.empty()) {
        stage_ = Stage::Start;
        return;
    }
    std::vector<std::pair<fleet_shared::RelayId, std::chrono::nanoseconds>> means;
    // The mean is taken over the answers that came, so lost pings do not count against a relay: 20
    // ms and 30 ms give 25 ms. The division is by at least one, since an entry is made only
    // together with its first result.
    for (const auto& [id, times] : results_) {
        double sum = 0;
        for (const auto t : times)
            sum += static_cast<double>(t.count()) / 1e9;
        means.emplace_back(id, std::chrono::nanoseconds(static_cast<std::int64_t>(
                                   std::llround(sum / static_cast<double>(times.size()) * 1e9))));
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < means.size(); ++i)
        if (means[i].second < means[best].second)
            best = i;
    preferred_.clear();
    std::string measured;
    std::string listed;
    for (const auto& [id, mean] : means) {
        measured += (measured.empty() ? "(" : ", (") + fleet_shared::debug_text(id) + ", " + duration_text(mean) + ")";
        // The best relay passes its own test, so preferred_ is not empty. With a best mean of 20
        // ms, 34.9 ms is preferred and 35 ms is not.
        if (mean < means[best].second + 15ms) {
            preferred_.push_back(id);
            listed += (listed.empty() ? "(" : ", (") + fleet_shared::debug_text(id) + ", " + duration_text(mean) + ")";
        }
    }
    log(LogLevel::Debug, kSelector, "Relay round trips [" + measured + "]");
    log(LogLevel::Info, kSelector, "Preferred Relays [" + listed + "]");
    last_sent_ = clock_->now();
    stage_ = Stage::Reporting;
}

} // namespace fleet_client
