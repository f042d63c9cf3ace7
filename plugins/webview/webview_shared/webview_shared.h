#pragma once
// webview_shared: the process-wide registry through which a webview plug-in
// (outside this system) reaches the plug-in instances that want its user
// messages. The host's named data holds, under "webview_userdata_channel_"
// and the fingerprint of "webview_shared::Sender" (size 8), the 8-byte address
// of a record that keeps one shared reference to the registry: a lock with a
// poisoned flag over a map from instance uuid text to the sender of that
// instance's queue (16 messages) and the message names it wants.
//
// The webview plug-in reads the registry and sends into the queues; an
// instance registers once, in init, and drains its queue in every update.
// Records and queues hold data only (see named_shared_data.h).

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "kavo_plugin_sdk/named_shared_data.h"
#include "kavo_plugin_sdk/webview_user_message.h"

namespace webview_shared {

using kavo_sdk::WebviewUserMessage;

constexpr size_t kQueueCapacity = 16;
constexpr const char* kRegistryKeyPrefix = "webview_userdata_channel_";
constexpr const char* kSenderTypeName = "webview_shared::Sender";

// One instance's queue: bounded, many senders, one receiving end.
struct Queue {
    std::mutex mutex; // guards messages
    std::deque<WebviewUserMessage> messages;
    std::atomic<int64_t> senders{0};
    std::atomic<int64_t> receivers{0};
};

class QueueSender {
public:
    QueueSender() = default;
    explicit QueueSender(kavo_sdk::Shared<Queue> queue);
    QueueSender(const QueueSender& other);
    QueueSender& operator=(const QueueSender& other) = delete;
    ~QueueSender();
    // Never waits: false when the queue holds 16 messages or its receiver is gone.
    bool trySend(WebviewUserMessage message) const;

private:
    kavo_sdk::Shared<Queue> queue_;
};

class QueueReceiver {
public:
    explicit QueueReceiver(kavo_sdk::Shared<Queue> queue);
    QueueReceiver(QueueReceiver&& other) noexcept = default;
    QueueReceiver(const QueueReceiver&) = delete;
    ~QueueReceiver();
    std::optional<WebviewUserMessage> tryReceive();
    // No sender is left and nothing is queued.
    bool closed();

private:
    kavo_sdk::Shared<Queue> queue_;
};

struct Entry {
    QueueSender sender;
    std::set<std::string> names;
};

struct Registry {
    std::mutex mutex; // guards poisoned and entries
    bool poisoned = false;
    std::map<std::string, Entry> entries; // by instance uuid text
};

// The shared handle of the registry (what the named data refers to).
using Sender = kavo_sdk::Shared<Registry>;

std::string registry_key();
// The registry, created and published when the host holds none under the key.
Sender webview_sender_registry(const kavo_sdk::NamedDataAccess& access);
// Makes the instance's queue and enters it (replacing an earlier entry of the
// same uuid). Fatal with a poisoned registry or without an instance uuid.
QueueReceiver register_user_data_receiver(const kavo_sdk::NamedDataAccess& access,
                                          const std::optional<kavo_sdk::Uuid>& instanceUuid,
                                          std::set<std::string> names);
QueueReceiver register_user_data_receiver(const kavo_sdk::InitParams& params, std::set<std::string> names);
// The next queued message; nothing when the queue is empty. Never waits.
std::optional<WebviewUserMessage> try_receive_user_message(QueueReceiver& receiver);

} // namespace webview_shared
