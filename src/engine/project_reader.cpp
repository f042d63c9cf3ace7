/*
 * Reads project files on a worker thread that sleeps until a path is waiting. start() hands over a
 * path, run() loads it with the mutex released, and take() collects the result. A generation
 * number, raised by start() and abandon(), decides whether a finished read still counts.
 */
#include "engine/project_reader.h"
#include "utils/thread.h"

#include <chrono>

namespace Kavo {

ProjectReader::~ProjectReader() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        waiting_.reset();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ProjectReader::start(std::string path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
        waiting_ = std::move(path);
        result_.reset();
        // The thread is made by the first start() and serves the later ones too.
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_all();
}

void ProjectReader::abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    waiting_.reset();
    result_.reset();
}

std::optional<ProjectReader::Result> ProjectReader::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<Result> result = std::move(result_);
    // Moving from an optional leaves it engaged, so without this the next take() would return an
    // emptied result.
    result_.reset();
    return result;
}

void ProjectReader::run() {
    set_thread_info("Project Reader", thread_role_other);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || waiting_.has_value(); });
        if (closing_) {
            return;
        }
        Result result;
        result.path = std::move(*waiting_);
        waiting_.reset();
        const u64 generation = generation_;
        lock.unlock();
        const auto start = std::chrono::steady_clock::now();
        result.settings = Config::ProjectSettings::New::load(result.path.c_str());
        result.seconds = std::chrono::duration<r64>(std::chrono::steady_clock::now() - start).count();
        lock.lock();
        // If start() raised the generation from 1 to 2 during the load, read 1 is dropped and the
        // loop picks up the waiting path.
        if (generation == generation_) {
            result_ = std::move(result);
        }
    }
}

} // namespace Kavo
