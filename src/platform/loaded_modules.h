#pragma once
// Watching the code of libraries loaded at run time (plug-ins):
//
//  - the address range a loaded library's segments occupy;
//  - which live threads were started from code inside such a range: the
//    program exports its own pthread_create (the object target
//    kavo_thread_origin_hook, linked into programs that load plug-ins) which
//    notes the creator's call stack of every thread until it ends;
//  - a fault note: on SIGSEGV, SIGBUS, SIGFPE or SIGILL in code of a listed
//    library, one line "Fault in plug-in library <path> at <address>" goes to
//    standard error (and to the log file, fault_note_set_log_file) before the previous handler (the crash handler) or the
//    default action ends the process. Nothing is recovered in-process.
//
// Any thread may call these functions.

#include <pthread.h>

#include <cstdint>

namespace Kavo::platform {

struct AddressRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0; // one past the last byte
    bool contains(std::uintptr_t address) const { return address >= begin && address < end; }
};

// The range of a library opened with dlopen (its handle). False when unknown.
bool library_address_range(void* handle, AddressRange* out);

// Thread id of the first live thread whose creator's call stack holds an
// address inside range, or 0. Threads started before the hook was linked in,
// or by the system, are not known.
int live_thread_started_in(AddressRange range);
// True once the program's pthread_create hook has seen a thread start.
bool thread_origin_hook_active();

// The list the fault note names libraries from (at most 64 at a time; the
// path is cut to 255 bytes). Installs the note's signal handlers on first use.
void fault_note_add(AddressRange range, const char* path);
void fault_note_remove(AddressRange range);
// A second place for the note: a descriptor open for appending (the
// program's log file, so that the note stands beside the last lines logged);
// there it is a whole log line, "<UTC time> [CRITICAL] Fault in plug-in
// library ...". -1: none. The descriptor stays the caller's.
void fault_note_set_log_file(int fd);

// The crash line of a fatal signal, from the signal handler of the thread
// it hit (async-signal-safe): "Fatal signal <name> (<number>) on thread
// "<thread name>" (<thread id>)" to standard error and, as a whole log line
// "<UTC time> [CRITICAL] ...", to the note's log file. Written before a dump
// is asked for, so it stands even where none can be written.
void fault_note_fatal_signal(int sig);

// Starts a thread through the system's pthread_create and keeps its
// creator's call stack while it lives. The program's exported pthread_create
// (target kavo_thread_origin_hook) calls this.
int start_thread_noting_origin(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg);

} // namespace Kavo::platform
