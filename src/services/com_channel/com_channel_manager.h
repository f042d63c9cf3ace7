#pragma once
// Kavo::ComChannelManager: named messages (com channels) between this station
// and the stations at the other ends of its links, and between its threads.
//
// Render thread, once per frame:
//   update(settings)   messages received before the frame become readable
//   sendMessage / getMessageCount / getMessage during the frame
//   endFrame()         the frame's outgoing messages go to the send thread
// Other threads use ComChannelManagerThreadedApi (getThreadedApi()).
//
// Links are network managers (Kavo::NetworkManagerThreadedApi, borrowed: they
// must outlive their registration). One send thread serves every link; each
// link has a receive thread. Every queue is bounded by max_thread_queue_size;
// a full queue drops rather than grows or waits.

#include <memory>
#include <string>

#include "services/com_channel/com_channel_stats.h"
#include "utils/option.h"
#include "utils/pod_vec.h"
#include "utils/types.h"
#include "utils/uuid.h"

namespace Kavo {

class NetworkManagerThreadedApi;
namespace Config {
struct ComChannelManagerSettings;
}

// Where a received message came from (bits of MessageData::origin): the
// link's established peer, an encrypted link. The links drop what other
// addresses send before it becomes a message, so a message from a link
// carries at least one of them.
enum ComChannelOrigin : u8 { com_channel_from_peer = 1, com_channel_encrypted = 2 };

// One received message handed to a thread; the holder owns the payload.
struct MessageData {
    u32 messageId = 0;
    PodVec<u8> payload;
    Uuid linkUuid;
    u8 origin = com_channel_from_peer; // ComChannelOrigin bits
    std::string source; // the sender's address:port as the link saw it ("" when unknown)

    // From the link's established peer or over an encrypted link; any other
    // sender on a plain link can be anyone.
    bool trusted() const { return origin != 0; }
};

// A message's bytes, valid until the end of the frame.
struct ComChannelBytes {
    const u8* data = nullptr;
    i32 size = 0;
    bool trusted = true; // as MessageData::trusted; true for this station's own messages
    const char* source = ""; // as MessageData::source, valid as long as data
};

// The thread-safe side; callable from any thread.
class ComChannelManagerThreadedApi {
public:
    virtual ~ComChannelManagerThreadedApi() = default;
    // Into the calling thread's pending queue of the name (dropped when it is full).
    virtual void sendMessage(const Uuid& linkUuid, const char* name, const u8* data, i32 size) = 0;
    // Hands the calling thread's pending messages to the send thread. Under the
    // rate limit, an early flush keeps them pending for the next one.
    virtual void flush() = 0;
    virtual bool isMessageId(u32 id, const char* name) = 0;
    // Next message of the calling thread's receive queue. The first call of a
    // thread (and the first after the threads restarted) registers its queue
    // and returns false. Waits up to timeoutMs when positive.
    virtual bool receiveMessage(MessageData* message, i32 timeoutMs) = 0;
};

class ComChannelManager {
public:
    struct New {
        static Option<ComChannelManager> create();
    };

    ComChannelManager();
    ~ComChannelManager();
    ComChannelManager(ComChannelManager&&) noexcept;
    ComChannelManager& operator=(ComChannelManager&&) noexcept;

    // Registers (or replaces) the link of a network manager; restarts the threads.
    void addLink(const Uuid& networkManagerUuid, NetworkManagerThreadedApi* network, const Uuid& linkUuid);
    // The entry must exist (a broken invariant otherwise).
    void removeLink(const Uuid& networkManagerUuid);

    void sendMessage(const Uuid& linkUuid, const char* name, const u8* data, i32 size);
    i32 getMessageCount(const Uuid& linkUuid, const char* name);
    ComChannelBytes getMessage(const Uuid& linkUuid, const char* name, i32 index);
    static i32 getMaxMessageSize();

    void update(const Config::ComChannelManagerSettings& settings);
    // Stores the settings at once (update does this every frame).
    void applySettings(const Config::ComChannelManagerSettings& settings);
    // The "Com Channels" GUI section (the widget set, library
    // kavo_com_channel_gui): the statistics and the editable settings record.
    // Render thread.
    void drawGui(Config::ComChannelManagerSettings* settings);
    void endFrame();
    void reset();

    ComChannelManagerThreadedApi* getThreadedApi();
    // A copy of the statistics, taken without stopping the threads.
    com_channel::StatisticsView statistics() const;

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
    bool guiDetached_ = false; // the GUI section shown in a window of its own
};

// Splits "uuid:name" at ':' (exactly two parts); true when the uuid parsed.
bool split_link_uuid_and_message_id(const char* text, Uuid* uuid, std::string* name);

} // namespace Kavo
