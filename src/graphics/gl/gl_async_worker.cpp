/*
 * Runs posted jobs on a thread that keeps a GL context current for its whole life. post and
 * requestStop touch the state shared with ioRunner, the mutex-guarded queue and the atomic running
 * flag, and wake it through the condition variable.
 */
#include "graphics/gl/gl_async_worker.h"

#include <chrono>
#include <clocale>
#include <locale>
#include <system_error>

#include "utils/thread.h"
#include "utils/kavo_assert.h"

namespace Kavo {

// Also bounds the delay when a stop lands between the loop's running check and its wait.
static constexpr auto kIdleWait = std::chrono::milliseconds(100);

GlAsyncWorker::GlAsyncWorker() = default;

GlAsyncWorker::~GlAsyncWorker() {
    requestStop();
    if (thread.joinable()) {
        // A thread that joins itself would deadlock.
        KAVO_ASSERT(std::this_thread::get_id() != thread.get_id());
        thread.join();
    }
    jobs.clear();
    context.reset();
}

bool GlAsyncWorker::start(GLFWwindow* window) {
    return start(GlContext::New::create(window));
}

bool GlAsyncWorker::start(std::unique_ptr<GlContext> sharedContext) {
    if (!sharedContext) {
        return false;
    }
    // Set before the thread starts, since ioRunner uses it at once. Start only once: assigning
    // over a joinable std::thread terminates the program.
    context = std::move(sharedContext);
    thread = std::thread([this] { ioRunner(); });
    return true;
}

void GlAsyncWorker::requestStop() {
    running.exchange(false);
    // Wake an idle worker at once instead of waiting out its timeout.
    std::lock_guard<std::mutex> lock(mutex);
    wake.notify_all();
}

void GlAsyncWorker::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        jobs.push_back(std::move(job));
    }
    wake.notify_one();
}

void GlAsyncWorker::ioRunner() {
    std::setlocale(LC_ALL, "C");
    std::locale::global(std::locale::classic());
    set_thread_info("GlAsyncWorker::ioRunner", thread_role_other);
    // Holds the context current until the loop ends, then releases it on this thread.
    GlContextScope scope = context->makeCurrent();
    while (running.load()) {
        std::unique_lock<std::mutex> lock(mutex);
        if (jobs.empty()) {
            wake.wait_until(lock, std::chrono::steady_clock::now() + kIdleWait);
            continue;
        }
        Job job = std::move(jobs.front());
        jobs.erase(jobs.begin());
        // Unlocked while the job runs, so that job and other threads can post.
        lock.unlock();
        job();
    }
}

} // namespace Kavo
