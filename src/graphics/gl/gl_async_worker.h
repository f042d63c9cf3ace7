#pragma once
// GlAsyncWorker: a thread with its own shared GL context that runs queued GL
// jobs strictly one at a time, in the order they were posted. Objects a job
// creates (textures, buffers, programs) are shared with the render thread's
// context; a job that hands objects over calls gl_finish first.
//
// Lifecycle: constructed (no thread) -> start (thread running) -> destroyed
// (stop, join, queued jobs discarded unrun, context destroyed).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "graphics/gl/gl_context.h"

namespace Kavo {

class GlAsyncWorker {
public:
    using Job = std::function<void()>;

    GlAsyncWorker();
    ~GlAsyncWorker();
    GlAsyncWorker(const GlAsyncWorker&) = delete;
    GlAsyncWorker& operator=(const GlAsyncWorker&) = delete;

    // Creates the shared context for the application window and starts the
    // thread; false (nothing started) when the context cannot be made.
    bool start(GLFWwindow* window);
    // Starts the thread on a context made by the caller (headless: shared
    // with the surfaceless EGL context); false when it is null.
    bool start(std::unique_ptr<GlContext> sharedContext);
    // Any thread.
    void post(Job job);
    // Stops taking jobs: the running job finishes, queued and later jobs are
    // discarded unrun. Any thread but the worker's; returns at once (the
    // destructor joins).
    void requestStop();
    bool isStarted() const { return thread.joinable(); }

private:
    void ioRunner();

    std::unique_ptr<GlContext> context;
    std::atomic<bool> running{true};
    std::mutex mutex; // GlAsyncWorker::jobs
    std::condition_variable wake;
    std::vector<Job> jobs;
    std::thread thread;
};

} // namespace Kavo
