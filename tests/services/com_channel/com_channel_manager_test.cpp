// Two stations, each a network manager on loopback with a com channel manager,
// exchanging named messages frame by frame and from worker threads.
#include "services/com_channel/com_channel_manager.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <imgui.h>
#include <optional>

#include "gui/headless_imgui.h"

#include "config/project_settings.h"
#include "net/link/network_manager.h"
#include "network/loopback_link.h"
#include "network/network_manager_threaded_api.h"
#include "services/com_channel/com_channel_stations.h"
#include "services/com_channel/com_channel_packets.h"
#include "utils/crc32.h"

namespace Kavo {
namespace {

using namespace std::chrono_literals;

Uuid uuid_of(u8 n) {
    Uuid uuid;
    uuid.bytes[0] = n;
    return uuid;
}

std::vector<u8> pattern(i32 size, u8 seed, bool compressible) {
    std::vector<u8> data(static_cast<std::size_t>(size));
    std::mt19937 rng(seed);
    for (i32 k = 0; k < size; ++k) {
        data[static_cast<std::size_t>(k)] = compressible ? static_cast<u8>(seed + k / 64) : static_cast<u8>(rng());
    }
    return data;
}

std::vector<u8> bytes_of(ComChannelBytes view) {
    return view.data ? std::vector<u8>(view.data, view.data + view.size) : std::vector<u8>();
}

using Station = test::ComChannelStation;

class ComChannelManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::connect_stations(player, streamer, uuid_of(11), uuid_of(12))); }

    // Runs frames on both stations until done() holds; false after 20 s.
    bool pumpUntil(const std::function<bool()>& done) { return test::pump_stations(player, streamer, done); }

    // Frames on the receiving station until `count` messages of name were read; returns them in order.
    std::vector<std::vector<u8>> collect(Station& to, const char* name, std::size_t count) {
        std::vector<std::vector<u8>> got;
        pumpUntil([&] {
            for (i32 k = 0; k < to.channels.getMessageCount(Uuid::nil(), name); ++k) {
                got.push_back(bytes_of(to.channels.getMessage(Uuid::nil(), name, k)));
            }
            return got.size() >= count;
        });
        return got;
    }

    Station player;
    Station streamer;
};

TEST_F(ComChannelManagerTest, MessagesTravelBothWaysInOrder) {
    struct Case {
        i32 size;
        bool compressible;
    };
    // Small, exactly one packet, one byte over (two fragments), large and compressible, largest.
    const Case cases[] = {{0, true}, {100, true}, {100, false}, {1384, false}, {1385, false},
                          {60000, true}, {60000, false}, {65535, false}};
    for (Station* from : {&streamer, &player}) {
        Station& to = from == &streamer ? player : streamer;
        std::vector<std::vector<u8>> sent;
        u8 seed = 1;
        for (const Case& c : cases) {
            sent.push_back(pattern(c.size, seed++, c.compressible));
            from->channels.sendMessage(Uuid::nil(), "TEST_MESSAGE_ID", sent.back().data(), c.size);
            // A sent message is readable in its own frame.
            EXPECT_EQ(from->channels.getMessageCount(Uuid::nil(), "TEST_MESSAGE_ID"), 1);
            from->frame(); // one per frame: each leaves at the end of its frame
        }
        const auto got = collect(to, "TEST_MESSAGE_ID", sent.size());
        ASSERT_EQ(got.size(), sent.size()) << "messages did not arrive within 20 s";
        for (std::size_t k = 0; k < sent.size(); ++k) {
            EXPECT_EQ(got[k], sent[k]) << "message " << k;
        }
    }
    const auto stats = streamer.channels.statistics();
    EXPECT_EQ(stats.receiver.deliveredLargeMessages, 4u); // 1385, 60000 twice, 65535
    EXPECT_GT(stats.txCompressionRatio, 0.0);
}

TEST_F(ComChannelManagerTest, ThreadedApiSendsAndReceivesFromWorkerThreads) {
    ComChannelManagerThreadedApi* api = streamer.channels.getThreadedApi();
    ComChannelManagerThreadedApi* remote = player.channels.getThreadedApi();
    EXPECT_TRUE(api->isMessageId(crc32_of("WORKER_ID"), "WORKER_ID"));
    EXPECT_FALSE(api->isMessageId(crc32_of("WORKER_ID"), "OTHER_ID"));

    std::atomic<bool> registered{false};
    std::vector<std::string> received;
    std::thread reader([&] {
        MessageData message;
        EXPECT_FALSE(remote->receiveMessage(&message, 0)); // registers
        registered = true;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (received.size() < 20 && std::chrono::steady_clock::now() < deadline) {
            if (remote->receiveMessage(&message, 50) && message.messageId == crc32_of("WORKER_ID")) {
                received.emplace_back(reinterpret_cast<const char*>(message.payload.data),
                                      static_cast<std::size_t>(message.payload.len));
            }
        }
    });
    while (!registered) {
        std::this_thread::yield();
    }
    streamer.settings.limit_send_rate = false;
    streamer.frame();
    std::thread writer([&] {
        for (int k = 0; k < 20; ++k) {
            const std::string text = "worker " + std::to_string(k);
            api->sendMessage(Uuid::nil(), "WORKER_ID", reinterpret_cast<const u8*>(text.data()),
                             static_cast<i32>(text.size()));
            api->flush();
            std::this_thread::sleep_for(2ms); // one datagram at a time
        }
    });
    writer.join();
    reader.join();
    ASSERT_EQ(received.size(), 20u) << "worker messages did not arrive within 20 s";
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(received[static_cast<std::size_t>(k)], "worker " + std::to_string(k));
    }
}

TEST_F(ComChannelManagerTest, RateLimitedFlushKeepsMessagesPending) {
    ComChannelManagerThreadedApi* api = streamer.channels.getThreadedApi();
    streamer.settings.limit_send_rate = true;
    streamer.settings.max_async_send_rate_hz = 1;
    streamer.frame();
    std::thread worker([&] {
        const u8 one = 1;
        api->sendMessage(Uuid::nil(), "LIMITED_ID", &one, 1);
        api->flush(); // too early: within 1 s of this thread's first use
        std::this_thread::sleep_for(1100ms);
        const u8 two = 2;
        api->sendMessage(Uuid::nil(), "LIMITED_ID", &two, 1);
        api->flush();
    });
    worker.join();
    const auto got = collect(player, "LIMITED_ID", 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::vector<u8>{1});
    EXPECT_EQ(got[1], std::vector<u8>{2});
}

TEST_F(ComChannelManagerTest, HostileDatagramsAreCountedAndDropped) {
    // The streamer's network manager sends raw com channel datagrams as a peer would.
    const std::vector<std::vector<u8>> hostile = {
        {0x1A, 0xA8, 1, 2},                                                // too short
        {0x1A, 0xA8, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0xFF, 0x00, 1},  // payload size past the end
        {0x1A, 0xA9, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},      // declares 4 GB
        {0x1F, 0xA8, 0x01, 0x00, 0x00, 0x00, 0x33, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1}, // 4 GB total
        {0x77, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0},                           // unknown kind
    };
    for (const auto& d : hostile) {
        streamer.network.sendData(d.data(), static_cast<i32>(d.size()), 2);
    }
    // A message of an id nobody names is readable by id and counted under it.
    const u8 payload[] = {42};
    streamer.channels.sendMessage(Uuid::nil(), "UNKNOWN_TO_PLAYER_ID", payload, 1);
    streamer.channels.sendMessage(Uuid::nil(), "AFTER_ID", payload, 1);
    streamer.frame();
    ASSERT_EQ(collect(player, "AFTER_ID", 1).size(), 1u);
    ASSERT_TRUE(pumpUntil([&] {
        const auto r = player.channels.statistics().receiver;
        bool unknownCounted = false;
        for (const auto& m : player.channels.statistics().messages) {
            unknownCounted = unknownCounted || (m.id == crc32_of("UNKNOWN_TO_PLAYER_ID") && m.rxCount == 1 &&
                                                m.name.empty());
        }
        return r.ignoredDatagrams >= 2 && r.corruptRecords >= 1 && r.decompressFailures >= 1 &&
               r.droppedFragments >= 1 && unknownCounted;
    })) << "hostile datagrams and the unnamed id were not all counted within 20 s";
}

// A com channel datagram (payload, the type byte is added) from a UDP socket
// on 127.0.0.1.
void send_forged(u16 port, std::vector<u8> datagram) {
    datagram.push_back(2);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(datagram.size()));
    ::close(fd);
}

void send_forged(u16 port, const char* name, u16 sequence) {
    const u8 payload[] = {66};
    std::vector<u8> datagram(com_channel::message_header_size + 1);
    com_channel::write_message_record(datagram.data(), crc32_of(name), sequence, payload, 1);
    send_forged(port, std::move(datagram));
}

u16 link_port(Station& station, u8 link) {
    return network_manager_raw_handle(station.network.getHandle())
        ->link_local_address(test::station_link_uuid(link))
        ->port();
}

u64 foreign_com_channel(Station& station, u8 link) {
    const auto counts = network_manager_raw_handle(station.network.getHandle())
                            ->link_foreign_counts(test::station_link_uuid(link));
    return counts ? (*counts)[static_cast<size_t>(net::link::NetworkPacketType::ComChannel)] : 0;
}

// Messages come only from the link's peer, trusted and with its
// address:port; another address's never become messages (the link drops
// them on arrival and counts them): on the player's receiver link (which
// learned the streamer) and on the streamer's link to the player.
TEST_F(ComChannelManagerTest, MessagesFromAnotherAddressThanThePeerNeverArrive) {
    const u8 payload[] = {1};
    for (Station* to : {&player, &streamer}) {
        SCOPED_TRACE(to == &player ? "player" : "streamer");
        Station& from = to == &player ? streamer : player;
        const u8 link = to == &player ? 1 : 2;
        const u64 foreignBefore = foreign_com_channel(*to, link);
        send_forged(link_port(*to, link), "FORGED_ID", 1000);
        ASSERT_TRUE(pumpUntil([&] { return foreign_com_channel(*to, link) > foreignBefore; }))
            << "the stranger's datagram was not counted";
        from.channels.sendMessage(Uuid::nil(), "GENUINE_ID", payload, 1);
        from.frame();
        std::optional<bool> trusted;
        std::string source;
        i32 forged = 0;
        ASSERT_TRUE(pumpUntil([&] {
            forged += to->channels.getMessageCount(Uuid::nil(), "FORGED_ID");
            if (to->channels.getMessageCount(Uuid::nil(), "GENUINE_ID") > 0) {
                const ComChannelBytes genuine = to->channels.getMessage(Uuid::nil(), "GENUINE_ID", 0);
                trusted = genuine.trusted;
                source = genuine.source;
            }
            return trusted.has_value();
        }));
        EXPECT_TRUE(*trusted);
        EXPECT_EQ(source.rfind("127.0.0.1:", 0), 0u) << source;
        EXPECT_EQ(forged, 0);
    }
}

// A large message is the peer's only when all of it is: a stranger's
// fragment that would complete the peer's message is refused, the peer's own
// last fragment completes it, trusted and whole.
TEST_F(ComChannelManagerTest, AStrangersFragmentNeverCompletesThePeersLargeMessage) {
    const std::vector<u8> content = pattern(1500, 9, false);
    const u32 id = crc32_of("LARGE_ID");
    auto fragment = [&](u32 offset, u32 size, u8 fill) {
        std::vector<u8> out(com_channel::fragment_header_size + size, fill);
        com_channel::write_fragment_header(out.data(), false, id, 1000, static_cast<u32>(content.size()), offset);
        if (fill == 0) {
            std::copy(content.begin() + offset, content.begin() + offset + size,
                      out.begin() + com_channel::fragment_header_size);
        }
        return out;
    };
    // The first fragment, then a message behind it on the same path: once
    // the message is read, the fragment has been taken.
    std::vector<u8> first = fragment(0, 1000, 0);
    streamer.network.sendData(first.data(), static_cast<i32>(first.size()), 2);
    const u8 mark[] = {1};
    std::vector<u8> behind(com_channel::message_header_size + 1);
    com_channel::write_message_record(behind.data(), crc32_of("BEHIND_ID"), 1000, mark, 1);
    streamer.network.sendData(behind.data(), static_cast<i32>(behind.size()), 2);
    ASSERT_EQ(collect(player, "BEHIND_ID", 1).size(), 1u);
    const u64 foreignBefore = foreign_com_channel(player, 1);
    send_forged(link_port(player, 1), fragment(1000, 500, 0xEE));
    ASSERT_TRUE(pumpUntil([&] {
        return foreign_com_channel(player, 1) > foreignBefore ||
               player.channels.getMessageCount(Uuid::nil(), "LARGE_ID") > 0;
    }));
    EXPECT_EQ(player.channels.getMessageCount(Uuid::nil(), "LARGE_ID"), 0)
        << "the stranger's fragment completed the peer's message";
    std::vector<u8> last = fragment(1000, 500, 0);
    streamer.network.sendData(last.data(), static_cast<i32>(last.size()), 2);
    std::optional<ComChannelBytes> message;
    ASSERT_TRUE(pumpUntil([&] {
        for (i32 k = 0; k < player.channels.getMessageCount(Uuid::nil(), "LARGE_ID") && !message; ++k) {
            const ComChannelBytes m = player.channels.getMessage(Uuid::nil(), "LARGE_ID", k);
            if (m.trusted) {
                message = m;
                EXPECT_EQ(bytes_of(m), content);
            }
        }
        return message.has_value();
    })) << "the peer's large message did not arrive whole and trusted";
}

TEST_F(ComChannelManagerTest, FloodsStayWithinTheQueueBounds) {
    streamer.settings.max_thread_queue_size = 8;
    player.settings.max_thread_queue_size = 8;
    streamer.frame();
    player.frame();
    // A worker's pending queue holds at most 8 messages of a name.
    ComChannelManagerThreadedApi* api = streamer.channels.getThreadedApi();
    streamer.settings.limit_send_rate = false;
    streamer.frame();
    std::thread worker([&] {
        for (int k = 0; k < 1000; ++k) {
            const u8 b = static_cast<u8>(k);
            api->sendMessage(Uuid::nil(), "FLOOD_ID", &b, 1);
        }
        api->flush();
    });
    worker.join();
    ASSERT_EQ(collect(player, "FLOOD_ID", 8).size(), 8u);
    // The rest were refused, and counted.
    EXPECT_EQ(streamer.channels.statistics().droppedSendQueueFull, 992u);

    // A reader that never reads keeps at most 8 messages in its queue.
    ComChannelManagerThreadedApi* remote = player.channels.getThreadedApi();
    std::thread idle([&] {
        MessageData message;
        remote->receiveMessage(&message, 0); // registers, then stops reading
        for (int frame = 0; frame < 50; ++frame) {
            const std::vector<u8> chunk(200, static_cast<u8>(frame));
            streamer.channels.sendMessage(Uuid::nil(), "IGNORED_ID", chunk.data(), 200);
            streamer.frame();
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_TRUE(pumpUntil([&] { return player.channels.statistics().droppedReceiveQueueFull >= 40; }))
            << "the full reader queue did not refuse messages within 20 s";
        int held = 0;
        while (remote->receiveMessage(&message, 0)) {
            held += 1;
        }
        EXPECT_LE(held, 8);
    });
    idle.join();

}

TEST_F(ComChannelManagerTest, StatisticsCountWhatWasSentAndReceived) {
    const std::vector<u8> payload(300, 7);
    for (int k = 0; k < 10; ++k) {
        streamer.channels.sendMessage(Uuid::nil(), "COUNTED_ID", payload.data(), 300);
        streamer.frame();
    }
    ASSERT_EQ(collect(player, "COUNTED_ID", 10).size(), 10u);
    auto entry = [](const com_channel::StatisticsView& v) {
        for (const auto& m : v.messages) {
            if (m.id == crc32_of("COUNTED_ID")) {
                return m;
            }
        }
        return com_channel::MessageQueueStats{};
    };
    // The threads count a datagram just after handing it on: wait for the figures.
    ASSERT_TRUE(pumpUntil([&] {
        return entry(streamer.channels.statistics()).txCount >= 10 && entry(player.channels.statistics()).rxCount >= 10;
    })) << "statistics did not reach 10 messages within 20 s";
    const auto tx = streamer.channels.statistics();
    const auto rx = player.channels.statistics();
    EXPECT_EQ(entry(tx).name, "COUNTED_ID");
    EXPECT_EQ(entry(tx).txCount, 10u);
    EXPECT_EQ(entry(rx).rxCount, 10u);
    EXPECT_GT(entry(rx).rxTotal, 0u);
    EXPECT_GE(tx.txPackets, 10u);
    EXPECT_GE(rx.rxPackets, 10u);
    EXPECT_EQ(com_channel::format_rate(1500.0), "1.50 Mbps");
    EXPECT_EQ(com_channel::format_rate(2.5e9), "2500.00 Gbps");
    EXPECT_EQ(com_channel::format_bytes(2048.0), "2.00 KB");
}

// The GUI section in headless Dear ImGui frames, every node open, with a named
// id and an id that was only received.
TEST_F(ComChannelManagerTest, GuiSectionDrawsEveryNode) {
    const u8 payload[] = {1, 2, 3};
    streamer.channels.sendMessage(Uuid::nil(), "GUI_ID", payload, 3);
    streamer.frame();
    ASSERT_EQ(collect(player, "GUI_ID", 1).size(), 1u);
    test::HeadlessImGui imgui(ImVec2(1200, 900));
    char label[64];
    std::snprintf(label, sizeof(label), "Message (%08X)", crc32_of("GUI_ID"));
    Config::ComChannelManagerSettings edited = player.settings;
    for (int frame = 0; frame < 3; ++frame) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(1100, 850));
        ImGui::Begin("Player");
        ImGuiStorage* storage = ImGui::GetStateStorage();
        for (const char* id : {"###_com_channels", "Link", "Message Statistics", "Message Queues", "Advanced"}) {
            storage->SetInt(ImGui::GetID(id), 1);
        }
        ImGui::PushID("Message Queues");
        storage->SetInt(ImGui::GetID(label), 1);
        ImGui::PopID();
        player.channels.drawGui(&edited);
        streamer.channels.drawGui(&streamer.settings);
        ImGui::End();
        ImGui::Render();
    }
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    EXPECT_EQ(edited.max_packet_size, 1400); // nothing edited without input
}

// Datagrams a real manager sent, taken off the player's link raw, then dropped,
// duplicated and reordered on the way to a receiver: nothing arrives twice or
// corrupt, and what arrives is what was sent.
TEST_F(ComChannelManagerTest, RelayThatDropsDuplicatesAndReordersDeliversNothingTwice) {
    player.channels = ComChannelManager(); // the test reads the player's link itself
    std::vector<std::vector<u8>> sent;
    for (int k = 0; k < 30; ++k) {
        const i32 size = k % 5 == 4 ? 5000 + k : 20 + k; // some large messages among small ones
        sent.push_back(pattern(size, static_cast<u8>(k + 1), k % 2 == 0));
        streamer.channels.sendMessage(Uuid::nil(), "RELAYED_ID", sent.back().data(), size);
        streamer.frame();
    }
    // Removing the link sends what is queued, then stops the send thread (and its statistics records).
    streamer.channels.removeLink(streamer.networkUuid);
    std::vector<std::vector<u8>> datagrams;
    std::vector<u8> buffer(com_channel::receive_buffer_size);
    const auto firstDeadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        // The first datagram may take a while on a loaded machine; after it,
        // 1 s without one means the stopped sender has sent everything. The
        // replaced manager's receive thread may have left its wake-up marker
        // queued: an empty receive before the first datagram is retried.
        const i32 n = player.network.receiveData(buffer.data(), static_cast<i32>(buffer.size()), 2, 1000);
        if (n < 0) {
            if (datagrams.empty() && std::chrono::steady_clock::now() < firstDeadline) {
                continue;
            }
            break;
        }
        datagrams.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    ASSERT_GT(datagrams.size(), 30u);

    std::mt19937 rng(5);
    std::vector<std::vector<u8>> relayed;
    for (const auto& d : datagrams) {
        const u32 roll = rng() % 10;
        if (roll == 0) {
            continue; // dropped
        }
        relayed.push_back(d);
        if (roll == 1) {
            relayed.push_back(d); // duplicated
        }
    }
    for (std::size_t k = 0; k + 1 < relayed.size(); k += 3) {
        std::swap(relayed[k], relayed[k + 1]); // reordered
    }
    struct Collect final : com_channel::ComChannelSink {
        void onMessage(u32, const u8* data, i32 size, u64) override { got.emplace_back(data, data + size); }
        void onLargeMessage(u32, const u8* data, i32 size, u64) override { got.emplace_back(data, data + size); }
        void onStatistics(const com_channel::StatisticsSnapshot&) override {}
        std::vector<std::vector<u8>> got;
    } sink;
    com_channel::ComChannelReceiver receiver(25);
    for (const auto& d : relayed) {
        receiver.handleDatagram(d.data(), static_cast<i32>(d.size()), sink);
    }
    std::vector<bool> seen(sent.size(), false);
    for (const auto& message : sink.got) {
        const auto it = std::find(sent.begin(), sent.end(), message);
        ASSERT_NE(it, sent.end()) << "a corrupt message was delivered";
        const std::size_t index = static_cast<std::size_t>(it - sent.begin());
        EXPECT_FALSE(seen[index]) << "message " << index << " arrived twice";
        seen[index] = true;
    }
    EXPECT_GT(sink.got.size(), sent.size() / 2);
}

TEST(ComChannelManagerFrameTest, BatchesWaitingForALinkAreBounded) {
    ComChannelManager lonely;
    Config::ComChannelManagerSettings settings;
    settings.max_thread_queue_size = 4;
    lonely.update(settings);
    for (int frame = 0; frame < 100; ++frame) {
        const u8 b = static_cast<u8>(frame);
        lonely.sendMessage(Uuid::nil(), "WAITING_ID", &b, 1);
        lonely.endFrame();
    }
    EXPECT_EQ(lonely.statistics().sendQueueLength, 4u);
    // The frames the full queue refused are counted, as are a worker's
    // flushes that find it full.
    EXPECT_EQ(lonely.statistics().droppedSendQueueFull, 96u);
    settings.limit_send_rate = false;
    lonely.update(settings);
    std::thread worker([&] {
        ComChannelManagerThreadedApi* api = lonely.getThreadedApi();
        for (int k = 0; k < 3; ++k) {
            const u8 b = static_cast<u8>(k);
            api->sendMessage(Uuid::nil(), "WAITING_ID", &b, 1);
        }
        api->flush();
    });
    worker.join();
    EXPECT_EQ(lonely.statistics().droppedSendQueueFull, 99u);
}

TEST(ComChannelManagerFrameTest, FrameQueuesAndNames) {
    ComChannelManager channels;
    const u8 a[] = {1};
    channels.sendMessage(Uuid::nil(), "A_ID", a, 1);
    channels.sendMessage(uuid_of(3), "A_ID", a, 1);
    EXPECT_EQ(channels.getMessageCount(Uuid::nil(), "A_ID"), 2);
    EXPECT_EQ(channels.getMessageCount(uuid_of(3), "A_ID"), 1);
    EXPECT_EQ(channels.getMessageCount(uuid_of(4), "A_ID"), 0);
    EXPECT_EQ(bytes_of(channels.getMessage(uuid_of(3), "A_ID", 0)), std::vector<u8>{1});
    EXPECT_EQ(channels.getMessage(Uuid::nil(), "A_ID", 2).data, nullptr);
    EXPECT_EQ(channels.getMessage(Uuid::nil(), "A_ID", -1).data, nullptr);
    channels.sendMessage(Uuid::nil(), "", a, 1);
    channels.sendMessage(Uuid::nil(), nullptr, a, 1);
    // "plumless" and "buckeroo" share one CRC-32: the second name is refused.
    ASSERT_EQ(crc32_of("plumless"), crc32_of("buckeroo"));
    channels.sendMessage(Uuid::nil(), "plumless", a, 1);
    channels.sendMessage(Uuid::nil(), "buckeroo", a, 1);
    EXPECT_EQ(channels.getMessageCount(Uuid::nil(), "plumless"), 1);
    EXPECT_EQ(channels.getMessageCount(Uuid::nil(), "buckeroo"), 0);
    channels.endFrame();
    EXPECT_EQ(channels.getMessageCount(Uuid::nil(), "A_ID"), 0);
    EXPECT_EQ(ComChannelManager::getMaxMessageSize(), 65535);

    Uuid uuid;
    std::string name;
    EXPECT_TRUE(split_link_uuid_and_message_id("01000000-0000-0000-0000-000000000000:NAME", &uuid, &name));
    EXPECT_EQ(uuid, uuid_of(1));
    EXPECT_EQ(name, "NAME");
    EXPECT_FALSE(split_link_uuid_and_message_id("01000000-0000-0000-0000-000000000000:A:B", &uuid, &name));
    EXPECT_FALSE(split_link_uuid_and_message_id("NAME", &uuid, &name));
    EXPECT_FALSE(split_link_uuid_and_message_id("nope:NAME", &uuid, &name));
}

} // namespace
} // namespace Kavo
