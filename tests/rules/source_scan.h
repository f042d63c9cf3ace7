#pragma once
// One scan of the source tree for the tree's rules (the files opened, the
// files written, the threads named, the temporary files made, the skips):
// the tree is walked once per test program, each file's comments (and,
// for the forms that need it, the contents of its string and character
// literals) blanked once, and each rule finds its sites by kind on that and
// holds them to one table of its own: for each file and kind, how many
// sites it may hold and why. A site added anywhere, or one gone, changes a
// count and fails the rule until its table says why.

#include <cstddef>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Kavo::test::rules {

// One source file: its text as stored, and that text with its comments
// blanked (`code`: a "//" or "/*" inside a string or character literal is
// no comment), and with the literals' contents blanked too (`bare`), each
// the text's length with its line breaks in place, so offsets and line
// numbers are the text's.
struct SourceFile {
    std::string path; // relative to the source folder, '/'-separated
    std::string text;
    std::string code;
    std::string bare;
    std::vector<std::size_t> lineStarts;

    int lines() const { return static_cast<int>(lineStarts.size()); }
    int lineOf(std::size_t offset) const; // 1-based
    std::string_view lineText(int line) const;
    std::string_view lineCode(int line) const;
    std::string_view lineBare(int line) const;
};

// The text with its comments blanked to spaces; with `literalsToo`, the
// contents of its string and character literals (raw strings too) as well,
// their quotes kept. Line breaks stay where they are.
std::string blank_comments(std::string_view text, bool literalsToo);
SourceFile make_source_file(std::string path, std::string text);

// Every C and C++ source (.c .cc .cpp .h .hpp) under `root`'s top folders
// (src, net, plugins, plugin_sdk, crash_handler, tools, tests, bench).
std::vector<SourceFile> read_tree(const std::string& root);
// The source folder's tree (KAVO_SOURCE_DIR), read once for the whole test program.
const std::vector<SourceFile>& source_tree();

// The files of `tree` under any of `folders` ("src", "tests/e2e/"), less
// those under any of `except`.
std::vector<const SourceFile*> files_under(const std::vector<SourceFile>& tree,
                                           const std::vector<std::string>& folders,
                                           const std::vector<std::string>& except = {});

// A kind of site: its pattern, run on each line's code (literals kept) or
// bare code, only over lines that hold one of `words` (std::regex over whole
// files takes seconds); `keep`, when given, judges each match (the line's
// code and the match's position) and leaves out the ones it refuses.
struct SiteKind {
    enum class On { Code, Bare };
    std::string name;
    std::regex pattern;
    std::vector<std::string> words;
    On on = On::Code;
    std::function<bool(std::string_view line, std::size_t at)> keep;
};

struct Site {
    const SourceFile* file = nullptr;
    int line = 0;
    std::size_t column = 0; // in the line
    std::string kind;
    std::string where() const; // "path:line"
};

std::vector<Site> find_sites(const std::vector<const SourceFile*>& files, const std::vector<SiteKind>& kinds);

// A file's count of sites of a kind, and why they stand.
struct Allowance {
    std::string file;
    std::string kind;
    int count = 0;
    std::string why;
};

// Where the sites and the table disagree, one message each: a file and kind
// whose count differs from the table's (0 when unlisted; the sites named,
// with `advice`), a row of the table listed twice or holding no site any
// more. Empty when they agree.
std::vector<std::string> count_faults(const std::vector<Site>& sites, const std::vector<Allowance>& table,
                                      const std::string& advice);

// Counts per file and kind, for the reader.
std::map<std::pair<std::string, std::string>, int> site_counts(const std::vector<Site>& sites);

} // namespace Kavo::test::rules
