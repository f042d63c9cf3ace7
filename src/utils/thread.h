#pragma once
// Thread names and roles.
//
// Every thread of the program names itself once, at the top of its thread
// function, with set_thread_info and its ThreadRole. Code
// that runs on threads it did not create (library callbacks) uses
// Kavo::set_thread_name, which acts only the first time on a thread.
// All values are per thread; no locks.

#include <string>

namespace Kavo {

enum ThreadRole : int { thread_role_main = 0, thread_role_render = 1, thread_role_other = 2 };

// Largest formatted name set_thread_name keeps, in bytes (without the NUL).
constexpr int max_thread_name_bytes = 8191;

// The calling thread's role; thread_role_main for a thread that never set one.
ThreadRole get_thread_info();
// The full name given to the calling thread (the system may show a shortened
// form, see platform/thread_name.h); empty when it was never named.
const std::string& get_thread_name();

// Names the calling thread once; later calls on the same thread do nothing.
void set_thread_name(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Like set_thread_name, for threads whose system name is chosen by hand:
// keeps the full name for log lines, sets the role, and gives the system
// os_name (at most 15 bytes) instead of the shortened full name. Acts only the
// first time on a thread.
void set_thread_name_with_os_name(const char* name, const char* os_name, ThreadRole role);

// Gives the calling thread the lowest normal scheduling priority.
void lower_thread_priority();

// Time slice of threads that sleep between hand-overs (ns; see below).
constexpr unsigned long long short_time_slice_ns = 2000000;

// For a thread that sleeps until work is handed to it and does little per
// wake-up (the GigE capture thread: one frame copy): a time slice shorter
// than the kernel's default (2.8 ms on an 8-core machine), so that on a
// loaded machine it gets a core as soon as it is woken, not at the end of
// the running thread's slice, paid at every hand-over. Its share of the CPU
// stays the same, taken in shorter turns: not for long work (a decode
// thread lost more to the extra switches than it gained). Where the default
// is already as short (fewer cores) the thread keeps it. A failure is
// logged; the thread runs on as it was.
void use_short_time_slices();

// Slice asked for by use_waking_time_slice (ns): the shortest the kernel grants.
constexpr unsigned long long waking_time_slice_ns = 100000;

// For a thread that sleeps until work is handed to it and then works long
// (the software decode thread: several ms per picture). Just before it sleeps,
// use_waking_time_slice gives it the shortest slice: woken on a loaded
// machine, it is let on the core at once instead of at the end of the
// running thread's slice. As soon as it is awake, use_working_time_slice
// gives it back the kernel's default, so the work is not cut into short
// turns. Its share of the CPU is the same either way. One system call each;
// where the kernel refuses, the thread keeps the slice it has (no log: they
// run once per hand-over).
void use_waking_time_slice();
void use_working_time_slice();

} // namespace Kavo

// Names the calling thread and sets its role. A second call on a thread that
// is already named (by either function) ends the process.
void set_thread_info(const char* name, Kavo::ThreadRole role);
