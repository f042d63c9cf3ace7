#pragma once
// The player as the program runs it, in the test's process: the program's
// render loop on a thread of its own, headless, its loop head running the
// test's tasks between frames (where they may read the engine and GL). The
// test's thread is the program's main thread meanwhile: it pumps the
// window's events while it waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "kavo_zirodava/render_thread.h"
#include "utils/temp_folder.h"
#include "window/window.h"

namespace Kavo::test {

// The player: the program's render loop on a thread of its own, headless, its
// loop head running the test's tasks between frames.
class InProcessPlayer {
public:
    InProcessPlayer(const std::string& configPath, const std::string& project) : args_{"kavo_zirodava"} {
        switches_.headless = true;
        switches_.project = project;
        EngineTestHooks hooks;
        hooks.skipCrashHandler = true;
        hooks.keepLibrariesRunning = true;
        engine = Engine::New::create(configPath, "Kavo Zirodava", ApplicationType::zirodava, switches_, &hooks);
        if (!engine.isValid()) {
            return;
        }
        engine.getWindow()->releaseContext();
        context_ = std::make_unique<RenderThreadContext>(RenderThreadContext{engine, switches_, args_, running_, {}, {}});
        context_->frameHook = [this] { return atHead(); };
        render_ = std::thread([this] { render_thread_main(*context_); });
    }
    ~InProcessPlayer() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        if (render_.joinable()) {
            while (running_.load()) {
                engine.getWindow()->pumpEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            render_.join();
        }
        engine = Engine();
    }
    bool valid() const { return render_.joinable(); }

    // Runs fn at the next loop head and waits for it, pumping the window's
    // events on this (its main) thread meanwhile; false when the loop ended first.
    bool atHead(const std::function<void()>& fn) {
        bool done = false;
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back([&] {
                fn();
                done = true;
            });
        }
        for (;;) {
            {
                // Events are pumped every millisecond or so; the loop head's
                // notice that the task ran ends the wait at once.
                std::unique_lock lock(mutex_);
                if (tasksRan_.wait_for(lock, std::chrono::milliseconds(1), [&] { return done; })) {
                    return true;
                }
                if (!running_.load()) {
                    return false;
                }
            }
            engine.getWindow()->pumpEvents();
        }
    }

    Engine engine;

private:
    bool atHead() {
        std::unique_lock lock(mutex_);
        if (!tasks_.empty()) {
            while (!tasks_.empty()) {
                tasks_.front()();
                tasks_.pop_front();
            }
            tasksRan_.notify_all();
        }
        return !quit_;
    }

    CommandLineSwitches switches_;
    std::vector<std::string> args_;
    std::atomic<bool> running_{true};
    std::unique_ptr<RenderThreadContext> context_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    std::condition_variable tasksRan_;
    bool quit_ = false;
    std::thread render_;
};

// A test whose player runs in its process: the per-user folders under the
// test's folder (player_data), no sound server, no display.
class InProcessPlayerTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        setenv("XDG_DATA_HOME", path("player_data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", path("player_data").c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + path("no_sound_server")).c_str(), 1);
        unsetenv("DISPLAY");
    }
};

} // namespace Kavo::test
