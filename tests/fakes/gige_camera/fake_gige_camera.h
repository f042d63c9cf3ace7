#pragma once
// A GigE Vision camera's control side for tests: GVCP on a UDP port of
// 127.0.0.1 (or any address in a test's network namespace), answering
// register and memory reads and writes from its own memory, with scripted
// statuses. Registers are 4-byte big-endian words; memory is byte-addressed.
// With modelControl it keeps who holds control (CCP) as a camera does.

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "modules/video_capture/gige/gvcp.h"
#include "network/threaded_udp_interface.h"

namespace Kavo::test {

class FakeGigECamera {
public:
    // port 0 picks a free one (tests pass it to the channel); bindAddress in
    // network order, null for all.
    explicit FakeGigECamera(i32 port = 0, const u32* bindAddress = nullptr, bool reuseAddress = false) {
        UdpPortOptions options;
        options.receive_timeout_ms = 10;
        options.name = "fake GigE GVCP";
        options.reuse_address = reuseAddress;
        options.broadcast = true;
        opened = udp_open_port(&udp, port, &FakeGigECamera::onCommand, this, bindAddress, options);
        if (opened) {
            udp_get_socket_info(udp, &this->port, nullptr);
        }
    }
    ~FakeGigECamera() { udp_close_port(udp); }

    // A camera on the GVCP port (3956, fixed by the protocol) of a loopback
    // address of 127.0.0.0/8 that no other socket holds, so that test
    // programs running at once each find their own; its dotted text in
    // `address`. Null when none of the addresses tried was free.
    static std::unique_ptr<FakeGigECamera> onFreeLoopbackAddress() {
        // Each process starts at its own place in 127.64.0.1 .. 127.191.255.254.
        const u32 start = static_cast<u32>(::getpid()) * 2654435761u;
        for (u32 attempt = 0; attempt < 512; ++attempt) {
            const u32 n = start + attempt * 40503u;
            const u32 host = (127u << 24) | ((64u + (n >> 16) % 128u) << 16) | (((n >> 8) & 0xFFu) << 8) |
                             (1u + n % 254u);
            const u32 networkOrder = ((host & 0xFFu) << 24) | ((host & 0xFF00u) << 8) | ((host >> 8) & 0xFF00u) |
                                     (host >> 24);
            auto camera = std::make_unique<FakeGigECamera>(kGvcpPort, &networkOrder);
            if (camera->opened) {
                camera->address = std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFFu) + "." +
                                  std::to_string((host >> 8) & 0xFFu) + "." + std::to_string(host & 0xFFu);
                camera->addressBytes = networkOrder;
                return camera;
            }
        }
        return nullptr;
    }

    void setRegister(u32 address, u32 value) {
        std::lock_guard<std::mutex> lock(mutex);
        for (int i = 0; i < 4; ++i) {
            memory[address + i] = static_cast<u8>(value >> (24 - 8 * i));
        }
    }
    u32 getRegister(u32 address) {
        std::lock_guard<std::mutex> lock(mutex);
        u32 v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | byteAt(address + i);
        }
        return v;
    }
    void setMemory(u32 address, const std::string& bytes) {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            memory[address + static_cast<u32>(i)] = static_cast<u8>(bytes[i]);
        }
    }
    // Called after every register write (address, value), in the order the
    // writes came, on the camera's receive thread outside its lock.
    void onRegisterWrite(std::function<void(u32, u32)> f) {
        std::lock_guard<std::mutex> lock(mutex);
        registerWritten = std::move(f);
    }
    // From now on control is modelled: a write of 1 to CCP (0x0A00) takes it
    // when nobody holds it (an address and port), the holder's commands keep
    // it, a write of 0 from the holder hands it back, and it lapses after
    // heartbeatTimeout seconds without a command from the holder. While it is
    // held, writes from anyone else are answered with access denied.
    void modelControl(double heartbeatTimeout) {
        std::lock_guard<std::mutex> lock(mutex);
        controlModelled = true;
        controlTimeout = heartbeatTimeout;
    }
    // Whether someone holds control now (modelled control only).
    bool controlHeld() {
        std::lock_guard<std::mutex> lock(mutex);
        return !holderNow().empty();
    }
    // Every answer carries this status (0 = success).
    void answerWithStatus(u16 s) { status = s; }
    // Discovery is answered with this device record (empty: not answered).
    void answerDiscovery(std::vector<u8> record) {
        std::lock_guard<std::mutex> lock(mutex);
        discoveryReply = std::move(record);
    }

    bool opened = false;
    i32 port = 0;
    std::string address;   // set by onFreeLoopbackAddress
    u32 addressBytes = 0;  // the same in network order
    std::atomic<int> commands{0};
    std::atomic<int> writes{0};
    std::atomic<int> controlReleases{0}; // writes of 0 to CCP by the holder
    std::atomic<int> controlDenied{0};   // writes refused while another held control

private:
    static double seconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    // The holder, after a lapse is applied (under mutex).
    const std::string& holderNow() {
        if (!holder.empty() && seconds() - holderSeen > controlTimeout) {
            holder.clear();
        }
        return holder;
    }
    // Modelled control for one command from `from` (under mutex): false when
    // it is a write that the holder's control refuses.
    bool controlAllows(u16 command, const u8* p, u16 payload, const std::string& from) {
        if (!controlModelled) {
            return true;
        }
        const std::string& current = holderNow();
        const bool write = command == kGvcpWriteRegCmd || command == kGvcpWriteMemCmd;
        if (!current.empty() && current != from) {
            if (write) {
                ++controlDenied;
                return false;
            }
            return true;
        }
        if (current == from) {
            holderSeen = seconds();
        }
        if (command == kGvcpWriteRegCmd && payload >= 8 && be32(p) == kGevRegControlChannelPrivilege) {
            if ((be32(p + 4) & 1u) != 0) {
                holder = from;
                holderSeen = seconds();
            } else if (current == from) {
                holder.clear();
                ++controlReleases;
            }
        }
        return true;
    }
    u8 byteAt(u32 address) const {
        const auto it = memory.find(address);
        return it == memory.end() ? 0 : it->second;
    }
    static u16 be16(const u8* p) { return static_cast<u16>((p[0] << 8) | p[1]); }
    static u32 be32(const u8* p) {
        return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) | (static_cast<u32>(p[2]) << 8) | p[3];
    }
    static void put16(std::vector<u8>& d, std::size_t at, u16 v) {
        d[at] = static_cast<u8>(v >> 8);
        d[at + 1] = static_cast<u8>(v);
    }

    static bool onCommand(void* user, const u8* data, u32 length, const char* address, u16 port) {
        auto* self = static_cast<FakeGigECamera*>(user);
        if (length < 8 || data[0] != kGvcpKey) {
            return false;
        }
        const u16 command = be16(data + 2);
        const u16 payload = be16(data + 4);
        const u16 id = be16(data + 6);
        if (command == kGvcpDiscoveryCmd) {
            std::vector<u8> reply;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                reply = self->discoveryReply;
            }
            if (!reply.empty()) {
                udp_send_to(self->udp, address, port, reply.data(), static_cast<i32>(reply.size()));
            }
            return true;
        }
        if (length < 8u + payload) {
            return false;
        }
        std::vector<u8> ack(8, 0);
        std::vector<std::pair<u32, u32>> written;
        std::function<void(u32, u32)> hook;
        u16 answerStatus = self->status.load();
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            const u8* p = data + 8;
            const bool allowed =
                self->controlAllows(command, p, payload, std::string(address) + ":" + std::to_string(port));
            if (!allowed) {
                answerStatus = kGevStatusAccessDenied;
            }
            switch (allowed ? command : u16{0}) {
            case 0: break; // refused: answered, nothing changed
            case kGvcpReadRegCmd:
                for (u32 i = 0; i + 4 <= payload; i += 4) {
                    const u32 at = be32(p + i);
                    for (int b = 0; b < 4; ++b) {
                        ack.push_back(self->byteAt(at + b));
                    }
                }
                break;
            case kGvcpWriteRegCmd:
                for (u32 i = 0; i + 8 <= payload; i += 8) {
                    const u32 at = be32(p + i);
                    for (int b = 0; b < 4; ++b) {
                        self->memory[at + b] = p[i + 4 + b];
                    }
                    written.emplace_back(at, be32(p + i + 4));
                }
                hook = self->registerWritten;
                ++self->writes;
                break;
            case kGvcpReadMemCmd: {
                const u32 at = be32(p);
                const u16 count = be16(p + 6);
                ack.insert(ack.end(), p, p + 4);
                for (u32 i = 0; i < count; ++i) {
                    ack.push_back(self->byteAt(at + i));
                }
                break;
            }
            case kGvcpWriteMemCmd: {
                const u32 at = be32(p);
                for (u32 i = 4; i < payload; ++i) {
                    self->memory[at + i - 4] = p[i];
                }
                ++self->writes;
                break;
            }
            default: return false;
            }
        }
        if (hook) {
            for (const auto& [at, value] : written) {
                hook(at, value);
            }
        }
        put16(ack, 0, answerStatus);
        put16(ack, 2, static_cast<u16>(command + 1));
        put16(ack, 4, static_cast<u16>(ack.size() - 8));
        put16(ack, 6, id);
        ++self->commands;
        udp_send_to(self->udp, address, port, ack.data(), static_cast<i32>(ack.size()));
        return true;
    }

    UdpHandle* udp = nullptr;
    std::mutex mutex;
    std::map<u32, u8> memory;
    std::vector<u8> discoveryReply;
    std::function<void(u32, u32)> registerWritten;
    std::atomic<u16> status{0};
    bool controlModelled = false;
    double controlTimeout = 0.0;
    std::string holder; // "address:port" of the controller; empty: free
    double holderSeen = 0.0;
};

} // namespace Kavo::test
