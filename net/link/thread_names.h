#pragma once
// Thread names of the network side. Linux keeps 15 bytes of a thread name, so
// each full name (used in log lines) has a fixed short form for the system.
//
//   "Connection Packet Receiver" -> "conn-receiver"
//   "Connection Keep Alive"      -> "conn-keepalive"
//   "Extended Link Stats"        -> "ext-link-stats"
//   "Create links thread"        -> "create-links"
//   "Send Worker"                -> "send-worker"

#include <string>

namespace net::link {

struct ThreadName {
    const char* full;
    const char* os;
};

inline constexpr ThreadName kThreadPacketReceiver{"Connection Packet Receiver", "conn-receiver"};
inline constexpr ThreadName kThreadKeepAlive{"Connection Keep Alive", "conn-keepalive"};
inline constexpr ThreadName kThreadExtendedLinkStats{"Extended Link Stats", "ext-link-stats"};
inline constexpr ThreadName kThreadCreateLinks{"Create links thread", "create-links"};
inline constexpr ThreadName kThreadSendWorker{"Send Worker", "send-worker"};

// Names the calling thread with the short form.
void name_current_thread(const ThreadName& name);
// Name of the calling thread as the system holds it (for tests).
std::string current_thread_os_name();

} // namespace net::link
