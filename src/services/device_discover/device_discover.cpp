/*
 * Looks for cameras on a background thread and keeps the latest lists for callers to copy. Callers
 * register interest in a kind of device; the thread takes the collected kinds once per turn, scans
 * for those and replaces the matching list. An interest is used up by one turn, so a list stays as
 * it is until someone registers again. The thread starts with the first registration and runs
 * until the destructor stops and joins it.
 */
#include "services/device_discover/device_discover.h"

#include <chrono>
#include <cstring>

#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {
// Registering an interest does not wake the thread, so a request can wait this long, plus any scan
// under way, before it is taken up.
constexpr auto kDiscoverTurnPause = std::chrono::milliseconds(100);
} // namespace

std::vector<SpinnakerCameraInfo> SpinnakerDiscover::getCameras(bool rescan) {
    std::vector<SpinnakerCameraInfo> cameras(kSpinnakerMaxCameras);
    std::memset(cameras.data(), 0, cameras.size() * sizeof(SpinnakerCameraInfo));
    int count = 0;
    // A failed call gives an empty list, which run then publishes in place of the previous one.
    if (spinnaker_->spinnaker_wrapper_get_cameras(cameras.data(), kSpinnakerMaxCameras, &count, rescan) !=
        0) {
        return {};
    }
    // The count comes from the wrapper: one outside the buffer is refused.
    if (count < 0 || count > kSpinnakerMaxCameras) {
        KAVO_LOG_ERROR("Spinnaker listed %d cameras (at most %d fit); ignoring the list", count,
                       kSpinnakerMaxCameras);
        return {};
    }
    cameras.resize(static_cast<size_t>(count));
    // Texts the wrapper left without their NUL are cut at their last byte.
    for (SpinnakerCameraInfo& camera : cameras) {
        // A text that fills its whole array loses its last character to the NUL.
        camera.serial[sizeof(camera.serial) - 1] = '\0';
        camera.vendor[sizeof(camera.vendor) - 1] = '\0';
        camera.model[sizeof(camera.model) - 1] = '\0';
    }
    return cameras;
}

std::unique_ptr<DeviceDiscover> DeviceDiscover::create(SpinnakerInterface* spinnaker,
                                                       GigEDiscoverFactory makeGigEDiscover) {
    return std::make_unique<DeviceDiscover>(spinnaker, std::move(makeGigEDiscover));
}

DeviceDiscover::DeviceDiscover(SpinnakerInterface* spinnaker, GigEDiscoverFactory makeGigEDiscover)
    : makeGigEDiscover_(std::move(makeGigEDiscover)) {
    if (spinnaker != nullptr) {
        *spinnakerDiscover.lock() = std::make_unique<SpinnakerDiscover>(spinnaker);
    }
}

DeviceDiscover::~DeviceDiscover() {
    {
        // The flag changes under the mutex sleepTurn waits with. Otherwise the change and the
        // notify could fall between its test and its wait, and the stop would sit out the full
        // pause.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        running = false;
    }
    wake_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void DeviceDiscover::registerInterest(i32 kind) {
    if (!running) {
        // Assigning to a std::thread that is still joinable terminates the process, so a finished
        // one is joined first.
        if (thread.joinable()) {
            thread.join();
        }
        const bool withSpinnaker = spinnakerDiscover.lock()->get() != nullptr;
        // Set before the thread starts, because run tests the flag at once and would return.
        running = true;
        thread = std::thread([this, withSpinnaker] { run(withSpinnaker); });
    }
    if (kind == discovery_kind_gig_e) {
        auto gigE = gigEDiscover.lock();
        if (!*gigE) {
            *gigE = makeGigEDiscover_ ? makeGigEDiscover_() : GigEDiscover::create();
        }
    }
    // Other kinds are dropped, though the thread has been started by then. The range test relies
    // on the kinds between these two being consecutive. Repeated requests within a turn merge into
    // one scan.
    if (kind >= discovery_kind_gig_e && kind <= discovery_kind_spinnaker_rescan) {
        updateInterest.lock()->insert(kind);
    }
}

GigEDeviceList DeviceDiscover::getDeviceList(bool available) {
    auto lists = gigEDeviceList.lock();
    return available ? lists->first : lists->second;
}

std::vector<SpinnakerCameraInfo> DeviceDiscover::getSpinnakerCameraList() {
    return spinnakerCameraList.copy();
}

std::unique_ptr<GigERegisteredCamera>
DeviceDiscover::registerGigECameraUser(const GigEDeviceInfo& camera) {
    // The thread holds this same lock during a GigE scan, so the call can wait for one to end.
    // Before the first GigE interest there is no discoverer and the result is null.
    auto gigE = gigEDiscover.lock();
    return *gigE ? (*gigE)->registerCameraUser(camera) : nullptr;
}

bool DeviceDiscover::sleepTurn() {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wake_.wait_for(lock, kDiscoverTurnPause, [this] { return !running.load(); });
    return running.load();
}

void DeviceDiscover::run(bool withSpinnaker) {
    set_thread_info("Device discover", thread_role_other);
    while (running) {
        std::set<i32> kinds;
        {
            auto interest = updateInterest.lock();
            // Swapping empties the shared set under a short lock; kinds registered during the
            // scans stay for the next turn.
            kinds.swap(*interest);
        }
        if (kinds.count(discovery_kind_gig_e) != 0) {
            auto gigE = gigEDiscover.lock();
            if (*gigE) {
                // The scan finishes before the list's lock is taken, so readers of the list wait
                // only for the move.
                auto lists = (*gigE)->discover();
                *gigEDeviceList.lock() = std::move(lists);
            }
        }
        const bool rescan = kinds.count(discovery_kind_spinnaker_rescan) != 0;
        // If both Spinnaker kinds were asked for, a single call with rescan set serves them.
        if (withSpinnaker && (rescan || kinds.count(discovery_kind_spinnaker) != 0)) {
            auto discover = spinnakerDiscover.lock();
            if (*discover) {
                std::vector<SpinnakerCameraInfo> cameras = (*discover)->getCameras(rescan);
                *spinnakerCameraList.lock() = std::move(cameras);
            }
        }
        if (!sleepTurn()) {
            break;
        }
    }
}

} // namespace Kavo
