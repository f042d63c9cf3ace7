/*
 * Turns C and C++ sources into text that can be searched without false hits, then holds the finds
 * to a table of allowed counts. read_tree loads the files through make_source_file, which runs
 * blank_comments twice per file, with and without the literals. Blanking never changes a length,
 * so one list of line starts serves all three texts. files_under then picks files, find_sites runs
 * the patterns over their lines, and count_faults or site_counts tallies the result. Picked files
 * and sites are pointers into the vector of files, which must outlive them and stay unchanged.
 */
#include "rules/source_scan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace Kavo::test::rules {

namespace fs = std::filesystem;

namespace {

// The cast matters: std::isalnum is undefined for negative values, which bytes of UTF-8 text have
// where char is signed.
bool identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// Whether the quote at `at` opens a raw string: R" with an optional
// encoding prefix (u8R, uR, UR, LR), not the end of a longer identifier.
bool opens_raw_string(std::string_view text, std::size_t at) {
    if (at == 0 || text[at - 1] != 'R') {
        return false;
    }
    // Walks back over the whole word before the quote, because the R alone does not decide: in
    // FOOBAR"x" the word is FOOBAR, so the quote opens an ordinary string.
    std::size_t start = at - 1;
    while (start > 0 && identifier_char(text[start - 1])) {
        --start;
    }
    const std::string_view word = text.substr(start, at - start);
    return word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR";
}

// Whether the apostrophe at `at` opens a character literal and is no digit
// separator (1'000), which follows a digit or letter of a number.
bool opens_character(std::string_view text, std::size_t at) {
    if (at == 0 || !identifier_char(text[at - 1])) {
        return true;
    }
    // In 1'000'000 the word before the first apostrophe is "1" and before the second "000", as the
    // walk stops at the first one. Neither is an encoding prefix, so both are separators, while
    // u8'a' opens a literal.
    std::size_t start = at;
    while (start > 0 && identifier_char(text[start - 1])) {
        --start;
    }
    const std::string_view word = text.substr(start, at - start);
    return word == "u8" || word == "u" || word == "U" || word == "L";
}

} // namespace

std::string blank_comments(std::string_view text, bool literalsToo) {
    std::string out(text);
    // Only `out` is written and the scan below reads only `text`, so blanking never changes what
    // later steps see. The line breaks kept here hold line numbers steady, and the bound on `i`
    // allows a range that runs past the end.
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to && i < out.size(); ++i) {
            if (out[i] != '\n') {
                out[i] = ' ';
            }
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '/' && next == '/') {
            // To the line's end, over backslash-continued lines too.
            std::size_t end = i;
            while (end < text.size() && text[end] != '\n') {
                // A backslash right before a line break is stepped over together with the break,
                // so the loop's test never sees that break and the comment runs on into the next
                // line.
                end += text[end] == '\\' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
            }
            blank(i, end);
            i = end;
        } else if (c == '/' && next == '*') {
            const std::size_t close = text.find("*/", i + 2);
            const std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
            blank(i, end);
            i = end;
        } else if (c == '"' && opens_raw_string(text, i)) {
            const std::size_t open = text.find('(', i + 1);
            if (open == std::string_view::npos) {
                ++i;
                continue;
            }
            // A raw string ends only at its own delimiter: for R"x( that is )x", so a plain )" or
            // a // inside is still content. Backslashes have no meaning here, which is why this
            // branch comes before the one for ordinary literals.
            const std::string closing = ")" + std::string(text.substr(i + 1, open - i - 1)) + "\"";
            const std::size_t close = text.find(closing, open + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close + closing.size();
            if (literalsToo) {
                blank(open + 1, end - closing.size());
            }
            i = end;
        } else if (c == '"' || (c == '\'' && opens_character(text, i))) {
            std::size_t end = i + 1;
            // A backslash takes the next character with it, so \" does not end the string. A
            // literal with no closing quote ends at the line break, which keeps one stray quote
            // from swallowing the rest of the file. The double step can carry `end` past the text,
            // hence the std::min below.
            while (end < text.size() && text[end] != c && text[end] != '\n') {
                end += text[end] == '\\' ? 2 : 1;
            }
            if (literalsToo) {
                blank(i + 1, std::min(end, text.size()));
            }
            // Steps past the closing quote too, or it would be read as opening the next literal.
            i = end + 1;
        } else {
            ++i;
        }
    }
    return out;
}

SourceFile make_source_file(std::string path, std::string text) {
    SourceFile f;
    f.path = std::move(path);
    // Both blanked copies and the line starts are taken from `text` before it is moved into the
    // result at the end.
    f.code = blank_comments(text, false);
    f.bare = blank_comments(text, true);
    f.lineStarts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A line break that ends the text opens no further line: "a\nb\n" gives the starts 0 and
        // 2, so two lines. An empty text still counts as one line.
        if (text[i] == '\n' && i + 1 < text.size()) {
            f.lineStarts.push_back(i + 1);
        }
    }
    f.text = std::move(text);
    return f;
}

int SourceFile::lineOf(std::size_t offset) const {
    return static_cast<int>(std::upper_bound(lineStarts.begin(), lineStarts.end(), offset) -
                            lineStarts.begin());
}

namespace {

// `starts` may come from another text of the same length, which is how the three callers share one
// list. A line out of range gives an empty view, and the line's ending, \r\n included, is cut off.
// The view points into `s`, so it is valid only as long as that string.
std::string_view line_in(const std::string& s, const std::vector<std::size_t>& starts, int line) {
    if (line < 1 || line > static_cast<int>(starts.size())) {
        return {};
    }
    const std::size_t from = starts[static_cast<std::size_t>(line - 1)];
    std::size_t to =
        line < static_cast<int>(starts.size()) ? starts[static_cast<std::size_t>(line)] : s.size();
    while (to > from && (s[to - 1] == '\n' || s[to - 1] == '\r')) {
        --to;
    }
    return std::string_view(s).substr(from, to - from);
}

} // namespace

std::string_view SourceFile::lineText(int line) const {
    return line_in(text, lineStarts, line);
}
std::string_view SourceFile::lineCode(int line) const {
    return line_in(code, lineStarts, line);
}
std::string_view SourceFile::lineBare(int line) const {
    return line_in(bare, lineStarts, line);
}

std::vector<SourceFile> read_tree(const std::string& root) {
    std::vector<SourceFile> files;
    static const std::set<std::string> extensions = {".c", ".cc", ".cpp", ".h", ".hpp"};
    for (const char* top :
         {"src", "net", "plugins", "plugin_sdk", "crash_handler", "tools", "tests", "bench"}) {
        const fs::path folder = fs::path(root) / top;
        // A top folder that does not exist is passed over, so a partial tree can be read too.
        if (!fs::is_directory(folder)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file() || extensions.count(entry.path().extension().string()) == 0) {
                continue;
            }
            // Packages a tool installed beside its sources are no part of the tree.
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            if (relative.find("/node_modules/") != std::string::npos) {
                continue;
            }
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            files.push_back(make_source_file(relative, text.str()));
        }
    }
    // Directory iteration has no set order; sorting by path makes the order of sites and messages
    // repeatable.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

const std::vector<SourceFile>& source_tree() {
    // Built on the first call and kept until the program ends, so pointers to its files stay valid
    // throughout.
    static const std::vector<SourceFile> tree = read_tree(KAVO_SOURCE_DIR);
    return tree;
}

std::vector<const SourceFile*> files_under(const std::vector<SourceFile>& tree,
                                           const std::vector<std::string>& folders,
                                           const std::vector<std::string>& except) {
    auto under = [](const std::string& path, const std::string& folder) {
        // The closing slash keeps "src" from taking in a path such as "src2/a.cpp". A folder must
        // not be empty, because back() needs a character.
        const std::string prefix = folder.back() == '/' ? folder : folder + "/";
        return path.compare(0, prefix.size(), prefix) == 0;
    };
    std::vector<const SourceFile*> out;
    for (const SourceFile& f : tree) {
        const bool in = std::any_of(folders.begin(), folders.end(),
                                    [&](const std::string& d) { return under(f.path, d); });
        const bool out_ =
            std::any_of(except.begin(), except.end(), [&](const std::string& d) { return under(f.path, d); });
        if (in && !out_) {
            out.push_back(&f);
        }
    }
    return out;
}

std::string Site::where() const {
    return file->path + ":" + std::to_string(line);
}

// Sites come out by file, then line, then kind, then position. Patterns see one line at a time, so
// a match can't span a line break.
std::vector<Site> find_sites(const std::vector<const SourceFile*>& files,
                             const std::vector<SiteKind>& kinds) {
    std::vector<Site> sites;
    for (const SourceFile* file : files) {
        for (int line = 1; line <= file->lines(); ++line) {
            const std::string_view code = file->lineCode(line);
            const std::string_view bare = file->lineBare(line);
            for (const SiteKind& kind : kinds) {
                const std::string_view text = kind.on == SiteKind::On::Code ? code : bare;
                // Each match of the pattern must contain one of the words, or its line may be
                // skipped before the regex runs. A kind with no words finds nothing, as none_of is
                // true for an empty list.
                if (std::none_of(kind.words.begin(), kind.words.end(), [&](const std::string& w) {
                        return text.find(w) != std::string_view::npos;
                    })) {
                    continue;
                }
                // The regex iterator keeps iterators into this copy, so it has to live through the
                // loop.
                const std::string s(text);
                for (auto it = std::sregex_iterator(s.begin(), s.end(), kind.pattern);
                     it != std::sregex_iterator(); ++it) {
                    const std::size_t at = static_cast<std::size_t>(it->position());
                    if (kind.keep && !kind.keep(text, at)) {
                        continue;
                    }
                    sites.push_back({file, line, at, kind.name});
                }
            }
        }
    }
    return sites;
}

std::map<std::pair<std::string, std::string>, int> site_counts(const std::vector<Site>& sites) {
    std::map<std::pair<std::string, std::string>, int> counts;
    for (const Site& s : sites) {
        ++counts[{s.file->path, s.kind}];
    }
    return counts;
}

std::vector<std::string> count_faults(const std::vector<Site>& sites, const std::vector<Allowance>& table,
                                      const std::string& advice) {
    std::vector<std::string> faults;
    std::map<std::pair<std::string, std::string>, const Allowance*> listed;
    for (const Allowance& a : table) {
        // emplace leaves the first row in place when a key repeats, so the counts below are judged
        // by that row.
        if (!listed.emplace(std::make_pair(a.file, a.kind), &a).second) {
            faults.push_back(a.file + ": the kind \"" + a.kind + "\" is listed twice");
        }
    }
    std::map<std::pair<std::string, std::string>, std::vector<const Site*>> found;
    for (const Site& s : sites) {
        found[{s.file->path, s.kind}].push_back(&s);
    }
    for (const auto& [at, here] : found) {
        const auto it = listed.find(at);
        // `found` has only keys with at least one site, so an unlisted file and kind, allowed 0,
        // is always a fault.
        const int allowed = it == listed.end() ? 0 : it->second->count;
        if (static_cast<int>(here.size()) == allowed) {
            continue;
        }
        std::string text =
            at.first + " holds " + std::to_string(here.size()) + " site(s) of the kind \"" + at.second +
            "\", the table " +
            (it == listed.end() ? "none" : std::to_string(allowed) + " (" + it->second->why + ")") + ": " +
            advice;
        // Names all the sites, not just the surplus, since a count can't tell which one is new.
        // The line is shown as stored, comments included.
        for (const Site* s : here) {
            text += "\n  " + s->where() + ": " + std::string(s->file->lineText(s->line));
        }
        faults.push_back(text);
    }
    // The loop above can't meet rows without sites, so they are looked up from the table's side.
    // Even a row with the count 0 is reported here.
    for (const auto& [at, row] : listed) {
        if (found.count(at) == 0) {
            faults.push_back(at.first + ": listed with " + std::to_string(row->count) +
                             " site(s) of the kind \"" + at.second + "\" but holds none any more (" +
                             row->why + "): drop the row");
        }
    }
    return faults;
}

} // namespace Kavo::test::rules
