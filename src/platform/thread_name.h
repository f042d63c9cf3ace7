#pragma once
// Operating-system thread names and priorities.
//
// Linux keeps at most 15 bytes of a thread name. Longer names are shortened
// by one fixed rule (see short_thread_name) so that the same name always
// gives the same short form and two long names that share a prefix still
// differ; callers keep the full name for their log lines.

#include <string>

namespace Kavo::platform {

constexpr size_t max_os_thread_name = 15;

// The name as the system will show it: unchanged when it fits; otherwise its
// first 10 bytes (cut on a UTF-8 character boundary), '~' and four hex digits
// of a hash of the full name ("Realtime Audio Send Thread" -> "Realtime A~1f0c").
std::string short_thread_name(const char* name);

// Applies short_thread_name(name) to the calling thread. 0 or an error code.
int set_current_thread_os_name(const char* name);
// The calling thread's name as the system holds it.
std::string current_thread_os_name();

// Lowest normal priority for the calling thread (background work that must
// not steal time from the render and network threads). 0 or an error code.
int set_current_thread_lowest_priority();
// The calling thread's nice value (for checks).
int current_thread_nice();

// Asks the scheduler for time slices of `nanoseconds` for the calling thread
// (normal and batch threads only; the kernel bounds it to 0.1..100 ms and
// needs no privilege for it). Its share of the CPU stays what it was: a
// thread with a slice shorter than the one running is let on the core as
// soon as it wakes instead of at the end of that slice, and runs in shorter
// turns. 0 gives the kernel's default back. Kernels before 6.12 keep their
// own slice. 0 or an error code.
int set_current_thread_time_slice(unsigned long long nanoseconds);
// The calling thread's slice in nanoseconds as the kernel reports it (its
// default when none was asked for; 0 from kernels that report none).
unsigned long long current_thread_time_slice();
// The same for thread `tid` of this process (a system thread id, as in
// /proc/self/task); 0 when there is no such thread.
unsigned long long thread_time_slice(int tid);

} // namespace Kavo::platform
