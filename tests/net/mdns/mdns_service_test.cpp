// The responder and browser on this host: multicast stays on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/multicast.hpp>
#include <asio/ip/udp.hpp>

#include "net/mdns/dns_message.h"
#include "net/mdns/mdns_service.h"

using namespace net::mdns;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// Polls until the browser lists a service of that instance name; bounded.
bool wait_for(const Browser& browser, const std::string& name, bool present, FoundService* found) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        bool seen = false;
        for (const FoundService& s : browser.services()) {
            if (s.name == name) {
                seen = true;
                if (found != nullptr) {
                    *found = s;
                }
            }
        }
        if (seen == present) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace

TEST(MdnsService, BrowserListsAnAnnouncedServiceAndDropsItAfterTheGoodbye) {
    std::string error;
    // A type of this test alone, so responders of other runs do not interfere.
    const std::string type = "_kavo_mdns_test" + std::to_string(::getpid() % 100000) + "._tcp.local";
    auto browser = Browser::start(type, kLoopback, &error);
    ASSERT_NE(browser, nullptr) << error;
    auto responder = Responder::start({type, "KavoConfigurator", 31000, {"path=/"}}, kLoopback, &error);
    ASSERT_NE(responder, nullptr) << error;
    FoundService found;
    ASSERT_TRUE(wait_for(*browser, "KavoConfigurator." + type, true, &found)) << "not listed within 15 s";
    EXPECT_EQ(found.port, 31000);
    EXPECT_EQ(found.txt, std::vector<std::string>{"path=/"});
    ASSERT_EQ(found.addresses.size(), 1u);
    EXPECT_EQ(found.addresses[0], (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    responder.reset();
    EXPECT_TRUE(wait_for(*browser, "KavoConfigurator." + type, false, nullptr)) << "still listed after the goodbye";
}

TEST(MdnsService, OneShotResolverGetsADirectAnswer) {
    // What an ordinary DNS tool does: a query from its own port to the group,
    // answered straight back with its id.
    std::string error;
    const std::string type = "_kavo_mdns_oneshot" + std::to_string(::getpid() % 100000) + "._tcp.local";
    auto responder = Responder::start({type, "KavoConfigurator", 4242, {"path=/"}}, kLoopback, &error);
    ASSERT_NE(responder, nullptr) << error;
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address_v4(kLoopback), 0));
    socket.set_option(asio::ip::multicast::outbound_interface(asio::ip::make_address_v4(kLoopback)));
    Message query;
    query.id = 0x1234;
    query.questions.push_back(Question{type, kTypePtr, false});
    const auto bytes = encode_message(query);
    timeval bound{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
    socket.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(asio::ip::make_address_v4(kGroup), kPort));
    std::array<std::uint8_t, kMaxMessage> buffer{};
    asio::ip::udp::endpoint from;
    asio::error_code ec;
    const std::size_t n = socket.receive_from(asio::buffer(buffer), from, 0, ec);
    ASSERT_FALSE(ec) << "no answer within 10 s: " << ec.message();
    Message answer;
    ASSERT_TRUE(parse_message(std::span<const std::uint8_t>(buffer.data(), n), &answer, &error)) << error;
    EXPECT_EQ(answer.id, 0x1234);
    bool srv = false;
    for (const Record& r : answer.records) {
        srv = srv || (r.type == kTypeSrv && r.port == 4242);
    }
    EXPECT_TRUE(srv);
}

TEST(MdnsService, MulticastAnswersAreAtMostOneASecond) {
    // Queries from port 5353 (another responder's, so multicast answers are
    // due): a burst of twenty gets one multicast answer, not twenty.
    std::string error;
    const std::string type = "_kavo_mdns_burst" + std::to_string(::getpid() % 100000) + "._tcp.local";
    auto responder = Responder::start({type, "KavoConfigurator", 4243, {"path=/"}}, kLoopback, &error);
    ASSERT_NE(responder, nullptr) << error;
    asio::io_context io;
    asio::ip::udp::socket socket(io);
    socket.open(asio::ip::udp::v4());
    socket.set_option(asio::ip::udp::socket::reuse_address(true));
    socket.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4(kLoopback), kPort));
    socket.set_option(asio::ip::multicast::outbound_interface(asio::ip::make_address_v4(kLoopback)));
    Message query;
    query.questions.push_back(Question{type, kTypePtr, false});
    const auto bytes = encode_message(query);
    const std::uint64_t before = responder->multicasts();
    for (int i = 0; i < 20; ++i) {
        socket.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(asio::ip::make_address_v4(kGroup), kPort));
    }
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (responder->answered() < 20 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(responder->answered(), 20u) << "the queries did not all arrive within 15 s";
    // The burst: at most one answer at once and one waiting for its second;
    // the start-up announcements may fall in between.
    EXPECT_LE(responder->multicasts() - before, 3u);
}
