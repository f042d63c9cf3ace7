#pragma once
// The single-instance guard: one running program per user session, by the
// named lock "Zirodava" (platform::NamedMutex, released by the system however
// the holder ends). The guard is made once and never released.

#include <cstdint>
#include <string>

namespace Kavo {

struct SingleInstanceGuard {
    // 1: this process took the lock and holds it; 0: another process holds
    // it; 2: the lock could not be made (counts as another instance).
    int64_t state = 2;
    void* handle = nullptr; // the platform::NamedMutex: held when state is 1, its failure when 2
};

// Takes the lock named name ("Zirodava" for the program). Never null.
SingleInstanceGuard* single_instance_guard_create(const char* name = "Zirodava");
bool single_instance_guard_is_single(const SingleInstanceGuard* guard);
// Why the lock could not be made (state 2): the lock file or folder and the
// cause, such as another user owning it. Empty otherwise.
std::string single_instance_guard_failure(const SingleInstanceGuard* guard);
// Releases the lock and frees the guard (tests only; the program keeps it).
void single_instance_guard_destroy(SingleInstanceGuard* guard);

// The refusal text shown and logged for a second instance.
inline constexpr const char* kSecondInstanceMessage =
    "Another Kavo Zirodava instance is running on this computer which is not allowed, use "
    "`--multiple-streamers` to allow this!";
inline constexpr const char* kSecondInstanceCaption = "Other instance of Kavo Zirodava is running";
// The refusal when the lock could not be made; the cause follows.
inline constexpr const char* kInstanceLockFailedMessage =
    "Kavo Zirodava cannot take its single-instance lock, use `--multiple-streamers` to start without it: ";
inline constexpr const char* kInstanceLockFailedCaption = "Kavo Zirodava cannot start";

} // namespace Kavo
