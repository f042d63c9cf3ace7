/*
 * Serves a single client process over a Unix stream socket and turns its crash request into files
 * on disk. run_server binds the socket, waits for one connection, checks the peer's user and then
 * loops over messages, each a fixed-size header followed by its payload. Crash information is kept
 * until a crash request arrives; handle_crash then claims a pair of files, writes the dump, writes
 * the JSON report and tells the loop whether to acknowledge. The client waits for that answer, so
 * everything that reads the process must happen before the ack or the closing of the connection.
 * The socket path is shared with the SIGTERM handler through a global buffer.
 */
#include "crash_handler/server/crash_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "crash_handler/crash_protocol.h"
#include "crash_handler/server/core_dump_writer.h"
#include "crash_handler/server/crash_report.h"

namespace kavo_crash_handler::server {

namespace {

// The program connects within about half a second of starting us.
constexpr int kAcceptTimeoutMs = 10 * 1000;

// Socket path removed by the SIGTERM handler (the program stops us that way
// when its connection failed).
char g_socketPath[sizeof(sockaddr_un::sun_path)] = {};

// Runs as a signal handler, so it is limited to async-signal-safe calls: unlink and _exit, with no
// stdio, allocation or destructors. That is also why the path is kept in a plain char array. An
// empty path means there is no socket file to remove.
void on_terminate(int) {
    if (g_socketPath[0] != '\0') {
        unlink(g_socketPath);
    }
    _exit(1);
}

// The format must hold exactly one %s. Variable text goes in as the argument, so a '%' inside a
// path or error message is printed as it is; a caller with nothing to add passes "".
void say(const char* format, const std::string& text) {
    std::fprintf(stderr, "kavo_crash_handler_server: ");
    std::fprintf(stderr, format, text.c_str());
    std::fprintf(stderr, "\n");
}

// Loops because a stream socket may deliver a message in pieces. False covers both an error and
// the peer closing (recv gives 0), even halfway through; the bytes already taken are gone from the
// stream, so the caller must stop reading after a false.
bool read_exact(int fd, u8* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sends a bare header with payload length 0. MSG_NOSIGNAL turns a vanished peer into an error
// return instead of a SIGPIPE.
bool send_ack(int fd) {
    u8 header[kHeaderSize];
    encode_header(header, kMessageCrashAck, 0);
    std::size_t done = 0;
    while (done < kHeaderSize) {
        const ssize_t n = send(fd, header + done, kHeaderSize - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The formatted text must fit in 63 characters plus the terminator, as strftime leaves the buffer
// unspecified otherwise. The formats used here give 20 characters.
std::string utc_time(const char* format) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof(buf), format, &tm);
    return buf;
}

// The name of a thread of the process ("comm"), read while the process
// waits for its dump; empty when the thread cannot be read.
std::string thread_name(pid_t pid, u32 threadId) {
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(threadId) + "/comm";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    char buffer[64];
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    close(fd);
    if (n <= 0) {
        return {};
    }
    std::string name(buffer, static_cast<std::size_t>(n));
    // The kernel ends the comm file with a newline, which is not part of the name.
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

// Writes the dump and report. True when the dump was written.
bool handle_crash(pid_t pid, const CrashContext& context, const std::string& applicationName,
                  const std::string& crashInfoJson) {
    CrashReport report;
    report.applicationName = applicationName;
    report.pid = pid;
    report.context = context;
    report.threadName = thread_name(pid, context.threadId);
    report.utcTime = utc_time("%Y-%m-%dT%H:%M:%SZ");
    report.crashInfoJson = crashInfoJson;

    const std::string folder = crash_dump_folder();
    // File names use '-' where the report's time has ':', giving for example
    // "kavo_2026-12-14T08-30-00Z_4711" for the tag "kavo" and pid 4711.
    const std::string stem =
        file_tag(applicationName) + "_" + utc_time("%Y-%m-%dT%H-%M-%SZ") + "_" + std::to_string(pid);
    ReportFiles files;
    std::string error;
    if (!claim_report_files(folder, stem, &files, &error)) {
        say("cannot store the crash: %s", error);
        return false;
    }

    report.dumpWritten = write_core_dump(pid, context, files.dumpFd, DumpOptions{}, &report.summary, &error);
    if (report.dumpWritten) {
        // Flushes the dump to disk before the caller can send the ack, so an acknowledged dump
        // does not depend on data still waiting in the page cache.
        fdatasync(files.dumpFd);
    } else {
        report.dumpError = error;
        say("dump failed: %s", error);
    }
    close(files.dumpFd);
    // A failed dump leaves no partial file behind, but the report is still written and carries the
    // error text.
    if (!report.dumpWritten) {
        unlink(files.dumpPath.c_str());
    }

    // Keeps just the file name. Without a slash, rfind gives npos, and npos + 1 wraps to 0, which
    // keeps the whole string.
    const std::size_t slash = files.dumpPath.rfind('/');
    const std::string text = report_json(report, files.dumpPath.substr(slash + 1));
    std::size_t done = 0;
    // write may take part of the text, so the loop goes on from the count done. A failure here is
    // logged and does not change the return value, which depends on the dump alone.
    while (done < text.size()) {
        const ssize_t n = write(files.reportFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            say("cannot write the report: %s", std::strerror(errno));
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    fdatasync(files.reportFd);
    close(files.reportFd);
    say("crash report written: %s", files.reportPath);
    return report.dumpWritten;
}

} // namespace

int run_server(const std::string& socketName, const std::string& applicationName) {
    // A name as long as the buffer is refused too, since a byte must remain for the terminating
    // NUL. With Linux's 108-byte sun_path the longest accepted name has 107 bytes.
    if (socketName.empty() || socketName.size() >= sizeof(g_socketPath)) {
        say("socket name too long or empty: %s", socketName);
        return 1;
    }
    // Covers writes without MSG_NOSIGNAL, such as messages to a stderr pipe whose reader has gone;
    // they fail instead of ending the server.
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        say("socket: %s", std::strerror(errno));
        return 1;
    }
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketName.data(), socketName.size());
    // Only this user may connect to the socket.
    const mode_t oldMask = umask(0077);
    const int bound = bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    // Saved at once, before later calls can overwrite errno.
    const int bindErr = errno;
    umask(oldMask);
    if (bound != 0) {
        say("cannot listen on %s", socketName + ": " + std::strerror(bindErr));
        close(listener);
        return 1;
    }
    // Filled after bind succeeded, so the handler cannot delete a file that this process did not
    // create, and before the handler is installed, so it finds the complete path.
    std::memcpy(g_socketPath, socketName.data(), socketName.size());
    std::signal(SIGTERM, on_terminate);
    std::signal(SIGINT, SIG_IGN); // a Ctrl+C is the program's to handle

    // Clears the global path last: a SIGTERM arriving before that still removes the file, while
    // one arriving later leaves alone whatever may then exist under that name.
    auto stop_listening = [&] {
        close(listener);
        unlink(socketName.c_str());
        g_socketPath[0] = '\0';
    };
    if (listen(listener, 1) != 0) {
        say("listen: %s", std::strerror(errno));
        stop_listening();
        return 1;
    }
    pollfd p{listener, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&p, 1, kAcceptTimeoutMs)) < 0 && errno == EINTR) {
    }
    // Zero is the timeout; a negative value is a poll error other than EINTR. Both end the server
    // the same way.
    if (ready <= 0) {
        say("no program connected to %s", socketName);
        stop_listening();
        return 1;
    }
    const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    stop_listening(); // one program per server
    if (conn < 0) {
        say("accept: %s", std::strerror(errno));
        return 1;
    }

    // The kernel supplies these credentials, not the client's messages. The pid obtained here is
    // the one dumped later.
    ucred peer;
    socklen_t peerSize = sizeof(peer);
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != getuid()) {
        say("refusing a connection from another user%s", "");
        close(conn);
        return 1;
    }

    std::string crashInfoJson;
    std::vector<u8> payload;
    u64 unknownMessages = 0;
    for (;;) {
        u8 header[kHeaderSize];
        if (!read_exact(conn, header, kHeaderSize)) {
            break; // the program ended
        }
        // The header starts with two u32 values, the message kind and then the payload length.
        const u32 kind = get_u32(header);
        const u32 length = get_u32(header + 4);
        // Checked before the resize, so a bad length cannot cause a huge allocation.
        if (length > kMaxPayload) {
            say("message of %s bytes refused", std::to_string(length));
            close(conn);
            return 1;
        }
        // The payload is read for every kind, even those ignored below; otherwise the next header
        // would be read from the middle of this message.
        payload.resize(length);
        if (length > 0 && !read_exact(conn, payload.data(), length)) {
            break;
        }
        switch (kind) {
        case kMessageKeepalive:
            break;
        case kMessageCrashInfo:
            // Replaces earlier information, so the report holds the latest text received before
            // the crash request.
            crashInfoJson.assign(reinterpret_cast<const char*>(payload.data()), payload.size());
            break;
        case kMessageCrashRequest: {
            // decode_crash_context gets a pointer without a length, so the exact size must be
            // established first.
            if (length != kCrashContextSize) {
                say("crash request of %s bytes refused", std::to_string(length));
                close(conn);
                return 1;
            }
            // Only the connected process is ever dumped, whatever the request says.
            const CrashContext context = decode_crash_context(payload.data());
            if (handle_crash(peer.pid, context, applicationName, crashInfoJson)) {
                // Sent after the dump and the report are finished. The loop then goes on until the
                // program closes its end.
                send_ack(conn);
            } else {
                // Closing tells the waiting program not to wait any longer.
                close(conn);
                return 1;
            }
            break;
        }
        default:
            // A peer may send these at will: the first is said, the rest counted.
            if (unknownMessages++ == 0) {
                say("ignoring message kind %s (later unknown kinds are counted, not said)", std::to_string(kind));
            }
            break;
        }
    }
    if (unknownMessages > 1) {
        say("ignored %s messages of unknown kinds in all", std::to_string(unknownMessages));
    }
    close(conn);
    return 0;
}

} // namespace kavo_crash_handler::server
