// The one scan the tree's rules share: comments and literals blanked as the
// compiler sees them, sites found by kind, counts held to a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/source_scan.h"

namespace Kavo::test::rules {
namespace {

// Each text is blanked both ways and compared in full, so a shifted column or a lost line break
// fails as well as a wrongly read literal.
TEST(SourceScan, CommentsAndLiteralsAreBlankedAsTheCompilerReadsThem) {
    struct Case {
        const char* name;
        const char* text;
        const char* code; // comments blanked
        const char* bare; // literals' contents too
    };
    // In the raw string case the )" in the middle must not end the literal, as its delimiter is x;
    // its line break survives in both results. In the continued comment the c on the second line
    // is blanked, while the d after the next break stays.
    const Case cases[] = {
        {"a line comment", "a; // b\n", "a;     \n", "a;     \n"},
        {"a // inside a string", "f(\"http://x\"); g;\n", "f(\"http://x\"); g;\n", "f(\"        \"); g;\n"},
        {"a block comment over lines", "a /* b\nc */ d\n", "a     \n     d\n", "a     \n     d\n"},
        {"a quote inside a comment", "a; // it's \"\nb;\n", "a;          \nb;\n", "a;          \nb;\n"},
        {"an escaped quote", "f(\"a\\\"//b\"); c;\n", "f(\"a\\\"//b\"); c;\n", "f(\"      \"); c;\n"},
        {"a character literal", "c = '\"'; d; // e\n", "c = '\"'; d;     \n", "c = ' '; d;     \n"},
        {"a digit separator", "n = 1'000; // m\n", "n = 1'000;     \n", "n = 1'000;     \n"},
        {"a raw string with a comment in it", "s = R\"x(a // b\n)\" c)x\"; d;\n",
         "s = R\"x(a // b\n)\" c)x\"; d;\n", "s = R\"x(      \n    )x\"; d;\n"},
        {"a continued line comment", "a; // b \\\nc\nd\n", "a;       \n \nd\n", "a;       \n \nd\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(blank_comments(c.text, false), c.code) << c.name;
        EXPECT_EQ(blank_comments(c.text, true), c.bare) << c.name;
    }
}

TEST(SourceScan, SitesAreCountedByFileAndKindAgainstTheTable) {
    const std::vector<SourceFile> tree = {
        make_source_file("src/a/a.cpp", "open(x);\n// open(y);\nf(\"open(z)\");\nopen(w); open(v);\n"),
        make_source_file("src/b/b.cpp", "open(x);\n"),
        make_source_file("tests/c.cpp", "open(x);\n"),
    };
    const SiteKind open{"open", std::regex(R"(\bopen\()"), {"open"}, SiteKind::On::Bare, {}};
    const std::vector<Site> sites = find_sites(files_under(tree, {"src"}), {open});
    ASSERT_EQ(sites.size(), 4u) << "comments and strings hold no site, tests/ is not scanned";
    EXPECT_EQ(sites[1].where(), "src/a/a.cpp:4");
    EXPECT_EQ(sites[2].column, 9u);
    struct Case {
        const char* name;
        std::vector<Allowance> table;
        size_t faults;
    };
    // Each table that disagrees does so in one way, so one message is expected. In the last case
    // the repeated row gives the only fault, because the first row for b.cpp still matches its one
    // site.
    const Case cases[] = {
        {"each file's count listed", {{"src/a/a.cpp", "open", 3, "r"}, {"src/b/b.cpp", "open", 1, "r"}}, 0},
        {"a file unlisted", {{"src/a/a.cpp", "open", 3, "r"}}, 1},
        {"one site more than listed", {{"src/a/a.cpp", "open", 2, "r"}, {"src/b/b.cpp", "open", 1, "r"}}, 1},
        {"a row of no site",
         {{"src/a/a.cpp", "open", 3, "r"}, {"src/b/b.cpp", "open", 1, "r"}, {"src/d.cpp", "open", 1, "r"}},
         1},
        {"a row twice",
         {{"src/a/a.cpp", "open", 3, "r"}, {"src/b/b.cpp", "open", 1, "r"}, {"src/b/b.cpp", "open", 1, "r"}},
         1},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> faults = count_faults(sites, c.table, "advice");
        EXPECT_EQ(faults.size(), c.faults) << c.name << (faults.empty() ? "" : ": " + faults[0]);
    }
    // With b.cpp unlisted, the message must name its site by path and line and quote the source
    // line, so a reader can go straight to it.
    const std::vector<std::string> one = count_faults(sites, {{"src/a/a.cpp", "open", 3, "r"}}, "advice");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_NE(one[0].find("src/b/b.cpp:1: open(x);"), std::string::npos) << one[0];
}

// The tree as the rules read it: every top folder, the files of a tool's packages left out.
TEST(SourceScan, TheTreeIsReadOnceWithEveryTopFolder) {
    const std::vector<SourceFile>& tree = source_tree();
    // Equal addresses show that the second call returned the same vector instead of reading the
    // tree again.
    EXPECT_EQ(&tree, &source_tree());
    for (const char* folder : {"src", "net", "plugins", "plugin_sdk", "crash_handler", "tests", "bench"}) {
        EXPECT_FALSE(files_under(tree, {folder}).empty()) << folder;
    }
    for (const SourceFile& f : tree) {
        EXPECT_EQ(f.path.find("node_modules"), std::string::npos) << f.path;
        // Line starts are computed on the stored text but also used to cut lines from the blanked
        // one, which works only while the lengths agree.
        ASSERT_EQ(f.code.size(), f.text.size()) << f.path;
    }
}

} // namespace
} // namespace Kavo::test::rules
