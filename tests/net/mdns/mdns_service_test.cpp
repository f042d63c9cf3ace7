// The responder and browser on this host: multicast stays on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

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

namespace {

// A resolver's socket on its own port: one-shot queries to the group, the
// direct answers it receives.
struct OneShotResolver {
    asio::io_context io;
    asio::ip::udp::socket socket{io, asio::ip::udp::endpoint(asio::ip::make_address_v4(kLoopback), 0)};

    OneShotResolver() {
        socket.set_option(asio::ip::multicast::outbound_interface(asio::ip::make_address_v4(kLoopback)));
    }
    void ask(const Message& query) {
        const auto bytes = encode_message(query);
        socket.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(asio::ip::make_address_v4(kGroup), kPort));
    }
    // The answers waiting now (loopback delivers at the send).
    std::vector<Message> answers() {
        std::vector<Message> got;
        socket.non_blocking(true);
        std::array<std::uint8_t, kMaxMessage> buffer{};
        for (;;) {
            asio::error_code ec;
            const std::size_t n = socket.receive(asio::buffer(buffer), 0, ec);
            if (ec) {
                return got;
            }
            Message m;
            if (parse_message(std::span<const std::uint8_t>(buffer.data(), n), &m, nullptr)) {
                got.push_back(std::move(m));
            }
        }
    }
};

// Polls until the responder has handled `count` one-shot queries (answered
// or refused); bounded.
bool handled(const Responder& responder, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (responder.answered() + responder.unicastRefused() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200us);
    }
    return responder.answered() + responder.unicastRefused() >= count;
}

} // namespace

// One-shot queries are answered directly only from the local link, at most
// once a second per source, and the answer echoes only the questions that
// ask for the service, at most kMaxEchoedQuestions of them.
TEST(MdnsService, OneShotAnswersStayOnTheLocalLinkAreRateLimitedAndEchoFewQuestions) {
    std::string error;
    const std::string type = "_kavo_mdns_reflect" + std::to_string(::getpid() % 100000) + "._tcp.local";
    Message query;
    query.id = 0x4321;
    for (int i = 0; i < 200; ++i) {
        query.questions.push_back(Question{i % 2 == 0 ? type : "_other" + std::to_string(i) + "._tcp.local",
                                           kTypePtr, true});
    }
    const std::size_t querySize = encode_message(query).size();

    // A source off the local link (as the test's predicate says) gets nothing.
    {
        auto responder = Responder::start({type, "KavoConfigurator", 4244, {"path=/"}}, kLoopback, &error,
                                          [](const std::array<std::uint8_t, 4>&) { return false; });
        ASSERT_NE(responder, nullptr) << error;
        OneShotResolver resolver;
        resolver.ask(query);
        ASSERT_TRUE(handled(*responder, 1)) << "the query did not arrive within 15 s";
        EXPECT_EQ(responder->unicastRefused(), 1u);
        EXPECT_TRUE(resolver.answers().empty());
    }

    // From loopback: a flood of 300 (the first of 200 questions, the others
    // of one) gets about one answer a second. Each is sent once the one
    // before was handled, so none is lost to a full socket buffer.
    auto responder = Responder::start({type, "KavoConfigurator", 4244, {"path=/"}}, kLoopback, &error);
    ASSERT_NE(responder, nullptr) << error;
    OneShotResolver resolver;
    Message small;
    small.questions.push_back(Question{type, kTypePtr, true});
    constexpr int kFlood = 300;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i) {
        resolver.ask(i == 0 ? query : small);
        ASSERT_TRUE(handled(*responder, static_cast<std::uint64_t>(i + 1))) << "query " << i << " did not arrive";
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::vector<Message> answers = resolver.answers();
    ASSERT_GE(answers.size(), 1u) << "the first query is answered";
    EXPECT_LE(answers.size(), 1u + static_cast<std::size_t>(seconds)) << answers.size() << " in " << seconds << " s";
    EXPECT_EQ(responder->answered(), answers.size());
    const Message& answer = answers.front();
    EXPECT_EQ(answer.id, 0x4321);
    EXPECT_LE(answer.questions.size(), kMaxEchoedQuestions);
    ASSERT_FALSE(answer.questions.empty());
    for (const Question& q : answer.questions) {
        EXPECT_EQ(q.name, type) << "only questions that ask for the service are echoed";
    }
    EXPECT_LT(encode_message(answer).size(), querySize);
}

TEST(MdnsService, LocalLinkSourcesAreLoopbackAndTheInterfacesSubnets) {
    EXPECT_TRUE(source_on_local_link({127, 0, 0, 1}));
    EXPECT_TRUE(source_on_local_link({127, 200, 3, 4}));
    // 203.0.113.0/24 is for documentation only: no interface of a test host is on it.
    EXPECT_FALSE(source_on_local_link({203, 0, 113, 7}));
}

namespace {

// A sender of mDNS responses to the group from its own loopback address
// (127.0.0.x: one host of the link each).
struct ResponseSender {
    asio::io_context io;
    asio::ip::udp::socket socket{io};

    explicit ResponseSender(const std::string& address) {
        socket.open(asio::ip::udp::v4());
        socket.bind(asio::ip::udp::endpoint(asio::ip::make_address_v4(address), 0));
        socket.set_option(asio::ip::multicast::outbound_interface(asio::ip::make_address_v4(kLoopback)));
    }
    // One instance of the type: PTR, SRV naming its own host, TXT, A.
    void announce(const std::string& type, const std::string& instance, std::uint32_t ttl) {
        Message m;
        m.flags = kFlagResponse;
        const std::string name = instance + "." + type;
        const std::string host = instance + "-host.local";
        Record ptr;
        ptr.name = type;
        ptr.type = kTypePtr;
        ptr.ttl = ttl;
        ptr.target = name;
        Record srv;
        srv.name = name;
        srv.type = kTypeSrv;
        srv.ttl = ttl;
        srv.port = 4000;
        srv.target = host;
        Record txt;
        txt.name = name;
        txt.type = kTypeTxt;
        txt.ttl = ttl;
        txt.txt = {"path=/" + std::string(200, 'x')};
        Record a;
        a.name = host;
        a.type = kTypeA;
        a.ttl = ttl;
        a.ipv4 = {127, 0, 0, 9};
        m.records = {ptr, srv, txt, a};
        const auto bytes = encode_message(m);
        socket.send_to(asio::buffer(bytes), asio::ip::udp::endpoint(asio::ip::make_address_v4(kGroup), kPort));
    }
};

// What a browser did with the new names it was sent: held, or made room for
// (responses of other programs on the host are counted as responses too, so
// those do not tell when this test's were handled).
std::uint64_t names_handled(const Browser& browser) {
    const Browser::Held held = browser.held();
    return held.instances + held.refused;
}

// Polls until the browser has handled `count` new names; bounded.
bool names_handled_reach(const Browser& browser, std::uint64_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (names_handled(browser) < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100us);
    }
    return names_handled(browser) >= count;
}

} // namespace

// Senders on the link name as many instances as they like, with TTLs as long
// as they like: the browser keeps at most kMaxInstancesPerSource of one
// sender and kMaxBrowsedInstances in all (and only the hosts they name),
// lets go of what expired, and the responder that answers every query stays
// listed with its address.
TEST(MdnsService, TheBrowserHoldsABoundedNumberOfEntriesAndLetsExpiredOnesGo) {
    std::string error;
    const std::string type = "_kavo_mdns_flood" + std::to_string(::getpid() % 100000) + "._tcp.local";
    auto browser = Browser::start(type, kLoopback, &error);
    ASSERT_NE(browser, nullptr) << error;
    auto responder = Responder::start({type, "KavoConfigurator", 31001, {"path=/"}}, kLoopback, &error);
    ASSERT_NE(responder, nullptr) << error;
    ASSERT_TRUE(wait_for(*browser, "KavoConfigurator." + type, true, nullptr)) << "not listed within 15 s";

    // One sender, 2,000 names that never expire.
    {
        ResponseSender flood("127.0.0.2");
        for (int i = 0; i < 2000; ++i) {
            const std::uint64_t before = names_handled(*browser);
            flood.announce(type, "flood" + std::to_string(i), 0xFFFFFFFFu);
            ASSERT_TRUE(names_handled_reach(*browser, before + 1)) << "response " << i << " not handled in 15 s";
        }
    }
    Browser::Held held = browser->held();
    EXPECT_LE(held.instances, kMaxInstancesPerSource + 1) << "one sender's names, and the responder";
    EXPECT_LE(held.hosts, held.instances);
    EXPECT_GE(held.refused, 2000 - kMaxInstancesPerSource);

    // Forty senders of sixteen names each: the whole stays bounded.
    for (int source = 10; source < 50; ++source) {
        ResponseSender sender("127.0.0." + std::to_string(source));
        for (std::size_t i = 0; i < kMaxInstancesPerSource; ++i) {
            const std::uint64_t before = names_handled(*browser);
            sender.announce(type, "s" + std::to_string(source) + "-" + std::to_string(i), 4500);
            ASSERT_TRUE(names_handled_reach(*browser, before + 1));
        }
        held = browser->held();
        ASSERT_LE(held.instances, kMaxBrowsedInstances);
        ASSERT_LE(held.hosts, held.instances);
    }
    FoundService found;
    ASSERT_TRUE(wait_for(*browser, "KavoConfigurator." + type, true, &found))
        << "the responder that answers every query is listed again within 15 s";
    ASSERT_EQ(found.addresses.size(), 1u);
    EXPECT_EQ(found.addresses[0], (std::array<std::uint8_t, 4>{127, 0, 0, 1}));

    // A name of one second is listed, then let go with its host.
    ResponseSender brief("127.0.0.3");
    brief.announce(type, "brief", 1);
    ASSERT_TRUE(wait_for(*browser, "brief." + type, true, nullptr));
    const std::size_t hostsWithBrief = browser->held().hosts;
    EXPECT_TRUE(wait_for(*browser, "brief." + type, false, nullptr)) << "still listed 15 s after its TTL of 1 s";
    EXPECT_LT(browser->held().hosts, hostsWithBrief) << "its host is let go with it";
}

// A sender may claim any TTL: a name is kept at most kMaxBrowsedTtl seconds
// after it was last heard, however long its records say they live, and a
// shorter TTL is kept as given. The browser's clock is moved on past each
// point; the records come from a real sender on 127.0.0.4.
TEST(MdnsService, ANameIsKeptNoLongerThanTheLongestBrowsedTtlWhateverItClaims) {
    std::atomic<long long> ahead{0}; // seconds the browser's clock is moved on
    std::string error;
    const std::string type = "_kavo_mdns_ttl" + std::to_string(::getpid() % 100000) + "._tcp.local";
    auto browser = Browser::start(type, kLoopback, &error, [&] {
        return std::chrono::steady_clock::now() + std::chrono::seconds(ahead.load());
    });
    ASSERT_NE(browser, nullptr) << error;
    struct Name {
        const char* instance;
        std::uint32_t ttl;
    };
    const Name names[] = {{"forever", 0xFFFFFFFFu}, {"a-day", 86400}, {"ten-minutes", 600}};
    ResponseSender sender("127.0.0.4");
    for (const Name& n : names) {
        sender.announce(type, n.instance, n.ttl);
        ASSERT_TRUE(wait_for(*browser, std::string(n.instance) + "." + type, true, nullptr)) << n.instance;
    }
    auto listed = [&](const char* instance) {
        for (const FoundService& s : browser->services()) {
            if (s.name == std::string(instance) + "." + type) {
                return true;
            }
        }
        return false;
    };
    struct Step {
        long long ahead;
        bool forever, day, tenMinutes;
    };
    for (const Step& step : {Step{540, true, true, true}, Step{kMaxBrowsedTtl - 60, true, true, false},
                             Step{kMaxBrowsedTtl + 1, false, false, false}}) {
        ahead = step.ahead;
        EXPECT_EQ(listed("forever"), step.forever) << "at +" << step.ahead << " s";
        EXPECT_EQ(listed("a-day"), step.day) << "at +" << step.ahead << " s";
        EXPECT_EQ(listed("ten-minutes"), step.tenMinutes) << "at +" << step.ahead << " s";
    }
    const Browser::Held held = browser->held();
    EXPECT_EQ(held.instances, 0u);
    EXPECT_EQ(held.hosts, 0u) << "their hosts go with them";
}

// A flood from 200 senders of the link, each naming ever new instances, while
// the real configurator answers beside it: the browser stays at its bound and
// keeps taking the flood, and the real service is listed by the time of its
// next multicast after the first (one announcement interval), then stays
// listed on every listing while the flood goes on. The flood keeps at most
// 64 of its names unhandled, so none is lost to a full socket buffer; a
// handled name is held or made room for (other programs' responses on the
// host count as responses but are neither).
TEST(MdnsService, AFloodFromTwoHundredSendersKeepsTheRealServiceListed) {
    std::string error;
    const std::string type = "_kavo_mdns_crowd" + std::to_string(::getpid() % 100000) + "._tcp.local";
    auto browser = Browser::start(type, kLoopback, &error);
    ASSERT_NE(browser, nullptr) << error;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    auto floodHandled = [&] { return names_handled(*browser); };
    std::thread flood([&] {
        std::vector<std::unique_ptr<ResponseSender>> senders;
        for (int i = 0; i < 200; ++i) {
            senders.push_back(std::make_unique<ResponseSender>("127.0.1." + std::to_string(i + 1)));
        }
        for (std::uint64_t i = 0; !stop.load(); ++i) {
            while (!stop.load() && sent.load() > floodHandled() + 64) {
                std::this_thread::yield();
            }
            senders[i % senders.size()]->announce(type, "crowd" + std::to_string(i), 4500);
            ++sent;
        }
    });
    struct StopFlood {
        std::atomic<bool>& stop;
        std::thread& flood;
        ~StopFlood() {
            stop = true;
            flood.join();
        }
    } stopFlood{stop, flood};
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (browser->held().instances < kMaxBrowsedInstances && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(browser->held().instances, kMaxBrowsedInstances) << "the flood did not fill the browser in 15 s";

    auto responder = Responder::start({type, "KavoConfigurator", 31002, {"path=/"}}, kLoopback, &error);
    ASSERT_NE(responder, nullptr) << error;
    const std::string name = "KavoConfigurator." + type;
    auto listed = [&] {
        for (const FoundService& s : browser->services()) {
            if (s.name == name && !s.addresses.empty()) {
                return true;
            }
        }
        return false;
    };
    while (!listed() && std::chrono::steady_clock::now() < deadline + 15s) {
        std::this_thread::sleep_for(1ms);
    }
    const std::uint64_t multicastsWhenListed = responder->multicasts();
    ASSERT_TRUE(listed()) << "the real service not listed within 15 s of its start";
    EXPECT_LE(multicastsWhenListed, 2u) << "listed only after " << multicastsWhenListed << " of its multicasts";

    // Two more of its multicasts (about two seconds of flood): listed on every listing.
    const std::uint64_t floodBefore = floodHandled();
    std::size_t listings = 0;
    std::size_t missed = 0;
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (responder->multicasts() < multicastsWhenListed + 2 && std::chrono::steady_clock::now() < until) {
        ++listings;
        missed += listed() ? 0 : 1;
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(missed, 0u) << "missing from " << missed << " of " << listings << " listings during the flood";
    EXPECT_GT(floodHandled() - floodBefore, 2 * kMaxBrowsedInstances) << "the flood went on";
    const Browser::Held held = browser->held();
    EXPECT_LE(held.instances, kMaxBrowsedInstances);
    EXPECT_LE(held.hosts, held.instances);
}
