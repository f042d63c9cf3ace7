#include "net/link/udp_socket.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "net/link/datagram.h"
#include "utils/log.h"

namespace net::link {

namespace {
constexpr const char* kUtilsTag = "net::link::utils";

// Messages per sendmmsg call, and datagrams in them (a GSO message carries
// up to kMaxGsoSegments): a frame's datagrams leave in one call where GSO
// takes them, so that the receiver finds its trains queued together.
constexpr std::size_t kSendMessages = 64;
constexpr std::size_t kSendDatagrams = 1024;
// Pieces of memory (iovecs) per call, and per message (the kernel's
// UIO_MAXIOV): gathered datagrams of a few pieces each fill a call as whole
// ones do.
constexpr std::size_t kSendPieces = 2048;
constexpr std::size_t kMaxMessagePieces = 1024;
// Segments of one GSO message: the least of what kernels take (UDP_MAX_SEGMENTS).
constexpr std::size_t kMaxGsoSegments = 64;
// One GSO message is one UDP datagram before segmentation.
constexpr std::size_t kMaxGsoBytes = kMaxSendableDatagramSize;
// Larger datagrams leave one by one: a GSO segment must fit the route's MTU
// (the kernel refuses it otherwise, where it would fragment a plain datagram);
// this fits a 1500-byte MTU over IPv6 as over IPv4.
constexpr std::size_t kMaxGsoSegment = 1452;

// A send's control messages: its GSO segment size and its source.
union SendControl {
    char bytes[CMSG_SPACE(sizeof(std::uint16_t)) + kSourceControlBytes];
    cmsghdr align;
};
// A receive's: the GRO segment size and the local end (twice the room, so
// that a message the kernel adds does not cut them).
union ReceiveControl {
    char bytes[2 * (CMSG_SPACE(sizeof(int)) + kSourceControlBytes)];
    cmsghdr align;
};

void log_send_failure(const UdpSocket& socket, const SocketAddress& target, int error) {
    const auto local = socket.local_address();
    const std::string local_text = local ? local->to_string() : std::string("(unknown)");
    if (error == EAGAIN || error == EWOULDBLOCK) {
        KAVO_TAG_LOG(0, kUtilsTag, "Would block sending from: %s to %s: %s", local_text.c_str(),
                     target.to_string().c_str(), std::strerror(error));
    } else {
        KAVO_TAG_LOG(0, kUtilsTag, "Failed to send packet with link: %s. %s", local_text.c_str(),
                     std::strerror(error));
    }
}

// Errors with which a kernel or device refuses UDP GSO (no support, no
// checksum offload on the route's device).
bool gso_refused(int error) {
    return error == EIO || error == EINVAL || error == ENOPROTOOPT || error == EOPNOTSUPP;
}
} // namespace

Result<std::shared_ptr<UdpSocket>, int> UdpSocket::create_link_socket(const SocketAddress& bind_address) {
    const bool v6 = bind_address.is_v6();
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return err(errno);
    }
    auto fail = [fd]() {
        const int error = errno;
        ::close(fd);
        return err(error);
    };
    if (v6) {
        const int off = 0;
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off)) != 0) {
            return fail();
        }
    } else {
        // Type-of-service byte 1, as peers of this protocol have always used.
        const int tos = 1;
        if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) {
            return fail();
        }
    }
    const int size = kBufferBytes;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size)) != 0) {
        return fail();
    }
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return fail();
    }
    // Bound to every address of the host: each datagram says which one it
    // came to, and the socket answers from there.
    std::shared_ptr<AnswerSources> answer_sources;
    if (bind_address.ip().is_unspecified()) {
        if (!enable_local_ends(fd, v6)) {
            return fail();
        }
        answer_sources = std::make_shared<AnswerSources>();
    }
    if (::bind(fd, bind_address.raw(), bind_address.raw_length()) != 0) {
        return fail();
    }
    return std::make_shared<UdpSocket>(fd, v6, std::move(answer_sources));
}

UdpSocket::~UdpSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<SocketAddress> UdpSocket::local_address() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
        return std::nullopt;
    }
    return SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&storage), length);
}

int UdpSocket::duplicate() const {
    return fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

bool send_to(const UdpSocket& socket, const std::uint8_t* data, std::size_t length,
             const SocketAddress& destination) {
    const SocketAddress target = socket.is_ipv6() ? destination.to_v6_mapped() : destination;
    const int error = send_answering(socket.fd(), std::span<const std::uint8_t>(data, length), target,
                                     socket.answer_sources().get());
    if (error != 0) {
        log_send_failure(socket, target, error);
        return false;
    }
    return true;
}

std::span<const std::uint8_t> GatheredDatagrams::joined(std::size_t i, std::vector<std::uint8_t>& scratch) const {
    const DatagramList pieces = pieces_of(i);
    if (pieces.size() == 1) {
        return pieces[0];
    }
    scratch.clear();
    for (const auto& piece : pieces) {
        scratch.insert(scratch.end(), piece.begin(), piece.end());
    }
    return scratch;
}

std::size_t send_batch(UdpSocket& socket, GatheredDatagrams datagrams, const SocketAddress& destination) {
    const std::size_t count = datagrams.size();
    if (count == 1 && datagrams.pieces_of(0).size() == 1) {
        const auto datagram = datagrams.pieces_of(0)[0];
        return send_to(socket, datagram.data(), datagram.size(), destination) ? 0 : 1;
    }
    std::size_t lost = 0;
    const SocketAddress target = socket.is_ipv6() ? destination.to_v6_mapped() : destination;
    AnswerSources* const sources = socket.answer_sources().get();
    std::optional<LocalEnd> source = sources != nullptr ? sources->find(target) : std::nullopt;
    mmsghdr messages[kSendMessages];
    iovec iovs[kSendPieces];
    SendControl controls[kSendMessages];
    std::size_t first_datagram[kSendMessages]; // of each message
    bool segmented[kSendMessages];             // the message is a GSO message
    std::size_t next = 0;
    while (next < count) {
        // Up to kSendMessages messages of kSendDatagrams datagrams in all: a
        // run of equal sizes (its last one may be shorter) is one GSO message
        // while GSO is on.
        const bool gso = socket.uses_gso();
        std::size_t message_count = 0;
        std::size_t used = 0;      // datagrams
        std::size_t used_iovs = 0; // pieces, adjacent ones joined
        while (next + used < count && used < kSendDatagrams && message_count < kSendMessages) {
            const std::size_t start = next + used;
            const DatagramList first_pieces = datagrams.pieces_of(start);
            if (first_pieces.size() > kMaxMessagePieces) {
                // More pieces than a message takes: the messages before it
                // go first, then it goes alone, joined.
                if (message_count > 0) {
                    break;
                }
                thread_local std::vector<std::uint8_t> joined;
                const auto bytes = datagrams.joined(start, joined);
                if (!send_to(socket, bytes.data(), bytes.size(), destination)) {
                    ++lost;
                }
                ++next;
                continue;
            }
            if (used_iovs + first_pieces.size() > kSendPieces) {
                break; // the next call takes it
            }
            iovec* const message_iovs = iovs + used_iovs;
            std::size_t iov_count = 0;
            auto append = [&](DatagramList pieces) {
                for (const auto& piece : pieces) {
                    if (piece.empty()) {
                        continue;
                    }
                    if (iov_count > 0) {
                        iovec& last = message_iovs[iov_count - 1];
                        if (static_cast<const std::uint8_t*>(last.iov_base) + last.iov_len == piece.data()) {
                            last.iov_len += piece.size();
                            continue;
                        }
                    }
                    message_iovs[iov_count].iov_base = const_cast<std::uint8_t*>(piece.data());
                    message_iovs[iov_count].iov_len = piece.size();
                    ++iov_count;
                }
            };
            append(first_pieces);
            const std::size_t segment = datagrams.datagram_size(start);
            std::size_t segments = 1;
            std::size_t bytes = segment;
            if (gso && segment > 0 && segment <= kMaxGsoSegment) {
                while (start + segments < count && used + segments < kSendDatagrams &&
                       segments < kMaxGsoSegments) {
                    const DatagramList pieces = datagrams.pieces_of(start + segments);
                    if (iov_count + pieces.size() > kMaxMessagePieces ||
                        used_iovs + iov_count + pieces.size() > kSendPieces) {
                        break;
                    }
                    const std::size_t size = datagrams.datagram_size(start + segments);
                    if (size == 0 || size > segment || bytes + size > kMaxGsoBytes) {
                        break;
                    }
                    append(pieces);
                    bytes += size;
                    ++segments;
                    if (size < segment) {
                        break; // only the last segment may be shorter
                    }
                }
            }
            msghdr& header = messages[message_count].msg_hdr;
            header = msghdr{};
            header.msg_name = const_cast<sockaddr*>(target.raw());
            header.msg_namelen = target.raw_length();
            header.msg_iov = message_iovs;
            header.msg_iovlen = iov_count;
            char* const control_bytes = controls[message_count].bytes;
            std::size_t control_length = 0;
            if (segments > 1) {
                auto* control = reinterpret_cast<cmsghdr*>(control_bytes);
                control->cmsg_level = SOL_UDP;
                control->cmsg_type = UDP_SEGMENT;
                control->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
                const auto size = static_cast<std::uint16_t>(segment);
                std::memcpy(CMSG_DATA(control), &size, sizeof(size));
                control_length = CMSG_SPACE(sizeof(std::uint16_t));
            }
            if (source) {
                control_length += write_source_control(control_bytes + control_length, target, *source);
            }
            if (control_length > 0) {
                header.msg_control = control_bytes;
                header.msg_controllen = control_length;
            }
            first_datagram[message_count] = start;
            segmented[message_count] = segments > 1;
            ++message_count;
            used += segments;
            used_iovs += iov_count;
        }

        std::size_t done = 0;
        bool restart = false;
        while (done < message_count) {
            const int sent = ::sendmmsg(socket.fd(), messages + done, static_cast<unsigned>(message_count - done),
                                        MSG_NOSIGNAL);
            if (sent > 0) {
                done += static_cast<std::size_t>(sent);
                continue;
            }
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (source && source_refused(error)) {
                // The local address the destination was answered from is
                // gone: once more from the system's choice (which GSO may
                // still refuse, below).
                sources->forget(target);
                source.reset();
                next = first_datagram[done];
                restart = true;
                break;
            }
            if (segmented[done] && gso_refused(error)) {
                // This kernel or route takes no GSO: once more, one message per datagram.
                KAVO_TAG_LOG(1, kUtilsTag, "UDP GSO refused (%s); sending datagram by datagram",
                             std::strerror(error));
                socket.disable_gso();
                next = first_datagram[done];
                restart = true;
                break;
            }
            log_send_failure(socket, target, error);
            // That message's datagrams are lost, the later ones still go.
            const std::size_t end = done + 1 < message_count ? first_datagram[done + 1] : next + used;
            lost += end - first_datagram[done];
            ++done;
        }
        if (!restart) {
            next += used;
        }
    }
    return lost;
}

Result<std::shared_ptr<UdpSocket>, PortStep> open_ipv4_port(std::optional<std::uint32_t> bind_address,
                                                            std::uint16_t port, const PortOptions& options) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        return err(PortStep::Socket);
    }
    auto socket = std::make_shared<UdpSocket>(fd, false);
    if (options.receive_buffer_size != 0) {
        const int size = static_cast<int>(std::min<std::uint32_t>(options.receive_buffer_size, 0x7fffffff));
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) != 0) {
            return err(PortStep::ReceiveBuffer);
        }
    }
    timeval timeout{};
    timeout.tv_sec = options.receive_timeout_ms / 1000;
    timeout.tv_usec = static_cast<suseconds_t>((options.receive_timeout_ms % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0) {
        return err(PortStep::ReceiveTimeout);
    }
    const int on = 1;
    if (options.reuse_address && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        return err(PortStep::ReuseAddress);
    }
    if (options.broadcast && setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        return err(PortStep::Broadcast);
    }
    sockaddr_in bind{};
    bind.sin_family = AF_INET;
    bind.sin_port = htons(port);
    bind.sin_addr.s_addr = bind_address ? *bind_address : htonl(INADDR_ANY);
    // A socket bound to a unicast address never receives what is sent to a
    // group: with a group the socket binds the group itself and joins it on
    // the interface of bind_address.
    ip_mreq request{};
    if (!options.multicast_group.empty()) {
        if (inet_pton(AF_INET, options.multicast_group.c_str(), &request.imr_multiaddr) != 1) {
            return err(PortStep::Multicast);
        }
        request.imr_interface = bind.sin_addr;
        bind.sin_addr = request.imr_multiaddr;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&bind), sizeof(bind)) != 0) {
        return err(PortStep::Bind);
    }
    if (!options.multicast_group.empty() &&
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
        return err(PortStep::Multicast);
    }
    return socket;
}

long receive_ipv4(const UdpSocket& socket, std::uint8_t* buffer, std::size_t size, char (&source)[16],
                  std::uint16_t* source_port) {
    sockaddr_in from{};
    socklen_t from_length = sizeof(from);
    // MSG_TRUNC reports a longer datagram's real length.
    const ssize_t n = ::recvfrom(socket.fd(), buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                                 &from_length);
    if (n < 0) {
        return -1;
    }
    inet_ntop(AF_INET, &from.sin_addr, source, sizeof(source));
    *source_port = ntohs(from.sin_port);
    return static_cast<long>(n);
}

bool send_ipv4(const UdpSocket& socket, const char* address, std::uint16_t port, const std::uint8_t* data,
               std::size_t length) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
        return false;
    }
    const ssize_t sent =
        ::sendto(socket.fd(), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    return sent >= 0 && static_cast<std::size_t>(sent) == length;
}

Result<std::uint16_t, LocalInfoError> local_ipv4(const UdpSocket& socket, char (&address)[16]) {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return err(LocalInfoError::Name);
    }
    if (inet_ntop(AF_INET, &local.sin_addr, address, sizeof(address)) == nullptr) {
        return err(LocalInfoError::Text);
    }
    return static_cast<std::uint16_t>(ntohs(local.sin_port));
}

void shutdown_receive(const UdpSocket& socket) {
    ::shutdown(socket.fd(), SHUT_RD);
}

bool enable_gro(int fd) {
    const int on = 1;
    return setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof(on)) == 0;
}

bool set_lltp_source_filter(int fd, const std::optional<SocketAddress>& lltp_source) {
    std::optional<std::uint32_t> ip; // host order
    if (lltp_source) {
        const sockaddr* raw = lltp_source->raw();
        if (raw->sa_family == AF_INET) {
            ip = ntohl(reinterpret_cast<const sockaddr_in*>(raw)->sin_addr.s_addr);
        } else if (raw->sa_family == AF_INET6) {
            const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(raw)->sin6_addr;
            if (IN6_IS_ADDR_V4MAPPED(&a)) {
                std::uint32_t v4 = 0;
                std::memcpy(&v4, a.s6_addr + 12, sizeof(v4));
                ip = ntohl(v4);
            }
        }
    }
    if (!ip) {
        const int dummy = 0;
        // ENOENT: there was none.
        return setsockopt(fd, SOL_SOCKET, SO_DETACH_FILTER, &dummy, sizeof(dummy)) == 0 || errno == ENOENT;
    }
    // The program sees the datagram from its UDP header on (offset 0; the
    // length counts the header); SKF_NET_OFF reaches the IP header.
    constexpr std::uint32_t kUdpHeader = 8;
    constexpr std::uint8_t kSampleAt = 14;
    constexpr std::uint8_t kAcceptAt = 19;
    constexpr std::uint8_t kDropAt = 20;
    auto to = [](std::uint8_t from, std::uint8_t target) { return static_cast<std::uint8_t>(target - from - 1); };
    // Other senders' frames pass where their number falls in a sample: an
    // eighth of the numbers, by a multiplier and a residue drawn for each
    // filter (a sender cannot tell which), every packet of a frame alike, so
    // that a sampled frame arrives whole.
    std::random_device random;
    const std::uint32_t multiplier = (random() & 0xFFFFu) | 1u;
    const std::uint32_t residue = random() & 7u;
    sock_filter code[] = {
        /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        /* 1 */ BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kUdpHeader + kMinDatagramSize, 0, to(1, kAcceptAt)),
        /* 2 */ BPF_STMT(BPF_ALU | BPF_SUB | BPF_K, 1),
        /* 3 */ BPF_STMT(BPF_MISC | BPF_TAX, 0),
        /* 4 */ BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0), // the type byte
        /* 5 */ BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, static_cast<std::uint32_t>(NetworkPacketType::P2P),
                         to(5, kDropAt), 0), // no link type: nothing reads it
        /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(NetworkPacketType::Lltp), 0,
                         to(6, kAcceptAt)),
        /* 7 */ BPF_STMT(BPF_LD | BPF_B | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF)),
        /* 8 */ BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 4), // IP version
        /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 4, 0, to(9, kAcceptAt)),
        /* 10 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF + 12)), // source
        /* 11 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, *ip, 0, to(11, kSampleAt)),
        /* 12 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 0), // UDP source port
        /* 13 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, lltp_source->port(), to(13, kAcceptAt), to(13, kSampleAt)),
        /* 14 */ BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kUdpHeader + 2), // the frame number (a packet too short: dropped)
        /* 15 */ BPF_STMT(BPF_ALU | BPF_MUL | BPF_K, multiplier),
        /* 16 */ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xFFFFu),
        /* 17 */ BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 13),
        /* 18 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, residue, 0, to(18, kDropAt)),
        /* 19 */ BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
        /* 20 */ BPF_STMT(BPF_RET | BPF_K, 0),
    };
    static_assert(sizeof(code) / sizeof(code[0]) == kDropAt + 1);
    const sock_fprog program{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof(program)) == 0;
}

std::optional<std::uint64_t> socket_drops(int fd) {
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(info);
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 || length <= SK_MEMINFO_DROPS * sizeof(info[0])) {
        return std::nullopt;
    }
    return info[SK_MEMINFO_DROPS];
}

struct BatchReceiver::State {
    mmsghdr messages[kBatch];
    iovec iovs[kBatch];
    sockaddr_storage names[kBatch];
    ReceiveControl controls[kBatch];
};

BatchReceiver::BatchReceiver(std::size_t pool_buffers)
    : pool_(std::make_unique<ReceiveBufferPool>(kSlotBytes, pool_buffers)), state_(std::make_unique<State>()) {
    for (std::size_t i = 0; i < kBatch; ++i) {
        state_->iovs[i].iov_len = kSlotBytes;
    }
}

BatchReceiver::~BatchReceiver() {
    for (ReceiveBuffer*& buffer : slots_) {
        if (buffer != nullptr) {
            buffer->release();
            buffer = nullptr;
        }
    }
}

std::uint8_t* BatchReceiver::slot_bytes(std::size_t i) const {
    return static_cast<std::uint8_t*>(state_->iovs[i].iov_base);
}

void BatchReceiver::arm() {
    for (std::size_t i = 0; i < kBatch; ++i) {
        if (slots_[i] == nullptr) {
            slots_[i] = pool_->take();
        }
        if (slots_[i] != nullptr) {
            state_->iovs[i].iov_base = slots_[i]->bytes();
            continue;
        }
        // Consumers hold every buffer: this slot receives into spare bytes,
        // which the next batch reuses (what is kept of them is copied).
        if (!spare_) {
            spare_.reset(new std::uint8_t[kBatch * kSlotBytes]);
        }
        state_->iovs[i].iov_base = spare_.get() + i * kSlotBytes;
    }
}

void BatchReceiver::disarm(std::size_t i) {
    slots_[i]->release();
    slots_[i] = nullptr;
}

int BatchReceiver::receive_raw(int fd) {
    arm();
    for (std::size_t i = 0; i < kBatch; ++i) {
        msghdr& header = state_->messages[i].msg_hdr;
        header = msghdr{};
        header.msg_name = &state_->names[i];
        header.msg_namelen = sizeof(state_->names[i]);
        header.msg_iov = &state_->iovs[i];
        header.msg_iovlen = 1;
        header.msg_control = state_->controls[i].bytes;
        header.msg_controllen = sizeof(state_->controls[i].bytes);
        state_->messages[i].msg_len = 0;
    }
    const int n = ::recvmmsg(fd, state_->messages, kBatch, MSG_DONTWAIT, nullptr);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    return n;
}

void BatchReceiver::read_controls(std::size_t i, std::size_t* segment, std::optional<LocalEnd>* local) const {
    msghdr& header = state_->messages[i].msg_hdr;
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr; control = CMSG_NXTHDR(&header, control)) {
        if (control->cmsg_level == SOL_UDP && control->cmsg_type == UDP_GRO) {
            int size = 0;
            std::memcpy(&size, CMSG_DATA(control), sizeof(size));
            *segment = size > 0 ? static_cast<std::size_t>(size) : 0;
        } else if (auto end = read_local_end(*control)) {
            *local = end;
        }
    }
}

bool BatchReceiver::truncated(std::size_t i) const {
    return (state_->messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || length(i) >= kSlotBytes;
}

std::size_t BatchReceiver::length(std::size_t i) const {
    return state_->messages[i].msg_len;
}

std::optional<SocketAddress> BatchReceiver::source(std::size_t i) const {
    // Every source enters the link layer here, in its normal form: on a
    // dual-stack socket an IPv4 sender arrives IPv4-mapped and goes on as the
    // IPv4 address it is, as on a socket of either family.
    const auto from = SocketAddress::from_sockaddr(reinterpret_cast<const sockaddr*>(&state_->names[i]),
                                                   state_->messages[i].msg_hdr.msg_namelen);
    return from ? std::optional<SocketAddress>(from->normal()) : std::nullopt;
}

} // namespace net::link
