#include "platform/thread_name.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Kavo::platform {

namespace {

constexpr size_t prefix_bytes = 10;

pid_t current_tid() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The kernel's struct sched_attr (first version, 48 bytes, plus the
// utilisation clamps of the second): glibc 2.36 has no wrapper for it.
struct SchedAttr {
    std::uint32_t size;
    std::uint32_t policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime; // a normal thread's requested slice, ns
    std::uint64_t deadline;
    std::uint64_t period;
    std::uint32_t utilMin;
    std::uint32_t utilMax;
};

// `tid` 0: the calling thread.
int get_sched_attr(pid_t tid, SchedAttr* attr) {
    std::memset(attr, 0, sizeof(*attr));
    return ::syscall(SYS_sched_getattr, tid, attr, sizeof(*attr), 0) == 0 ? 0 : errno;
}

// Normal and batch threads have a slice to ask for; real-time ones do not.
constexpr std::uint32_t kSchedOther = 0;
constexpr std::uint32_t kSchedBatch = 3;

} // namespace

std::string short_thread_name(const char* name) {
    std::string full = name != nullptr ? name : "";
    if (full.size() <= max_os_thread_name) {
        return full;
    }
    // FNV-1a over the whole name, folded to 16 bits.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : full) {
        hash = (hash ^ c) * 16777619u;
    }
    hash = (hash >> 16) ^ (hash & 0xffffu);
    size_t cut = prefix_bytes;
    // Never leave half a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xc0u) == 0x80u) {
        --cut;
    }
    char suffix[8];
    std::snprintf(suffix, sizeof(suffix), "~%04x", static_cast<unsigned>(hash));
    return full.substr(0, cut) + suffix;
}

int set_current_thread_os_name(const char* name) {
    std::string shortName = short_thread_name(name);
    return ::pthread_setname_np(::pthread_self(), shortName.c_str());
}

std::string current_thread_os_name() {
    char buffer[64] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof(buffer)) != 0) {
        return {};
    }
    return buffer;
}

int set_current_thread_lowest_priority() {
    // On Linux a normal thread's priority is its own nice value; 19 is the lowest.
    return ::setpriority(PRIO_PROCESS, static_cast<id_t>(current_tid()), 19) == 0 ? 0 : errno;
}

int current_thread_nice() {
    errno = 0;
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(current_tid()));
}

int set_current_thread_time_slice(unsigned long long nanoseconds) {
    SchedAttr attr;
    if (const int error = get_sched_attr(0, &attr); error != 0) {
        return error;
    }
    if (attr.policy != kSchedOther && attr.policy != kSchedBatch) {
        return EINVAL;
    }
    // Policy and nice as they are; only the slice changes.
    attr.size = sizeof(attr);
    attr.flags = 0;
    attr.runtime = nanoseconds;
    return ::syscall(SYS_sched_setattr, 0, &attr, 0) == 0 ? 0 : errno;
}

unsigned long long thread_time_slice(int tid) {
    SchedAttr attr;
    return get_sched_attr(static_cast<pid_t>(tid), &attr) == 0 ? attr.runtime : 0;
}

unsigned long long current_thread_time_slice() {
    return thread_time_slice(0);
}

} // namespace Kavo::platform
