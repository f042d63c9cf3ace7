#include "net/tunnel/replay_window.h"

namespace net::tunnel {

bool ReplayWindow::acceptable(std::uint64_t counter) const {
    if (counter >= wire::kRejectAfterMessages) {
        return false;
    }
    if (counter >= next_) {
        return true;
    }
    if (next_ - counter > kAcceptedBehind) {
        return false; // fell out of the window
    }
    return !bit(counter);
}

bool ReplayWindow::mark(std::uint64_t counter) {
    if (!acceptable(counter)) {
        return false;
    }
    if (counter >= next_ && next_ > 0) {
        // The window slides: every word after the one holding the highest
        // counter so far, up to the new highest's word, still holds bits of
        // counters one whole ring earlier and starts empty.
        const std::uint64_t highest_word = (next_ - 1) / 64;
        const std::uint64_t to_word = counter / 64;
        if (to_word - highest_word >= kWords) {
            bits_.fill(0);
        } else {
            for (std::uint64_t w = highest_word + 1; w <= to_word; ++w) {
                bits_[w % kWords] = 0;
            }
        }
    }
    if (counter >= next_) {
        next_ = counter + 1;
    }
    bits_[(counter / 64) % kWords] |= 1ull << (counter % 64);
    return true;
}

} // namespace net::tunnel
