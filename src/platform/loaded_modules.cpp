/*
 * Keeps two separate records about code loaded at run time: a mutex-guarded list of live threads
 * with their creators' call stacks, and a fixed table of library ranges that a signal handler
 * reads through atomics, without a lock. A thread's record is listed before the system starts the
 * thread, taken over by the trampoline on the new thread and dropped when that thread ends. On a
 * fault the handler looks the program counter up in the table, writes its line and hands the
 * signal to the action installed before it.
 */
#include "platform/loaded_modules.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace Kavo::platform {
namespace {

// --- Thread origins ---

constexpr int kOriginFrames = 32;

// Filled in by the creating thread before it is listed; after that only tid changes, hence the one
// atomic. The list holds plain pointers: the new thread's OriginScope deletes the record, or
// start_thread_noting_origin when the thread could not be created.
struct ThreadOrigin {
    void* (*start)(void*) = nullptr;
    void* arg = nullptr;
    int frameCount = 0;
    void* frames[kOriginFrames] = {};
    std::atomic<int> tid{0}; // set by the thread itself once it runs
};

std::mutex& origins_mutex() {
    static std::mutex mutex; // guards live_origins()
    return mutex;
}
std::vector<ThreadOrigin*>& live_origins() {
    static std::vector<ThreadOrigin*> origins;
    return origins;
}
std::atomic<bool> g_hookSeen{false};

// Removes the thread's record when the thread ends (also by pthread_exit).
struct OriginScope {
    ThreadOrigin* origin = nullptr;
    ~OriginScope() {
        if (origin == nullptr) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(origins_mutex());
            auto& list = live_origins();
            list.erase(std::remove(list.begin(), list.end(), origin), list.end());
        }
        // Unlisted first, under the lock: live_thread_started_in reads records under that same
        // lock and so never meets a freed one.
        delete origin;
    }
};
thread_local OriginScope t_origin;

// Runs first on the new thread. Setting t_origin arms its destructor for this thread; the record
// has to outlive the reads of start and arg below.
void* origin_trampoline(void* raw) {
    auto* origin = static_cast<ThreadOrigin*>(raw);
    origin->tid.store(static_cast<int>(syscall(SYS_gettid)));
    t_origin.origin = origin;
    return origin->start(origin->arg);
}

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFn real_pthread_create() {
    static CreateFn real = [] {
        void* frames[2];
        backtrace(frames, 2); // loads the unwinder now rather than inside a later call
        // RTLD_NEXT looks past the object holding this code, so an exported pthread_create that
        // leads here does not find itself and recurse.
        return reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    }();
    return real;
}

// --- Fault note ---

constexpr int kMaxNoted = 64;
constexpr int kNotePathBytes = 256;
// A slot is free while begin and end are both 0. end claims it, path is filled next, and begin,
// stored last with release, shows it to the handler; path may be read only after a non-zero begin
// was loaded.
struct NotedLibrary {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    char path[kNotePathBytes] = {};
};
NotedLibrary g_noted[kMaxNoted];
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction g_previous[4];
std::once_flag g_noteInstalled;

std::atomic<int> g_noteLogFd{-1};

// A line built on the stack by async-signal-safe steps only.
class NoteLine {
public:
    void text(const char* s) {
        for (; *s != '\0' && used_ < sizeof(buffer_); ++s) {
            buffer_[used_++] = *s;
        }
    }
    void hex(std::uintptr_t value) {
        char digits[19] = "0x";
        for (int i = 0; i < 16; ++i) {
            const unsigned digit = static_cast<unsigned>((value >> ((15 - i) * 4)) & 0xf);
            digits[2 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        }
        digits[18] = '\0';
        text(digits);
    }
    // Fills width places from the right, padding with zeros and dropping higher digits: 7 in 3
    // places gives 007. width must stay below 24.
    void number(long value, int width) {
        char digits[24];
        for (int i = width - 1; i >= 0; --i, value /= 10) {
            digits[i] = static_cast<char>('0' + value % 10);
        }
        digits[width] = '\0';
        text(digits);
    }
    // "2026-05-01T12:00:00.123Z", the log's own time stamp.
    void utc_now() {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const long days = static_cast<long>(now.tv_sec / 86400);
        const long secondOfDay = static_cast<long>(now.tv_sec % 86400);
        // Civil date from days since 1970-01-01 (proleptic Gregorian).
        const long z = days + 719468;
        // Years are counted from 1 March here, so the leap day falls at a year's end; 146097 is
        // the days in 400 years. For days 0: z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10,
        // which gives day 1, month 1, year 369 + 1600 + 1 = 1970.
        const long era = z / 146097;
        const long doe = z - era * 146097;
        const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const long mp = (5 * doy + 2) / 153;
        const long day = doy - (153 * mp + 2) / 5 + 1;
        const long month = mp < 10 ? mp + 3 : mp - 9;
        const long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        number(year, 4);
        text("-");
        number(month, 2);
        text("-");
        number(day, 2);
        text("T");
        number(secondOfDay / 3600, 2);
        text(":");
        number(secondOfDay / 60 % 60, 2);
        text(":");
        number(secondOfDay % 60, 2);
        text(".");
        number(now.tv_nsec / 1000000, 3);
        text("Z");
    }
    void write_to(int fd) const { (void)!write(fd, buffer_, used_); }

private:
    // Holds the longest fault line: 24 bytes of time, 12 of level, 29 of words, a 255-byte path,
    // an 18-byte address and the line end make 340 of 384.
    char buffer_[kNotePathBytes + 128];
    size_t used_ = 0;
};

// Writes one note to standard error and, once the log file is open, to it as
// a critical line of the log's own form. describe(line, end) puts the note's
// words on the line, then `end` (the console's and the log's line ends
// differ). Both lines are built on the stack: safe inside a signal handler.
template <typename Describe>
void write_note(const Describe& describe) {
    NoteLine console;
    describe(&console, "\n");
    console.write_to(STDERR_FILENO);
    const int logFd = g_noteLogFd.load();
    if (logFd >= 0) {
        NoteLine logged;
        logged.utc_now();
        logged.text(" [CRITICAL] ");
        describe(&logged, "\r\n");
        logged.write_to(logFd);
    }
}

void fault_note_handler(int sig, siginfo_t* info, void* context) {
    std::uintptr_t pc = 0;
    if (context != nullptr) {
        pc = static_cast<std::uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
    }
    for (auto& noted : g_noted) {
        const std::uintptr_t begin = noted.begin.load(std::memory_order_acquire);
        if (begin != 0 && pc >= begin && pc < noted.end.load(std::memory_order_acquire)) {
            const auto describe = [&](NoteLine* line, const char* end) {
                line->text("Fault in plug-in library ");
                line->text(noted.path);
                line->text(" at ");
                line->hex(pc);
                line->text(end);
            };
            write_note(describe);
            break;
        }
    }
    int index = 0;
    for (; index < 4 && kFaultSignals[index] != sig; ++index) {
    }
    const struct sigaction& previous = g_previous[index < 4 ? index : 0];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
        previous.sa_handler(sig);
        return;
    }
    // The default action: a fault re-executes and ends the process.
    signal(sig, SIG_DFL);
    // A fault raised by the kernel has a positive si_code and happens again on return, now under
    // the default action. One sent by kill or raise would not recur, so it is raised anew;
    // SA_NODEFER left it unblocked.
    if (info == nullptr || info->si_code <= 0) {
        raise(sig);
    }
}

// Must run once, as call_once sees to: a second pass would save fault_note_handler as its own
// previous action, and it would call itself without end. SA_ONSTACK uses a thread's alternate
// stack, where it has one, after a stack overflow.
void install_fault_note() {
    for (int i = 0; i < 4; ++i) {
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_sigaction = fault_note_handler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(kFaultSignals[i], &action, &g_previous[i]);
    }
}

} // namespace

bool library_address_range(void* handle, AddressRange* out) {
    if (handle == nullptr || out == nullptr) {
        return false;
    }
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
        return false;
    }
    struct Search {
        std::uintptr_t base;
        AddressRange range;
        bool found;
    } search{static_cast<std::uintptr_t>(map->l_addr), {}, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            // The load address identifies the library; an object loaded at 0, such as a program
            // that is not position independent, is never matched.
            if (static_cast<std::uintptr_t>(info->dlpi_addr) != s->base || s->base == 0) {
                return 0;
            }
            // These start values leave begin >= end when there is no PT_LOAD segment. Segments at
            // 0 (size 0x1000) and 0x2000 (size 0x500) give one range of 0x2500 bytes, gap
            // included.
            std::uintptr_t begin = UINTPTR_MAX;
            std::uintptr_t end = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& header = info->dlpi_phdr[i];
                if (header.p_type != PT_LOAD) {
                    continue;
                }
                begin = std::min<std::uintptr_t>(begin, info->dlpi_addr + header.p_vaddr);
                end = std::max<std::uintptr_t>(end, info->dlpi_addr + header.p_vaddr + header.p_memsz);
            }
            if (begin < end) {
                s->range = {begin, end};
                s->found = true;
            }
            return 1;
        },
        &search);
    if (search.found) {
        *out = search.range;
    }
    return search.found;
}

namespace {
// The start routine counts as well as the creator's frames: the program itself may start a thread
// on a function of the library.
bool started_in(const ThreadOrigin& origin, AddressRange range) {
    if (range.contains(reinterpret_cast<std::uintptr_t>(origin.start))) {
        return true;
    }
    for (int i = 0; i < origin.frameCount; ++i) {
        if (range.contains(reinterpret_cast<std::uintptr_t>(origin.frames[i]))) {
            return true;
        }
    }
    return false;
}
} // namespace

// Gives a thread id, 0 when no listed thread matches, or -1 when a match had still not run after
// 1000 passes. A match with tid 0 is only remembered, so a running match later in the list still
// wins.
int live_thread_started_in(AddressRange range) {
    // A thread is listed from its creation; its id is known once it runs.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool starting = false;
        {
            std::lock_guard<std::mutex> lock(origins_mutex());
            for (const ThreadOrigin* origin : live_origins()) {
                if (started_in(*origin, range)) {
                    const int tid = origin->tid.load();
                    if (tid != 0) {
                        return tid;
                    }
                    starting = true;
                }
            }
        }
        if (!starting) {
            return 0;
        }
        sched_yield();
    }
    return -1; // listed but not yet running
}

bool thread_origin_hook_active() {
    return g_hookSeen.load();
}

void fault_note_add(AddressRange range, const char* path) {
    std::call_once(g_noteInstalled, install_fault_note);
    for (auto& noted : g_noted) {
        std::uintptr_t expected = 0;
        // The exchange on end gives the slot to one of several concurrent callers; the others try
        // the next. With no slot free the library goes unlisted and the caller is not told.
        if (noted.begin.load() == 0 && noted.end.compare_exchange_strong(expected, range.end)) {
            std::strncpy(noted.path, path != nullptr ? path : "", kNotePathBytes - 1);
            noted.path[kNotePathBytes - 1] = '\0';
            noted.begin.store(range.begin, std::memory_order_release);
            return;
        }
    }
}

void fault_note_fatal_signal(int sig) {
    const char* name = sig == SIGSEGV   ? "SIGSEGV"
                       : sig == SIGBUS  ? "SIGBUS"
                       : sig == SIGFPE  ? "SIGFPE"
                       : sig == SIGILL  ? "SIGILL"
                       : sig == SIGABRT ? "SIGABRT"
                       : sig == SIGTRAP ? "SIGTRAP"
                                        : "signal";
    char thread[17] = {};
    if (prctl(PR_GET_NAME, thread, 0, 0, 0) != 0) {
        thread[0] = '\0';
    }
    const long tid = static_cast<long>(syscall(SYS_gettid));
    const auto describe = [&](NoteLine* line, const char* end) {
        line->text("Fatal signal ");
        line->text(name);
        line->text(" (");
        line->number(sig, sig >= 10 ? 2 : 1);
        line->text(") on thread \"");
        line->text(thread);
        line->text("\" (");
        int width = 1;
        for (long rest = tid / 10; rest > 0; rest /= 10) {
            ++width;
        }
        line->number(tid, width);
        line->text(")");
        line->text(end);
    };
    write_note(describe);
}

// The handler may load this at any moment, so the caller should set -1 before closing the
// descriptor.
void fault_note_set_log_file(int fd) {
    g_noteLogFd.store(fd);
}

void fault_note_remove(AddressRange range) {
    for (auto& noted : g_noted) {
        if (noted.begin.load() == range.begin && range.begin != 0) {
            // begin goes first so that the handler stops matching; clearing end then frees the
            // slot for fault_note_add. One call clears one slot, so a range added twice needs two.
            noted.begin.store(0, std::memory_order_release);
            noted.end.store(0, std::memory_order_release);
            return;
        }
    }
}

} // namespace Kavo::platform

namespace Kavo::platform {

int start_thread_noting_origin(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    CreateFn real = real_pthread_create();
    if (real == nullptr) {
        return EAGAIN;
    }
    auto* origin = new (std::nothrow) ThreadOrigin;
    if (origin == nullptr) {
        return real(thread, attr, start, arg);
    }
    origin->start = start;
    origin->arg = arg;
    origin->frameCount = backtrace(origin->frames, kOriginFrames);
    g_hookSeen.store(true);
    {
        // Listed before creation, since the new thread may run, end and delete its record before
        // real() returns. After a success origin must not be touched here.
        std::lock_guard<std::mutex> lock(origins_mutex());
        live_origins().push_back(origin);
    }
    const int result = real(thread, attr, origin_trampoline, origin);
    // No thread took the record over, so it is still this function's to delete.
    if (result != 0) {
        std::lock_guard<std::mutex> lock(origins_mutex());
        auto& list = live_origins();
        list.erase(std::remove(list.begin(), list.end(), origin), list.end());
        delete origin;
    }
    return result;
}

} // namespace Kavo::platform
