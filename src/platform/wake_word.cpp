/*
 * Puts a thread to sleep on a 32-bit atomic and wakes one sleeper through raw futex calls private
 * to this process.
 */
#include "platform/wake_word.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Kavo::platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "a futex word is 32 bits");

void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t expected) {
    // Saves the system call when the word already differs; the kernel compares again before
    // sleeping, so a change in between is noticed.
    if (word.load(std::memory_order_acquire) != expected) {
        return;
    }
    // EAGAIN (changed meanwhile) and EINTR both return to the caller's check.
    ::syscall(SYS_futex, reinterpret_cast<const uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
              nullptr, 0);
}

void wake_one(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace Kavo::platform
