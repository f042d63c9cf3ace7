#include "engine_fixture.h"

#include <cstdlib>

#include "utils/log.h"

namespace Kavo::test {

namespace {
// Private per-user folders for the whole process, set before anything logs.
struct PrivateUserFolders {
    PrivateUserFolders() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kavo_engine_test_XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            setenv("XDG_DATA_HOME", pattern.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
        }
    }
};
const PrivateUserFolders gFolders;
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

int count_in_log(const std::string& needle) {
    log_flush();
    const std::string text = read_text(log_file_path());
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

void EngineTest::start(EngineTestHooks hooks) {
    hooks.skipCrashHandler = true;
    hooks.keepLibrariesRunning = true;
    CommandLineSwitches switches;
    switches.headless = true;
    engine = Engine::New::create(configPath(), "Kavo Zirodava", ApplicationType::zirodava, switches, &hooks);
    ASSERT_TRUE(engine.isValid());
    ASSERT_TRUE(engine.startRenderThread());
}

void EngineTest::frame() {
    engine.update(Ray{}, Ray{}, MouseButtonState{});
}

void EngineTest::TearDown() {
    // A test may have changed the process-wide log levels through kavo.conf.
    const LogSettings defaults;
    log_update_settings(&defaults);
    if (engine.isValid()) {
        engine.shutdownRenderThread();
        engine = Engine();
    }
    TempFolderTest::TearDown();
}

} // namespace Kavo::test
