#include "crash_handler/crash_handler.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_handler/crash_protocol.h"
#include "crash_handler/crash_record.h"
#include "platform/loaded_modules.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/thread.h"
#include "kavo_utf8.h"

namespace kavo_crash_handler {

namespace {

constexpr int kConnectAttempts = 11;
constexpr auto kConnectRetryDelay = std::chrono::milliseconds(50);
constexpr auto kKeepaliveInterval = std::chrono::seconds(1);
// How long a crashing thread waits for the dump before dying anyway.
constexpr int kCrashAckTimeoutMs = 120 * 1000;
constexpr std::size_t kSunPathSize = sizeof(sockaddr_un::sun_path); // 108

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGTRAP, SIGBUS, SIGFPE, SIGILL};
constexpr int kCrashSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);

// --- Process-wide hook state, read by the signal handler (async-signal-safe
// accesses only: atomics and plain memory) ---
std::atomic<int> g_hookSocket{-1};
std::atomic<int> g_crashingThread{0};
CrashRecord g_crashRecord;
struct sigaction g_previous[kCrashSignalCount];
// Alternate signal stack of the thread that attached the hook, so that a stack
// overflow there still reaches the handler.
constexpr std::size_t kAltStackSize = 64 * 1024;
alignas(16) u8 g_altStack[kAltStackSize];


bool write_all_signal_safe(int fd, const u8* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_exact_signal_safe(int fd, u8* data, std::size_t size, int timeoutMs) {
    while (size > 0) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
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

void restore_default_dispositions() {
    for (int sig : kCrashSignals) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof(sa));
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// Runs on the crashing thread, possibly on the alternate stack. Only
// async-signal-safe calls, but for the log flush, which gives up when the
// logger is busy rather than wait.
void crash_signal_handler(int sig, siginfo_t* info, void* ucontext) {
    const int tid = static_cast<int>(syscall(SYS_gettid));
    int expected = 0;
    if (!g_crashingThread.compare_exchange_strong(expected, tid)) {
        if (expected == tid) {
            // The handler itself crashed: give up on the dump.
            restore_default_dispositions();
            raise(sig);
            return;
        }
        // Another thread is already being dumped; it ends the process.
        for (;;) {
            pause();
        }
    }

    // The log's last lines (a plug-in's own error among them) reach the file
    // before anything else can go wrong, then the line naming this signal
    // and thread, which stands even when no dump can be written.
    Kavo::log_flush_after_crash();
    Kavo::platform::fault_note_fatal_signal(sig);

    const int fd = g_hookSocket.load();
    if (fd >= 0) {
        g_crashRecord.magic = kCrashRecordMagic;
        g_crashRecord.version = kCrashRecordVersion;
        g_crashRecord.signal = sig;
        if (info) {
            std::memcpy(&g_crashRecord.info, info, sizeof(siginfo_t));
        }
        if (ucontext) {
            std::memcpy(&g_crashRecord.context, ucontext, sizeof(ucontext_t));
        }
        CrashContext context;
        context.threadId = static_cast<u32>(tid);
        context.signal = sig;
        context.code = info ? info->si_code : 0;
        context.recordAddress = reinterpret_cast<u64>(&g_crashRecord);

        u8 message[kHeaderSize + kCrashContextSize];
        encode_header(message, kMessageCrashRequest, kCrashContextSize);
        encode_crash_context(context, message + kHeaderSize);
        if (write_all_signal_safe(fd, message, sizeof(message))) {
            // Any answer but an acknowledgement means no dump; either way the
            // process ends below.
            u8 header[kHeaderSize];
            if (read_exact_signal_safe(fd, header, kHeaderSize, kCrashAckTimeoutMs) &&
                get_u32(header) != kMessageCrashAck) {
                static const char kInvalid[] = "received invalid response to crash\n";
                (void)!write(STDERR_FILENO, kInvalid, sizeof(kInvalid) - 1);
            }
        }
    }

    // End the process by the original signal: a fault re-executes and hits
    // the default action, a raised signal is delivered again once we return.
    restore_default_dispositions();
    raise(sig);
}

bool attach_crash_hook() {
    stack_t ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.ss_sp = g_altStack;
    ss.ss_size = kAltStackSize;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) {
        return false;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = crash_signal_handler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kCrashSignals) {
        sigaddset(&sa.sa_mask, sig);
    }
    for (int i = 0; i < kCrashSignalCount; ++i) {
        if (sigaction(kCrashSignals[i], &sa, &g_previous[i]) != 0) {
            for (int k = 0; k < i; ++k) {
                sigaction(kCrashSignals[k], &g_previous[k], nullptr);
            }
            return false;
        }
    }
    return true;
}

void detach_crash_hook() {
    for (int i = 0; i < kCrashSignalCount; ++i) {
        sigaction(kCrashSignals[i], &g_previous[i], nullptr);
    }
}

std::string errno_text(int err) {
    return std::strerror(err);
}

} // namespace

int CrashHandler::connectOnce(const std::string& socketName) {
    if (socketName.size() >= kSunPathSize || !kavo_utf8::valid(socketName)) {
        return -EINVAL;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socketName.data(), socketName.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        const int err = errno;
        close(fd);
        return -err;
    }
    return fd;
}

int CrashHandler::sendMessage(int socketFd, u32 kind, const void* payload, u32 length) {
    u8 header[kHeaderSize];
    encode_header(header, kind, length);
    iovec parts[2] = {{header, kHeaderSize}, {const_cast<void*>(payload), length}};
    msghdr msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.msg_iov = parts;
    msg.msg_iovlen = length > 0 ? 2 : 1;
    std::size_t remaining = kHeaderSize + length;
    while (remaining > 0) {
        const ssize_t n = sendmsg(socketFd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A short write on a stream socket: move the iovecs past what went out.
        remaining -= static_cast<std::size_t>(n);
        std::size_t consumed = static_cast<std::size_t>(n);
        while (consumed > 0 && msg.msg_iovlen > 0) {
            if (consumed >= msg.msg_iov[0].iov_len) {
                consumed -= msg.msg_iov[0].iov_len;
                msg.msg_iov++;
                msg.msg_iovlen--;
            } else {
                msg.msg_iov[0].iov_base = static_cast<u8*>(msg.msg_iov[0].iov_base) + consumed;
                msg.msg_iov[0].iov_len -= consumed;
                consumed = 0;
            }
        }
    }
    return 0;
}

std::unique_ptr<CrashHandler> CrashHandler::New::create(const CrashInfo& info, const std::string& socketName,
                                                        std::string* error) {
    int fd = -1;
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        fd = connectOnce(socketName);
        if (fd >= 0) {
            break;
        }
        if (attempt == kConnectAttempts) {
            *error = errno_text(-fd);
            return nullptr;
        }
        std::this_thread::sleep_for(kConnectRetryDelay);
    }

    std::unique_ptr<CrashHandler> handler(new CrashHandler());
    handler->m_socket = fd;
    ucred peer;
    socklen_t peerSize = sizeof(peer);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0) {
        handler->m_serverPid = peer.pid;
        // Yama's restricted ptrace would otherwise keep the server from
        // reading this process; only that one pid is allowed.
        prctl(PR_SET_PTRACER, static_cast<unsigned long>(peer.pid), 0, 0, 0);
    }

    try {
        handler->m_keepalive = std::thread([h = handler.get()] { h->keepaliveLoop(); });
    } catch (const std::system_error&) {
        clean_exit("failed to spawn thread", 1);
    }

    if (!attach_crash_hook()) {
        clean_exit("failed to attach signal handler", 1);
    }
    handler->m_hookAttached = true;
    g_crashingThread.store(0);
    g_hookSocket.store(fd);

    if (!handler->sendCrashInfo(info, error)) {
        return nullptr; // the destructor stops the keepalive thread and detaches the hook
    }
    return handler;
}

CrashHandler::~CrashHandler() {
    stopKeepalive();
    if (m_hookAttached) {
        int expected = m_socket;
        g_hookSocket.compare_exchange_strong(expected, -1);
        detach_crash_hook();
    }
    if (m_socket >= 0) {
        close(m_socket);
    }
}

bool CrashHandler::sendCrashInfo(const CrashInfo& info, std::string* error) {
    const std::string json = info.toJson();
    std::lock_guard sendLock(m_sendMutex);
    const int err = sendMessage(m_socket, kMessageCrashInfo, json.data(), static_cast<u32>(json.size()));
    if (err != 0) {
        if (error) {
            *error = errno_text(err);
        }
        return false;
    }
    return true;
}

bool CrashHandler::waitKeepaliveEnded(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_keepaliveEnded; });
}

void CrashHandler::stopKeepalive() {
    {
        std::lock_guard lock(m_mutex);
        m_shutdown = true;
    }
    m_wake.notify_all();
    if (m_keepalive.joinable()) {
        m_keepalive.join();
    }
}

void CrashHandler::keepaliveLoop() {
    set_thread_info("Crash Handler Keepalive", Kavo::thread_role_other);
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_wake.wait_for(lock, kKeepaliveInterval, [&] { return m_shutdown; })) {
            break;
        }
        lock.unlock();
        int err = 0;
        {
            std::lock_guard sendLock(m_sendMutex);
            err = sendMessage(m_socket, kMessageKeepalive, kKeepalivePayload, kKeepaliveSize);
        }
        lock.lock();
        if (err != 0) {
            std::fprintf(stderr, "Failed to send keepalive message: %s\n", errno_text(err).c_str());
            // The server is gone; reap it if it was our child so no zombie stays.
            if (m_serverPid > 0) {
                waitpid(m_serverPid, nullptr, WNOHANG);
            }
            break;
        }
    }
    m_keepaliveEnded = true;
    m_wake.notify_all();
}

} // namespace kavo_crash_handler
