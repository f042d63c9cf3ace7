// No test passes the test command by skipping: every skip in the tree's tests
// either goes through KAVO_MISSING (support/requirement.h), which fails under
// the test command, or names a fact of the machine that no install changes and
// is listed below with its reason. The rows come from the tree itself, so a new
// skip elsewhere fails here until it takes one of the two forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/requirement.h"

namespace Kavo::test {
namespace {

// Facts of the machine, the build or the desktop: a kernel or processor
// feature, a device this machine type does not have, a sanitized build that
// changes what a test can see, a desktop dialog the tests must not drive, a
// developer's tool the test command does not install (its recorded output
// runs in its place), a fixed port another program holds.
const std::set<std::string> kMachineFacts = {
    "this kernel offers no UDP GRO",
    "this kernel reports no time slice",
    "seccomp filters are not available here",
    "no AVX2 and FMA on this processor",
    "no video capture device on this machine",
    "sanitized build: the exit handlers run for the leak check",
    "no thread origin hook in sanitizer builds",
    "the desktop's file dialog would open",
    "node or tools/flexbox_reference/node_modules missing",
    "port 3956 on 127.0.0.1 is taken",
};

struct Skip {
    std::string where;
    std::string text;
};

std::vector<Skip> skips_in(const std::filesystem::path& folder) {
    // Spelled in two pieces so that this file holds no skip of its own.
    const std::string marker = std::string("GTEST_") + "SKIP()";
    std::vector<Skip> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) {
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            if (line.find(marker) != std::string::npos) {
                found.push_back({entry.path().string() + ":" + std::to_string(n), line});
            }
        }
    }
    return found;
}

TEST(SkipRule, EverySkipFailsUnderTheTestCommandOrNamesAFactOfTheMachine) {
    const std::filesystem::path tests = std::filesystem::path(KAVO_SOURCE_DIR) / "tests";
    const std::vector<Skip> skips = skips_in(tests);
    ASSERT_FALSE(skips.empty()) << "no skip found under " << tests << ": the scan reads nothing";
    std::set<std::string> used;
    for (const Skip& skip : skips) {
        if (skip.where.find("support/requirement.h") != std::string::npos) {
            continue;
        }
        const size_t open = skip.text.find('"');
        const size_t close = skip.text.rfind('"');
        const std::string reason =
            open != std::string::npos && close > open ? skip.text.substr(open + 1, close - open - 1) : "";
        EXPECT_TRUE(kMachineFacts.count(reason) != 0)
            << skip.where << ": a skip the test command would count as passed; use KAVO_MISSING for what the "
            << "test command provides, or list the machine fact here\n"
            << skip.text;
        used.insert(reason);
    }
    for (const std::string& fact : kMachineFacts) {
        EXPECT_TRUE(used.count(fact) != 0) << "listed but no longer skipped on: " << fact;
    }
}

// What the macro does with and without the test command's variables.
TEST(SkipRule, TheTestCommandsVariablesEnforceRequirements) {
    struct Case {
        const char* ci;
        const char* command;
        bool enforced;
    };
    const Case cases[] = {
        {nullptr, nullptr, false}, {"true", nullptr, true}, {"false", nullptr, false},
        {"", nullptr, false},      {nullptr, "1", true},    {"false", "1", true},
    };
    const char* savedCi = std::getenv("CI");
    const char* savedCommand = std::getenv("KAVO_TEST_COMMAND");
    const std::string ci = savedCi ? savedCi : "";
    const std::string command = savedCommand ? savedCommand : "";
    for (const Case& c : cases) {
        c.ci ? ::setenv("CI", c.ci, 1) : ::unsetenv("CI");
        c.command ? ::setenv("KAVO_TEST_COMMAND", c.command, 1) : ::unsetenv("KAVO_TEST_COMMAND");
        EXPECT_EQ(requirements_enforced(), c.enforced)
            << "CI=" << (c.ci ? c.ci : "(unset)") << " KAVO_TEST_COMMAND=" << (c.command ? c.command : "(unset)");
    }
    savedCi ? ::setenv("CI", ci.c_str(), 1) : ::unsetenv("CI");
    savedCommand ? ::setenv("KAVO_TEST_COMMAND", command.c_str(), 1) : ::unsetenv("KAVO_TEST_COMMAND");
}

} // namespace
} // namespace Kavo::test
