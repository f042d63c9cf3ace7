#pragma once
// An engine made in process on the headless EGL context, with its kavo.conf
// in a fresh temporary folder. The per-user folders point into a temporary
// folder for the whole test process (the log file lands there).

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "utils/temp_folder.h"

namespace Kavo::test {

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
// The process's log file (flushed first) from where it stood when the
// running test case started.
std::string log_of_this_case();
// Occurrences of needle in the log of the running test case.
int count_in_log(const std::string& needle);
// Occurrences of needle in the whole log of the process: for what the program
// says once per process, whichever case made it say so.
int count_in_process_log(const std::string& needle);

// A thread in the render role (the program's "Kavo Render"), kept for a whole
// test: the engine's render-thread operations and the services they drive
// (the audio system, the network manager) check the role, and the window has
// to be made on a thread in the main role, so one test thread cannot do both.
class RenderRoleThread {
public:
    RenderRoleThread();
    ~RenderRoleThread();
    RenderRoleThread(const RenderRoleThread&) = delete;
    RenderRoleThread& operator=(const RenderRoleThread&) = delete;
    // Runs fn there and waits for it.
    void run(const std::function<void()>& fn);

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void()>* task_ = nullptr;
    bool done_ = false;
    bool quit_ = false;
    std::thread thread_;
};

class EngineTest : public TempFolderTest {
public:
    // One engine frame on the render-role thread.
    void frame();

protected:
    void TearDown() override;
    // Creates the engine on this thread (the main role) and starts its
    // render-thread part on the render-role thread.
    void start(EngineTestHooks hooks = {}, ApplicationType type = ApplicationType::zirodava);
    // Runs fn on the render-role thread with the engine's GL context current
    // there, and makes the context current on this thread again afterwards.
    void onRenderThread(const std::function<void()>& fn);
    std::string configPath() const { return path("kavo/kavo.conf"); }

    Engine engine;

private:
    std::unique_ptr<RenderRoleThread> render_;
};

} // namespace Kavo::test
