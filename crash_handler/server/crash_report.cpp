/*
 * Turns a finished crash dump into a JSON report and reserves the pair of files that hold the two.
 * The folder comes from the environment or the user's data directory, and a cleaned application
 * name can serve as part of a file stem. Claiming creates both files under one shared base name
 * and hands their open descriptors to the caller. The JSON text is built separately from the
 * dump's summary, so it can also record that the dump failed and why.
 */
#include "crash_handler/server/crash_report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.h"

namespace kavo_crash_handler::server {

namespace {

// Creates each prefix of the path in turn: "/a/b" makes "/a", then "/a/b". Searching from pos + 1
// skips the leading slash. An empty path creates nothing and fails at the stat below.
bool make_folders(const std::string& path, std::string* error) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) {
            continue;
        }
        // EEXIST also comes back when a plain file has the name, so the type is checked after the
        // loop.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = "cannot create " + partial + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = path + " is not a folder";
        return false;
    }
    return true;
}

std::string hex(u64 v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "unknown";
    }
}

// The module whose mapped range holds the address; null when none does.
const DumpModule* module_holding(const std::vector<DumpModule>& modules, u64 address) {
    // Zero is the summary's default when no fault instruction was read, so it must not match a
    // module.
    if (address == 0) {
        return nullptr;
    }
    for (const DumpModule& m : modules) {
        if (address >= m.start && address < m.end) {
            return &m;
        }
    }
    return nullptr;
}

} // namespace

std::string crash_dump_folder() {
    std::string folder;
    // A relative override is ignored, as it would depend on the working directory.
    if (Kavo::platform::environment_lookup("KAVO_CRASH_DUMP_DIR", &folder) && !folder.empty() &&
        folder[0] == '/') {
        return folder;
    }
    const std::string data = Kavo::platform::user_data_home();
    if (data.empty()) {
        return Kavo::platform::private_data_fallback_directory() + "/kavo/crashes";
    }
    return data + "/kavo/crashes";
}

// Works byte by byte: "My App 2" becomes "my_app_2", and a two-byte UTF-8 character becomes two
// underscores. No slash or dot survives, so the tag stays within one path component.
std::string file_tag(const std::string& applicationName) {
    std::string tag;
    for (char c : applicationName) {
        if (c >= 'A' && c <= 'Z') {
            tag += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            tag += c;
        } else {
            tag += '_';
        }
    }
    return tag.empty() ? std::string("kavo") : tag;
}

// On success the caller owns both descriptors; on failure *out is untouched and neither is left
// open.
bool claim_report_files(const std::string& folder, const std::string& stem, ReportFiles* out,
                        std::string* error) {
    if (!make_folders(folder, error)) {
        return false;
    }
    for (int n = 1; n < 10000; ++n) {
        // Tries stem, stem_2, stem_3 and so on up to stem_9999.
        const std::string base = folder + "/" + stem + (n == 1 ? std::string() : "_" + std::to_string(n));
        const std::string report = base + ".json";
        const std::string dump = base + ".core";
        // O_EXCL makes the check and the creation one step, so two processes cannot claim the same
        // name.
        const int reportFd = open(report.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (reportFd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            *error = "cannot create " + report + ": " + std::strerror(errno);
            return false;
        }
        const int dumpFd = open(dump.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (dumpFd < 0) {
            // Saved first because close and unlink may change errno.
            const int err = errno;
            close(reportFd);
            // Gives the name back, so a taken dump name leaves no lone report behind.
            unlink(report.c_str());
            if (err == EEXIST) {
                continue;
            }
            *error = "cannot create " + dump + ": " + std::strerror(err);
            return false;
        }
        out->reportPath = report;
        out->dumpPath = dump;
        out->reportFd = reportFd;
        out->dumpFd = dumpFd;
        return true;
    }
    *error = "no free report name for " + stem;
    return false;
}

std::string report_json(const CrashReport& r, const std::string& dumpFileName) {
    nlohmann::ordered_json j;
    j["application_name"] = r.applicationName;
    const std::string& exe = r.summary.executable;
    const std::size_t slash = exe.rfind('/');
    j["program"] = slash == std::string::npos ? exe : exe.substr(slash + 1);
    j["executable"] = exe;
    j["command"] = r.summary.command;
    j["pid"] = r.pid;
    j["thread_id"] = r.context.threadId;
    j["thread_name"] = r.threadName;
    j["signal"] = r.context.signal;
    j["signal_name"] = signal_name(r.context.signal);
    j["signal_code"] = r.context.code;
    j["fault_address"] = hex(r.summary.faultAddress);
    j["time"] = r.utcTime;
    j["dump_file"] = r.dumpWritten ? nlohmann::ordered_json(dumpFileName) : nlohmann::ordered_json(nullptr);
    j["dump_format"] = "elf-core";
    if (!r.dumpWritten) {
        j["dump_error"] = r.dumpError;
    }
    j["thread_count"] = r.summary.threadCount;
    // With exceptions off, malformed text gives a discarded value, which is not an object. Such
    // text, like valid JSON of another kind such as "[1]", is kept below as a plain string.
    nlohmann::ordered_json info = nlohmann::ordered_json::parse(r.crashInfoJson, nullptr, false);
    if (info.is_object()) {
        // The client cannot know where it will crash; the faulting
        // instruction's module says it (a plug-in library, say).
        if (const DumpModule* module = module_holding(r.summary.modules, r.summary.faultInstruction)) {
            info["crashed_in"] = module->path;
            // True for every mapped file but the executable itself, shared libraries included.
            // Both keys stay as the client sent them when no module holds the instruction.
            info["crashed_outside_kavo"] = module->path != exe;
        }
        j["crash_info"] = info;
    } else if (r.crashInfoJson.empty()) {
        j["crash_info"] = nullptr;
    } else {
        j["crash_info"] = r.crashInfoJson;
    }
    nlohmann::ordered_json modules = nlohmann::ordered_json::array();
    for (const DumpModule& m : r.summary.modules) {
        modules.push_back({{"path", m.path}, {"start", hex(m.start)}, {"end", hex(m.end)}});
    }
    j["modules"] = modules;
    // Invalid UTF-8, possible in paths and thread names, is replaced; the default handler would
    // throw and lose the report.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace kavo_crash_handler::server
