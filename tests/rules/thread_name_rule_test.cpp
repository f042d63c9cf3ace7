// Every thread the tree's own code starts names itself first thing: in the
// system's thread list and in crash reports an unnamed thread shows as a
// copy of the thread that started it. The sites come from the tree itself
// (program, network layer, plug-ins, plug-in SDK, crash handler; the one
// scan of rules/source_scan.h), so a new
// thread anywhere fails here until its body, or the function it runs, names
// the thread among its first statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "rules/source_scan.h"

namespace Kavo::test {
namespace {

namespace fs = std::filesystem;

// The naming functions: the program's (utils/thread.h, platform/thread_name.h),
// the network layer's (net/link/thread_names.h) and the plug-in SDK's.
const std::regex kNaming(
    R"(\b(set_thread_info|set_thread_name|set_thread_name_with_os_name|name_current_thread|set_current_thread_os_name)\s*\()");

// How far into a thread's body (or the function it runs) the name must be set.
constexpr std::size_t kFirstStatements = 320;

// The text after the opening brace that follows `from`, up to kFirstStatements.
std::string body_start(const std::string& text, std::size_t from) {
    const std::size_t open = text.find('{', from);
    return open == std::string::npos ? std::string() : text.substr(open + 1, kFirstStatements);
}

// Whether a definition of function or method `name` in any of `texts` names
// the thread among its first statements: "name(" whose closing parenthesis
// is followed by the body's brace (after const, noexcept or override).
// Empty when `texts` hold no definition of it.
std::optional<bool> definition_names_thread(const std::vector<const std::string*>& texts,
                                            const std::string& name) {
    std::optional<bool> found;
    static const std::regex kQualifiers(R"(^\s*(const\s*|noexcept\s*|override\s*)*\{)");
    for (const std::string* text : texts) {
        for (std::size_t at = text->find(name + "("); at != std::string::npos;
             at = text->find(name + "(", at + 1)) {
            const char before = at > 0 ? (*text)[at - 1] : ' ';
            if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') {
                continue;
            }
            int depth = 0;
            std::size_t close = at + name.size();
            for (; close < text->size(); ++close) {
                depth += (*text)[close] == '(' ? 1 : (*text)[close] == ')' ? -1 : 0;
                if (depth == 0) {
                    break;
                }
            }
            std::smatch opening;
            const std::string after = text->substr(close + 1, 40);
            if (!std::regex_search(after, opening, kQualifiers)) {
                continue;
            }
            found = std::regex_search(
                text->substr(close + 1 + static_cast<std::size_t>(opening.length()), kFirstStatements),
                kNaming);
            if (*found) {
                return found;
            }
        }
    }
    return found;
}

// The definition in the starting file or its header/source first; a name
// defined there is judged by that definition alone.
bool runs_named(const std::vector<const std::string*>& local, const std::vector<const std::string*>& all,
                const std::string& name) {
    if (const auto here = definition_names_thread(local, name)) {
        return *here;
    }
    return definition_names_thread(all, name).value_or(false);
}

struct Site {
    std::string where;
    bool named;
};

// Thread starts: a std::thread or std::jthread made with a callable, a
// thread member started in an initializer list, a thread put into a vector,
// a task run on a thread of its own (std::async with std::launch::async).
const std::regex kStart(
    R"((std::j?thread\s*(?:[a-zA-Z_][a-zA-Z_0-9]*\s*)?[({]\s*|std::async\s*\(\s*std::launch::async\s*,\s*|[:,]\s*[a-zA-Z_]*[tT]hread[a-zA-Z_]*\s*\(\s*(?=\[)|\b[a-zA-Z_]*threads?_?\s*\.\s*emplace_back\s*\(\s*)(\[|&?[a-zA-Z_][a-zA-Z_0-9:]*\s*[,)]))");

// The thread starts of `tree`'s program, network layer, plug-ins, plug-in
// SDK and crash handler, read on their code without comments and literals
// (source_scan.h: a thread started or a name set in a comment or a string
// is none).
std::vector<Site> thread_sites(const std::vector<rules::SourceFile>& tree) {
    std::vector<Site> sites;
    std::vector<std::pair<fs::path, std::string>> files;
    for (const rules::SourceFile* f :
         rules::files_under(tree, {"src", "net", "plugins", "plugin_sdk", "crash_handler"})) {
        files.emplace_back(f->path, f->bare);
    }
    // The function a thread runs may be defined anywhere in the tree.
    std::vector<const std::string*> texts;
    for (const auto& file : files) {
        texts.push_back(&file.second);
    }
    static const std::regex kFirstCall(
        R"(^\s*(?:[a-zA-Z_][a-zA-Z_0-9]*\s*(?:->|\.)\s*)?([a-zA-Z_][a-zA-Z_0-9]*)\s*\()");
    std::map<fs::path, const std::string*> byPath;
    for (const auto& file : files) {
        byPath[file.first] = &file.second;
    }
    for (const auto& [path, text] : files) {
        if (text.find("thread") == std::string::npos && text.find("std::async") == std::string::npos) {
            continue;
        }
        struct Match {
            std::size_t at;
            std::size_t length;
            std::string callable;
        };
        std::vector<Match> matches;
        std::vector<const std::string*> local = {&text};
        fs::path sibling = path;
        sibling.replace_extension(path.extension() == ".cpp" ? ".h" : ".cpp");
        if (byPath.count(sibling) != 0) {
            local.push_back(byPath[sibling]);
        }
        // The pattern runs over each line that mentions a thread (or starts a
        // task) and the line before it (a member started in an initializer
        // list may follow the comma of the line before): whole files would
        // take seconds.
        std::set<std::size_t> seen;
        std::size_t previous = 0;
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end;
            const std::string_view lineText = std::string_view(text).substr(start, end - start);
            if (lineText.find("thread") != std::string_view::npos ||
                lineText.find("std::async") != std::string_view::npos) {
                const std::string window = text.substr(previous, end - previous);
                for (auto it = std::sregex_iterator(window.begin(), window.end(), kStart);
                     it != std::sregex_iterator(); ++it) {
                    const std::size_t at = previous + static_cast<std::size_t>(it->position());
                    if (seen.insert(at).second) {
                        matches.push_back({at, static_cast<std::size_t>(it->length()), (*it)[2].str()});
                    }
                }
            }
            previous = start;
            start = end + 1;
        }
        for (const Match& match : matches) {
            const std::size_t at = match.at;
            std::string callable = match.callable;
            const std::size_t line =
                static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
            const std::string where = path.generic_string() + ":" + std::to_string(line);
            bool named = false;
            if (callable == "[") {
                // A lambda: it names the thread, or the function it calls first does.
                const std::string body = body_start(text, at + match.length);
                named = std::regex_search(body, kNaming);
                std::smatch call;
                if (!named && std::regex_search(body, call, kFirstCall)) {
                    named = runs_named(local, texts, call[1].str());
                }
            } else {
                // A function (or member function) by name.
                callable = callable.substr(0, callable.find_first_of(" ,)"));
                if (!callable.empty() && callable[0] == '&') {
                    callable.erase(0, 1);
                }
                const std::size_t colon = callable.rfind(':');
                named = runs_named(local, texts,
                                   colon == std::string::npos ? callable : callable.substr(colon + 1));
            }
            sites.push_back({where, named});
        }
    }
    return sites;
}

TEST(ThreadNameRule, EveryThreadTheTreeStartsNamesItself) {
    const std::vector<Site> sites = thread_sites(rules::source_tree());
    // The scan finds the tree's thread starts (a broken pattern finding none would pass).
    EXPECT_GT(sites.size(), 50u);
    std::printf("%zu thread starts\n", sites.size());
    for (const Site& site : sites) {
        EXPECT_TRUE(site.named) << site.where << ": the thread started here does not name itself first thing";
    }
}

// A thread started anywhere in a listed file, unnamed, is a site that
// fails; its name set first thing, or by the function it runs, passes; a
// start in a comment or a string is none.
TEST(ThreadNameRule, AThreadStartedWithoutItsNameFailsWhereverItIs) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t sites;
        bool named;
    };
    const Case cases[] = {
        {"an unnamed lambda", "void f() {\n    std::thread t([] { work(); });\n}\n", 1, false},
        {"a named lambda", "void f() {\n    std::thread t([] { set_thread_name(\"w\"); work(); });\n}\n", 1,
         true},
        {"a function that names itself",
         "void run() {\n    set_thread_info(\"w\", ThreadRole::worker);\n}\nvoid f() { std::thread t(run); "
         "}\n",
         1, true},
        {"a function that does not", "void run() {\n    work();\n}\nvoid f() { std::thread t(run); }\n", 1,
         false},
        {"in a comment and a string only",
         "// std::thread t([] { work(); });\nconst char* s = \"std::thread t([] { work(); })\";\n", 0, false},
    };
    for (const Case& c : cases) {
        const std::vector<rules::SourceFile> tree = {rules::make_source_file("src/x/x.cpp", c.text)};
        const std::vector<Site> sites = thread_sites(tree);
        ASSERT_EQ(sites.size(), c.sites) << c.name;
        if (!sites.empty()) {
            EXPECT_EQ(sites[0].named, c.named) << c.name;
        }
    }
}

} // namespace
} // namespace Kavo::test
