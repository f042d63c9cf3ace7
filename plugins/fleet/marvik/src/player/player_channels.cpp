#include "player/player_channels.h"

#include <functional>

#include "kavo_plugin_sdk/named_shared_data.h"
#include "webview_shared.h"

namespace marvik {
namespace {

class SdkChannels final : public PlayerChannels {
public:
    explicit SdkChannels(kavo_sdk::InitParams& params)
        : access_(params.namedData()),
          inbox_(webview_shared::register_user_data_receiver(
              params, {"fleet_connect", "fleet_disconnect", "fleet_list_vehicles"})) {
        for (const char* name : {kFleetConnect, kFleetDisconnect, kFleetMonitor, kFleetMonitorDisconnect}) {
            channels_[name] = kavo_sdk::get_named_channel<std::string>(access_, name, kTextTypeName,
                                                                       kCommandChannelCapacity);
        }
        outbox_ = kavo_sdk::webview_channel(access_);
        names_ = kavo_sdk::get_named_shared_data<SharedNameMap>(access_, kNameMapName, kNameMapTypeName);
    }

    std::optional<std::string> try_receive(const char* channel) override {
        auto it = channels_.find(channel);
        return it == channels_.end() || it->second == nullptr ? std::nullopt : it->second->tryReceive();
    }
    std::optional<WebviewUserMessage> try_receive_webview() override {
        return webview_shared::try_receive_user_message(inbox_);
    }
    bool send_webview(WebviewUserMessage message) override {
        return outbox_ != nullptr && outbox_->trySend(std::move(message));
    }
    void with_name_map(const std::function<void(std::map<std::string, std::string>&)>& fill) override {
        std::lock_guard lock(names_->mutex);
        fill(names_->entries);
    }

private:
    kavo_sdk::NamedDataAccess access_;
    webview_shared::QueueReceiver inbox_;
    std::map<std::string, kavo_sdk::NamedChannel<std::string>*> channels_;
    kavo_sdk::NamedChannel<WebviewUserMessage>* outbox_ = nullptr;
    kavo_sdk::Shared<SharedNameMap> names_;
};

} // namespace

std::unique_ptr<PlayerChannels> make_sdk_channels(kavo_sdk::InitParams& params) {
    return std::make_unique<SdkChannels>(params);
}

} // namespace marvik
