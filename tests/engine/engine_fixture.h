#pragma once
// An engine made in process on the headless EGL context, with its kavo.conf
// in a fresh temporary folder. The per-user folders point into a temporary
// folder for the whole test process (the log file lands there).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/engine.h"
#include "utils/temp_folder.h"

namespace Kavo::test {

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
// Occurrences of needle in the process's log file (flushed first).
int count_in_log(const std::string& needle);

class EngineTest : public TempFolderTest {
protected:
    void TearDown() override;
    // Creates the engine and starts its render-thread part on this thread.
    void start(EngineTestHooks hooks = {});
    std::string configPath() const { return path("kavo/kavo.conf"); }
    void frame();

    Engine engine;
};

} // namespace Kavo::test
