#pragma once
// Names for a plug-in's own threads. Every thread a plug-in starts names
// itself first thing, so that the system's thread list (and a crash report)
// tells it apart from the host thread that started it, whose name it would
// otherwise carry.

#include <cstddef>
#include <string>

namespace kavo_sdk {

// Linux keeps at most 15 bytes of a thread name (without the NUL).
constexpr std::size_t max_thread_name_bytes = 15;

// `name` as the system keeps it: its first 15 bytes, cut on a UTF-8
// character boundary.
std::string system_thread_name(const char* name);

// Gives the calling thread system_thread_name(name). A refusal by the system
// leaves the thread as it was (the name is for people reading thread lists).
void set_thread_name(const char* name);

} // namespace kavo_sdk
