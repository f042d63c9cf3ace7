#pragma once
// Which control messages the vehicle hands on, by their operator stamps, so
// that the control unit never gets a record older than one it already got.
//
// The operator stamps every control message with its sender's clock (whole
// milliseconds since the sender was made, at least 10 apart), but sends them
// from two threads (its update and its client port's), and the host keeps the
// order of each thread's messages only. A message can also wait in its
// thread's send queue for as long as that thread does not flush again (the
// host's send-rate limit holds an early flush back): an update thread held
// up for a second or more sends its last message that much later, while the
// other thread's newer ones went on. A message stamped earlier than one
// already taken came late, however late: handed on, it would set the
// control unit back to an older record. It is dropped.
//
// A stamp equal to the newest taken repeats it (the same message twice, as
// bonded links carry it, or a copy from the sender's address): a duplicate,
// dropped; it is no newer and restarts nothing.
//
// A stamp can also be too new: the sender's clock runs at the vehicle's
// pace, so no message can be stamped further ahead than the sender's clock
// can be now: the clock as the message taken with the least delay showed
// it (its stamp, plus the time since it came), plus the latency bound (how
// much less delay a later message may have). Judged by the least delayed
// message, not the newest, so a newest one held up in a send queue does
// not make the fresh ones after it look early. One stamped further ahead is
// not the sender's (a forged record from its address): taken, it would make
// every real message look late. It is refused.
//
// A new sender (an operator restarted, a vehicle entry re-created) starts its
// clock again at 0, after the old sender's last message was sent: its stamps
// are older than the newest taken, but no larger than the time since that
// was taken. Such a stamp is taken as a new sender's clock only once the old
// sender has been silent for the new-sender limit (the no-control limit:
// nothing taken for that long, the vehicle reporting No Control Messages
// meanwhile), never while the old one goes on: a stamp of 0 from the
// sender's address right after a fresh one would reset the clock and shut
// the real messages out as ahead. A restarted operator is silent for longer
// than the limit while it restarts (and a link takes a new peer only after
// 2 s of its old one's silence). A message held up in a send queue is no
// new sender however long the silence before it: its stamp is larger than
// the time since. A new sender whose stamps run ahead of that (the old
// sender's last message was held up on the way) is taken once only older
// stamps have come for the new-sender limit; one whose stamps run ahead of
// what the old sender's clock can be (below) once the old sender has been
// silent for the limit. The clock is judged from the new sender's first
// message on.
//
// The clock a new one replaced is kept until the new one has taken messages
// for the limit: a station starved for the limit (its messages held up, or
// the vehicle's own thread held up) is no new sender, and a record from its
// address that came first in that silence (a forged one stamped 0, far
// behind or far ahead) was taken as one. The first of the old sender's
// messages that fits its kept clock (newer than its newest, no further
// ahead than that clock can be now) takes that clock back at once, and the
// one it replaced is dropped: the forger's next record is then judged by the
// sender's clock again. A new clock that took nothing newer since (a record
// repeated, one of its stamps alone) never makes the kept one go, however
// long: neither by time nor by a further new clock taken in its place, so
// the sender comes back at once after any silence. A restarted sender's
// clock runs on, so the old one goes a limit after the new one was taken;
// a forger whose own stamps run on for the limit has made its clock look
// like a new sender's in the same way, and only then is the old one
// forgotten.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Kavo {
class LogRateLimit;
}

namespace tpx {

class ControlStampOrder {
public:
    using Clock = std::chrono::steady_clock;
    // Resumed: a message of the clock a new one replaced, which takes it back.
    enum class Verdict { Newer, NewSender, Resumed, Late, Duplicate, Ahead };

    ControlStampOrder(std::chrono::nanoseconds new_sender_after, std::chrono::nanoseconds latency_bound)
        : new_sender_after_(new_sender_after), latency_bound_(latency_bound) {}

    // The verdict on a message stamped `stamp` that arrives at `now`; a
    // message taken (Newer, NewSender or Resumed) becomes the newest.
    Verdict admit(std::uint64_t stamp, Clock::time_point now);
    std::optional<std::uint64_t> newest() const { return newest_; }
    // The newest of the clock a new one replaced, while it is kept.
    std::optional<std::uint64_t> kept_newest() const {
        return replaced_ ? std::optional<std::uint64_t>(replaced_->newest) : std::nullopt;
    }

private:
    // A sender's clock as the messages taken showed it.
    struct SenderClock {
        std::uint64_t newest = 0;
        std::int64_t offset_ms = 0; // the least (arrival - stamp), in milliseconds of this clock
    };
    Verdict judge(std::uint64_t stamp, Clock::time_point now, std::int64_t now_ms) const;
    // Whether `stamp` is newer than the clock's newest and no further ahead
    // than that clock can be at `now_ms`.
    bool fits(const SenderClock& clock, std::uint64_t stamp, std::int64_t now_ms) const;

    std::chrono::nanoseconds new_sender_after_;
    std::chrono::nanoseconds latency_bound_;
    std::optional<std::uint64_t> newest_;
    Clock::time_point newest_at_; // when the newest was taken: the sender heard last
    std::optional<Clock::time_point> late_since_; // the first late message since the newest was taken
    // The least (arrival - stamp) of the messages taken since the sender's
    // clock was last judged new, in milliseconds of this clock.
    std::int64_t offset_ms_ = 0;
    // The clock the newest NewSender replaced, while kept; and when that
    // new clock was taken.
    std::optional<SenderClock> replaced_;
    Clock::time_point replaced_at_;
};

// The control thread's gate: admits by ControlStampOrder and counts what it
// refuses and each new sender's clock, each kind logged at most once a
// second with its count and its sender (the address the host gave). True
// when the message goes on to the control unit.
class ControlStampGate {
public:
    ControlStampGate(std::chrono::nanoseconds new_sender_after, std::chrono::nanoseconds latency_bound);
    ~ControlStampGate();
    bool pass(std::uint64_t stamp, const std::string& sender,
              ControlStampOrder::Clock::time_point now = ControlStampOrder::Clock::now());
    std::uint64_t ahead_refused() const { return ahead_refused_; }
    std::uint64_t late_dropped() const { return late_dropped_; }
    std::uint64_t duplicates_dropped() const { return duplicates_dropped_; }

private:
    ControlStampOrder order_;
    std::uint64_t late_dropped_ = 0;
    std::uint64_t duplicates_dropped_ = 0;
    std::uint64_t new_senders_ = 0;
    std::uint64_t resumed_ = 0;
    std::uint64_t ahead_refused_ = 0;
    std::unique_ptr<Kavo::LogRateLimit> late_line_;
    std::unique_ptr<Kavo::LogRateLimit> duplicate_line_;
    std::unique_ptr<Kavo::LogRateLimit> new_sender_line_;
    std::unique_ptr<Kavo::LogRateLimit> resumed_line_;
    std::unique_ptr<Kavo::LogRateLimit> ahead_line_;
};

} // namespace tpx
