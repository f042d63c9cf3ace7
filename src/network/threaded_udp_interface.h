#pragma once
// Plain UDP ports with a dedicated receive thread, for code that talks UDP
// outside the network manager's links (GigE Vision discovery, GVCP, GVSP).
// IPv4 only. One call opens a port and starts "UDP Rx: <name>", which hands
// every datagram (at most 16384 bytes; longer ones are dropped) to a
// callback; sends go out from the same socket.

#include <string>

#include "utils/types.h"

namespace Kavo {

// Called on the receive thread for each datagram. data and address (dotted
// decimal) are valid only during the call; port in host order. The result is
// not looked at.
using UdpReceiveCallback = bool (*)(void* userData, const u8* data, u32 length, const char* address,
                                    u16 port);

struct UdpPortOptions {
    u32 receive_buffer_size = 0; // bytes; 0 keeps the system default
    u32 receive_timeout_ms = 0;  // socket receive timeout; 0 waits without limit
    std::string name;            // thread name suffix; empty: the port number
    bool reuse_address = false;
    bool broadcast = false;
    std::string multicast_group; // dotted decimal; joined on the bound interface
};

struct UdpHandle;

// handle must hold null. bindAddress: IPv4 in network byte order, or null for
// all interfaces. False (after an error line) when anything fails; *handle
// stays null then.
bool udp_open_port(UdpHandle** handle, i32 port, UdpReceiveCallback callback, void* userData,
                   const u32* bindAddress, UdpPortOptions options);
// One datagram to address:port (1..65535); false for invalid arguments or a failed send.
bool udp_send_to(UdpHandle* handle, const char* address, i32 port, const u8* data, i32 length);
bool udp_is_receiving(UdpHandle* handle);
// Either output may be null; the address buffer must hold 16 bytes.
bool udp_get_socket_info(UdpHandle* handle, i32* port, char* address);
// Stops the receive thread (at once, whatever the timeout), closes the socket
// and frees the handle. Null does nothing. Never from the receive callback.
void udp_close_port(UdpHandle* handle);

} // namespace Kavo
