// No test passes the test command by skipping: every skip in the tree's tests
// and benchmarks, however it is spelled (GTEST_SKIP() with or without a
// message, a skip through a helper or a macro of its own, gtest's own skip
// result), either goes through KAVO_MISSING (support/requirement.h), which
// fails under the test command, or names as its message a fact of the
// machine that no install changes, listed below. The sites come from the
// tree itself (source_scan.h), so a new skip elsewhere fails here until it
// takes one of the two forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "rules/source_scan.h"
#include "support/requirement.h"

namespace Kavo::test::rules {
namespace {

// Facts of the machine, the build or the desktop: a kernel or processor
// feature, a device this machine type does not have, a sanitized build that
// changes what a test can see, a desktop dialog the tests must not drive, a
// developer's tool the test command does not install (its recorded output
// runs in its place).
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
};

// Skips whose message is no fact of the machine, by file and count.
const std::vector<Allowance> kSkipsApart = {
    {"tests/support/requirement.h", "skip", 1,
     "KAVO_MISSING's own: a skip by hand, a failure under the test command"},
};

// Every spelling of a skip, on the code without its literals: the macro
// (GTEST_SKIP, gtest's GTEST_SKIP_), and the skip result a helper could
// report by hand.
const std::vector<SiteKind>& skip_kinds() {
    static const std::vector<SiteKind> kinds = {
        {"skip",
         std::regex(R"(\bGTEST_SKIP_?\b|\bkSkip\b)"),
         {"GTEST_SKIP", "kSkip"},
         SiteKind::On::Bare,
         {}},
    };
    return kinds;
}

// The message of the skip at `site`: the string literals of its statement
// (from the site to its ';'), "" when any part of it is no literal (a
// variable, a helper's argument: no fact this rule can read).
std::string skip_message(const Site& site) {
    const SourceFile& f = *site.file;
    const std::size_t from = f.lineStarts[static_cast<std::size_t>(site.line - 1)] + site.column;
    const std::size_t end = f.bare.find(';', from);
    const std::string bare = f.bare.substr(from, end == std::string::npos ? std::string::npos : end - from);
    const std::string code = f.code.substr(from, bare.size());
    const std::size_t stream = bare.find("<<");
    if (stream == std::string::npos) {
        return "";
    }
    std::string message;
    for (std::size_t i = stream + 2; i < bare.size(); ++i) {
        const char c = bare[i];
        if (c == ' ' || c == '\n' || c == '\t') {
            continue;
        }
        if (c != '"') {
            return ""; // more than literals
        }
        const std::size_t close = bare.find('"', i + 1);
        if (close == std::string::npos) {
            return "";
        }
        message += code.substr(i + 1, close - i - 1);
        i = close;
    }
    return message;
}

// The skips of `files` that are no listed fact of the machine, and the facts seen.
std::vector<Site> unexplained_skips(const std::vector<const SourceFile*>& files,
                                    std::set<std::string>* facts) {
    std::vector<Site> out;
    for (const Site& site : find_sites(files, skip_kinds())) {
        const std::string message = skip_message(site);
        if (kMachineFacts.count(message) != 0) {
            facts->insert(message);
        } else {
            out.push_back(site);
        }
    }
    return out;
}

TEST(SkipRule, EverySkipFailsUnderTheTestCommandOrNamesAFactOfTheMachine) {
    std::set<std::string> facts;
    const std::vector<Site> unexplained =
        unexplained_skips(files_under(source_tree(), {"tests", "bench"}), &facts);
    for (const std::string& fault : count_faults(
             unexplained, kSkipsApart,
             "a skip the test command would count as passed; use KAVO_MISSING for what the test command "
             "provides, or give the skip a fact of the machine as its message and list it here")) {
        ADD_FAILURE() << fault;
    }
    for (const std::string& fact : kMachineFacts) {
        EXPECT_TRUE(facts.count(fact) != 0) << "listed but no longer skipped on: " << fact;
    }
}

// Each spelling of a skip on a one-file tree: a fact passes; a skip without
// a message, with one built at run time, through a helper or a macro of its
// own, and gtest's skip result by hand are each a site the rule holds.
TEST(SkipRule, EverySpellingOfASkipIsASite) {
    struct Case {
        const char* name;
        const char* text;
        int unexplained;
    };
    const Case cases[] = {
        {"a fact", "    GTEST_SKIP() << \"this kernel offers no UDP GRO\";\n", 0},
        {"a fact split over two lines", "    GTEST_SKIP()\n        << \"this kernel offers no UDP GRO\";\n",
         0},
        {"no message", "    GTEST_SKIP();\n", 1},
        {"another message", "    GTEST_SKIP() << \"port 3956 on 127.0.0.1 is taken\";\n", 1},
        {"a message built at run time", "    GTEST_SKIP() << \"no \" << device;\n", 1},
        {"a helper",
         "void skip_unless(bool ok, const std::string& why) {\n    if (!ok) GTEST_SKIP() << why;\n}\n", 1},
        {"a macro of its own", "#define SKIP_WITHOUT(x) if (!(x)) GTEST_SKIP_(\"missing\")\n", 1},
        {"gtest's skip result by hand",
         "    ::testing::internal::AssertHelper(::testing::TestPartResult::kSkip, __FILE__, __LINE__, \"x\") "
         "= {};\n",
         1},
        {"named in a comment or a string only",
         "    // GTEST_SKIP() here would be wrong\n    f(\"GTEST_SKIP()\");\n", 0},
    };
    for (const Case& c : cases) {
        const SourceFile file = make_source_file("tests/x/x_test.cpp", c.text);
        std::set<std::string> facts;
        EXPECT_EQ(static_cast<int>(unexplained_skips({&file}, &facts).size()), c.unexplained) << c.name;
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
            << "CI=" << (c.ci ? c.ci : "(unset)")
            << " KAVO_TEST_COMMAND=" << (c.command ? c.command : "(unset)");
    }
    savedCi ? ::setenv("CI", ci.c_str(), 1) : ::unsetenv("CI");
    savedCommand ? ::setenv("KAVO_TEST_COMMAND", command.c_str(), 1) : ::unsetenv("KAVO_TEST_COMMAND");
}

} // namespace
} // namespace Kavo::test::rules
