#pragma once
// GigEDiscover: finds the GigE Vision cameras reachable from every local IPv4
// adapter, and the registrations by which a capture claims a camera.
//
// Each discover() pass opens a UDP socket on every adapter address not served
// yet ("GigE Discover UDP Rx <address>", broadcast on, 10 ms receive
// time-out), drops sockets whose receive thread ended, broadcasts the 8-byte
// DISCOVERY_CMD to 255.255.255.255:3956 on each working adapter, and returns
// the cameras whose last acknowledge is at most 3 s old: all of them, and
// those no capture claims (compared by serial number). The acknowledges of a
// pass's broadcast arrive on the receive threads and show in the next pass.
// A camera is keyed by its MAC address: a later reply replaces its record.
//
// discover() runs on the "Device discover" thread; the replies on one receive
// thread per adapter; registerCameraUser and the registrations' destruction on
// the render thread. sharedData and camerasWithRegisteredUsers are never held
// together.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modules/video_capture/gige/gvcp.h"
#include "utils/mutex.h"
#include "utils/types.h"

namespace Kavo {

struct UdpHandle;

using GigEDeviceList = std::vector<GigEDeviceInfo>;
using GigECamerasInUse = Mutex<GigEDeviceList>;

// A capture's claim on a camera. Destroying it removes every in-use entry
// with its serial number.
class GigERegisteredCamera {
public:
    GigERegisteredCamera(std::shared_ptr<GigECamerasInUse> inUse, GigEDeviceInfo camera);
    ~GigERegisteredCamera();
    GigERegisteredCamera(const GigERegisteredCamera&) = delete;
    GigERegisteredCamera& operator=(const GigERegisteredCamera&) = delete;

    const GigEDeviceInfo& camera() const { return camera_; }

private:
    std::shared_ptr<GigECamerasInUse> inUse_;
    GigEDeviceInfo camera_;
};

// A camera heard from, with the time of its last acknowledge.
struct GigESeenCamera {
    GigEDeviceInfo info;
    r64 lastSeen = 0.0;
};
using GigESeenCameras = Mutex<std::vector<GigESeenCamera>>;

// Per adapter socket: what its receive callback needs.
struct GigEDiscoverSocketContext {
    std::string adapterAddress;
    GigESeenCameras* sharedData = nullptr;
    const std::function<r64()>* clock = nullptr;
};

class GigEDiscover {
public:
    // Cameras not heard from for longer than this leave both lists.
    static constexpr r64 kForgetSeconds = 3.0;
    // Replies are outside input: cameras beyond this many are not taken in
    // (a flood of made-up MAC addresses must not grow the list without bound).
    static constexpr std::size_t kMaxCameras = 1024;

    struct Options {
        // The local IPv4 adapter addresses to search from (default: every
        // adapter's, loopback excluded).
        std::function<std::vector<std::string>()> adapterAddresses;
        // Seconds on a monotonic clock (default: time_now_seconds).
        std::function<r64()> clock;
    };

    static std::unique_ptr<GigEDiscover> create(Options options = {});
    explicit GigEDiscover(Options options = {});
    // Closes every adapter socket (joining its receive thread).
    ~GigEDiscover();
    GigEDiscover(const GigEDiscover&) = delete;
    GigEDiscover& operator=(const GigEDiscover&) = delete;

    // One pass: (free cameras, all cameras).
    std::pair<GigEDeviceList, GigEDeviceList> discover();
    std::unique_ptr<GigERegisteredCamera> registerCameraUser(const GigEDeviceInfo& camera);

    // Adapters with a working socket (for tests and diagnostics).
    std::size_t adapterCount() const { return adapters.size(); }

private:
    struct Adapter {
        UdpHandle* udp = nullptr;
        std::unique_ptr<GigEDiscoverSocketContext> context;
        bool failed = false;
    };
    void openMissingAdapters();
    void dropDeadAdapters();
    void broadcast();

    Options options;
    std::vector<Adapter> adapters;
    GigESeenCameras sharedData{"GigEDiscover::sharedData"};
    // Shared with the registrations, which may outlive the search.
    std::shared_ptr<GigECamerasInUse> camerasWithRegisteredUsers;
};

// The receive callback of every adapter socket (exposed for tests): a
// DISCOVERY_ACK becomes or replaces the camera's record; anything else is
// ignored silently.
bool on_discovery_reply(void* context, const u8* data, u32 length, const char* address, u16 port);

} // namespace Kavo
