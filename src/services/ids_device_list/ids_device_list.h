#pragma once
// Kavo::IdsDeviceList: the IDS uEye cameras connected to the computer, listed
// on request by a thread of its own ("IDS Device List") through the uEye
// table of the library manager, kept for the render thread.
//
// requestScan starts the thread on first use and asks for one scan; the
// thread looks for a request every 50 ms, replaces the whole list after a
// successful scan and pauses 300 ms. A failing runtime call is logged and
// retried after the same pause; the previous list stays. Without the table
// (no runtime) the thread ends at once and the list stays empty.
//
// getDevices and requestScan: render thread. Construction: main thread.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/camera_sdk/camera_sdk_tables.h"
#include "modules/video_capture/ids_camera.h"
#include "utils/mutex.h"
#include "utils/types.h"

namespace Kavo {

class IdsDeviceList {
public:
    explicit IdsDeviceList(IdsInterface* table);
    ~IdsDeviceList();
    IdsDeviceList(const IdsDeviceList&) = delete;
    IdsDeviceList& operator=(const IdsDeviceList&) = delete;

    static std::unique_ptr<IdsDeviceList> create(IdsInterface* table);

    // A copy of the last successful scan, in the runtime's order.
    std::vector<IdsCameraInfo> getDevices();
    // Starts the scan thread when it is not running and asks for a scan.
    void requestScan();

private:
    void doDetection();
    // Waits up to milliseconds; false once the list is stopping.
    bool pause(i64 milliseconds);

    IdsInterface* table_;
    std::atomic<bool> running_{false};
    std::atomic<bool> scanRequested_{false};
    Mutex<std::vector<IdsCameraInfo>> devices_{"IdsDeviceList::devices"};
    std::thread thread_;
    std::mutex wakeMutex_; // pairs the stop (running_ cleared) with the scan thread's timed waits on wake_
    std::condition_variable wake_;
};

} // namespace Kavo
