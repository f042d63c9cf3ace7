#pragma once
// A TCP port of 127.0.0.1 held by a listening socket for the object's life:
// a server that binds it meanwhile is refused and says so.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tpx_fakes {

class HeldTcpPort {
public:
    HeldTcpPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
                ::listen(fd_, 1) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        port_ = ntohs(addr.sin_port);
    }
    ~HeldTcpPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldTcpPort(const HeldTcpPort&) = delete;
    HeldTcpPort& operator=(const HeldTcpPort&) = delete;

    bool held() const { return held_; }
    std::uint16_t port() const { return port_; }

private:
    int fd_;
    bool held_ = false;
    std::uint16_t port_ = 0;
};

} // namespace tpx_fakes
