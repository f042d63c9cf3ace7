#pragma once
// A GigE Vision camera's stream side for tests: once the acquisition start
// register holds 1 and SCDA0 / SCP0 name a destination, it sends one block
// of a moving mono8 pattern (leader, payload, trailer) every period, at the
// packet size in SCPS0 (header bytes counted as a camera counts them), to
// that destination (a multicast group too). Scripted faults: packet loss
// (a fixed-seed generator, so runs repeat), bursts that lose a share of a
// block, neighbouring packets swapped within a block, duplicates; standard
// or extended headers. Latched (as real cameras are): acquisition starts with
// a write of 1 to the start register, takes SCDA0 / SCP0 / SCPS0 at that
// moment and keeps them until a write to the stop register; a start while
// acquiring changes nothing. It records per block how many distinct payload
// packets went out, so a test can say what the receiver must make of them.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "gige_camera/fake_gige_camera.h"
#include "modules/video_capture/gige/gvsp_receiver.h"

namespace Kavo::test {

struct GvspScript {
    bool extended = false;
    double loss = 0.0;      // chance of losing each payload packet
    int burstEvery = 0;     // every Nth block (0: none) ...
    double burstLoss = 0.0; // ... loses this share of its payload packets
    bool reorder = false;   // neighbouring payload packets swapped
    bool duplicates = false; // every 5th payload packet sent twice
    int blocks = -1;        // stop after this many blocks (-1: run on)
    int periodMs = 10;
    // When not empty, the waits before blocks in turn (a camera whose frames
    // sometimes come close together); periodMs is then not used.
    std::vector<int> periodsMs;
    bool latched = false;
};

struct GvspBlockSent {
    u32 block = 0;
    int packets = 0;  // payload packets of the frame
    int distinct = 0; // of those, how many went out
};

class FakeGvspSender {
public:
    static constexpr u32 kStartRegister = 0x9000;
    static constexpr u32 kStopRegister = 0x9004;

    // bindAddress: the camera's address in network order.
    FakeGvspSender(FakeGigECamera& control, u32 bindAddress, i32 width, i32 height, GvspScript script = {})
        : control_(control), width_(width), height_(height), script_(script) {
        const u32 bind = bindAddress;
        udp_open_port(&udp_, 0, nullptr, nullptr, &bind, {});
        if (script_.latched) {
            control_.onRegisterWrite([this](u32 address, u32 value) { onWrite(address, value); });
        }
        thread_ = std::thread([this] { run(); });
    }
    ~FakeGvspSender() {
        if (script_.latched) {
            control_.onRegisterWrite({});
        }
        stop_ = true;
        thread_.join();
        udp_close_port(udp_);
    }
    FakeGvspSender(const FakeGvspSender&) = delete;
    FakeGvspSender& operator=(const FakeGvspSender&) = delete;

    // The picture of block b: every byte moves one step per block.
    static std::vector<u8> pattern(u32 block, i32 width, i32 height) {
        std::vector<u8> image(static_cast<std::size_t>(width) * height);
        for (i32 y = 0; y < height; ++y) {
            for (i32 x = 0; x < width; ++x) {
                image[static_cast<std::size_t>(y) * width + x] = static_cast<u8>(x + 3 * y + block);
            }
        }
        return image;
    }
    std::vector<GvspBlockSent> sent() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sent_;
    }
    std::atomic<int> blocks{0};
    // Latched: acquisition starts that took a destination.
    std::atomic<int> starts{0};

private:
    struct Destination {
        u32 ip = 0;
        u32 port = 0;
        u32 packetSize = 0;
    };
    void onWrite(u32 address, u32 value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (address == kStopRegister && value == 1) {
            acquiring_ = false;
        } else if (address == kStartRegister && value == 1 && !acquiring_) {
            acquiring_ = true;
            latched_ = {control_.getRegister(kGevRegStreamChannelDestination0),
                        control_.getRegister(kGevRegStreamChannelPort0),
                        control_.getRegister(kGevRegStreamChannelPacketSize0)};
            ++starts;
        }
    }
    Destination destination() {
        if (script_.latched) {
            std::lock_guard<std::mutex> lock(mutex_);
            return acquiring_ ? latched_ : Destination{};
        }
        if (control_.getRegister(kStartRegister) != 1) {
            return {};
        }
        return {control_.getRegister(kGevRegStreamChannelDestination0),
                control_.getRegister(kGevRegStreamChannelPort0),
                control_.getRegister(kGevRegStreamChannelPacketSize0)};
    }

    std::vector<u8> header(u8 format, u32 block, u32 packet, std::size_t body) const {
        const std::size_t h = script_.extended ? kGvspExtendedHeaderBytes : kGvspHeaderBytes;
        std::vector<u8> d(h + body, 0);
        d[4] = static_cast<u8>(format | (script_.extended ? 0x80 : 0));
        auto put = [&](std::size_t at, u32 v, int bytes) {
            for (int i = 0; i < bytes; ++i) {
                d[at + i] = static_cast<u8>(v >> (8 * (bytes - 1 - i)));
            }
        };
        if (script_.extended) {
            put(12, block, 4);
            put(16, packet, 4);
        } else {
            put(2, block & 0xFFFF, 2);
            put(5, packet, 3);
        }
        return d;
    }

    void run() {
        std::mt19937 random(1234);
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        u32 block = 1;
        while (!stop_ && (script_.blocks < 0 || static_cast<int>(block) <= script_.blocks)) {
            const int wait = script_.periodsMs.empty()
                                 ? script_.periodMs
                                 : script_.periodsMs[(block - 1) % script_.periodsMs.size()];
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            const Destination to = destination();
            const u32 port = to.port;
            const u32 ip = to.ip;
            if (port == 0 || ip == 0) {
                continue;
            }
            char dest[16];
            std::snprintf(dest, sizeof dest, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
            // SCPS0 counts the IP, UDP and GVSP headers (20 + 8 + 8).
            const u32 packetSize = to.packetSize & 0xFFFF;
            const std::size_t payload = std::max<u32>(packetSize, 100) - 36;
            const std::vector<u8> image = pattern(block, width_, height_);

            std::vector<std::vector<u8>> packets;
            u32 id = 1;
            for (std::size_t at = 0; at < image.size(); at += payload, ++id) {
                const std::size_t n = std::min(payload, image.size() - at);
                std::vector<u8> d = header(kGvspFormatPayload, block, id, n);
                std::memcpy(d.data() + d.size() - n, image.data() + at, n);
                packets.push_back(std::move(d));
            }
            GvspBlockSent record{block, static_cast<int>(packets.size()), 0};
            const bool burst = script_.burstEvery > 0 && block % static_cast<u32>(script_.burstEvery) == 0;
            std::vector<std::vector<u8>> out;
            for (std::size_t i = 0; i < packets.size(); ++i) {
                const bool lost = chance(random) < script_.loss ||
                                  (burst && static_cast<double>(i) < script_.burstLoss * packets.size());
                if (lost) {
                    continue;
                }
                ++record.distinct;
                out.push_back(packets[i]);
                if (script_.duplicates && i % 5 == 4) {
                    out.push_back(packets[i]);
                }
            }
            if (script_.reorder) {
                for (std::size_t i = 1; i + 1 < out.size(); i += 3) {
                    std::swap(out[i], out[i + 1]);
                }
            }
            std::vector<u8> leader = header(kGvspFormatLeader, block, 0, kGvspLeaderBytes);
            const std::size_t h = leader.size() - kGvspLeaderBytes;
            leader[h + 3] = kGvspPayloadTypeImage;
            for (int i = 0; i < 4; ++i) {
                leader[h + 16 + i] = static_cast<u8>(static_cast<u32>(width_) >> (24 - 8 * i));
                leader[h + 20 + i] = static_cast<u8>(static_cast<u32>(height_) >> (24 - 8 * i));
            }
            send(dest, port, leader);
            for (const std::vector<u8>& d : out) {
                send(dest, port, d);
            }
            std::vector<u8> trailer = header(kGvspFormatTrailer, block, id, kGvspTrailerBytes);
            trailer[trailer.size() - kGvspTrailerBytes + 3] = kGvspPayloadTypeImage;
            send(dest, port, trailer);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sent_.push_back(record);
            }
            ++block;
            ++blocks;
        }
    }
    void send(const char* dest, u32 port, const std::vector<u8>& d) {
        udp_send_to(udp_, dest, static_cast<i32>(port), d.data(), static_cast<i32>(d.size()));
    }

    FakeGigECamera& control_;
    i32 width_;
    i32 height_;
    GvspScript script_;
    UdpHandle* udp_ = nullptr;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<GvspBlockSent> sent_;
    bool acquiring_ = false; // latched mode, under mutex_
    Destination latched_;
    std::thread thread_;
};

} // namespace Kavo::test
