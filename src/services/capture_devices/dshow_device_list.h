#pragma once
// Kavo::DshowDeviceList: the engine's current copy of the capture device list,
// refreshed on request by a thread of its own ("Dshow device discover") so
// that the render thread never waits for an enumeration. The constructor
// scans once, synchronously. The thread starts with the first requestScan,
// looks for a request every 50 ms, scans, replaces the whole list and pauses
// 300 ms (so scans come at most about three times a second).
#include <atomic>
#include <vector>

#include "services/capture_devices/dshow_common.h"
#include "services/capture_devices/scan_thread.h"
#include "utils/mutex.h"

namespace Kavo {

class DshowDeviceList {
public:
    DshowDeviceList();
    ~DshowDeviceList(); // stops and joins the thread
    DshowDeviceList(const DshowDeviceList&) = delete;
    DshowDeviceList& operator=(const DshowDeviceList&) = delete;

    // A copy of the last scan's list. Any thread.
    std::vector<DshowDeviceInfo> getDevices();
    // Asks for a scan (showAll keeps the normally hidden devices); returns at once.
    void requestScan(bool showAll);
    // Scans finished by the thread so far (not the constructor's).
    i32 scanCount() const { return scanner_.scans(); }

private:
    std::atomic<bool> showAll_{false};
    Mutex<std::vector<DshowDeviceInfo>> devices_{"DshowDeviceList::devices"};
    OnRequestScanner scanner_; // last: stopped before the list goes
};

} // namespace Kavo
