#pragma once
// Runs test code in the render thread's role on a thread of its own.
//
// A thread takes a role once and keeps it, and windows may be made on the
// main thread only: a case that gave the main thread the render role would
// leave every later case of its program unable to make a window. Cases that
// need the role run their body here instead, so programs of both kinds of
// cases can share one process.

#include <thread>
#include <utility>

#include "utils/thread.h"

namespace Kavo::test {

// Calls fn() on a new thread registered as the render thread and waits for
// it. GoogleTest's assertions in fn are recorded as the case's own (a fatal
// one returns from fn only).
template <typename Fn>
void run_as_render_thread(Fn&& fn) {
    std::thread thread([&fn] {
        set_thread_info("Kavo Render", thread_role_render);
        std::forward<Fn>(fn)();
    });
    thread.join();
}

} // namespace Kavo::test
