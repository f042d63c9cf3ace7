// A plug-in built on the SDK (two libraries from this source, SHARING_ROLE 1
// and 2): both count in one shared value and meet on one channel by name.
#include <memory>
#include <string>

#include "kavo_plugin_sdk/kavo_log.h"
#include "kavo_plugin_sdk/kavo_plugin.h"
#include "kavo_plugin_sdk/named_shared_data.h"

namespace {

// Both libraries compile this definition from the same source, so they read the shared value with
// one layout. A change here needs both rebuilt.
struct FleetCounter {
    int64_t value = 0;
};
struct FleetEvent {
    int64_t code = 0;
};

constexpr const char* kTag = SHARING_MODULE;

class SharingPlugin : public kavo_sdk::Plugin {
public:
    void update(kavo_sdk::UpdateParams& params) override {
        const kavo_sdk::NamedDataAccess access = params.namedData();
        // Name and type text are the same in both libraries, which is how their updates reach one
        // value: one update of each raises the count by 2.
        auto counter = kavo_sdk::get_named_shared_data<FleetCounter>(access, "fleet", "sharing::FleetCounter");
        counter->value += 1;
        KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "counter %lld", static_cast<long long>(counter->value));
        auto* channel = kavo_sdk::get_named_channel<FleetEvent>(access, "fleet", "sharing::FleetEvent", 16);
        // The flag takes the result of trySend, so a refused send is tried again in the next
        // update, and after one success this instance sends no more.
        if (SHARING_ROLE == 1 && !sent_) {
            sent_ = channel->trySend(FleetEvent{7});
        }
        if (SHARING_ROLE == 2) {
            // At most one event is taken per update, and an empty channel logs nothing.
            if (auto event = channel->tryReceive()) {
                KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "received %lld", static_cast<long long>(event->code));
            }
        }
        if (auto address = params.query_data("fleet_address", 2)) {
            KAVO_SDK_LOG(kavo_sdk::LogLevel::info, kTag, "fleet_address has %zu bytes", address->bytes.size());
        }
        held_ = counter; // keeps the value alive between frames
    }

private:
    bool sent_ = false;
    kavo_sdk::Shared<FleetCounter> held_;
};

std::unique_ptr<kavo_sdk::Plugin> create(kavo_sdk::InitParams&) {
    return std::make_unique<SharingPlugin>();
}

} // namespace

KAVO_PLUGIN_ENTRY(SHARING_UUID, SHARING_MODULE, create, SHARING_MODULE)
