#include "crash_handler/server/core_dump_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/procfs.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_handler/crash_record.h"

namespace kavo_crash_handler::server {

namespace {

constexpr u64 kPageSize = 4096;
// Only the top of a huge stack mapping is kept (a thread stack is 8 MiB by default).
constexpr u64 kMaxStackBytes = 64ull * 1024 * 1024;
// Below the stack pointer: the red zone and a little more.
constexpr u64 kStackSlack = 64 * 1024;
constexpr u64 kCopyChunk = 1024 * 1024;

struct ThreadState {
    pid_t tid = 0;
    user_regs_struct regs{};
    user_fpregs_struct fpregs{};
    bool fpValid = false;
};

struct Mapping {
    u64 start = 0;
    u64 end = 0;
    u64 offset = 0;
    std::string perms;
    std::string path;
    u64 anonymousBytes = 0; // pages of a private mapping written since it was mapped
    u64 residentBytes = 0;  // pages in memory; a mapping without any reads as zeros
};

// One PT_LOAD: [start, end) of the process; its first `contentBytes` bytes are
// stored in the file, the rest is described only.
struct Segment {
    u64 start = 0;
    u64 end = 0;
    u32 flags = 0;
    u64 contentBytes = 0;
    u64 fileOffset = 0;
};

std::vector<pid_t> list_threads(pid_t pid) {
    std::vector<pid_t> tids;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) {
        return tids;
    }
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9') {
            tids.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        }
    }
    closedir(d);
    return tids;
}

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// /proc/pid/smaps: the maps lines, each followed by "Key: value" lines of
// which "Anonymous:" tells whether a private mapping has copied-on-write pages.
std::vector<Mapping> read_maps(pid_t pid) {
    std::vector<Mapping> maps;
    std::istringstream in(read_text_file("/proc/" + std::to_string(pid) + "/smaps"));
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str(), "Rss: %llu kB", &kb) == 1) {
            if (!maps.empty()) {
                maps.back().residentBytes = kb * 1024;
            }
            continue;
        }
        if (std::sscanf(line.c_str(), "Anonymous: %llu kB", &kb) == 1) {
            if (!maps.empty()) {
                maps.back().anonymousBytes = kb * 1024;
            }
            continue;
        }
        // start-end perms offset dev inode [path]
        Mapping m;
        char perms[8] = {};
        unsigned long long start = 0, end = 0, offset = 0, inode = 0;
        int consumed = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %llu %n", &start, &end, perms, &offset, &inode,
                        &consumed) < 5) {
            continue;
        }
        m.start = start;
        m.end = end;
        m.offset = offset;
        m.perms = perms;
        if (consumed > 0 && static_cast<std::size_t>(consumed) <= line.size()) {
            m.path = line.substr(static_cast<std::size_t>(consumed));
        }
        maps.push_back(std::move(m));
    }
    return maps;
}

bool read_memory(int memFd, u64 address, void* out, std::size_t size) {
    u8* p = static_cast<u8*>(out);
    while (size > 0) {
        const ssize_t n = pread(memFd, p, size, static_cast<off_t>(address));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        address += static_cast<u64>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const void* data, std::size_t size) {
    const u8* p = static_cast<const u8*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Notes: namesz, descsz, type, name padded to 4, desc padded to 4.
void add_note(std::vector<u8>& notes, u32 type, const void* desc, std::size_t descSize,
              const char* name = "CORE") {
    const u32 nameSize = static_cast<u32>(std::strlen(name) + 1);
    Elf64_Nhdr header;
    header.n_namesz = nameSize;
    header.n_descsz = static_cast<u32>(descSize);
    header.n_type = type;
    const u8* h = reinterpret_cast<const u8*>(&header);
    notes.insert(notes.end(), h, h + sizeof(header));
    notes.insert(notes.end(), name, name + nameSize);
    notes.resize((notes.size() + 3) & ~std::size_t(3), 0);
    const u8* d = static_cast<const u8*>(desc);
    notes.insert(notes.end(), d, d + descSize);
    notes.resize((notes.size() + 3) & ~std::size_t(3), 0);
}

// Registers at the fault, from the signal frame's ucontext (mcontext order)
// into the ptrace order that cores use. Segment registers and the fs/gs bases
// stay as ptrace read them.
void apply_fault_registers(const ucontext_t& uc, user_regs_struct* r) {
    const greg_t* g = uc.uc_mcontext.gregs;
    r->r8 = static_cast<u64>(g[REG_R8]);
    r->r9 = static_cast<u64>(g[REG_R9]);
    r->r10 = static_cast<u64>(g[REG_R10]);
    r->r11 = static_cast<u64>(g[REG_R11]);
    r->r12 = static_cast<u64>(g[REG_R12]);
    r->r13 = static_cast<u64>(g[REG_R13]);
    r->r14 = static_cast<u64>(g[REG_R14]);
    r->r15 = static_cast<u64>(g[REG_R15]);
    r->rdi = static_cast<u64>(g[REG_RDI]);
    r->rsi = static_cast<u64>(g[REG_RSI]);
    r->rbp = static_cast<u64>(g[REG_RBP]);
    r->rbx = static_cast<u64>(g[REG_RBX]);
    r->rdx = static_cast<u64>(g[REG_RDX]);
    r->rax = static_cast<u64>(g[REG_RAX]);
    r->rcx = static_cast<u64>(g[REG_RCX]);
    r->rsp = static_cast<u64>(g[REG_RSP]);
    r->rip = static_cast<u64>(g[REG_RIP]);
    r->eflags = static_cast<u64>(g[REG_EFL]);
    r->orig_rax = static_cast<u64>(-1); // not inside a system call
}

u32 segment_flags(const std::string& perms) {
    u32 f = 0;
    if (perms.size() >= 3) {
        if (perms[0] == 'r') {
            f |= PF_R;
        }
        if (perms[1] == 'w') {
            f |= PF_W;
        }
        if (perms[2] == 'x') {
            f |= PF_X;
        }
    }
    return f;
}

// Keeps the tracees stopped for the dump and resumes them on every way out.
class Attachment {
public:
    explicit Attachment(pid_t pid) : m_pid(pid) {}
    ~Attachment() {
        for (pid_t tid : m_attached) {
            ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
        }
    }
    // Stops every thread, including ones started while we attach.
    bool attachAll(std::string* error) {
        for (bool progress = true; progress;) {
            progress = false;
            for (pid_t tid : list_threads(m_pid)) {
                if (m_attached.count(tid) || m_failed.count(tid)) {
                    continue;
                }
                if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                    // A thread that exited meanwhile is fine; anything else is not.
                    if (errno != ESRCH) {
                        *error =
                            "ptrace attach to thread " + std::to_string(tid) + ": " + std::strerror(errno);
                        return false;
                    }
                    m_failed.insert(tid);
                    continue;
                }
                m_attached.insert(tid);
                progress = true;
                if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0) {
                    continue;
                }
                int status = 0;
                while (waitpid(tid, &status, __WALL) < 0 && errno == EINTR) {
                }
            }
        }
        if (m_attached.empty()) {
            *error = "no thread of process " + std::to_string(m_pid) + " could be attached";
            return false;
        }
        return true;
    }
    const std::set<pid_t>& threads() const { return m_attached; }

private:
    pid_t m_pid;
    std::set<pid_t> m_attached;
    std::set<pid_t> m_failed;
};

// The program's path and its short command name.
void read_process_names(const std::string& proc, DumpSummary* summary) {
    char exe[4096];
    const ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof(exe) - 1);
    summary->executable = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    std::string comm = read_text_file(proc + "/comm");
    while (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    summary->command = comm;
}

// Registers of every stopped thread, the crashing thread first (the debugger
// selects the first).
bool read_thread_states(const Attachment& attachment, pid_t crashingTid, std::vector<ThreadState>* threads,
                        std::string* error) {
    for (pid_t tid : attachment.threads()) {
        ThreadState t;
        t.tid = tid;
        if (ptrace(PTRACE_GETREGS, tid, nullptr, &t.regs) != 0) {
            continue;
        }
        t.fpValid = ptrace(PTRACE_GETFPREGS, tid, nullptr, &t.fpregs) == 0;
        threads->push_back(t);
    }
    std::stable_partition(threads->begin(), threads->end(),
                          [&](const ThreadState& t) { return t.tid == crashingTid; });
    if (threads->empty() || threads->front().tid != crashingTid) {
        *error = "cannot read the registers of the crashing thread";
        return false;
    }
    return true;
}

// The signal frame's registers show where the fault happened rather than
// where the handler now waits. Without a valid crash record the crashing
// thread keeps the registers ptrace read and the signal information holds
// only the signal and its code.
siginfo_t read_fault_context(int memFd, const CrashContext& context, ThreadState* crashing,
                             DumpSummary* summary) {
    siginfo_t siginfo;
    std::memset(&siginfo, 0, sizeof(siginfo));
    siginfo.si_signo = context.signal;
    siginfo.si_code = context.code;
    CrashRecord record;
    if (context.recordAddress == 0 || !read_memory(memFd, context.recordAddress, &record, sizeof(record)) ||
        record.magic != kCrashRecordMagic || record.version != kCrashRecordVersion ||
        record.signal != context.signal) {
        return siginfo;
    }
    summary->faultContextRead = true;
    siginfo = record.info;
    apply_fault_registers(record.context, &crashing->regs);
    if (record.context.uc_mcontext.fpregs != nullptr) {
        user_fpregs_struct fp;
        if (read_memory(memFd, reinterpret_cast<u64>(record.context.uc_mcontext.fpregs), &fp, sizeof(fp))) {
            crashing->fpregs = fp;
            crashing->fpValid = true;
        }
    }
    summary->faultAddress = reinterpret_cast<u64>(siginfo.si_addr);
    summary->faultInstruction = static_cast<u64>(record.context.uc_mcontext.gregs[REG_RIP]);
    return siginfo;
}

// The segment(s) one mapping becomes and how much of it is stored: stacks
// from just below the lowest stack pointer up, the vDSO whole, written memory
// within the budget, and the ELF header of a mapped file. A stack cut off at
// the bottom becomes two segments, the lower one described only.
void add_mapping_segments(const Mapping& m, const std::vector<ThreadState>& threads, int memFd, u64* budget,
                          std::vector<Segment>* segments) {
    Segment s;
    s.start = m.start;
    s.end = m.end;
    s.flags = segment_flags(m.perms);
    const u64 size = m.end - m.start;
    const bool readable = !m.perms.empty() && m.perms[0] == 'r';
    const bool device = m.path.rfind("/dev/", 0) == 0;
    const bool shared = m.perms.size() >= 4 && m.perms[3] == 's';
    bool isStack = false;
    u64 lowestSp = m.end;
    for (const ThreadState& t : threads) {
        if (t.regs.rsp >= m.start && t.regs.rsp < m.end) {
            isStack = true;
            lowestSp = std::min<u64>(lowestSp, t.regs.rsp);
        }
    }
    if (readable && !device) {
        if (isStack) {
            u64 from = lowestSp > m.start + kStackSlack ? (lowestSp - kStackSlack) & ~(kPageSize - 1) : m.start;
            from = std::max(from, m.end > kMaxStackBytes ? m.end - kMaxStackBytes : 0);
            if (from > m.start) {
                Segment below = s;
                below.end = from;
                segments->push_back(below);
                s.start = from;
            }
            s.contentBytes = s.end - s.start;
        } else if (m.path == "[vdso]") {
            s.contentBytes = size;
        } else if ((s.flags & PF_W) || (!shared && m.anonymousBytes > 0)) {
            // Written memory: heap, globals, and relocated read-only data
            // such as the dynamic section the debugger finds libraries by.
            if (!shared && m.residentBytes > 0 && size <= *budget) {
                s.contentBytes = size;
                *budget -= size;
            }
        } else if (m.offset == 0 && !m.path.empty() && m.path[0] == '/') {
            // The ELF header lets the debugger match the file.
            u8 magic[4] = {};
            if (read_memory(memFd, m.start, magic, sizeof(magic)) && std::memcmp(magic, ELFMAG, SELFMAG) == 0) {
                s.contentBytes = kPageSize;
            }
        }
    }
    segments->push_back(s);
}

// Every mapping's segments, and the mapped files (one module per path, from
// its lowest to its highest address) into the summary, by address.
std::vector<Segment> plan_segments(const std::vector<Mapping>& maps, const std::vector<ThreadState>& threads,
                                   int memFd, const DumpOptions& options, DumpSummary* summary) {
    std::vector<Segment> segments;
    u64 budget = options.memoryBudget;
    std::map<std::string, DumpModule> modules;
    for (const Mapping& m : maps) {
        if (m.path == "[vsyscall]" || m.path == "[vvar]") {
            continue; // not readable through /proc/pid/mem
        }
        add_mapping_segments(m, threads, memFd, &budget, &segments);
        if (!m.path.empty() && m.path[0] == '/') {
            DumpModule& mod = modules[m.path];
            if (mod.path.empty()) {
                mod.path = m.path;
                mod.start = m.start;
            }
            mod.start = std::min(mod.start, m.start);
            mod.end = std::max(mod.end, m.end);
        }
    }
    for (auto& [path, mod] : modules) {
        summary->modules.push_back(mod);
    }
    std::sort(summary->modules.begin(), summary->modules.end(),
              [](const DumpModule& a, const DumpModule& b) { return a.start < b.start; });
    return segments;
}

void add_process_info_note(std::vector<u8>& notes, pid_t pid, const std::string& proc, const std::string& command) {
    prpsinfo_t ps;
    std::memset(&ps, 0, sizeof(ps));
    ps.pr_sname = 'R';
    ps.pr_pid = pid;
    ps.pr_uid = getuid();
    ps.pr_gid = getgid();
    std::strncpy(ps.pr_fname, command.c_str(), sizeof(ps.pr_fname) - 1);
    std::string args = read_text_file(proc + "/cmdline");
    std::replace(args.begin(), args.end(), '\0', ' ');
    while (!args.empty() && args.back() == ' ') {
        args.pop_back();
    }
    std::strncpy(ps.pr_psargs, args.c_str(), sizeof(ps.pr_psargs) - 1);
    add_note(notes, NT_PRPSINFO, &ps, sizeof(ps));
}

// Per thread its status and registers, then its x87/SSE state; the crashing
// thread (the first) also carries the signal information.
void add_thread_notes(std::vector<u8>& notes, pid_t pid, int signal, const std::vector<ThreadState>& threads,
                      const siginfo_t& siginfo) {
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const ThreadState& t = threads[i];
        prstatus_t st;
        std::memset(&st, 0, sizeof(st));
        st.pr_info.si_signo = signal;
        st.pr_cursig = static_cast<short>(signal);
        st.pr_pid = t.tid;
        st.pr_pgrp = getpgid(pid);
        st.pr_sid = getsid(pid);
        static_assert(sizeof(st.pr_reg) == sizeof(t.regs));
        std::memcpy(&st.pr_reg, &t.regs, sizeof(t.regs));
        st.pr_fpvalid = t.fpValid ? 1 : 0;
        add_note(notes, NT_PRSTATUS, &st, sizeof(st));
        if (t.fpValid) {
            add_note(notes, NT_FPREGSET, &t.fpregs, sizeof(t.fpregs));
        }
        if (i == 0) {
            add_note(notes, NT_SIGINFO, &siginfo, sizeof(siginfo));
        }
    }
}

// NT_FILE: count, page size, (start, end, offset in pages) per file mapping,
// then the names.
void add_mapped_files_note(std::vector<u8>& notes, const std::vector<Mapping>& maps) {
    std::vector<u64> words;
    std::string names;
    u64 count = 0;
    for (const Mapping& m : maps) {
        if (m.path.empty() || m.path[0] != '/') {
            continue;
        }
        ++count;
        words.push_back(m.start);
        words.push_back(m.end);
        words.push_back(m.offset / kPageSize);
        names += m.path;
        names += '\0';
    }
    std::vector<u8> desc(16 + words.size() * 8 + names.size());
    const u64 header[2] = {count, kPageSize};
    std::memcpy(desc.data(), header, 16);
    std::memcpy(desc.data() + 16, words.data(), words.size() * 8);
    std::memcpy(desc.data() + 16 + words.size() * 8, names.data(), names.size());
    add_note(notes, NT_FILE, desc.data(), desc.size());
}

Elf64_Ehdr core_file_header(u64 phnum) {
    Elf64_Ehdr eh;
    std::memset(&eh, 0, sizeof(eh));
    std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS64;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
    eh.e_type = ET_CORE;
    eh.e_machine = EM_X86_64;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf64_Ehdr);
    eh.e_ehsize = sizeof(Elf64_Ehdr);
    eh.e_phentsize = sizeof(Elf64_Phdr);
    eh.e_phnum = static_cast<Elf64_Half>(phnum);
    return eh;
}

// The notes' header first, then one PT_LOAD per segment.
std::vector<Elf64_Phdr> program_headers(const std::vector<Segment>& segments, u64 notesOffset, u64 notesSize) {
    std::vector<Elf64_Phdr> ph(segments.size() + 1);
    std::memset(ph.data(), 0, ph.size() * sizeof(Elf64_Phdr));
    ph[0].p_type = PT_NOTE;
    ph[0].p_offset = notesOffset;
    ph[0].p_filesz = notesSize;
    ph[0].p_align = 4;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        Elf64_Phdr& p = ph[i + 1];
        p.p_type = PT_LOAD;
        p.p_flags = segments[i].flags;
        p.p_offset = segments[i].fileOffset;
        p.p_vaddr = segments[i].start;
        p.p_filesz = segments[i].contentBytes;
        p.p_memsz = segments[i].end - segments[i].start;
        p.p_align = kPageSize;
    }
    return ph;
}

// Copies each segment's stored bytes to its offset, padding the gaps, from
// `*written` bytes already in the file on.
bool write_segment_contents(int memFd, int outFd, const std::vector<Segment>& segments, u64* written,
                            std::string* error) {
    std::vector<u8> buffer(kCopyChunk);
    for (const Segment& s : segments) {
        if (s.contentBytes == 0) {
            continue;
        }
        if (*written < s.fileOffset) {
            std::vector<u8> pad(s.fileOffset - *written, 0);
            if (!write_all(outFd, pad.data(), pad.size())) {
                *error = std::string("cannot write the dump: ") + std::strerror(errno);
                return false;
            }
            *written = s.fileOffset;
        }
        for (u64 at = 0; at < s.contentBytes; at += kCopyChunk) {
            const std::size_t n = static_cast<std::size_t>(std::min<u64>(kCopyChunk, s.contentBytes - at));
            // Pages that cannot be read (guard pages, unmapped meanwhile) are stored as zeros.
            if (!read_memory(memFd, s.start + at, buffer.data(), n)) {
                for (std::size_t page = 0; page < n; page += kPageSize) {
                    const std::size_t len = std::min<std::size_t>(kPageSize, n - page);
                    if (!read_memory(memFd, s.start + at + page, buffer.data() + page, len)) {
                        std::memset(buffer.data() + page, 0, len);
                    }
                }
            }
            if (!write_all(outFd, buffer.data(), n)) {
                *error = std::string("cannot write the dump: ") + std::strerror(errno);
                return false;
            }
            *written += n;
        }
    }
    return true;
}

// File layout: header, program headers, notes, then page-aligned contents.
bool write_core_file(int memFd, int outFd, std::vector<Segment>& segments, const std::vector<u8>& notes,
                     DumpSummary* summary, std::string* error) {
    const u64 phnum = segments.size() + 1;
    const u64 notesOffset = sizeof(Elf64_Ehdr) + phnum * sizeof(Elf64_Phdr);
    u64 offset = (notesOffset + notes.size() + kPageSize - 1) & ~(kPageSize - 1);
    for (Segment& s : segments) {
        s.fileOffset = offset;
        offset += s.contentBytes;
    }
    const Elf64_Ehdr eh = core_file_header(phnum);
    const std::vector<Elf64_Phdr> ph = program_headers(segments, notesOffset, notes.size());
    if (!write_all(outFd, &eh, sizeof(eh)) || !write_all(outFd, ph.data(), ph.size() * sizeof(Elf64_Phdr)) ||
        !write_all(outFd, notes.data(), notes.size())) {
        *error = std::string("cannot write the dump: ") + std::strerror(errno);
        return false;
    }
    u64 written = notesOffset + notes.size();
    if (!write_segment_contents(memFd, outFd, segments, &written, error)) {
        return false;
    }
    summary->bytesWritten = written;
    return true;
}

} // namespace

bool write_core_dump(pid_t pid, const CrashContext& context, int outFd, const DumpOptions& options,
                     DumpSummary* summary, std::string* error) {
    const std::string proc = "/proc/" + std::to_string(pid);
    read_process_names(proc, summary);

    Attachment attachment(pid);
    if (!attachment.attachAll(error)) {
        return false;
    }
    const pid_t crashingTid = static_cast<pid_t>(context.threadId);
    if (!attachment.threads().count(crashingTid)) {
        *error = "thread " + std::to_string(context.threadId) + " is not a thread of process " +
                 std::to_string(pid);
        return false;
    }

    const int memFd = open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memFd < 0) {
        *error = "cannot open " + proc + "/mem: " + std::strerror(errno);
        return false;
    }
    struct MemCloser {
        int fd;
        ~MemCloser() { close(fd); }
    } memCloser{memFd};

    std::vector<ThreadState> threads;
    if (!read_thread_states(attachment, crashingTid, &threads, error)) {
        return false;
    }
    summary->threadCount = static_cast<i32>(threads.size());
    const siginfo_t siginfo = read_fault_context(memFd, context, &threads.front(), summary);

    const std::vector<Mapping> maps = read_maps(pid);
    std::vector<Segment> segments = plan_segments(maps, threads, memFd, options, summary);
    if (segments.size() + 1 >= PN_XNUM) {
        *error = "too many memory mappings to describe";
        return false;
    }

    std::vector<u8> notes;
    add_process_info_note(notes, pid, proc, summary->command);
    add_thread_notes(notes, pid, context.signal, threads, siginfo);
    const std::string auxv = read_text_file(proc + "/auxv");
    if (!auxv.empty()) {
        add_note(notes, NT_AUXV, auxv.data(), auxv.size());
    }
    add_mapped_files_note(notes, maps);

    return write_core_file(memFd, outFd, segments, notes, summary, error);
}

} // namespace kavo_crash_handler::server
