#pragma once
// Sliding window of received transport counters: accepts each counter once,
// in any order, and none that lies kAcceptedBehind or more counters behind
// the highest seen (the ring holds 2048 bits; the word of the highest
// counter is partly ahead of it, so one word's worth is not usable behind).

#include <array>
#include <cstdint>

#include "net/tunnel/wire.h"

namespace net::tunnel {

class ReplayWindow {
public:
    // Whether counter may be accepted (no state change); checked before decryption.
    bool acceptable(std::uint64_t counter) const;
    // Marks counter as received after it authenticated; false when it was
    // already there (a replay that raced the check).
    bool mark(std::uint64_t counter);

    // How far behind one past the highest counter a counter may still come.
    static constexpr std::uint64_t kAcceptedBehind = wire::kReplayWindowBits - 64;

private:
    static constexpr std::size_t kWords = wire::kReplayWindowBits / 64;
    bool bit(std::uint64_t counter) const { return (bits_[(counter / 64) % kWords] >> (counter % 64)) & 1; }

    std::uint64_t next_ = 0; // one past the highest counter received
    std::array<std::uint64_t, kWords> bits_{};
};

} // namespace net::tunnel
