#include "net/link/keep_alive.h"

#include <chrono>
#include <string>

#include "net/link/thread_names.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"

namespace net::link::keep_alive {

namespace {

constexpr const char* kKeepAliveTag = "net::link::keep_alive";

void run(std::shared_ptr<BoundedQueue<int>> shutdown, std::shared_ptr<Tunnel> tunnel,
         std::int64_t period_ns) {
    const auto datagram = std::span<const std::uint8_t>(kKeepAliveDatagram, sizeof(kKeepAliveDatagram));
    for (;;) {
        PopError error = PopError::Empty;
        if (shutdown->pop_for(std::chrono::nanoseconds(period_ns), &error)) {
            return;
        }
        if (error == PopError::Closed) {
            KAVO_TAG_LOG(4, kKeepAliveTag, "Keep alive shutdown channel is disconnected!");
            return;
        }
        tunnel->send(datagram);
    }
}

} // namespace

KeepAlive::KeepAlive(std::shared_ptr<Tunnel> tunnel, bool destination_is_learned, std::int64_t period_ns)
    : shutdown_(std::make_shared<BoundedQueue<int>>(1)) {
    if (destination_is_learned) {
        return;
    }
    try {
        thread_ = std::thread([shutdown = shutdown_, tunnel = std::move(tunnel), period_ns] {
            name_current_thread(kThreadKeepAlive);
            run(shutdown, tunnel, period_ns);
        });
    } catch (const std::system_error& e) {
        dump_core_and_abort((std::string("Failed to spawn keep alive thread: ") + e.what()).c_str());
    }
}

KeepAlive::~KeepAlive() {
    if (!thread_.joinable()) {
        return;
    }
    if (!shutdown_->try_push(0).has_value()) {
        thread_.join();
        return;
    }
    KAVO_TAG_LOG(4, kKeepAliveTag, "Failed to send link keep alive shutdown message: %s",
                 "sending on a closed channel");
    thread_.join();
}

} // namespace net::link::keep_alive
