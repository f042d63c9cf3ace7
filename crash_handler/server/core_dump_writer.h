#pragma once
// Writes an ELF core file of another process of the same user that gdb opens
// beside its executable ("gdb program dump.core"): every thread's registers
// (general purpose and x87/SSE), the crashing thread's signal information and
// its registers at the fault, the auxiliary vector, the list of mapped files,
// every thread's stack and the process's writable memory (within a size
// budget) and the ELF headers of mapped files. Read-only file contents such as
// code are left out; the debugger reads them from the files.
//
// The threads are stopped with ptrace for the time of the dump and resumed
// afterwards. Linux x86-64 only.

#include <string>
#include <sys/types.h>
#include <vector>

#include "crash_handler/crash_protocol.h"

namespace kavo_crash_handler::server {

struct DumpModule {
    std::string path;
    u64 start = 0; // lowest mapped address of the file
    u64 end = 0;   // end of the highest mapping of the file
};

struct DumpSummary {
    std::string executable; // path of the program's executable
    std::string command;    // its short command name (comm)
    i32 threadCount = 0;
    u64 faultAddress = 0;          // si_addr of the crashing signal, when known
    u64 faultInstruction = 0;      // the crashing thread's instruction pointer at the signal, when known
    bool faultContextRead = false; // the crash record was found and used
    std::vector<DumpModule> modules;
    u64 bytesWritten = 0;
};

struct DumpOptions {
    // Upper bound for the contents of writable non-stack mappings.
    u64 memoryBudget = 512ull * 1024 * 1024;
};

// Dumps process pid into outFd (a new, empty file). context.threadId must be a
// thread of pid. False with *error when the process cannot be read; a partial
// file may then remain and is the caller's to remove.
bool write_core_dump(pid_t pid, const CrashContext& context, int outFd, const DumpOptions& options,
                     DumpSummary* summary, std::string* error);

} // namespace kavo_crash_handler::server
