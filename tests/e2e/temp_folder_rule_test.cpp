// Every temporary file or folder of the test and benchmark programs is made
// through tests/utils/temp_folder.h, which makes it in a fresh folder under
// the temporary folder and removes it. A site anywhere else that makes or
// names one (mkdtemp, mkstemp, temp_directory_path, gtest's TempDir(), tmpnam,
// tmpfile, a path in /tmp or /dev/shm) fails here unless it, or the comment
// right above it, says why it is no test file: "Outside the test folders:"
// and the reason. The sites come from the tree itself (tests, benchmarks and
// the stand-ins in src that only the tests load), so a new one fails here
// until it takes one of the two forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "utils/temp_folder.h"

namespace Kavo::test {
namespace {

namespace fs = std::filesystem;

// Files that differ as a whole, with the reason; relative to the source folder.
const std::map<std::string, std::string> kTempFilesApart = {
    {"tests/utils/temp_folder.h", "the one place that makes the temporary folders"},
    {"tests/e2e/temp_folder_rule_test.cpp", "this rule's own cases"},
    // Settings texts naming a plug-in folder a project must not add.
    {"tests/kavo_zirodava/marvik_projects_test.cpp", "names in a project's text, never made"},
};

constexpr const char* kTempReasonMarker = "Outside the test folders:";

// What makes or names a temporary file or folder.
const std::regex kTempSite(
    R"(\bmkd?temp\b|\bmks?o?stemp\b|\bmkostemps?\b|\btemp_directory_path\b|\btesting::TempDir\s*\(|\btmpnam(_r)?\b|)"
    R"(\btmpfile\b|\bP_tmpdir\b|getenv\s*\(\s*"TMPDIR"\s*\)|["=\s]/(var/)?tmp\b|"/dev/shm\b)");

// The code of a line: what stands before a "//" outside a string.
std::string code_before_comment(const std::string& line) {
    bool inString = false;
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        if (line[i] == '\\' && inString) {
            ++i;
        } else if (line[i] == '"') {
            inString = !inString;
        } else if (!inString && line[i] == '/' && line[i + 1] == '/') {
            return line.substr(0, i);
        }
    }
    return line;
}

bool is_comment_line(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line.compare(first, 2, "//") == 0;
}

struct TempSite {
    std::string where;
    std::string text;
    bool reasoned;
};

// The sites of one file. A site is reasoned when it, or the comment lines
// right above it (or above the run of sites it belongs to), carry the marker
// with a reason after it.
std::vector<TempSite> temp_sites_in(const fs::path& path, const std::string& relative) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    auto marked = [](const std::string& line) {
        const std::size_t at = line.find(kTempReasonMarker);
        return at != std::string::npos &&
               line.find_first_not_of(" \t", at + std::string(kTempReasonMarker).size()) != std::string::npos;
    };
    // The pattern runs only over lines holding one of the words it needs:
    // over whole files it would take half a minute.
    auto mightBeSite = [](const std::string& line) {
        for (const char* word : {"tmp", "temp", "TempDir", "TMPDIR", "shm"}) {
            if (line.find(word) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    std::vector<bool> isSite(lines.size());
    for (std::size_t n = 0; n < lines.size(); ++n) {
        isSite[n] = mightBeSite(lines[n]) && std::regex_search(code_before_comment(lines[n]), kTempSite);
    }
    std::vector<TempSite> found;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        if (!isSite[n]) {
            continue;
        }
        bool reasoned = marked(lines[n]);
        std::size_t above = n;
        while (above > 0 && isSite[above - 1]) {
            --above;
        }
        for (std::size_t k = above; !reasoned && k > 0 && is_comment_line(lines[k - 1]); --k) {
            reasoned = marked(lines[k - 1]);
        }
        found.push_back({relative + ":" + std::to_string(n + 1), lines[n], reasoned});
    }
    return found;
}

// The folders scanned: the tests, the benchmarks, and in src the stand-ins of
// vendor runtimes that only the tests load.
std::vector<fs::path> temp_scanned_files(const fs::path& root) {
    std::vector<fs::path> files;
    auto add = [&](const fs::path& folder) {
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string ext = entry.path().extension().string();
            if (entry.is_regular_file() && (ext == ".cpp" || ext == ".h" || ext == ".cc" || ext == ".hpp")) {
                files.push_back(entry.path());
            }
        }
    };
    add(root / "tests");
    add(root / "bench");
    for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && (name == "standin" || name == "standins")) {
            add(entry.path());
        }
    }
    return files;
}

TEST(TempFolderRule, EveryTemporaryFileGoesThroughTheTempFolderHeaderOrSaysWhyNot) {
    const fs::path root = KAVO_SOURCE_DIR;
    std::size_t sites = 0;
    std::set<std::string> apartSeen;
    for (const fs::path& file : temp_scanned_files(root)) {
        const std::string relative = fs::relative(file, root).string();
        for (const TempSite& site : temp_sites_in(file, relative)) {
            ++sites;
            if (kTempFilesApart.count(relative) != 0) {
                apartSeen.insert(relative);
                continue;
            }
            EXPECT_TRUE(site.reasoned)
                << site.where << ": a temporary file or folder made or named outside tests/utils/temp_folder.h; "
                << "make it there (make_process_temp_folder, ScopedTempFolder, TempFolderTest) or say above it \""
                << kTempReasonMarker << " <why it is no test file>\"\n"
                << site.text;
        }
    }
    // The scan finds the header's own sites and the reasoned ones (a broken pattern finding none would pass).
    EXPECT_GT(sites, 20u);
    std::printf("%zu sites\n", sites);
    for (const auto& [file, reason] : kTempFilesApart) {
        EXPECT_TRUE(apartSeen.count(file) != 0) << "listed apart but holds no site any more: " << file;
    }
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
        EXPECT_EQ(std::regex_search(code_before_comment(c.line), kTempSite), c.site) << c.line;
    }

    const ScopedTempFolder folder("temp_folder_rule");
    ASSERT_TRUE(folder.made());
    const std::string path = folder.path("sites.cpp");
    std::ofstream(path) << R"(int a;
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
)";
    const std::vector<TempSite> sites = temp_sites_in(path, "sites.cpp");
    const std::vector<std::pair<std::string, bool>> expected = {
        {"sites.cpp:3", true},  {"sites.cpp:4", true},  {"sites.cpp:6", false},
        {"sites.cpp:8", false}, {"sites.cpp:12", true}, {"sites.cpp:13", true},
    };
    ASSERT_EQ(sites.size(), expected.size());
    for (std::size_t i = 0; i < sites.size(); ++i) {
        EXPECT_EQ(sites[i].where, expected[i].first);
        EXPECT_EQ(sites[i].reasoned, expected[i].second) << sites[i].where;
    }
}

} // namespace
} // namespace Kavo::test
