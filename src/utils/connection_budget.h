#pragma once
// Kavo::ConnectionBudget: how many connections from outside a server holds at
// once, and how many of them may be in their handshake. Every connection
// costs the process a descriptor and memory, and anyone who can reach the
// port can open them: a server takes a connection on only with a ticket from
// its budget and closes the rest at once, so that no count of connections
// from outside can use up the process's descriptors (which would end it:
// the next library that cannot open a file aborts). A ticket gives its place
// back when it is released or goes.
//
//   ConnectionBudget::Refusal why{};
//   ConnectionBudget::Ticket ticket = budget->admit(source_address, &why);
//   if (!ticket) { close the connection; log budget->refusal_text(why) at most once a second; }
//   ... ticket.handshake_done() once the connection's handshake is done.
//
// One source address holds at most `handshakes_per_source` of the handshake
// places, so that one host opening connections by the hundred cannot keep
// every other host's handshake out.
//
// Header only (a plug-in takes it without kavo_utils). Tickets are taken
// and given back on one thread, the server's (its connections run on one);
// the counts may be read on any.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Kavo {

class ConnectionBudget : public std::enable_shared_from_this<ConnectionBudget> {
public:
    struct Limits {
        int connections = 16;          // held at once, in their handshake or past it
        int handshakes = 8;            // of them in their handshake
        int handshakes_per_source = 0; // of those, from one source address (0: no bound)
    };
    enum class Refusal { None, Connections, Handshakes, Source };

    // One connection's place; empty when it was refused.
    class Ticket {
    public:
        Ticket() = default;
        ~Ticket() { release(); }
        Ticket(Ticket&& other) noexcept
            : budget_(std::move(other.budget_)), source_(std::move(other.source_)),
              handshaking_(std::exchange(other.handshaking_, false)) {}
        Ticket& operator=(Ticket&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::move(other.budget_);
                source_ = std::move(other.source_);
                handshaking_ = std::exchange(other.handshaking_, false);
            }
            return *this;
        }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

        explicit operator bool() const { return budget_ != nullptr; }
        // The connection's handshake is done: its handshake place is free.
        void handshake_done() {
            if (budget_ && handshaking_) {
                handshaking_ = false;
                --budget_->handshakes_;
                budget_->leave_source(source_);
            }
        }
        // The connection ended (closing it): its places are free.
        void release() {
            handshake_done();
            if (budget_) {
                --budget_->connections_;
                budget_.reset();
            }
        }

    private:
        friend class ConnectionBudget;
        Ticket(std::shared_ptr<ConnectionBudget> budget, std::string source)
            : budget_(std::move(budget)), source_(std::move(source)), handshaking_(true) {}
        std::shared_ptr<ConnectionBudget> budget_;
        std::string source_;
        bool handshaking_ = false;
    };

    static std::shared_ptr<ConnectionBudget> create(Limits limits) {
        return std::shared_ptr<ConnectionBudget>(new ConnectionBudget(limits));
    }

    // A ticket for a new connection from `source` (its address without the
    // port), counted in its handshake; an empty one (the refusal counted,
    // *why set) beyond any bound.
    Ticket admit(const std::string& source, Refusal* why) {
        const int fromSource = handshakes_from(source);
        *why = connections_ >= limits_.connections ? Refusal::Connections
               : limits_.handshakes_per_source > 0 && fromSource >= limits_.handshakes_per_source
                   ? Refusal::Source
               : handshakes_ >= limits_.handshakes ? Refusal::Handshakes
                                                   : Refusal::None;
        if (*why != Refusal::None) {
            ++refused_;
            lastRefusedSource_ = source;
            return Ticket();
        }
        ++connections_;
        ++handshakes_;
        ++sources_[source];
        return Ticket(shared_from_this(), source);
    }
    // Handshakes in progress from `source`.
    int handshakes_from(const std::string& source) const {
        const auto it = sources_.find(source);
        return it == sources_.end() ? 0 : it->second;
    }

    int connections() const { return connections_.load(std::memory_order_relaxed); }
    int handshakes() const { return handshakes_.load(std::memory_order_relaxed); }
    std::uint64_t refused() const { return refused_.load(std::memory_order_relaxed); }
    const Limits& limits() const { return limits_; }

    // Why a connection was refused, for its line: "16 connections held (at
    // most 16)" or "8 handshakes in progress (at most 8)".
    std::string refusal_text(Refusal why) const {
        if (why == Refusal::Source) {
            return std::to_string(handshakes_from(lastRefusedSource_)) + " handshakes in progress from " +
                   lastRefusedSource_ + " (at most " + std::to_string(limits_.handshakes_per_source) + ")";
        }
        if (why == Refusal::Handshakes) {
            return std::to_string(handshakes()) + " handshakes in progress (at most " +
                   std::to_string(limits_.handshakes) + ")";
        }
        return std::to_string(connections()) + " connections held (at most " + std::to_string(limits_.connections) +
               ")";
    }

private:
    explicit ConnectionBudget(Limits limits) : limits_(limits) {}
    void leave_source(const std::string& source) {
        const auto it = sources_.find(source);
        if (it != sources_.end() && --it->second <= 0) {
            sources_.erase(it);
        }
    }
    Limits limits_;
    // Handshakes in progress by source address (the server's thread only).
    std::map<std::string, int> sources_;
    std::string lastRefusedSource_;
    std::atomic<int> connections_{0};
    std::atomic<int> handshakes_{0};
    std::atomic<std::uint64_t> refused_{0};
};

} // namespace Kavo
