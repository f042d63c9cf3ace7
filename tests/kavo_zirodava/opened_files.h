#pragma once
// What a program under the open watch (open_watch/open_watch.c, preloaded)
// opened, read back from the watch's log, and the rule every such open is
// held to: a file the program or one of its libraries opens for reading is
// one the opener of named files admitted before (its look at the name and
// its open of what it looked at: the O_PATH descriptor, then
// /proc/self/fd/N, a regular file), or lies in a folder listed below with
// the reason it needs no such admission (the system's libraries and
// settings, the program's own files). Opens that look at a name only
// (O_PATH), write only or may make the file (O_CREAT: the writers' rule
// judges those), fail (nothing was opened) or open a folder (to list it or
// to open names inside it: a folder holds nothing to read) are not held to
// it; an open that never returned is, by the path it asked for.

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace Kavo::test::opened_files {

// One call of the open family, as the watch wrote it down.
struct OpenCall {
    int pid = 0;
    long tid = 0;
    unsigned long seq = 0;
    unsigned flags = 0;
    std::string asked; // the path asked for, absolute
    bool returned = false;
    int result = 0;     // the descriptor, or minus errno
    std::string kind;   // reg, dir, fifo, chr, ... ("-" when it failed)
    std::string opened; // the file opened, links resolved
};

// The calls of a watch log, in the order they began; those that never
// returned have returned false.
inline std::vector<OpenCall> read_open_calls(const std::string& logPath) {
    std::vector<OpenCall> calls;
    std::map<std::tuple<int, long, unsigned long>, size_t> pending;
    std::ifstream in(logPath);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string tag;
        OpenCall c;
        words >> tag >> c.pid >> c.tid >> c.seq;
        if (tag == "B") {
            words >> std::hex >> c.flags >> std::dec;
            words.get();
            std::getline(words, c.asked);
            pending[{c.pid, c.tid, c.seq}] = calls.size();
            calls.push_back(c);
        } else if (tag == "E") {
            const auto at = pending.find({c.pid, c.tid, c.seq});
            if (at == pending.end()) {
                continue;
            }
            OpenCall& begun = calls[at->second];
            pending.erase(at);
            begun.returned = true;
            words >> begun.result >> begun.kind;
            words.get();
            std::getline(words, begun.opened);
        }
    }
    return calls;
}

// A folder whose files are opened without the opener, and why that is sound.
struct ListedFolder {
    std::string folder; // absolute, without a trailing slash ("/" for a single file: the file itself)
    std::string why;
};

inline bool lies_in(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// The system's own: every program opens these through its libraries.
inline std::vector<ListedFolder> system_folders() {
    return {
        {"/usr",
         "the system's libraries and their data (GStreamer and FFmpeg plug-ins, fonts, drivers, locales)"},
        {"/lib", "the system's libraries"},
        {"/lib64", "the system's libraries"},
        {"/etc",
         "the system's settings (the loader's cache, fontconfig, TLS roots, the time zone, users, hosts)"},
        {"/proc", "the kernel's view of the process (its maps, status, limits) and of the machine"},
        {"/sys", "the kernel's view of the machine (CPUs, the GPU's nodes)"},
        {"/dev/null", "the empty device libraries point unused streams at"},
        {"/dev/urandom", "randomness (TLS, UUIDs)"},
        {"/dev/random", "randomness"},
        {"/dev/dri", "the GPU's render nodes (Mesa)"},
        {"/dev/shm", "shared memory (POSIX semaphores and shared segments)"},
        {"/var/cache/fontconfig", "fontconfig's system cache"},
        {"/var/lib/dbus/machine-id", "the machine's id (D-Bus, PulseAudio)"},
    };
}

// What the rule found: the opens it refuses, each described, and the files
// the opener admitted.
struct OpenVerdict {
    std::vector<std::string> unadmitted;
    std::set<std::string> admitted;
    size_t judged = 0; // opens held to the rule
};

inline bool opener_second_step(const std::string& asked) {
    // /proc/self/fd/N or /proc/<pid>/fd/N
    const std::filesystem::path p(asked);
    auto it = p.begin();
    if (it == p.end() || *it != "/" || ++it == p.end() || *it != "proc" || ++it == p.end()) {
        return false;
    }
    if (++it == p.end() || *it != "fd" || ++it == p.end()) {
        return false;
    }
    const std::string number = it->string();
    return !number.empty() &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           ++it == p.end();
}

inline std::string describe(const OpenCall& c, const std::string& path) {
    std::ostringstream s;
    s << "process " << c.pid << " opened " << path << " (asked for " << c.asked << ", flags 0x" << std::hex
      << c.flags << std::dec << ", " << (c.returned ? "a " + c.kind : std::string("never returned")) << ")";
    return s.str();
}

inline OpenVerdict judge_open_calls(const std::vector<OpenCall>& calls,
                                    const std::vector<ListedFolder>& listed) {
    OpenVerdict verdict;
    for (const OpenCall& c : calls) {
        if ((c.flags & O_PATH) != 0 || (c.flags & O_ACCMODE) == O_WRONLY || (c.flags & O_CREAT) != 0) {
            continue;
        }
        if (c.returned && (c.result < 0 || c.kind == "dir")) {
            continue; // nothing was opened, or a folder
        }
        if (opener_second_step(c.asked)) {
            if (c.returned && c.kind == "reg") {
                verdict.admitted.insert(c.opened);
            }
            continue;
        }
        std::string path = c.returned ? c.opened : c.asked;
        if (!c.returned) {
            std::error_code ec;
            const std::filesystem::path resolved = std::filesystem::weakly_canonical(c.asked, ec);
            if (!ec) {
                path = resolved.string();
            }
        }
        ++verdict.judged;
        if (verdict.admitted.count(path) != 0) {
            continue;
        }
        const bool inListed = std::any_of(listed.begin(), listed.end(),
                                          [&](const ListedFolder& f) { return lies_in(path, f.folder); });
        if (!inListed) {
            verdict.unadmitted.push_back(describe(c, path));
        }
    }
    return verdict;
}

} // namespace Kavo::test::opened_files
