#pragma once
// Com channels as the remote entity protocol's users (remote stitched video,
// remote calibration) see them, for tests: one station's channels, where every
// entity's messages travel on the station's one link; and channels that
// record what is sent and hand out queued responses every frame.
#include <string>
#include <vector>

#include "entity/remote_zirodava.h"
#include "services/com_channel/com_channel_manager.h"

namespace Kavo::test {

class StationChannels final : public RemoteZirodavaChannels {
public:
    explicit StationChannels(ComChannelManager* m) : manager(m) {}
    void addLink(const Uuid&, NetworkManagerThreadedApi*, const Uuid&) override {}
    void removeLink(const Uuid&) override {}
    void sendMessage(const Uuid& link, const char* name, const u8* data, i32 size) override {
        sentTo.push_back(link);
        manager->sendMessage(Uuid::nil(), name, data, size);
    }
    i32 getMessageCount(const Uuid&, const char* name) override {
        return manager->getMessageCount(Uuid::nil(), name);
    }
    std::vector<u8> getMessage(const Uuid&, const char* name, i32 index) override {
        const ComChannelBytes b = manager->getMessage(Uuid::nil(), name, index);
        return std::vector<u8>(b.data, b.data + b.size);
    }
    ComChannelManager* manager;
    std::vector<Uuid> sentTo; // the link uuid of every message sent
};

class RecordingChannels final : public RemoteZirodavaChannels {
public:
    void addLink(const Uuid&, NetworkManagerThreadedApi*, const Uuid&) override {}
    void removeLink(const Uuid&) override {}
    void sendMessage(const Uuid& link, const char* name, const u8* data, i32 size) override {
        sent.push_back(
            {link, name, std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size))});
    }
    i32 getMessageCount(const Uuid&, const char* name) override {
        return std::string(name) == "REMOTE_CONFIG_RESPONSE_ID" ? static_cast<i32>(incoming.size()) : 0;
    }
    std::vector<u8> getMessage(const Uuid&, const char*, i32 index) override {
        const std::string& t = incoming[static_cast<size_t>(index)];
        return std::vector<u8>(t.begin(), t.end());
    }
    struct Sent {
        Uuid link;
        std::string name;
        std::string text;
    };
    std::vector<Sent> sent;
    std::vector<std::string> incoming;
};

} // namespace Kavo::test
