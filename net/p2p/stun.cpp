#include "net/p2p/stun.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include "net/p2p/messages.h"
#include "net/tunnel/crypto.h"
#include "utils/log.h"
#include "utils/log_rate_limit.h"

namespace net::link::p2p {

namespace {

constexpr const char* kStunTag = "net::link::p2p::stun";
std::atomic<std::uint64_t> g_malformed_stun{0};

std::uint16_t load16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t load32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool network_unreachable(const LinkError& error) {
    return error.kind == LinkError::Kind::Io && error.detail.find("(os error " + std::to_string(ENETUNREACH) + ")") !=
                                                    std::string::npos;
}

std::optional<SocketAddress> read_xor_mapped(std::span<const std::uint8_t> value, const TransactionId& id) {
    if (value.size() < 4) {
        return std::nullopt;
    }
    const std::uint8_t family = value[1];
    const std::uint16_t port = static_cast<std::uint16_t>(load16(&value[2]) ^ (kStunMagicCookie >> 16));
    std::uint8_t mask[16];
    for (int i = 0; i < 4; ++i)
        mask[i] = static_cast<std::uint8_t>(kStunMagicCookie >> (24 - 8 * i));
    std::memcpy(mask + 4, id.data(), 12);
    if (family == 0x01 && value.size() == 8) {
        std::uint8_t bytes[4];
        for (int i = 0; i < 4; ++i)
            bytes[i] = value[4 + i] ^ mask[i];
        return SocketAddress(IpAddress::v4(bytes), port);
    }
    if (family == 0x02 && value.size() == 20) {
        std::uint8_t bytes[16];
        for (int i = 0; i < 16; ++i)
            bytes[i] = value[4 + i] ^ mask[i];
        return SocketAddress(IpAddress::v6(bytes), port);
    }
    return std::nullopt;
}

SocketAddress unspecified_of(const SocketAddress& server, std::uint16_t port) {
    return SocketAddress(server.is_v6() ? IpAddress::v6_unspecified() : IpAddress::v4(0u), port);
}

} // namespace

namespace {
awaitable<Result<StunMapped, LinkError>> query_or_skip(SocketAddress bind_addr, std::optional<SocketAddress> server) {
    if (!server) {
        co_return err(LinkError::of(LinkError::Kind::Creating));
    }
    co_return co_await query_stun_server(bind_addr, *server);
}
} // namespace

std::uint64_t stun_malformed_count() {
    return g_malformed_stun.load(std::memory_order_relaxed);
}

std::vector<std::uint8_t> build_binding_request(const TransactionId& id) {
    std::vector<std::uint8_t> request(kStunHeaderSize, 0);
    request[0] = kStunBindingRequest >> 8;
    request[1] = kStunBindingRequest & 0xFF;
    for (int i = 0; i < 4; ++i)
        request[4 + i] = static_cast<std::uint8_t>(kStunMagicCookie >> (24 - 8 * i));
    std::memcpy(&request[8], id.data(), id.size());
    return request;
}

StunParse parse_stun_response(std::span<const std::uint8_t> datagram, const TransactionId& id) {
    StunParse result;
    if (datagram.size() < kStunHeaderSize || (datagram[0] & 0xC0) != 0 ||
        load32(&datagram[4]) != kStunMagicCookie) {
        return result; // Malformed: not STUN at all
    }
    const std::size_t length = load16(&datagram[2]);
    if (length % 4 != 0 || length != datagram.size() - kStunHeaderSize) {
        return result;
    }
    if (std::memcmp(&datagram[8], id.data(), id.size()) != 0) {
        result.kind = StunParse::NotOurs;
        return result;
    }
    const std::uint16_t type = load16(&datagram[0]);
    if (type != kStunBindingSuccess && type != kStunBindingError) {
        result.kind = StunParse::NotOurs;
        return result;
    }
    std::optional<SocketAddress> mapped;
    std::string error_text;
    std::size_t at = kStunHeaderSize;
    while (at < datagram.size()) {
        if (datagram.size() - at < 4) {
            return result;
        }
        const std::uint16_t attribute = load16(&datagram[at]);
        const std::size_t value_length = load16(&datagram[at + 2]);
        const std::size_t padded = (value_length + 3) / 4 * 4;
        if (padded > datagram.size() - at - 4) {
            return result; // declared beyond the datagram
        }
        const auto value = datagram.subspan(at + 4, value_length);
        if (attribute == kStunXorMappedAddress && !mapped) {
            mapped = read_xor_mapped(value, id);
            if (!mapped) {
                result.kind = StunParse::NoMappedAddress;
                result.error = "XOR-MAPPED-ADDRESS does not decode";
                return result;
            }
        } else if (attribute == kStunErrorCode && value.size() >= 4) {
            const int code = (value[2] & 0x07) * 100 + value[3];
            error_text = "error response " + std::to_string(code) + ": " +
                         std::string(reinterpret_cast<const char*>(value.data() + 4), value.size() - 4);
        }
        at += 4 + padded;
    }
    if (type == kStunBindingError) {
        result.kind = StunParse::ErrorResponse;
        result.error = error_text.empty() ? std::string("error response") : error_text;
        return result;
    }
    if (!mapped) {
        result.kind = StunParse::NoMappedAddress;
        result.error = "response has no XOR-MAPPED-ADDRESS";
        return result;
    }
    result.kind = StunParse::Mapped;
    result.mapped = *mapped;
    return result;
}

awaitable<Result<StunMapped, LinkError>> query_stun_server(SocketAddress bind_addr, SocketAddress server) {
    const SocketAddress effective =
        bind_addr.ip().is_unspecified() ? unspecified_of(server, bind_addr.port()) : bind_addr;
    KAVO_TAG_LOG(0, kStunTag, "Creating P2P socket with bind %s for STUN server %s", effective.to_string().c_str(),
                 server.to_string().c_str());
    auto created = UdpSocket::create_link_socket(effective);
    if (!created) {
        co_return err(LinkError::io_errno(created.error()));
    }
    std::shared_ptr<UdpSocket> socket = std::move(*created);
    auto executor = co_await asio::this_coro::executor;
    int error = 0;
    auto registered = register_duplicate(executor, *socket, &error);
    if (!registered) {
        co_return err(LinkError::io_errno(error));
    }
    // Not connected: the socket goes on to punch holes, where the peer may
    // answer from any port (and undoing a connect would give up the port
    // the server saw). Answers from other senders are dropped below.
    asio::error_code ec;
    const asio::ip::udp::endpoint server_endpoint = to_endpoint(server);
    KAVO_TAG_LOG(0, kStunTag, "Connected to STUN server from socket addr: %s",
                 socket->local_address().value_or(SocketAddress{}).to_string().c_str());

    TransactionId id{};
    tunnel::crypto::random_bytes(id.data(), id.size());
    const std::vector<std::uint8_t> request = build_binding_request(id);
    KAVO_TAG_LOG(0, kStunTag, "Sending STUN message: Binding request, %zu bytes", request.size());

    const auto deadline = Clock::now() + kStunAnswerWait;
    auto next_send = Clock::now();
    int attempt = 0;
    std::vector<std::uint8_t> buffer(2048);
    asio::steady_timer timer(executor);
    while (Clock::now() < deadline) {
        if (Clock::now() >= next_send) {
            registered->send_to(asio::buffer(request), server_endpoint, 0, ec);
            if (ec && attempt == 0) {
                co_return err(LinkError::of(LinkError::Kind::Stun, ec.message()));
            }
            ++attempt;
            next_send = Clock::now() + kStunRto * attempt;
        }
        timer.expires_at(std::min(next_send, deadline));
        asio::ip::udp::endpoint from;
        auto first = co_await (registered->async_receive_from(asio::buffer(buffer), from, use_awaitable) ||
                               timer.async_wait(use_awaitable));
        if (first.index() != 0) {
            continue;
        }
        const std::size_t n = std::get<0>(first);
        const StunParse parsed = from_endpoint(from).to_v6_mapped() == server.to_v6_mapped()
                                     ? parse_stun_response(std::span<const std::uint8_t>(buffer.data(), n), id)
                                     : StunParse{StunParse::NotOurs, {}, {}};
        switch (parsed.kind) {
        case StunParse::Malformed:
        case StunParse::NotOurs: {
            g_malformed_stun.fetch_add(1, std::memory_order_relaxed);
            static Kavo::LogRateLimit line; // anyone can send to the lookup's socket at will
            if (std::uint64_t held = 0; line.allow(&held)) {
                KAVO_TAG_LOG(1, kStunTag,
                             "Dropped a datagram that is no answer to the Binding request (%zu bytes)%s", n,
                             Kavo::log_suppressed_note(held).c_str());
            }
            continue;
        }
        case StunParse::ErrorResponse:
        case StunParse::NoMappedAddress:
            co_return err(LinkError::of(LinkError::Kind::Stun, parsed.error));
        case StunParse::Mapped:
            KAVO_TAG_LOG(0, kStunTag, "Got %s from STUN server", parsed.mapped.to_string().c_str());
            co_return StunMapped{parsed.mapped, socket};
        }
    }
    co_return err(p2p_failed("STUN query to " + server.to_string() + " timed out"));
}

awaitable<Result<StunWanAddrs, LinkError>> query_wan_addresses(SocketAddress bind_addr, std::string stun_server) {
    std::vector<SocketAddress> servers;
    if (auto literal = parse_socket_address(stun_server)) {
        servers.push_back(*literal);
    } else {
        const std::size_t colon = stun_server.rfind(':');
        if (colon == std::string::npos) {
            co_return err(p2p_failed("Failed to resolve STUN server " + stun_server + ": invalid socket address"));
        }
        std::string host = stun_server.substr(0, colon);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        asio::ip::udp::resolver resolver(co_await asio::this_coro::executor);
        const std::string port = stun_server.substr(colon + 1);
        auto [ec, results] = co_await resolver.async_resolve(host, port, as_tuple(use_awaitable));
        if (ec) {
            co_return err(p2p_failed("Failed to resolve STUN server " + stun_server + ": " + ec.message()));
        }
        for (const auto& entry : results) {
            servers.push_back(from_endpoint(entry.endpoint()));
        }
    }
    if (servers.empty()) {
        co_return err(p2p_failed("STUN server " + stun_server + " resolved to no addresses"));
    }
    if (!bind_addr.ip().is_unspecified()) {
        SocketAddress server = servers.front();
        for (const SocketAddress& s : servers) {
            if (s.is_v6() == bind_addr.is_v6()) {
                server = s;
                break;
            }
        }
        auto single = co_await query_stun_server(bind_addr, server);
        if (!single) {
            co_return err(single.error());
        }
        StunWanAddrs out;
        (bind_addr.is_v6() ? out.v6 : out.v4) = std::move(*single);
        co_return out;
    }
    std::optional<SocketAddress> v4;
    std::optional<SocketAddress> v6;
    for (const SocketAddress& s : servers) {
        if (!s.is_v6() && !v4)
            v4 = s;
        if (s.is_v6() && !v6)
            v6 = s;
    }
    // Both families at once, the IPv4 query started first; a family without
    // a server address is not attempted.
    awaitable<Result<StunMapped, LinkError>> q4 = query_or_skip(bind_addr, v4);
    awaitable<Result<StunMapped, LinkError>> q6 = query_or_skip(bind_addr, v6);
    auto [r4, r6] = co_await (std::move(q4) && std::move(q6));
    StunWanAddrs out;
    if (r4) {
        out.v4 = std::move(*r4);
    } else if (v4 && !network_unreachable(r4.error())) {
        KAVO_TAG_LOG(1, kStunTag, "IPv4 STUN query failed: %s", r4.error().text().c_str());
    }
    if (r6) {
        out.v6 = std::move(*r6);
    } else if (v6 && !network_unreachable(r6.error())) {
        KAVO_TAG_LOG(1, kStunTag, "IPv6 STUN query failed: %s", r6.error().text().c_str());
    }
    if (!out.v4 && !out.v6) {
        co_return err(p2p_failed("All STUN queries failed"));
    }
    co_return out;
}

} // namespace net::link::p2p
