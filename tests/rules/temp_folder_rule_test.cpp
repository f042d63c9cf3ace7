// Every temporary file or folder of the test and benchmark programs is made
// through tests/utils/temp_folder.h, which makes it in a fresh folder under
// the temporary folder and removes it. A site anywhere else that makes or
// names one (mkdtemp, mkstemp, temp_directory_path, gtest's TempDir(), tmpnam,
// tmpfile, a path in /tmp or /dev/shm) fails here unless it, or the comment
// right above it, says why it is no test file: "Outside the test folders:"
// and the reason. The sites come from the tree itself (tests, benchmarks and
// the stand-ins in src that only the tests load), so a new one fails here
// until it takes one of the two forms (the one scan of rules/source_scan.h;
// sites apart from the rule by count per file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/source_scan.h"

namespace Kavo::test {
namespace {

namespace fs = std::filesystem;

// Sites without a reason beside them, by file and count, with the reason.
const std::vector<rules::Allowance> kTempSitesApart = {
    {"tests/utils/temp_folder.h", "temporary", 4, "the one place that makes the temporary folders"},
    {"tests/rules/temp_folder_rule_test.cpp", "temporary", 15, "this rule's own cases"},
    {"tests/kavo_zirodava/opened_files.h", "temporary", 1,
     "names the shared-memory folder among the system's folders a program may open, never makes a file there"},
    // Settings texts naming a plug-in folder a project must not add.
    {"tests/kavo_zirodava/marvik_projects_test.cpp", "temporary", 3, "names in a project's text, never made"},
};

constexpr const char* kTempReasonMarker = "Outside the test folders:";

// What makes or names a temporary file or folder, on the code without its
// comments (a path in a string is a site).
const rules::SiteKind& temp_kind() {
    static const rules::SiteKind kind{
        "temporary",
        std::regex(
            R"(\bmkd?temp\b|\bmks?o?stemp\b|\bmkostemps?\b|\btemp_directory_path\b|\btesting::TempDir\s*\(|)"
            R"(\btmpnam(_r)?\b|\btmpfile\b|\bP_tmpdir\b|getenv\s*\(\s*"TMPDIR"\s*\)|["=\s]/(var/)?tmp\b|"/dev/shm\b)"),
        {"tmp", "temp", "TempDir", "TMPDIR", "shm"},
        rules::SiteKind::On::Code,
        {}};
    return kind;
}

bool is_comment_line(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line.compare(first, 2, "//") == 0;
}

bool marked(std::string_view line) {
    const std::size_t at = line.find(kTempReasonMarker);
    return at != std::string::npos &&
           line.find_first_not_of(" \t", at + std::string_view(kTempReasonMarker).size()) !=
               std::string::npos;
}

struct TempSite {
    rules::Site site;
    bool reasoned;
};

// The sites of the files. A site is reasoned when it, or the comment lines
// right above it (or above the run of sites it belongs to), carry the marker
// with a reason after it.
std::vector<TempSite> temp_sites_in(const std::vector<const rules::SourceFile*>& files) {
    std::vector<TempSite> found;
    const std::vector<rules::Site> sites = rules::find_sites(files, {temp_kind()});
    for (std::size_t i = 0; i < sites.size(); ++i) {
        const rules::Site& site = sites[i];
        const rules::SourceFile& f = *site.file;
        bool reasoned = marked(f.lineText(site.line));
        // The run of site lines this one belongs to.
        int above = site.line;
        for (std::size_t k = i; k > 0 && sites[k - 1].file == site.file && sites[k - 1].line >= above - 1;
             --k) {
            above = std::min(above, sites[k - 1].line);
        }
        for (int k = above - 1; !reasoned && k >= 1 && is_comment_line(f.lineText(k)); --k) {
            reasoned = marked(f.lineText(k));
        }
        found.push_back({site, reasoned});
    }
    return found;
}

// The files scanned: the tests, the benchmarks, and in src the stand-ins of
// vendor runtimes that only the tests load.
std::vector<const rules::SourceFile*> temp_scanned_files(const std::vector<rules::SourceFile>& tree) {
    std::vector<const rules::SourceFile*> files = rules::files_under(tree, {"tests", "bench"});
    for (const rules::SourceFile* f : rules::files_under(tree, {"src"})) {
        if (f->path.find("/standin/") != std::string::npos ||
            f->path.find("/standins/") != std::string::npos) {
            files.push_back(f);
        }
    }
    return files;
}

std::vector<rules::Site> unreasoned(const std::vector<TempSite>& sites) {
    std::vector<rules::Site> out;
    for (const TempSite& s : sites) {
        if (!s.reasoned) {
            out.push_back(s.site);
        }
    }
    return out;
}

TEST(TempFolderRule, EveryTemporaryFileGoesThroughTheTempFolderHeaderOrSaysWhyNot) {
    const std::vector<TempSite> sites = temp_sites_in(temp_scanned_files(rules::source_tree()));
    for (const std::string& fault : rules::count_faults(
             unreasoned(sites), kTempSitesApart,
             std::string("a temporary file or folder made or named outside tests/utils/temp_folder.h; "
                         "make it there (make_process_temp_folder, ScopedTempFolder, TempFolderTest) "
                         "or say above it \"") +
                 kTempReasonMarker + " <why it is no test file>\"")) {
        ADD_FAILURE() << fault;
    }
    // The scan finds the header's own sites and the reasoned ones (a broken pattern finding none would pass).
    EXPECT_GT(sites.size(), 20u);
    std::printf("%zu sites\n", sites.size());
}

// The pattern and the reasons on cases of each form.
TEST(TempFolderRule, ThePatternFindsEachFormAndTheReasonCoversItsRun) {
    struct Case {
        const char* line;
        bool site;
    };
    const Case cases[] = {
        {R"(    char pattern[] = "/tmp/kavo_x_XXXXXX";)", true},
        {R"(    ASSERT_NE(mkdtemp(pattern), nullptr);)", true},
        {R"(    const int fd = ::mkstemp(name);)", true},
        {R"(    fd = mkostemp(name, O_CLOEXEC);)", true},
        {R"(    auto dir = std::filesystem::temp_directory_path() / "x";)", true},
        {R"(    const std::string p = ::testing::TempDir() + "x.json";)", true},
        {R"(    FILE* f = std::tmpfile();)", true},
        {R"(    const char* base = "/dev/shm";)", true},
        {R"(    pipeline = "filesink location=/tmp/x";)", true},
        {R"(    watch("/tmp");)", true},
        {R"(    const char* t = std::getenv("TMPDIR");)", true},
        {R"(    // Files in /tmp are the fault.)", false},
        {R"(    const std::string folder = make_process_temp_folder("x");)", false},
        {R"(    const std::string p = "/tmpfoo";)", false},
    };
    for (const Case& c : cases) {
        const rules::SourceFile file = rules::make_source_file("tests/x.cpp", std::string(c.line) + "\n");
        EXPECT_EQ(rules::find_sites({&file}, {temp_kind()}).size(), c.site ? 1u : 0u) << c.line;
    }

    const rules::SourceFile file = rules::make_source_file("sites.cpp", R"(int a;
// Outside the test folders: names only.
f("/tmp/a");
f("/tmp/b");
int b;
f("/tmp/c");
// Outside the test folders:
f("/tmp/d");
// A comment.
// Outside the test folders: the first line of the comment above.
// More words.
f("/tmp/e");
f("/tmp/f"); // Outside the test folders: after the code.
)");
    const std::vector<TempSite> sites = temp_sites_in({&file});
    const std::vector<std::pair<std::string, bool>> expected = {
        {"sites.cpp:3", true},  {"sites.cpp:4", true},  {"sites.cpp:6", false},
        {"sites.cpp:8", false}, {"sites.cpp:12", true}, {"sites.cpp:13", true},
    };
    ASSERT_EQ(sites.size(), expected.size());
    for (std::size_t i = 0; i < sites.size(); ++i) {
        EXPECT_EQ(sites[i].site.where(), expected[i].first);
        EXPECT_EQ(sites[i].reasoned, expected[i].second) << sites[i].site.where();
    }
}

} // namespace
} // namespace Kavo::test
