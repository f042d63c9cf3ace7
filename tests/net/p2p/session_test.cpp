// Two links with peer-to-peer on, on loopback, with an in-test STUN server:
// the sessions negotiate, punch, verify and hand over; traffic moves to the
// direct path; removing the links leaves no thread or socket behind.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "net/p2p/session.h"
#include "p2p_test_support.h"
#include "utils/log_lines.h"

namespace net::link::p2p {
namespace {

std::size_t entries(const char* folder) {
    std::size_t n = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (::readdir(dir) != nullptr) {
            ++n;
        }
        ::closedir(dir);
    }
    return n;
}

EncryptionConfig encryption_of(const tunnel::X25519KeyPair& own, const tunnel::KeyBytes& allowed) {
    EncryptionConfig e;
    e.allowed_public_keys = {allowed};
    e.key_pair = own;
    e.internal_source_ip = *IpAddress::parse_v4("10.7.0.1");
    e.internal_destination_ip = *IpAddress::parse_v4("10.7.0.2");
    return e;
}

// Two links and a thread that keeps both sending (negotiation messages leave
// with the link's sends) and records every status text each one shows.
struct Ends {
    test::StunResponder& stun;
    std::shared_ptr<ReceiveChannels> a_channels = std::make_shared<ReceiveChannels>();
    std::shared_ptr<ReceiveChannels> b_channels = std::make_shared<ReceiveChannels>();
    std::unique_ptr<Link> a; // sender towards b
    std::unique_ptr<Link> b; // receiver
    std::mutex mutex;
    std::vector<std::string> a_texts;
    std::vector<std::string> b_texts;
    std::atomic<bool> running{true};
    std::thread traffic;
    // a's status each time a session starts for it: the state it starts from.
    std::vector<std::string> a_status_at_start;

    Ends(test::StunResponder& server, bool encrypted) : stun(server) {
        const NegotiatorStarter starter = make_p2p_negotiator_starter();
        const NegotiatorStarter a_starter = [this, starter](const P2pContext& context, const P2pConfig& settings,
                                                            std::shared_ptr<ConnectionSlot> main) {
            {
                std::shared_lock status_lock(context.status->mutex);
                std::lock_guard lock(mutex);
                a_status_at_start.push_back(context.status->status.text());
            }
            return starter(context, settings, std::move(main));
        };
        const P2pConfig p2p{server.text(), {}};
        const auto ka = tunnel::X25519KeyPair::generate();
        const auto kb = tunnel::X25519KeyPair::generate();
        LinkConfig bc;
        bc.uuid[0] = 2;
        bc.bind_address = SocketAddress(*IpAddress::parse_v4("127.0.0.1"), 0);
        bc.p2p = p2p;
        if (encrypted)
            bc.encryption = encryption_of(kb, ka.public_key);
        auto made_b = Link::create(bc, b_channels, std::make_shared<IndexPool>(), starter);
        EXPECT_TRUE(made_b.ok()) << made_b.error().text();
        b = std::move(*made_b);
        LinkConfig ac;
        ac.uuid[0] = 1;
        ac.bind_address = SocketAddress(*IpAddress::parse_v4("127.0.0.1"), 0);
        ac.destination = "127.0.0.1:" + std::to_string(b->local_address()->port());
        ac.p2p = p2p;
        if (encrypted)
            ac.encryption = encryption_of(ka, kb.public_key);
        auto made_a = Link::create(ac, a_channels, std::make_shared<IndexPool>(), a_starter);
        EXPECT_TRUE(made_a.ok()) << made_a.error().text();
        a = std::move(*made_a);
        traffic = std::thread([this] {
            const std::vector<std::uint8_t> ping = {0x50, 0x01};
            while (running) {
                a->send(ping, NetworkPacketType::Audio);
                b->send(ping, NetworkPacketType::Audio);
                note(a->status().text(), a_texts);
                note(b->status().text(), b_texts);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Ends() { stop(); }
    void stop() {
        running = false;
        if (traffic.joinable())
            traffic.join();
    }
    void note(const std::string& text, std::vector<std::string>& texts) {
        std::lock_guard lock(mutex);
        if (!text.empty() && (texts.empty() || texts.back() != text)) {
            texts.push_back(text);
        }
    }
    // Both ends punch every pair at once and each keeps its own first
    // success; under load the two can keep different pairs, the attempt's
    // verification then fails after 15 s and a new attempt starts. The limit
    // leaves room for a few attempts.
    bool wait_established(std::chrono::seconds limit = std::chrono::seconds(75)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (a->has_p2p_connection() && b->has_p2p_connection()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Whether both links have shown a status starting with `head` by `limit`.
    bool wait_both_showed(const std::string& head, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto shows = [&head](const std::vector<std::string>& texts) {
            return std::any_of(texts.begin(), texts.end(),
                               [&head](const std::string& text) { return text.rfind(head, 0) == 0; });
        };
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(mutex);
                if (shows(a_texts) && shows(b_texts))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The source of the next Audio datagram that reaches `channels`.
    std::optional<SocketAddress> next_audio_source(ReceiveChannels& channels) {
        auto& queue = *channels.queue_of(1);
        while (queue.try_pop()) {
        }
        auto got = queue.pop_for(std::chrono::seconds(5));
        if (!got || !*got) {
            return std::nullopt;
        }
        return (*got)->source;
    }
};

// The kinds of status a link walked through, in order, from its texts.
std::vector<std::string> walk(const std::vector<std::string>& texts) {
    std::vector<std::string> heads;
    for (const std::string& text : texts) {
        const std::string head = text.substr(0, text.find('\n'));
        if (heads.empty() || heads.back() != head) {
            heads.push_back(head);
        }
    }
    return heads;
}

void expect_walk(const std::vector<std::string>& texts, const std::string& stun) {
    const std::vector<std::string> heads = walk(texts);
    const std::vector<std::string> expected = {"Querying " + stun + " for WAN IP/port",
                                               "Negotiating addresses with remote link", "Hole punching:",
                                               "Verifying connection:", "Established connection:"};
    // Every expected step, in order (a retried attempt may repeat steps).
    std::size_t at = 0;
    for (const std::string& head : heads) {
        if (at < expected.size() && head == expected[at]) {
            ++at;
        }
    }
    EXPECT_EQ(at, expected.size()) << ::testing::PrintToString(heads);
    EXPECT_EQ(heads.back(), "Established connection:");
    EXPECT_NE(texts.back().find(" <-> "), std::string::npos) << texts.back();
}

void run_end_to_end(bool encrypted) {
    // The STUN server answers once both links were seen querying it, so the
    // lookup is in the status walk however the threads are scheduled.
    test::StunResponder stun(test::StunResponder::Mode::Answer);
    stun.hold_answers();
    const std::size_t threads_before = entries("/proc/self/task");
    const std::size_t fds_before = entries("/proc/self/fd");
    {
        Ends ends(stun, encrypted);
        const bool querying_seen = ends.wait_both_showed("Querying " + stun.text());
        stun.release();
        if (!querying_seen) {
            ends.stop();
            FAIL() << "no lookup shown; a: " << ::testing::PrintToString(ends.a_texts)
                   << " b: " << ::testing::PrintToString(ends.b_texts);
        }
        ASSERT_TRUE(ends.wait_established())
            << "no P2P connection; a: " << ::testing::PrintToString(ends.a_texts)
            << " b: " << ::testing::PrintToString(ends.b_texts);
        // Traffic now takes the direct path: it arrives from the punched
        // socket, not from the sender's main socket.
        const auto main_a = ends.a->local_address();
        const auto source = ends.next_audio_source(*ends.b_channels);
        ASSERT_TRUE(source) << "no datagram over the direct path within 5 s";
        EXPECT_NE(source->port(), main_a->port());
        if (encrypted) {
            // Decrypted by the tunnel built with the offered key: the inner
            // source with the direct path's outer port.
            EXPECT_EQ(source->ip().to_string(), "10.7.0.1");
        }
        ASSERT_TRUE(ends.next_audio_source(*ends.a_channels));
        ends.stop();
        std::lock_guard lock(ends.mutex);
        expect_walk(ends.a_texts, stun.text());
        expect_walk(ends.b_texts, stun.text());
    }
    // Threads end and sockets close with their links (sessions included).
    for (int i = 0; i < 200 && entries("/proc/self/task") > threads_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(entries("/proc/self/task"), threads_before);
    EXPECT_EQ(entries("/proc/self/fd"), fds_before);
}

} // namespace

TEST(P2pSession, LinksMeetDirectlyAndShowEachStep) {
    run_end_to_end(false);
}

TEST(P2pSession, EncryptedLinksMeetDirectlyWithTheOfferedKeys) {
    run_end_to_end(true);
}

TEST(P2pSession, ASilentDirectPathFallsBackToTheMainConnectionAndNegotiatesAnew) {
    test::StunResponder stun(test::StunResponder::Mode::Answer, false, nullptr, 30);
    Ends ends(stun, false);
    ASSERT_TRUE(ends.wait_established());
    const std::uint16_t b_port = ends.b->local_address()->port();
    // b goes away and a plain receiver takes its port: the direct path falls
    // silent while the main path answers again.
    ends.stop();
    ends.b.reset();
    auto replacement_channels = std::make_shared<ReceiveChannels>();
    LinkConfig plain;
    plain.uuid[0] = 3;
    plain.bind_address = SocketAddress(*IpAddress::parse_v4("127.0.0.1"), b_port);
    auto replacement = Link::create(plain, replacement_channels, std::make_shared<IndexPool>());
    ASSERT_TRUE(replacement.ok()) << replacement.error().text();
    const std::vector<std::uint8_t> ping = {0x50, 0x01};
    const auto session_starts = [&ends] {
        std::lock_guard lock(ends.mutex);
        return ends.a_status_at_start.size();
    };
    const std::size_t starts_before = session_starts();
    bool heard_on_main = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        ends.a->send(ping, NetworkPacketType::Audio);
        (*replacement)->send(ping, NetworkPacketType::Audio);
        heard_on_main = heard_on_main || ends.a_channels->queue_of(1)->try_pop().has_value();
        if (!ends.a->has_p2p_connection() && heard_on_main && session_starts() > starts_before) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(ends.a->has_p2p_connection());
    EXPECT_TRUE(heard_on_main);
    // The link gave the direct path up ("Inactive") and started a new session
    // from there.
    {
        std::lock_guard lock(ends.mutex);
        ASSERT_GT(ends.a_status_at_start.size(), starts_before) << "no new session within 20 s";
        EXPECT_EQ(ends.a_status_at_start[starts_before], "Inactive");
    }
    // The new session moves on (it queries the STUN server first).
    for (int i = 0; i < 500 && ends.a->status().kind == LinkStatus::Inactive; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(ends.a->status().kind, LinkStatus::Inactive) << "the new session never left \"Inactive\"";
}

// Each attempt asks anew; a negotiation that keeps failing is named at the
// default level with its cause, once while the cause stays the same.
TEST(P2pSession, ASilentStunServerKeepsTheLinkQueryingAndRemovalStopsTheSession) {
    Kavo::test::LogLines log;
    test::StunResponder silent(test::StunResponder::Mode::Silent);
    const std::size_t threads_before = entries("/proc/self/task");
    const std::size_t fds_before = entries("/proc/self/fd");
    {
        SessionTiming quick;
        quick.stun_limit = std::chrono::milliseconds(300);
        quick.retry_pause = std::chrono::milliseconds(100);
        LinkConfig config;
        config.bind_address = SocketAddress(*IpAddress::parse_v4("127.0.0.1"), 0);
        config.p2p = P2pConfig{silent.text(), {}};
        auto link = Link::create(config, std::make_shared<ReceiveChannels>(), std::make_shared<IndexPool>(),
                                 make_p2p_negotiator_starter(quick));
        ASSERT_TRUE(link.ok());
        // Several attempts, each asking the server anew.
        const int attempts = static_cast<int>(P2pSession::kNamedAfter) + 3;
        for (int i = 0; i < 1000 && silent.requests() < attempts; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(silent.requests(), attempts);
        EXPECT_EQ((*link)->status().text(), "Querying " + silent.text() + " for WAN IP/port");
        const std::string named = "Peer-to-peer negotiation failed 3 times in a row, the link keeps its own path: "
                                  "Failed to establish P2P connection: STUN server query timed out";
        for (int i = 0; i < 200 && !log.has(named); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(log.count(named), 1);
        EXPECT_EQ(log.count("Peer-to-peer negotiation failed"), 1) << "the same cause named again";
    }
    // The session's thread ends with its link, its task going a moment after.
    for (int i = 0; i < 200 && entries("/proc/self/task") > threads_before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(entries("/proc/self/task"), threads_before);
    EXPECT_EQ(entries("/proc/self/fd"), fds_before);
}

} // namespace net::link::p2p
