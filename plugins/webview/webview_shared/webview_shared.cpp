#include "webview_shared.h"

#include <new>

#include "kavo_plugin_sdk/kavo_plugin.h"

namespace webview_shared {
namespace {

// The process-lifetime record the named data points at.
struct RegistryRecord {
    Sender registry;
};

template <typename T> kavo_sdk::Shared<T> new_shared() {
    return kavo_sdk::Shared<T>(new (::operator new(sizeof(kavo_sdk::SharedCell<T>))) kavo_sdk::SharedCell<T>);
}

} // namespace

QueueSender::QueueSender(kavo_sdk::Shared<Queue> queue) : queue_(std::move(queue)) {
    queue_->senders.fetch_add(1);
}

QueueSender::QueueSender(const QueueSender& other) : queue_(other.queue_) {
    if (queue_) {
        queue_->senders.fetch_add(1);
    }
}

QueueSender::~QueueSender() {
    if (queue_) {
        queue_->senders.fetch_sub(1);
    }
}

bool QueueSender::trySend(WebviewUserMessage message) const {
    if (!queue_ || queue_->receivers.load() == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->messages.size() >= kQueueCapacity) {
        return false;
    }
    queue_->messages.push_back(std::move(message));
    return true;
}

QueueReceiver::QueueReceiver(kavo_sdk::Shared<Queue> queue) : queue_(std::move(queue)) {
    queue_->receivers.fetch_add(1);
}

QueueReceiver::~QueueReceiver() {
    if (queue_) {
        queue_->receivers.fetch_sub(1);
    }
}

std::optional<WebviewUserMessage> QueueReceiver::tryReceive() {
    if (!queue_) {
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(queue_->mutex);
    if (queue_->messages.empty()) {
        return std::nullopt;
    }
    WebviewUserMessage message = std::move(queue_->messages.front());
    queue_->messages.pop_front();
    return message;
}

bool QueueReceiver::closed() {
    if (!queue_) {
        return true;
    }
    std::lock_guard<std::mutex> lock(queue_->mutex);
    return queue_->senders.load() == 0 && queue_->messages.empty();
}

std::string registry_key() {
    return kRegistryKeyPrefix + std::to_string(kavo_sdk::type_fingerprint(kSenderTypeName, sizeof(Sender)));
}

Sender webview_sender_registry(const kavo_sdk::NamedDataAccess& access) {
    auto* record = static_cast<RegistryRecord*>(kavo_sdk::find_or_publish(access, registry_key(), [] {
        auto* made = new RegistryRecord;
        made->registry = new_shared<Registry>();
        return static_cast<void*>(made);
    }));
    return record->registry;
}

QueueReceiver register_user_data_receiver(const kavo_sdk::NamedDataAccess& access,
                                          const std::optional<kavo_sdk::Uuid>& instanceUuid,
                                          std::set<std::string> names) {
    Sender registry = webview_sender_registry(access);
    kavo_sdk::Shared<Queue> queue = new_shared<Queue>();
    QueueReceiver receiver(queue);
    std::lock_guard<std::mutex> lock(registry->mutex);
    if (registry->poisoned) {
        kavo_sdk::fatal("The webview registry's lock is poisoned");
    }
    if (!instanceUuid) {
        kavo_sdk::fatal("The host gave no instance uuid for the webview registration");
    }
    const std::string key = kavo_sdk::uuid_to_text(*instanceUuid);
    registry->entries.erase(key); // the registry's copy of an earlier sender goes
    registry->entries.emplace(key, Entry{QueueSender(queue), std::move(names)});
    return receiver;
}

QueueReceiver register_user_data_receiver(const kavo_sdk::InitParams& params, std::set<std::string> names) {
    return register_user_data_receiver(params.namedData(), params.instance_uuid(), std::move(names));
}

std::optional<WebviewUserMessage> try_receive_user_message(QueueReceiver& receiver) {
    return receiver.tryReceive();
}

} // namespace webview_shared
