#pragma once
// crash_handling: starts kavo_crash_handler_server next to the running program
// and keeps the one process-wide crash handler client.
//
// Runs before the logger exists, so its messages go straight to standard
// error. Not thread-safe: called by the thread that creates the engine.

#include <string>

namespace crash_handling {

// Texts that identify the program in crash reports. All pointers non-null,
// NUL-terminated; the graphics texts are empty before the graphics layer
// started and at most 127 characters.
struct AppInfo {
    const char* application_name;
    const char* build_time;
    const char* git_hash;
    const char* graphics_vendor;
    const char* graphics_renderer;
    const char* graphics_version;
};

// Starts the server with (socket name, application name), connects to it and
// stores the client. True when crash handling runs. On failure the reason is
// printed to standard error, a started server is stopped again, and the
// program goes on without crash reports. A null record or text ends the
// process, as does a second successful start.
bool start(const AppInfo* info);

// Sends new crash information through the stored client. False when there is
// no client or the send failed (not reported).
bool update_info(const AppInfo* info);

// --- Parts of start, exposed for the program's tests ---

// "<temp folder>/<new random uuid>", the address of the server's socket.
std::string make_socket_name();
// The folder of the running program's executable joined with
// "kavo_crash_handler_server". Ends the process (non-zero) when the
// executable's path cannot be read.
std::string server_path();

} // namespace crash_handling
