/*
 * Checks crash handling at three levels: the JSON text of the crash information, the client
 * talking over a Unix socket to a server thread inside the test, and the real server with a child
 * program that crashes on purpose. The end-to-end tests start the child through run(), wait for it
 * to die, and then read the reports, cores, logs and captured output from temporary folders.
 * Nothing waits for the report separately, so these tests also require it to be complete by the
 * time the child is gone. Backtrace checks run only where gdb is installed.
 */
#include "crash_handler/crash_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "crash_handler/crash_info.h"
#include "crash_handler/crash_protocol.h"
#include "platform/thread_name.h"
#include "utils/temp_folder.h"

extern char** environ;

namespace kavo_crash_handler {
namespace {

namespace fs = std::filesystem;

// Holds the child and the server program side by side;
// MissingServerProgramIsReportedOnceAndTheProgramGoesOn depends on that by copying the child out
// of here alone.
const std::string kRuntimeDir = KAVO_RUNTIME_DIR;
const std::string kChild = kRuntimeDir + "/kavo_crash_test_child";

class TempDir {
public:
    // EXPECT rather than ASSERT, because a fatal assertion contains a return statement that a
    // constructor cannot have. The test goes on but is marked as failed.
    TempDir() { EXPECT_TRUE(m_folder.made()); }
    const std::string& path() const { return m_folder.root(); }

private:
    Kavo::test::ScopedTempFolder m_folder{"crash"};
};

// Reads to the end of the stream instead of asking for a size first, so it also works for /proc
// files, which report a size of 0. A file that cannot be opened gives an empty string, not an
// error.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Returns full paths in sorted order, since directory iteration has no defined order and callers
// index the result. A missing folder sets ec and gives an empty list, so callers check the count
// before they use an element.
std::vector<std::string> files_with_suffix(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // The length test comes first: for a name shorter than the suffix the subtraction would
        // wrap around and compare() would throw.
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            out.push_back(e.path().string());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct RunResult {
    // The raw value from waitpid(), to be decoded with WIFEXITED, WIFSIGNALED and their
    // companions. It stays 0 when the program could not be started, which decodes as a clean exit,
    // but run() has then already failed the test.
    int status = 0;
    std::string out;
    std::string err;
};

// Runs a program with extra environment entries, collecting its output.
RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
              const std::string& scratchDir) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        env.emplace_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Pointers are collected only after the last insertion into env. Growing the vector later
    // could move the strings and leave envp pointing at freed or stale text. The same holds for
    // argsCopy and argv.
    std::vector<char*> envp, argv;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string outPath = scratchDir + "/stdout.txt";
    const std::string errPath = scratchDir + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to files rather than pipes, so a program that writes a lot cannot block on a
    // full pipe while run() sits in waitpid(). O_TRUNC drops the text of an earlier run in the
    // same folder; that text survives only in the RunResult already returned.
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    RunResult r;
    // posix_spawn() does not search PATH, so args[0] has to be a path to the program. It returns
    // the error number directly instead of setting errno.
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(err, 0) << std::strerror(err);
    if (err != 0) {
        return r;
    }
    // A signal that arrives in the test process can interrupt the wait; only that case is retried.
    while (waitpid(pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    r.out = read_file(outPath);
    r.err = read_file(errPath);
    return r;
}

// --- Crash information ---

TEST(CrashInfo, CompactJsonWithKeysInOrderAndFixedValues) {
    // The whole string is compared, which pins key order, the absence of spaces and the escaping:
    // the quotes around LLVM must arrive as \" in the JSON. The last three keys are not set here,
    // so they show the defaults.
    CrashInfo info;
    info.application_name = "Kavo Zirodava";
    info.git_hash = "abc123";
    info.build_time = "2026-12-14 08:00";
    info.graphics_vendor = "Mesa";
    info.graphics_renderer = "llvmpipe \"LLVM\"";
    info.graphics_version = "4.5";
    EXPECT_EQ(info.toJson(),
              "{\"application_name\":\"Kavo Zirodava\",\"git_hash\":\"abc123\",\"build_time\":\"2026-12-14 "
              "08:00\",\"graphics_vendor\":\"Mesa\",\"graphics_renderer\":\"llvmpipe \\\"LLVM\\\"\","
              "\"graphics_version\":\"4.5\",\"crashed_outside_kavo\":false,\"crashed_in\":\"unknown\","
              "\"hostname\":\"unknown\"}");
}

TEST(CrashInfo, InvalidUtf8BecomesReplacementCharacter) {
    CrashInfo info;
    // The C is appended separately because a hex escape takes as many hex digits as follow it:
    // "\xfeC" would be read as one oversized escape. The bytes 0xFF and 0xFE occur nowhere in
    // valid UTF-8.
    info.graphics_vendor = std::string("AB\xff\xfe") + "C";
    const nlohmann::json j = nlohmann::json::parse(info.toJson());
    const std::string vendor = j["graphics_vendor"];
    EXPECT_EQ(vendor.substr(0, 2), "AB");
    // These three bytes are U+FFFD, the replacement character, in UTF-8. The parse above already
    // requires valid UTF-8, since nlohmann::json throws on anything else.
    EXPECT_NE(vendor.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(vendor.back(), 'C');
}

// --- Client against a stand-in server on a real socket ---

struct Message {
    u32 kind = 0;
    std::string payload;
};

class FakeServer {
public:
    explicit FakeServer(std::string path) : m_path(std::move(path)) {}
    ~FakeServer() {
        // Shutting the connection down makes a blocked recv() in serve() return, so the join can
        // finish. The listener is closed only after the thread that uses it has ended.
        closeConnection();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_listener >= 0) {
            close(m_listener);
        }
        unlink(m_path.c_str());
    }
    // Binding and listening happen before the thread starts, so a client can connect as soon as
    // this returns, even if serve() has not reached accept() yet. The assertions leave only this
    // function, not the calling test.
    void listenNow() {
        m_listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // One byte less than the array is copied into a zeroed struct, so the name stays
        // terminated.
        std::strncpy(addr.sun_path, m_path.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0)
            << std::strerror(errno);
        ASSERT_EQ(listen(m_listener, 1), 0);
        m_thread = std::thread([this] { serve(); });
    }
    // Waits for the n-th message (0-based) of a kind.
    bool waitFor(u32 kind, std::size_t count, Message* out = nullptr) {
        // The predicate recounts the stored messages from the start on each wake-up, so messages
        // that came in before the call count too. A count of 1 is met by the first message of that
        // kind, 2 by the second; other kinds in between are passed over. After 30 seconds without
        // a match the result is false and out is left untouched.
        std::unique_lock lock(m_mutex);
        const bool ok = m_cv.wait_for(lock, std::chrono::seconds(30), [&] {
            std::size_t seen = 0;
            for (const Message& m : m_messages) {
                if (m.kind == kind && ++seen == count) {
                    if (out) {
                        *out = m;
                    }
                    return true;
                }
            }
            return false;
        });
        return ok;
    }
    void closeConnection() {
        // Only shuts the socket down and leaves the close to serve(), which owns the descriptor.
        // Closing it here could let the number be reused while serve() is still reading from it.
        std::lock_guard lock(m_mutex);
        if (m_conn >= 0) {
            shutdown(m_conn, SHUT_RDWR);
        }
    }
    std::vector<Message> messages() {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    // Handles a single connection and runs until the peer closes, a read falls short or
    // closeConnection() is called. The lock is not held during accept() or recv(), so waitFor(),
    // messages() and closeConnection() can run while this thread is blocked.
    void serve() {
        const int conn = accept(m_listener, nullptr, nullptr);
        {
            std::lock_guard lock(m_mutex);
            m_conn = conn;
        }
        for (;;) {
            u8 header[kHeaderSize];
            // MSG_WAITALL because a stream socket may deliver a header in pieces; anything shorter
            // than a full header means the connection has ended or failed.
            if (recv(conn, header, kHeaderSize, MSG_WAITALL) != kHeaderSize) {
                break;
            }
            Message m;
            // The header holds the kind in its first four bytes and the payload length in the next
            // four. With a length of 0 the header is the whole message and no second read takes
            // place.
            m.kind = get_u32(header);
            m.payload.resize(get_u32(header + 4));
            if (!m.payload.empty() && recv(conn, m.payload.data(), m.payload.size(), MSG_WAITALL) !=
                                          static_cast<ssize_t>(m.payload.size())) {
                break;
            }
            std::lock_guard lock(m_mutex);
            m_messages.push_back(std::move(m));
            m_cv.notify_all();
        }
        // Closing and clearing m_conn under one lock keeps closeConnection() from shutting down a
        // number that has already been given to another descriptor.
        std::lock_guard lock(m_mutex);
        close(conn);
        m_conn = -1;
    }

    std::string m_path;
    int m_listener = -1;
    int m_conn = -1;
    std::thread m_thread;
    // Guards m_conn and m_messages, which the test thread and serve() share. m_listener needs no
    // lock: it is set before the thread starts and closed after the join.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Message> m_messages;
};

CrashInfo sample_info() {
    CrashInfo info;
    info.application_name = "Kavo Zirodava";
    return info;
}

TEST(CrashHandlerClient, SendsCrashInfoThenKeepalivesFramedLittleEndian) {
    TempDir dir;
    FakeServer server(dir.path() + "/s");
    server.listenNow();
    std::string error;
    auto client = CrashHandler::New::create(sample_info(), dir.path() + "/s", &error);
    ASSERT_NE(client, nullptr) << error;
    // The listening socket belongs to this test process, so the pid at the other end of the
    // connection is the test's own.
    EXPECT_EQ(client->serverPid(), getpid());

    Message info;
    ASSERT_TRUE(server.waitFor(kMessageCrashInfo, 1, &info));
    EXPECT_EQ(info.payload, sample_info().toJson());
    Message keepalive;
    ASSERT_TRUE(server.waitFor(kMessageKeepalive, 1, &keepalive));
    EXPECT_EQ(keepalive.payload, "keepalive");

    // create() has already sent one crash information message, so the update is the second of its
    // kind, however many keepalives lie between them.
    CrashInfo second = sample_info();
    second.graphics_vendor = "Mesa";
    ASSERT_TRUE(client->sendCrashInfo(second, &error));
    ASSERT_TRUE(server.waitFor(kMessageCrashInfo, 2, &info));
    EXPECT_EQ(nlohmann::json::parse(info.payload)["graphics_vendor"], "Mesa");
    // The first message on the wire is the crash information.
    EXPECT_EQ(server.messages().front().kind, kMessageCrashInfo);

    bool named = false;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm = read_file(task.path().string() + "/comm");
        // A thread's comm file ends in a newline, hence the one added here. Linux keeps at most 15
        // bytes of a thread name, so the 23-character name has to be compared in its shortened
        // form.
        named |= comm == Kavo::platform::short_thread_name("Crash Handler Keepalive") + "\n";
    }
    EXPECT_TRUE(named);
}

TEST(CrashHandlerClient, KeepaliveFailureIsReportedOnceAndEndsTheThread) {
    TempDir dir;
    FakeServer server(dir.path() + "/s");
    server.listenNow();
    std::string error;
    auto client = CrashHandler::New::create(sample_info(), dir.path() + "/s", &error);
    ASSERT_NE(client, nullptr) << error;
    // Receiving a message proves that serve() has stored the connection. Without this wait
    // closeConnection() could find m_conn still at -1 and do nothing.
    ASSERT_TRUE(server.waitFor(kMessageCrashInfo, 1));
    ::testing::internal::CaptureStderr();
    server.closeConnection();
    const bool ended = client->waitKeepaliveEnded(30000);
    // Fetched before the assertion on ended, so that stderr is given back even when the test stops
    // there.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    const std::string line = "Failed to send keepalive message: ";
    const std::size_t first = err.find(line);
    EXPECT_NE(first, std::string::npos) << err;
    // Searching again from one character past the first hit shows that the line was not written a
    // second time.
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    // The client stays usable for sends that report their failure.
    EXPECT_FALSE(client->sendCrashInfo(sample_info(), &error));
}

TEST(CrashHandlerClient, ListenerThatAppearsDuringTheRetriesIsReached) {
    TempDir dir;
    FakeServer server(dir.path() + "/s");
    // The attempts lie 50 ms apart and span about 500 ms. The first ones find no socket at all,
    // and the listener appears at about 100 ms, well inside that span.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.listenNow();
    });
    std::string error;
    auto client = CrashHandler::New::create(sample_info(), dir.path() + "/s", &error);
    // Joined before the first fatal assertion: returning from the test with a joinable std::thread
    // would end the whole test program.
    late.join();
    ASSERT_NE(client, nullptr) << error;
    EXPECT_TRUE(server.waitFor(kMessageCrashInfo, 1));
}

TEST(CrashHandlerClient, NoListenerFailsAfterTheRetries) {
    TempDir dir;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    auto client = CrashHandler::New::create(sample_info(), dir.path() + "/nobody", &error);
    EXPECT_EQ(client, nullptr);
    EXPECT_FALSE(error.empty());
    // Ten waits of 50 ms lie between the eleven attempts.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(CrashHandlerClient, SocketNamesThatCannotBeAddressedFailEveryAttempt) {
    // On Linux sun_path has 108 bytes including the terminator, so 107 characters is the longest
    // name that fits and 108 is the first that does not.
    EXPECT_LT(CrashHandler::connectOnce(std::string(108, 'a')), 0);
    // Outside the test folders: a name no socket can have.
    EXPECT_LT(CrashHandler::connectOnce("/tmp/\xff\xfe"), 0);
}

// --- The real server and a child that crashes on purpose ---

class CrashEndToEnd : public ::testing::Test {
protected:
    // The dump folder and the scratch folder are kept apart, so the counts of .json and .core
    // files are not disturbed by captured output or logs. Both are new for each test.
    std::vector<std::string> env() const { return {"KAVO_CRASH_DUMP_DIR=" + dumps.path()}; }
    // A mode that fails to crash makes the child return 4, and a failed start makes it return 3;
    // either way the callers' WIFSIGNALED check stops the test.
    RunResult crash(const char* mode) { return run({kChild, mode}, env(), scratch.path()); }

    TempDir dumps;
    TempDir scratch;
};

void expect_elf_core(const std::string& path) {
    const std::string core = read_file(path);
    ASSERT_GE(core.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr eh;
    // Copied out because the string's buffer has no guaranteed alignment for an ELF header. The
    // size check above keeps the copy within the data.
    std::memcpy(&eh, core.data(), sizeof(eh));
    EXPECT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(eh.e_type, ET_CORE);
    EXPECT_EQ(eh.e_machine, EM_X86_64);
    // A usable core needs more than one program header: one for the notes and at least one for
    // memory.
    EXPECT_GT(eh.e_phnum, 1);
}

// The shell reports a non-zero status when gdb is missing; the callers then skip their backtrace
// checks without failing.
bool have_gdb() {
    return std::system("gdb --version >/dev/null 2>&1") == 0;
}

std::string gdb_backtrace(const std::string& program, const std::string& core, const std::string& scratch) {
    const std::string out = scratch + "/gdb.txt";
    // -nx keeps the user's gdb start-up files from changing the output, and -batch makes gdb exit
    // after the two commands. The exit status is ignored, since any error text lands in the same
    // file and shows up in the caller's failure message. The quotes allow spaces in the paths, but
    // not single quotes.
    const std::string cmd =
        "gdb -nx -batch -ex 'info threads' -ex bt '" + program + "' '" + core + "' >'" + out + "' 2>&1";
    (void)std::system(cmd.c_str());
    return read_file(out);
}

TEST_F(CrashEndToEnd, SegfaultWritesADumpAndAReportNamingTheProgram) {
    const RunResult r = crash("segv");
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.err;
    // The child must still die from the original signal after the hook has run, so whoever started
    // it sees the real cause.
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);

    const auto reports = files_with_suffix(dumps.path(), ".json");
    const auto cores = files_with_suffix(dumps.path(), ".core");
    ASSERT_EQ(reports.size(), 1u) << r.err;
    ASSERT_EQ(cores.size(), 1u) << r.err;
    // The application name "Crash Test Child" appears in the file name in lower case, with
    // underscores for spaces.
    EXPECT_NE(fs::path(reports[0]).filename().string().find("crash_test_child_"), std::string::npos);

    const nlohmann::json report = nlohmann::json::parse(read_file(reports[0]));
    EXPECT_EQ(report["program"], "kavo_crash_test_child");
    EXPECT_EQ(report["application_name"], "Crash Test Child");
    EXPECT_EQ(report["signal_name"], "SIGSEGV");
    EXPECT_EQ(report["fault_address"], "0x0");
    // The report holds the bare file name of the core, not its path, so the pair can be moved to
    // another folder together.
    EXPECT_EQ(report["dump_file"], fs::path(cores[0]).filename().string());
    // The latest crash information, with the graphics texts of the update.
    EXPECT_EQ(report["crash_info"]["graphics_renderer"], "llvmpipe");
    EXPECT_EQ(report["crash_info"]["git_hash"], "0123abcd");
    // Where the faulting instruction lies: the program's own code.
    const std::string crashedIn = report["crash_info"]["crashed_in"];
    EXPECT_NE(crashedIn.find("kavo_crash_test_child"), std::string::npos) << crashedIn;
    EXPECT_EQ(report["crash_info"]["crashed_outside_kavo"], false);
    bool sawProgram = false, sawLibc = false;
    for (const auto& m : report["modules"]) {
        const std::string path = m["path"];
        sawProgram |= path.find("kavo_crash_test_child") != std::string::npos;
        sawLibc |= path.find("libc.so") != std::string::npos;
    }
    EXPECT_TRUE(sawProgram);
    EXPECT_TRUE(sawLibc);

    expect_elf_core(cores[0]);
    if (have_gdb()) {
        const std::string bt = gdb_backtrace(kChild, cores[0], scratch.path());
        EXPECT_NE(bt.find("crash_test_write_through_null"), std::string::npos) << bt;
        EXPECT_NE(bt.find("main"), std::string::npos) << bt;
        EXPECT_NE(bt.find("SIGSEGV"), std::string::npos) << bt;
    }
}

// An info line waits for the logger's periodic flush; the crash hook writes
// it out before the process ends.
TEST_F(CrashEndToEnd, CrashFlushesTheLogsLastLines) {
    std::vector<std::string> environment = env();
    environment.push_back("KAVO_CRASH_TEST_LOG=" + scratch.path() + "/log.txt");
    const RunResult r = run({kChild, "log_segv"}, environment, scratch.path());
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.err;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    const auto logs = files_with_suffix(scratch.path(), ".txt");
    std::string log;
    for (const std::string& path : logs) {
        // The folder also holds stdout.txt and stderr.txt, so only names starting with "log_" are
        // read. The child was given log.txt, but the files the logger writes carry something more
        // after the stem.
        log += fs::path(path).filename().string().rfind("log_", 0) == 0 ? read_file(path) : "";
    }
    EXPECT_NE(log.find("the last line before the crash"), std::string::npos) << "log files: " << logs.size();
}

// A fault inside a plug-in library: the report and the log file name it.
TEST_F(CrashEndToEnd, PluginFaultNamesTheLibraryInTheReportAndTheLogFile) {
    std::vector<std::string> environment = env();
    environment.push_back("KAVO_CRASH_TEST_LOG=" + scratch.path() + "/log.txt");
    const RunResult r = run({kChild, "plugin_segv"}, environment, scratch.path());
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.err;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_NE(r.err.find("Fault in plug-in library "), std::string::npos) << r.err;

    const auto reports = files_with_suffix(dumps.path(), ".json");
    ASSERT_EQ(reports.size(), 1u) << r.err;
    const nlohmann::json report = nlohmann::json::parse(read_file(reports[0]));
    const std::string crashedIn = report["crash_info"]["crashed_in"];
    EXPECT_NE(crashedIn.find("kavo_crash_test_faulty"), std::string::npos) << crashedIn;
    // The counterpart of the segv test, where the same flag is false because the fault lies in the
    // program's own code.
    EXPECT_EQ(report["crash_info"]["crashed_outside_kavo"], true);

    std::string log;
    for (const std::string& path : files_with_suffix(scratch.path(), ".txt")) {
        log += fs::path(path).filename().string().rfind("log_", 0) == 0 ? read_file(path) : "";
    }
    const size_t note = log.find("[CRITICAL] Fault in plug-in library ");
    ASSERT_NE(note, std::string::npos) << log;
    // The search starts at the critical line, so a mention of the library earlier in the log does
    // not count.
    EXPECT_NE(log.find("kavo_crash_test_faulty", note), std::string::npos) << log;
}

// A library's own thread blocks every signal before it faults (a sound
// server's client library does): the crash hook still runs there, the report
// names the signal and the thread, and the log file holds the line.
TEST_F(CrashEndToEnd, FaultOnALibraryThreadThatBlocksSignalsIsReportedWithTheThreadsName) {
    std::vector<std::string> environment = env();
    environment.push_back("KAVO_CRASH_TEST_LOG=" + scratch.path() + "/log.txt");
    const RunResult r = run({kChild, "library_thread_segv"}, environment, scratch.path());
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.err;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_NE(r.err.find("Fatal signal SIGSEGV (11) on thread \"Library Worker\""), std::string::npos) << r.err;

    const auto reports = files_with_suffix(dumps.path(), ".json");
    ASSERT_EQ(reports.size(), 1u) << r.err;
    const nlohmann::json report = nlohmann::json::parse(read_file(reports[0]));
    // When a fault raises a signal that the thread has blocked, Linux kills the process without
    // running the handler. A report with this thread's name therefore shows that the hook got to
    // run despite the blocking.
    EXPECT_EQ(report["signal_name"], "SIGSEGV");
    EXPECT_EQ(report["thread_name"], "Library Worker");
    EXPECT_EQ(files_with_suffix(dumps.path(), ".core").size(), 1u);

    std::string log;
    for (const std::string& path : files_with_suffix(scratch.path(), ".txt")) {
        log += fs::path(path).filename().string().rfind("log_", 0) == 0 ? read_file(path) : "";
    }
    EXPECT_NE(log.find("[CRITICAL] Fatal signal SIGSEGV (11) on thread \"Library Worker\""), std::string::npos)
        << log;
}

TEST_F(CrashEndToEnd, SecondCrashNeverOverwritesTheFirst) {
    const RunResult first = crash("segv");
    ASSERT_TRUE(WIFSIGNALED(first.status)) << first.err;
    const auto reportsBefore = files_with_suffix(dumps.path(), ".json");
    ASSERT_EQ(reportsBefore.size(), 1u);
    const std::string firstReport = read_file(reportsBefore[0]);
    const std::string firstCore = read_file(files_with_suffix(dumps.path(), ".core")[0]);

    const RunResult second = crash("fpe");
    ASSERT_TRUE(WIFSIGNALED(second.status)) << second.err;
    EXPECT_EQ(WTERMSIG(second.status), SIGFPE);
    const auto reports = files_with_suffix(dumps.path(), ".json");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(files_with_suffix(dumps.path(), ".core").size(), 2u);
    // The first report is compared byte for byte with the copy taken before the second crash, so a
    // rewrite under the same name would show.
    EXPECT_EQ(read_file(reportsBefore[0]), firstReport);
    EXPECT_EQ(read_file(files_with_suffix(dumps.path(), ".core")[0]), firstCore);
    // Picks whichever report is not the first one, without assuming how the two names sort.
    const std::string other = reports[0] == reportsBefore[0] ? reports[1] : reports[0];
    EXPECT_EQ(nlohmann::json::parse(read_file(other))["signal_name"], "SIGFPE");
}

TEST_F(CrashEndToEnd, AbortThroughTheBreakpointTrapIsDumped) {
    const RunResult r = crash("trap");
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.err;
    EXPECT_EQ(WTERMSIG(r.status), SIGTRAP);
    // The abort message must reach stderr although the process is then killed by the trap signal.
    EXPECT_NE(r.err.find("[ABORT] crash test"), std::string::npos) << r.err;
    const auto reports = files_with_suffix(dumps.path(), ".json");
    ASSERT_EQ(reports.size(), 1u) << r.err;
    const nlohmann::json report = nlohmann::json::parse(read_file(reports[0]));
    EXPECT_EQ(report["signal_name"], "SIGTRAP");
    expect_elf_core(files_with_suffix(dumps.path(), ".core")[0]);
    if (have_gdb()) {
        const std::string bt =
            gdb_backtrace(kChild, files_with_suffix(dumps.path(), ".core")[0], scratch.path());
        EXPECT_NE(bt.find("dump_core_and_abort"), std::string::npos) << bt;
    }
}

TEST_F(CrashEndToEnd, CrashOnASecondThreadMakesThatThreadTheCurrentOneOfTheDump) {
    const RunResult r = crash("thread_segv");
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.err;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    const auto reports = files_with_suffix(dumps.path(), ".json");
    ASSERT_EQ(reports.size(), 1u) << r.err;
    const nlohmann::json report = nlohmann::json::parse(read_file(reports[0]));
    // On Linux the main thread's id equals the pid, so a differing id shows that the report names
    // another thread.
    EXPECT_NE(report["thread_id"], report["pid"]);
    EXPECT_GE(report["thread_count"].get<int>(), 3); // main, keepalive, worker
    if (have_gdb()) {
        // "bt" shows the current thread, which must be the one that crashed.
        const std::string bt =
            gdb_backtrace(kChild, files_with_suffix(dumps.path(), ".core")[0], scratch.path());
        const std::size_t frame0 = bt.find("#0 ");
        ASSERT_NE(frame0, std::string::npos) << bt;
        EXPECT_NE(bt.find("crash_test_write_through_null", frame0), std::string::npos) << bt;
    }
}

TEST_F(CrashEndToEnd, StackOverflowIsDumpedFromTheAlternateStack) {
    const RunResult r = crash("overflow");
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.err;
    // With the normal stack used up, the kernel has no room there for a handler's frame and would
    // kill the process without a report. The report and core below exist only if the hook ran on
    // its own stack.
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    const auto reports = files_with_suffix(dumps.path(), ".json");
    ASSERT_EQ(reports.size(), 1u) << r.err;
    EXPECT_EQ(nlohmann::json::parse(read_file(reports[0]))["signal_name"], "SIGSEGV");
    expect_elf_core(files_with_suffix(dumps.path(), ".core")[0]);
    if (have_gdb()) {
        const std::string bt =
            gdb_backtrace(kChild, files_with_suffix(dumps.path(), ".core")[0], scratch.path());
        // Each recursion takes more than 4096 bytes, so a stack of 8 MiB gives a backtrace of up
        // to about 2000 frames; the failure message shows only its beginning.
        EXPECT_NE(bt.find("crash_test_recurse"), std::string::npos) << bt.substr(0, 4000);
    }
}

TEST_F(CrashEndToEnd, ProgramThatEndsNormallyLeavesNoReportAndNoServer) {
    const RunResult r = run({kChild, "start"}, env(), scratch.path());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    // The one child is the server, which is still running while the program counts.
    EXPECT_NE(r.out.find("started=1 children=1"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(files_with_suffix(dumps.path(), ".json").empty());
}

TEST_F(CrashEndToEnd, FailedConnectionStopsTheServerInsteadOfLeavingItRunning) {
    // A temporary folder this long makes the socket name reach 108 bytes.
    const std::string longTmp = scratch.path() + "/" + std::string(100, 't');
    ASSERT_TRUE(fs::create_directories(longTmp));
    std::vector<std::string> e = env();
    e.push_back("TMPDIR=" + longTmp);
    const RunResult r = run({kChild, "start"}, e, scratch.path());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    // The child counts both running and unreaped processes, so 0 means the server was stopped and
    // also waited for. The exit status of 0 above shows that a failed start does not end the
    // program.
    EXPECT_NE(r.out.find("started=0 children=0"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.err.find("Failed to create crash handler: "), std::string::npos) << r.err;
}

TEST_F(CrashEndToEnd, MissingServerProgramIsReportedOnceAndTheProgramGoesOn) {
    // The copy sits in a folder without the server program, unlike the original in kRuntimeDir.
    const std::string lonely = scratch.path() + "/kavo_crash_test_child";
    fs::copy_file(kChild, lonely);
    fs::permissions(lonely, fs::perms::owner_all);
    const RunResult r = run({lonely, "start"}, env(), scratch.path());
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_NE(r.out.find("started=0"), std::string::npos) << r.out;
    const std::string line = "Failed to spawn crash handler: ";
    const std::size_t first = r.err.find(line);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(line, first + 1), std::string::npos) << r.err;
}

// A peer may send messages of kinds the server does not know at will: the
// first is said, the rest are counted in one closing line.
TEST(CrashHandlerServer, UnknownMessageKindsAreSaidOnceAndCounted) {
    TempDir scratch;
    const std::string socketPath = scratch.path() + "/s";
    RunResult result;
    // run() returns only when the server has exited, so it needs its own thread. That thread
    // writes result, which may be read only after the join.
    std::thread server(
        [&] { result = run({kRuntimeDir + "/kavo_crash_handler_server", socketPath, "App"}, {}, scratch.path()); });
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof(addr.sun_path) - 1);
    int fd = -1;
    // The server listens within moments of its start; 20 s is far above that.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fd < 0 && std::chrono::steady_clock::now() < until) {
        // A new socket for each attempt, because the state of a socket after a failed connect() is
        // not specified.
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(fd);
            fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    const bool connected = fd >= 0;
    constexpr int kMessages = 500;
    for (int i = 0; connected && i < kMessages; ++i) {
        u8 header[kHeaderSize];
        // Cycles through the kinds 0x7700, 0x7701 and 0x7702 with an empty payload, so the header
        // alone is a complete message. Three kinds with a single notice show that the notice is
        // given once per run, not once per kind.
        encode_header(header, 0x7700 + static_cast<u32>(i % 3), 0);
        // MSG_NOSIGNAL turns a connection the server has dropped into a failed send instead of a
        // SIGPIPE that would kill the test program.
        EXPECT_EQ(send(fd, header, kHeaderSize, MSG_NOSIGNAL), static_cast<ssize_t>(kHeaderSize));
    }
    if (connected) {
        // The server ends when its peer is gone and the join below waits for that end, so the
        // close has to come first.
        close(fd);
    }
    server.join();
    // The fatal assertions come after the join, since returning with a joinable thread would end
    // the test program.
    ASSERT_TRUE(connected) << "the server never listened on " << socketPath << "\n" << result.err;
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.err;
    size_t said = 0;
    for (size_t at = result.err.find("ignoring message kind"); at != std::string::npos;
         at = result.err.find("ignoring message kind", at + 1)) {
        ++said;
    }
    EXPECT_EQ(said, 1u) << result.err;
    // The total covers all 500 messages, including the one that was announced.
    EXPECT_NE(result.err.find("ignored " + std::to_string(kMessages) + " messages of unknown kinds in all"),
              std::string::npos)
        << result.err;
}

TEST(CrashHandlerServer, WrongArgumentsOrUnusableSocketEndWithNonZeroExit) {
    TempDir scratch;
    const std::string server = kRuntimeDir + "/kavo_crash_handler_server";
    const RunResult noArgs = run({server}, {}, scratch.path());
    ASSERT_TRUE(WIFEXITED(noArgs.status));
    EXPECT_NE(WEXITSTATUS(noArgs.status), 0);
    // The parent folders do not exist, so the socket cannot be created there.
    const RunResult badSocket =
        run({server, scratch.path() + "/missing/folder/s", "App"}, {}, scratch.path());
    ASSERT_TRUE(WIFEXITED(badSocket.status));
    EXPECT_NE(WEXITSTATUS(badSocket.status), 0);
    // 121 characters, more than a socket address can hold. WIFEXITED makes sure that the server
    // refuses such a name by exiting and does not crash on it.
    const RunResult tooLong = run({server, "/" + std::string(120, 's'), "App"}, {}, scratch.path());
    ASSERT_TRUE(WIFEXITED(tooLong.status));
    EXPECT_NE(WEXITSTATUS(tooLong.status), 0);
}

} // namespace
} // namespace kavo_crash_handler
