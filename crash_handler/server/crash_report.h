#pragma once
// Where and under which names the server stores a crash: a dump file
// "<app>_<UTC time>_<pid>.core" and a report "<same>.json" in the dump folder.
// Names are claimed with exclusive creation, so a later crash never replaces
// an earlier one (a clash gets "_2", "_3"... appended).

#include <string>

#include "crash_handler/server/core_dump_writer.h"

namespace kavo_crash_handler::server {

// $KAVO_CRASH_DUMP_DIR when set and absolute, else "<per-user data>/kavo/crashes".
std::string crash_dump_folder();

// The application name as a file name part: lower case ASCII letters, digits
// and '_' only, never empty.
std::string file_tag(const std::string& applicationName);

struct ReportFiles {
    std::string dumpPath;
    std::string reportPath;
    int dumpFd = -1;   // open for writing, empty
    int reportFd = -1; // open for writing, empty
};

// Creates the folder (mode 0700) and claims a fresh pair of names.
bool claim_report_files(const std::string& folder, const std::string& stem, ReportFiles* out,
                        std::string* error);

struct CrashReport {
    std::string applicationName;
    pid_t pid = 0;
    CrashContext context;
    std::string threadName;    // the crashing thread's name; empty when unknown
    std::string utcTime;       // "2026-12-14T08:30:00Z"
    std::string crashInfoJson; // the last crash information received; may be empty
    bool dumpWritten = false;
    std::string dumpError;
    DumpSummary summary;
};

// The report as pretty JSON. Crash information that is not a JSON object is
// stored as a string.
std::string report_json(const CrashReport& report, const std::string& dumpFileName);

} // namespace kavo_crash_handler::server
