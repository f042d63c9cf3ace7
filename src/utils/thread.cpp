/*
 * Keeps a name and a role for each thread in thread-local variables and adjusts the scheduling of
 * the calling thread through the platform layer. The naming functions share one flag, so the first
 * of them to succeed on a thread decides its name. The scheduling functions use the stored name
 * only in their warnings.
 */
#include "utils/thread.h"

#include <cstdarg>
#include <cstdio>

#include "platform/thread_name.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// Separate from t_name, because a thread may have been named with an empty string.
thread_local bool t_named = false;
thread_local ThreadRole t_role = thread_role_main;
thread_local std::string t_name;

void apply_name(const char* name) {
    t_name = name != nullptr ? name : "";
    // A name the system refuses still counts as applied: the full name is
    // kept for log lines either way.
    (void)platform::set_current_thread_os_name(t_name.c_str());
    t_named = true;
}

} // namespace

ThreadRole get_thread_info() {
    return t_role;
}

const std::string& get_thread_name() {
    // The reference points to thread-local storage: copy the string before handing it to another
    // thread or using it after this one ends.
    return t_name;
}

void set_thread_name(const char* format, ...) {
    if (t_named || format == nullptr) {
        return;
    }
    char buffer[max_thread_name_bytes + 1];
    va_list args;
    va_start(args, format);
    // Cuts a longer name to the buffer size and always terminates it. The role is left as it was.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    apply_name(buffer);
}

void set_thread_name_with_os_name(const char* name, const char* os_name, ThreadRole role) {
    if (t_named || name == nullptr) {
        return;
    }
    t_name = name;
    (void)platform::set_current_thread_os_name(os_name != nullptr ? os_name : name);
    t_named = true;
    t_role = role;
}

void lower_thread_priority() {
    int error = platform::set_current_thread_lowest_priority();
    if (error != 0) {
        KAVO_LOG_WARN("Could not lower the priority of thread \"%s\" (error %d)", t_name.c_str(), error);
    }
}

void use_short_time_slices() {
    const unsigned long long current = platform::current_thread_time_slice();
    // A reading of 0 does not count as short enough, so the slice is then set anyway.
    if (current != 0 && current <= short_time_slice_ns) {
        return;
    }
    int error = platform::set_current_thread_time_slice(short_time_slice_ns);
    if (error != 0) {
        KAVO_LOG_WARN("Could not shorten the time slice of thread \"%s\" (error %d)", t_name.c_str(), error);
    }
}

void use_waking_time_slice() {
    platform::set_current_thread_time_slice(waking_time_slice_ns);
}

void use_working_time_slice() {
    platform::set_current_thread_time_slice(0); // 0: the kernel's default
}

} // namespace Kavo

void set_thread_info(const char* name, Kavo::ThreadRole role) {
    // Checked before anything is changed, so the first name is still in place when the process
    // ends.
    if (Kavo::t_named) {
        Kavo::dump_core_and_abort("set_thread_info called twice.");
    }
    Kavo::apply_name(name);
    Kavo::t_role = role;
}
