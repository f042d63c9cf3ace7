/*
 * Lets a test script the camera runtime and read back the calls it received. The library manager
 * supplies the function table that the tested code calls, while a second handle on the library
 * gives the control function that takes text commands. Both act on the same runtime state, so a
 * command changes what the table's functions do next. The constructor and the destructor both
 * reset that state, so two fakes alive at once would disturb each other.
 */
#pragma once
// The scriptable uEye runtime (tests/fakes/ids) as the library manager binds
// it, with its control function: scripts, the call log and counters.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "services/camera_sdk/camera_sdk_tables.h"
#include "platform/dynamic_library.h"
#include "services/library_manager/library_manager.h"

namespace Kavo {

class IdsFake {
public:
    IdsFake() : manager_(fake_paths()) {
        EXPECT_TRUE(control_library_.open((std::string(KAVO_FAKE_LIBRARY_DIR) + "/libuEye_api_64.so").c_str()))
            << control_library_.errorText();
        control_ = control_library_.function<long long (*)(const char*, char*, long long)>("kavo_fake_ids_control");
        (*this)("reset");
        table = manager_.getIdsInterface();
        EXPECT_NE(table, nullptr) << manager_.idsError();
    }
    ~IdsFake() { (*this)("reset"); }

    long long operator()(const std::string& command) {
        // Without a control function the result is -2, so a failed load shows up as failed
        // expectations and not as a call through null.
        return control_ != nullptr ? control_(command.c_str(), nullptr, 0) : -2;
    }
    std::vector<std::string> log() {
        std::vector<std::string> lines;
        if (control_ == nullptr) {
            return lines;
        }
        // The first call passes no buffer and returns the length; one more byte leaves room for
        // the terminator.
        std::string text(static_cast<size_t>(control_("log", nullptr, 0)) + 1, '\0');
        control_("log", text.data(), static_cast<long long>(text.size()));
        std::istringstream in(text.c_str());
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
        return lines;
    }
    // The logged calls of these functions, in order.
    std::vector<std::string> calls(const std::vector<std::string>& functions) {
        std::vector<std::string> picked;
        for (const std::string& line : log()) {
            for (const std::string& f : functions) {
                // The opening parenthesis is compared too, so a function whose name merely begins
                // with f is not picked.
                if (line.compare(0, f.size() + 1, f + "(") == 0) {
                    picked.push_back(line);
                }
            }
        }
        return picked;
    }
    long long count(const std::string& function) { return (*this)("calls function=" + function); }

    IdsInterface* table = nullptr;
    LibraryManager& manager() { return manager_; }

private:
    // The fakes' folder itself, so that the tests also run outside CTest.
    static LibraryManagerPaths fake_paths() {
        LibraryManagerPaths paths;
        paths.libraryFolder = KAVO_FAKE_LIBRARY_DIR;
        return paths;
    }

    platform::DynamicLibrary control_library_;
    long long (*control_)(const char*, char*, long long) = nullptr;
    LibraryManager manager_;
};

} // namespace Kavo
