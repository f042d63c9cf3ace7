#pragma once
// Tests' handle on a fake vendor runtime of this folder: loads it by its bare
// name from the tests' library path, as the program does, and sends it
// commands through its one control function
// (int control(const char* command, char* reply, int capacity)). Resets the
// fake on construction.
#include <gtest/gtest.h>

#include <string>

#include "utils/dynamic_library/dynamic_library.h"

namespace Kavo::test {

class FakeRuntimeScript {
public:
    FakeRuntimeScript(const char* library, const char* controlFunction)
        : library_(DynamicLibrary::loadByName(library, true)) {
        control_ = reinterpret_cast<Control>(library_.getProcAddress(controlFunction));
        if (control_ != nullptr) {
            run("reset");
        }
    }
    bool loaded() const { return control_ != nullptr; }
    void run(const std::string& command) {
        ASSERT_NE(control_, nullptr);
        ASSERT_EQ(control_(command.c_str(), nullptr, 0), 0) << command;
    }
    std::string reply(const char* command) {
        std::string text(1 << 16, '\0');
        control_(command, text.data(), static_cast<int>(text.size()));
        text.resize(text.find('\0'));
        return text;
    }
    // The call log, one call a line.
    std::string log() { return reply("log"); }
    long long frames() { return std::stoll(reply("frames")); }

private:
    using Control = int (*)(const char*, char*, int);
    DynamicLibrary library_;
    Control control_ = nullptr;
};

// The fake Spinnaker wrapper (tests/fakes/spinnaker).
inline FakeRuntimeScript fake_spinnaker_script() {
    return FakeRuntimeScript("kavo_spinnaker_wrapper", "kavo_fake_spinnaker_control");
}
// The fake Arena runtime (tests/fakes/lucid).
inline FakeRuntimeScript fake_lucid_script() {
    return FakeRuntimeScript("ArenaC_v140", "kavo_fake_lucid_control");
}

} // namespace Kavo::test
