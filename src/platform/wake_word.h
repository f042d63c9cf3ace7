#pragma once
// Sleeping on a 32-bit word until another thread changes it and wakes the
// sleeper (a Linux futex). Unlike std::atomic::wait, the sleeper neither
// spins nor yields its core first: a thread that yields on a busy core is
// put behind every other runnable thread, so a wake-up that arrives while
// it yields waits for all of their turns.

#include <atomic>
#include <cstdint>

namespace Kavo::platform {

// Sleeps while `word` holds `expected`. Returns at once when it does not, and
// after a wake; may also return spuriously (callers check their condition).
void wait_while_equal(const std::atomic<uint32_t>& word, uint32_t expected);
// Wakes one thread sleeping on `word` (after the caller changed it).
void wake_one(std::atomic<uint32_t>& word);

} // namespace Kavo::platform
