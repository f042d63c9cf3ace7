#pragma once
// The P2P session of one link: learns its WAN addresses over STUN, exchanges
// candidates with the remote link over the link itself, tests candidates,
// punches holes, builds a direct connection over the first pair that works,
// verifies it end to end and hands it to the link. Every failed attempt is
// logged and retried one second later. The session runs on a thread of its
// own with one single-threaded asio runtime; releasing it stops the runtime,
// joins the thread and closes every socket it holds.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "net/link/link.h"
#include "net/p2p/handshakes.h"
#include "net/p2p/hole_punch.h"
#include "net/p2p/p2p_negotiator.h"

namespace net::link::p2p {

struct SessionTiming {
    Clock::duration stun_limit = std::chrono::seconds(5);
    Clock::duration retry_pause = std::chrono::seconds(1);
    Clock::duration phase_wait = std::chrono::seconds(3);
    HandshakeTiming handshakes;
    HolePunchTiming hole_punch;
    // Period of the direct connection's keep-alives.
    std::int64_t keep_alive_period_ns = kKeepAlivePeriodNs;
};

class P2pSession : public Negotiator {
public:
    P2pSession(const P2pContext& context, const P2pConfig& settings, std::shared_ptr<ConnectionSlot> main,
               SessionTiming timing);
    ~P2pSession() override;

    std::uint64_t attempts() const { return attempts_.load(); }

    // Failures in a row before a negotiation is named as failing.
    static constexpr std::uint64_t kNamedAfter = 3;

private:
    // One failed attempt: logged, and named with its cause once it keeps failing.
    void note_failure(const std::string& cause);
    awaitable<void> run();
    awaitable<Result<std::unique_ptr<LinkConnection>, LinkError>> establish();
    void set_status(LinkStatus status);

    P2pContext context_;
    P2pConfig settings_;
    std::shared_ptr<ConnectionSlot> main_;
    SessionTiming timing_;
    MessageChannel channel_;
    std::atomic<std::uint64_t> attempts_{0};
    // The runtime's thread alone reads and writes these three.
    std::uint64_t failures_in_row_ = 0;
    std::string named_cause_;
    Clock::time_point named_at_{};
    asio::io_context runtime_{1};
    std::thread thread_;
};

// What the link layer calls to start a session (with test timings if given).
NegotiatorStarter make_p2p_negotiator_starter(SessionTiming timing = {});

} // namespace net::link::p2p
