#pragma once
// kavo_crash_handler::CrashHandler: the program's side of the out-of-process
// crash handler. It holds the connection to kavo_crash_handler_server, a
// thread "Crash Handler Keepalive" that sends a keepalive every second, and
// the crash hook: handlers for the fatal signals (SIGSEGV, SIGABRT, SIGTRAP
// from dump_core_and_abort, SIGBUS, SIGFPE, SIGILL) that ask the server for a
// dump of this process, wait until it is written, then let the signal end the
// process as it would have without the hook.
//
// One client at a time owns the hook. Linux only: the server reads this
// process with ptrace, which the client permits for the server's pid.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "crash_handler/crash_info.h"
#include "utils/types.h"

namespace kavo_crash_handler {

class CrashHandler {
public:
    struct New {
        // Connects (up to 11 attempts, 50 ms apart), starts the keepalive
        // thread, attaches the crash hook and sends the crash information.
        // Null with *error set when the connection or the first send fails.
        // A thread that cannot start or a hook that cannot be attached ends
        // the process (non-zero exit).
        static std::unique_ptr<CrashHandler> create(const CrashInfo& info, const std::string& socketName,
                                                    std::string* error);
    };

    // Stops the keepalive thread (closes the shutdown channel and joins it),
    // detaches the crash hook and closes the connection.
    ~CrashHandler();
    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

    // Sends new crash information (kind 404). False with *error on failure.
    bool sendCrashInfo(const CrashInfo& info, std::string* error);

    // The server's process id as the socket reports it.
    int serverPid() const { return m_serverPid; }

    // Waits up to timeoutMs for the keepalive thread to end by itself (a
    // failed send). True when it has ended.
    bool waitKeepaliveEnded(int timeoutMs);

    // One message as a single gather write of header and payload. Usable from
    // any thread. 0 or errno.
    static int sendMessage(int socketFd, u32 kind, const void* payload, u32 length);

    // Connects a local stream socket to socketName: one attempt. Names that are
    // not valid UTF-8 or of 108 bytes or more fail. The fd, or -errno.
    static int connectOnce(const std::string& socketName);

private:
    CrashHandler() = default;
    void keepaliveLoop();
    void stopKeepalive();

    int m_socket = -1;
    int m_serverPid = 0;
    // Keeps the keepalive thread's and the caller's messages whole on the
    // socket. The crash hook writes without it (it may interrupt a holder).
    std::mutex m_sendMutex;

    // Shutdown channel of capacity 1: a flag under a mutex, with "closed" the
    // only message ever sent. m_mutex guards m_shutdown and m_keepaliveEnded.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_shutdown = false;
    bool m_keepaliveEnded = false;
    std::thread m_keepalive;
    bool m_hookAttached = false;
};

} // namespace kavo_crash_handler
