#include "net/tunnel/replay_window.h"

namespace net::tunnel {

bool ReplayWindow::acceptable(std::uint64_t counter) const {
    if (counter >= wire::kRejectAfterMessages) {
        return false;
    }
    if (counter >= next_) {
        return true;
    }
    if (next_ - counter > wire::kReplayWindowBits - 64) {
        return false; // fell out of the window
    }
    return !bit(counter);
}

bool ReplayWindow::mark(std::uint64_t counter) {
    if (!acceptable(counter)) {
        return false;
    }
    if (counter >= next_) {
        // Clear the words that the window slides over.
        const std::uint64_t from_word = next_ / 64;
        const std::uint64_t to_word = counter / 64;
        if (to_word - from_word >= kWords) {
            bits_.fill(0);
        } else {
            for (std::uint64_t w = from_word + 1; w <= to_word; ++w) {
                bits_[w % kWords] = 0;
            }
        }
        next_ = counter + 1;
    }
    bits_[(counter / 64) % kWords] |= 1ull << (counter % 64);
    return true;
}

} // namespace net::tunnel
