#pragma once
// The record a crashing client leaves in its own memory for the server (see
// crash_protocol.h). Linux x86-64 layout; read by the server with the same
// definition.

#include <signal.h>
#include <ucontext.h>

#include "crash_handler/crash_protocol.h"

namespace kavo_crash_handler {

struct CrashRecord {
    u64 magic;
    u32 version;
    i32 signal;
    siginfo_t info;
    ucontext_t context; // the faulting thread's registers at the signal
};

} // namespace kavo_crash_handler
