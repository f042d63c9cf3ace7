/*
 * Spawns the crash handler server as a child process, connects to it over a local socket with a
 * freshly generated name, and publishes the resulting client in one atomic pointer. update_info
 * only reads that pointer, so it can send nothing until start has succeeded. Both first copy the
 * caller's AppInfo into a CrashInfo that owns its strings.
 */
#include "crash_handler/crash_handling.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "crash_handler/crash_handler.h"
#include "platform/environment.h"
#include "utils/kavo_assert.h"
#include "utils/uuid.h"

extern char** environ;

namespace crash_handling {

namespace {

// Set once, never destroyed: the hook must stay until the process ends.
std::atomic<kavo_crash_handler::CrashHandler*> g_client{nullptr};

// Fields not set here keep CrashInfo's defaults, so crashed_in and hostname go out as "unknown".
kavo_crash_handler::CrashInfo crash_info_from(const AppInfo* info) {
    KAVO_ASSERT(info != nullptr);
    KAVO_ASSERT(info->application_name != nullptr && info->build_time != nullptr &&
                info->git_hash != nullptr && info->graphics_vendor != nullptr &&
                info->graphics_renderer != nullptr && info->graphics_version != nullptr);
    kavo_crash_handler::CrashInfo c;
    c.application_name = info->application_name;
    c.git_hash = info->git_hash;
    c.build_time = info->build_time;
    c.graphics_vendor = info->graphics_vendor;
    c.graphics_renderer = info->graphics_renderer;
    c.graphics_version = info->graphics_version;
    return c;
}

// Stops a server whose connection failed so that it does not linger.
void stop_server(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    // A wait interrupted by a signal is repeated; once it returns the pid, the child is reaped and
    // leaves no zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::string make_socket_name() {
    std::string folder = Kavo::platform::temp_directory();
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder + Kavo::uuid_to_string(Kavo::generate_uuid());
}

std::string server_path() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) {
        std::fprintf(stderr, "Failed to get module filename.\n");
        clean_exit("Failed to get path to Kavo executable", 1);
    }
    // readlink writes no terminating NUL, so the length has to come from its return value.
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    // Keeps the slash itself: "/opt/app/kavo" has its last one at index 8 and is cut to the 9
    // characters "/opt/app/".
    path.resize(slash == std::string::npos ? 0 : slash + 1);
    return path + "kavo_crash_handler_server";
}

bool start(const AppInfo* info) {
    const kavo_crash_handler::CrashInfo crashInfo = crash_info_from(info);
    const std::string socketName = make_socket_name();
    const std::string server = server_path();

    // The server gets its own process group so that a Ctrl+C in the terminal
    // reaches the program's orderly shutdown without killing the server first.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    std::string appName = crashInfo.application_name;
    char* argv[] = {const_cast<char*>(server.c_str()), const_cast<char*>(socketName.c_str()), appName.data(),
                    nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, hence strerror on the result
    // below.
    const int spawnError = posix_spawn(&pid, server.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (spawnError != 0) {
        std::fprintf(stderr, "Failed to spawn crash handler: %s\n", std::strerror(spawnError));
        return false;
    }

    std::string error;
    // The server may not be listening yet right after the spawn; create retries the connection,
    // sleeping at most 10 times 50 ms between its 11 attempts.
    std::unique_ptr<kavo_crash_handler::CrashHandler> client =
        kavo_crash_handler::CrashHandler::New::create(crashInfo, socketName, &error);
    if (!client) {
        std::fprintf(stderr, "Failed to create crash handler: %s\n", error.c_str());
        stop_server(pid);
        return false;
    }

    kavo_crash_handler::CrashHandler* expected = nullptr;
    // The exchange succeeds only while the slot is null. The unique_ptr must still own the client
    // here, so release comes afterwards.
    if (!g_client.compare_exchange_strong(expected, client.get())) {
        clean_exit("Failed to set crash handler", 1);
    }
    client.release(); // lives until the process ends
    return true;
}

bool update_info(const AppInfo* info) {
    const kavo_crash_handler::CrashInfo crashInfo = crash_info_from(info);
    kavo_crash_handler::CrashHandler* client = g_client.load();
    if (client == nullptr) {
        return false;
    }
    // A null error pointer is allowed: sendCrashInfo checks it before storing the reason.
    return client->sendCrashInfo(crashInfo, nullptr);
}

} // namespace crash_handling
