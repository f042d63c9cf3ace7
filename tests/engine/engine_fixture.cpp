#include "engine_fixture.h"

#include <cstdlib>

#include "utils/log.h"
#include "utils/temp_folder.h"
#include "utils/thread.h"
#include "window/window.h"

namespace Kavo::test {

namespace {
// Private per-user folders for the whole process, set before anything logs.
struct PrivateUserFolders {
    PrivateUserFolders() {
        const std::string pattern = make_process_temp_folder("engine_test");
        if (!pattern.empty()) {
            setenv("XDG_DATA_HOME", pattern.c_str(), 1);
            setenv("XDG_DATA_DIRS", pattern.c_str(), 1); // the program-data folder (dome calibration)
            setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
            // No sound server unless a test starts its own: the audio system
            // then falls back to ALSA, and no daemon is ever spawned for a test.
            setenv("PULSE_SERVER", ("unix:" + pattern + "/no_sound_server").c_str(), 0);
        }
    }
};
const PrivateUserFolders gFolders;

// The log file is the process's, and a program runs many cases: each case
// reads the log from where it stood when the case started, so lines an
// earlier case (or an earlier repeat of the same case) wrote never count.
size_t gLogMark = 0;

class LogMarkAtCaseStart : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        log_flush();
        std::error_code error;
        const auto size = std::filesystem::file_size(log_file_path(), error);
        gLogMark = error ? 0 : static_cast<size_t>(size);
    }
};

const bool gLogMarkListener = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new LogMarkAtCaseStart);
    return true;
}();
} // namespace

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string log_of_this_case() {
    log_flush();
    const std::string text = read_text(log_file_path());
    // A log shorter than the mark was started again: all of it is this case's.
    return gLogMark <= text.size() ? text.substr(gLogMark) : text;
}

namespace {
int count_in(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}
} // namespace

int count_in_log(const std::string& needle) { return count_in(log_of_this_case(), needle); }

int count_in_process_log(const std::string& needle) {
    log_flush();
    return count_in(read_text(log_file_path()), needle);
}

RenderRoleThread::RenderRoleThread() {
    thread_ = std::thread([this] {
        set_thread_info("Kavo Render", thread_role_render);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || task_ != nullptr; });
            if (task_ == nullptr) {
                return;
            }
            const std::function<void()>* task = task_;
            lock.unlock();
            (*task)();
            lock.lock();
            task_ = nullptr;
            done_ = true;
            wake_.notify_all();
        }
    });
}

RenderRoleThread::~RenderRoleThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RenderRoleThread::run(const std::function<void()>& fn) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_ = false;
    task_ = &fn;
    wake_.notify_all();
    wake_.wait(lock, [this] { return done_; });
}

void EngineTest::onRenderThread(const std::function<void()>& fn) {
    if (!render_) {
        render_ = std::make_unique<RenderRoleThread>();
    }
    Window* window = engine.isValid() ? engine.getWindow().get() : nullptr;
    if (window == nullptr) {
        render_->run(fn);
        return;
    }
    window->releaseContext();
    render_->run([&] {
        window->makeContextCurrent();
        fn();
        window->releaseContext();
    });
    window->makeContextCurrent();
}

void EngineTest::start(EngineTestHooks hooks, ApplicationType type) {
    hooks.skipCrashHandler = true;
    hooks.keepLibrariesRunning = true;
    CommandLineSwitches switches;
    switches.headless = true;
    engine = Engine::New::create(configPath(), "Kavo Zirodava", type, switches, &hooks);
    ASSERT_TRUE(engine.isValid());
    bool started = false;
    onRenderThread([&] { started = engine.startRenderThread(); });
    ASSERT_TRUE(started);
}

void EngineTest::frame() {
    onRenderThread([&] { engine.update(Ray{}, Ray{}, MouseButtonState{}); });
}

void EngineTest::TearDown() {
    // A test may have changed the process-wide log levels through kavo.conf.
    const LogSettings defaults;
    log_update_settings(&defaults);
    if (engine.isValid()) {
        onRenderThread([&] { engine.shutdownRenderThread(); });
        engine = Engine();
    }
    render_.reset();
    TempFolderTest::TearDown();
}

} // namespace Kavo::test
