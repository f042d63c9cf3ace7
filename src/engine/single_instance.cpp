/*
 * Tries a named lock once and keeps the outcome as a state in a heap-allocated guard, which the
 * other functions read and destroy frees.
 */
#include "engine/single_instance.h"

#include <cerrno>

#include "platform/named_mutex.h"

namespace Kavo {

SingleInstanceGuard* single_instance_guard_create(const char* name) {
    auto* guard = new SingleInstanceGuard();
    auto* mutex = new platform::NamedMutex();
    const int result = mutex->tryLock(name);
    if (result == 0) {
        guard->state = 1;
        guard->handle = mutex;
    } else if (result == EWOULDBLOCK) {
        // The handle stays null in this state, as the mutex object took nothing and has no failure
        // to tell.
        guard->state = 0;
        delete mutex;
    } else {
        guard->state = 2;
        guard->handle = mutex; // holds nothing; keeps the cause
    }
    return guard;
}

std::string single_instance_guard_failure(const SingleInstanceGuard* guard) {
    if (guard == nullptr || guard->state != 2 || guard->handle == nullptr) {
        return {};
    }
    return static_cast<const platform::NamedMutex*>(guard->handle)->failure();
}

bool single_instance_guard_is_single(const SingleInstanceGuard* guard) {
    return guard != nullptr && guard->state == 1;
}

void single_instance_guard_destroy(SingleInstanceGuard* guard) {
    if (guard == nullptr) {
        return;
    }
    // Deleting a null handle does nothing, so the guard of state 0 passes through here too.
    delete static_cast<platform::NamedMutex*>(guard->handle);
    delete guard;
}

} // namespace Kavo
