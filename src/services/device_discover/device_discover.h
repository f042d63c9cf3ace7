#pragma once
// DeviceDiscover: the engine service that searches for cameras needing a
// network or bus search (GigE Vision cameras, FLIR cameras behind the
// Spinnaker wrapper) on its thread "Device discover", every 100 ms, but only
// for the kinds some user registered interest in since the previous turn.
// Users register interest every frame for as long as they need fresh
// results and read copies of the last results whenever they like; a list is
// replaced only in a turn in which its kind was registered.
//
// Kinds (registerInterest): 0 GigE Vision, 1 Spinnaker cameras, 2 Spinnaker
// cameras after a rescan of the interfaces. Other values are ignored.
//
// Threads: construction and destruction on the main thread, every other
// call on the render thread. Locks: the thread holds gigEDiscover while it
// takes gigEDeviceList, spinnakerDiscover while it takes spinnakerCameraList;
// callers take one lock at a time. The service logs nothing itself.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "services/camera_sdk/camera_sdk_tables.h"
#include "services/camera_sdk/spinnaker_records.h"
#include "services/device_discover/gige_discover.h"
#include "utils/mutex.h"
#include "utils/types.h"

namespace Kavo {

enum DiscoveryKind : i32 {
    discovery_kind_gig_e = 0,
    discovery_kind_spinnaker = 1,
    discovery_kind_spinnaker_rescan = 2,
};

// The Spinnaker wrapper's camera listing.
class SpinnakerDiscover {
public:
    explicit SpinnakerDiscover(SpinnakerInterface* spinnaker) : spinnaker_(spinnaker) {}
    // At most kSpinnakerMaxCameras records; empty when the wrapper fails or
    // reports a count outside 0..capacity (logged).
    std::vector<SpinnakerCameraInfo> getCameras(bool rescan);

private:
    SpinnakerInterface* spinnaker_;
};

class DeviceDiscover {
public:
    using GigEDiscoverFactory = std::function<std::unique_ptr<GigEDiscover>()>;

    // spinnaker: the library manager's table, or null without the wrapper.
    // makeGigEDiscover makes the GigE search on the first GigE interest
    // (default: the search over every local IPv4 adapter).
    static std::unique_ptr<DeviceDiscover> create(SpinnakerInterface* spinnaker,
                                                  GigEDiscoverFactory makeGigEDiscover = {});
    DeviceDiscover(SpinnakerInterface* spinnaker, GigEDiscoverFactory makeGigEDiscover);
    ~DeviceDiscover();
    DeviceDiscover(const DeviceDiscover&) = delete;
    DeviceDiscover& operator=(const DeviceDiscover&) = delete;

    // Starts the thread on first use; the kind is searched in the next turn.
    void registerInterest(i32 kind);
    // GigE cameras of the last GigE turn: those no capture claims (true) or all.
    GigEDeviceList getDeviceList(bool available);
    std::vector<SpinnakerCameraInfo> getSpinnakerCameraList();
    // Claims a camera: from the next GigE turn on it is missing from the
    // available list. Null before a GigE interest made the search.
    std::unique_ptr<GigERegisteredCamera> registerGigECameraUser(const GigEDeviceInfo& camera);

    // Whether the thread was started (for tests and diagnostics).
    bool isRunning() const { return running.load(); }

private:
    void run(bool withSpinnaker);
    bool sleepTurn();

    std::atomic<bool> running{false};
    Mutex<std::set<i32>> updateInterest{"DeviceDiscover::updateInterest"};
    std::thread thread;
    GigEDiscoverFactory makeGigEDiscover_;
    Mutex<std::unique_ptr<GigEDiscover>> gigEDiscover{"DeviceDiscover::gigEDiscover"};
    Mutex<std::pair<GigEDeviceList, GigEDeviceList>> gigEDeviceList{
        "DeviceDiscover::gigEDeviceList"};
    Mutex<std::unique_ptr<SpinnakerDiscover>> spinnakerDiscover{"DeviceDiscover::spinnakerDiscover"};
    Mutex<std::vector<SpinnakerCameraInfo>> spinnakerCameraList{"DeviceDiscover::spinnakerCameraList"};
    // Wakes the thread's pause when the service ends.
    std::mutex wakeMutex_;
    std::condition_variable wake_;
};

} // namespace Kavo
