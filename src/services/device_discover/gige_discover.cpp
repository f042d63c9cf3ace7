/*
 * Finds cameras by sending a discovery broadcast from each adapter socket and collecting the
 * answers that come back on the receive threads. Each discover() call maintains the sockets and
 * sends first, then reads sharedData, the list on_discovery_reply fills from those threads. Claims
 * live in a separate shared list, which GigERegisteredCamera fills and empties and discover()
 * subtracts from the free list. Each socket's context points into the GigEDiscover object, so the
 * sockets must be closed before that object's members go.
 */
#include "services/device_discover/gige_discover.h"

#include <algorithm>

#include "network/threaded_udp_interface.h"
#include "utils/chrono.h"
#include "utils/log.h"
#include "utils/network_utils.h"

namespace Kavo {

namespace {

constexpr const char* kBroadcastAddress = "255.255.255.255";
constexpr u32 kReceiveTimeoutMs = 10;

// A socket whose receive thread has ended does not count, so its address is opened again in the
// same pass, before the dead one is dropped. The buffer fits the longest dotted address, 15
// characters plus the terminator.
bool serves(UdpHandle* udp, const std::string& address) {
    char local[16] = {};
    return udp != nullptr && udp_is_receiving(udp) && udp_get_socket_info(udp, nullptr, local) &&
           address == local;
}

} // namespace

GigERegisteredCamera::GigERegisteredCamera(std::shared_ptr<GigECamerasInUse> inUse, GigEDeviceInfo camera)
    : inUse_(std::move(inUse)), camera_(std::move(camera)) {
    // The temporary lock lives until the end of this statement, so the push happens under it.
    inUse_->lock()->push_back(camera_);
}

GigERegisteredCamera::~GigERegisteredCamera() {
    auto inUse = inUse_->lock();
    inUse->erase(std::remove_if(inUse->begin(), inUse->end(),
                                [&](const GigEDeviceInfo& c) { return c.serialNumber == camera_.serialNumber; }),
                 inUse->end());
}

// Runs on a receive thread. Parsing comes before the lock, so foreign datagrams never hold up
// discover(). A reply without a serial number is refused because claims are matched by that number
// alone.
bool on_discovery_reply(void* context, const u8* data, u32 length, const char* /*address*/, u16 /*port*/) {
    auto* socket = static_cast<GigEDiscoverSocketContext*>(context);
    std::optional<GigEDeviceInfo> reply = parse_discovery_ack(data, length);
    if (socket == nullptr || !reply || reply->ipAddress.empty() || reply->serialNumber.empty()) {
        return false;
    }
    reply->adapterAddress = socket->adapterAddress;
    const r64 now = (*socket->clock)();
    auto seen = socket->sharedData->lock();
    bool matched = false;
    // A camera that answers through two adapters keeps one record, carrying the adapter address of
    // whichever reply came last.
    for (GigESeenCamera& camera : *seen) {
        if (camera.info.macAddress == reply->macAddress) {
            camera.info = *reply;
            camera.lastSeen = now;
            matched = true;
        }
    }
    // The limit stops only newcomers: with 1024 records held, a known MAC address is still
    // refreshed, while a new one is left out until old records expire.
    if (!matched && seen->size() < GigEDiscover::kMaxCameras) {
        seen->push_back({std::move(*reply), now});
    }
    return true;
}

std::unique_ptr<GigEDiscover> GigEDiscover::create(Options options) {
    return std::make_unique<GigEDiscover>(std::move(options));
}

// Both functions must be set before the first socket opens, since every receive callback calls the
// clock through a pointer to options.clock.
GigEDiscover::GigEDiscover(Options opts)
    : options(std::move(opts)),
      camerasWithRegisteredUsers(std::make_shared<GigECamerasInUse>("GigEDiscover::camerasWithRegisteredUsers")) {
    if (!options.adapterAddresses) {
        options.adapterAddresses = get_ipv4_adapter_addresses;
    }
    if (!options.clock) {
        options.clock = time_now_seconds;
    }
}

// Closing here, in the destructor body, ends the callbacks while sharedData, the clock and the
// contexts still exist; member destruction starts only afterwards.
GigEDiscover::~GigEDiscover() {
    for (Adapter& adapter : adapters) {
        udp_close_port(adapter.udp);
    }
}

// An address that cannot be parsed or opened leaves no entry behind, so it is simply tried again
// in the next pass.
void GigEDiscover::openMissingAdapters() {
    for (const std::string& address : options.adapterAddresses()) {
        const bool served = std::any_of(adapters.begin(), adapters.end(),
                                        [&](const Adapter& a) { return serves(a.udp, address); });
        Option<u32> bindAddress = parse_ipv4(address.c_str());
        if (served || !bindAddress) {
            continue;
        }
        auto context = std::make_unique<GigEDiscoverSocketContext>();
        context->adapterAddress = address;
        context->sharedData = &sharedData;
        context->clock = &options.clock;
        UdpPortOptions portOptions;
        portOptions.name = "GigE Discover UDP Rx " + address;
        portOptions.receive_timeout_ms = kReceiveTimeoutMs;
        portOptions.broadcast = true;
        UdpHandle* udp = nullptr;
        const u32 bindTo = *bindAddress;
        // The callback keeps the raw context pointer. Moving the unique_ptr into adapters, or
        // growing that vector, does not move the context itself, so the pointer stays valid.
        if (udp_open_port(&udp, 0, on_discovery_reply, context.get(), &bindTo, portOptions)) {
            adapters.push_back({udp, std::move(context), false});
        }
    }
}

// The predicate also closes the socket. remove_if calls it exactly once per element and before
// overwriting that element, so each dead socket is closed once, ahead of its context being freed.
void GigEDiscover::dropDeadAdapters() {
    adapters.erase(std::remove_if(adapters.begin(), adapters.end(),
                                  [](Adapter& a) {
                                      if (a.udp != nullptr && udp_is_receiving(a.udp)) {
                                          return false;
                                      }
                                      udp_close_port(a.udp);
                                      return true;
                                  }),
                   adapters.end());
}

void GigEDiscover::broadcast() {
    const std::array<u8, 8> command = build_discovery_cmd();
    for (Adapter& adapter : adapters) {
        if (adapter.failed) {
            continue;
        }
        if (!udp_is_receiving(adapter.udp) ||
            !udp_send_to(adapter.udp, kBroadcastAddress, kGvcpPort, command.data(), static_cast<i32>(command.size()))) {
            KAVO_LOG_WARN("GigE Discover: Failed to send broadcast on adapter %s, skipping adapter",
                          adapter.context->adapterAddress.c_str());
            // Nothing resets this flag, so the warning appears once per socket and not in every
            // pass.
            adapter.failed = true;
        }
    }
}

std::pair<GigEDeviceList, GigEDeviceList> GigEDiscover::discover() {
    openMissingAdapters();
    dropDeadAdapters();
    broadcast();

    std::pair<GigEDeviceList, GigEDeviceList> lists;
    {
        // The time is taken before the lock, so a reply stored in between may be slightly newer
        // than now; the negative age keeps it.
        const r64 now = options.clock();
        auto seen = sharedData.lock();
        // The limit itself still counts as present: at now = 10.0 a camera last seen at 7.0 stays
        // and one last seen at 6.5 goes.
        seen->erase(std::remove_if(seen->begin(), seen->end(),
                                   [&](const GigESeenCamera& c) { return now - c.lastSeen > kForgetSeconds; }),
                    seen->end());
        for (const GigESeenCamera& camera : *seen) {
            lists.second.push_back(camera.info);
        }
    }
    lists.first = lists.second;
    // Working on a copy, taken after the block above released sharedData, keeps the two locks from
    // ever nesting.
    const GigEDeviceList inUse = camerasWithRegisteredUsers->copy();
    lists.first.erase(std::remove_if(lists.first.begin(), lists.first.end(),
                                     [&](const GigEDeviceInfo& c) {
                                         return std::any_of(inUse.begin(), inUse.end(), [&](const GigEDeviceInfo& u) {
                                             return u.serialNumber == c.serialNumber;
                                         });
                                     }),
                      lists.first.end());
    return lists;
}

std::unique_ptr<GigERegisteredCamera> GigEDiscover::registerCameraUser(const GigEDeviceInfo& camera) {
    return std::make_unique<GigERegisteredCamera>(camerasWithRegisteredUsers, camera);
}

} // namespace Kavo
