#pragma once
// What a test needs of the machine that the test command provides: root, a
// tool that scripts/install-deps.sh installs, a display that
// scripts/with-display.sh starts, a user of the system. Run by the test
// command (scripts/test.sh exports KAVO_TEST_COMMAND; CI sets CI) a test that
// lacks one fails and names it, since CTest counts a skipped test as passed
// and a run that lost its tools would otherwise pass without the tests that
// need them. Run by hand elsewhere it skips.
//
// Skips that stay skips name a fact of the machine that no install changes
// (the kernel's or the processor's features, a camera, a sanitized build);
// tests/rules/skip_rule_test.cpp holds every skip of the tree's tests to that
// rule.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace Kavo::test {

inline bool requirements_enforced() {
    const char* ci = std::getenv("CI");
    const char* command = std::getenv("KAVO_TEST_COMMAND");
    const auto set = [](const char* v) { return v != nullptr && *v != '\0' && std::strcmp(v, "false") != 0; };
    return set(ci) || set(command);
}

} // namespace Kavo::test

// In a test body or a void member of a fixture: fails (under the test
// command) or skips (by hand), naming what is missing; returns either way.
#define KAVO_MISSING(why)                                                                      \
    do {                                                                                       \
        if (::Kavo::test::requirements_enforced()) {                                           \
            GTEST_FAIL() << "missing under the test command: " << (why);                       \
        } else {                                                                               \
            GTEST_SKIP() << (why);                                                             \
        }                                                                                      \
    } while (false)
