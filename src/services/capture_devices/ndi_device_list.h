#pragma once
// Kavo::NdiDeviceList: the NDI sources the network offers, found by the NDI
// runtime's source finder on a thread of the service ("NDI device discover").
// The thread starts with the first requestScan and keeps its finder open;
// each requested scan waits up to 500 ms for sources, replaces the whole list
// and pauses 300 ms; without a request it looks again every 50 ms. A finder
// that cannot be made ("Error in NDIlib_find_create_v2") ends the thread; the
// next request starts a new one.
#include <string>
#include <vector>

#include "services/capture_devices/scan_thread.h"
#include "utils/mutex.h"
#include "utils/types.h"

namespace Kavo {

struct NdiSourceInfo {
    std::string name;
    std::string url;
};

class NdiDeviceList {
public:
    NdiDeviceList() = default;
    ~NdiDeviceList(); // stops and joins the thread
    NdiDeviceList(const NdiDeviceList&) = delete;
    NdiDeviceList& operator=(const NdiDeviceList&) = delete;

    std::vector<NdiSourceInfo> getDevices();
    void requestScan();
    // Scans finished so far.
    i32 scanCount() const { return scanner_.scans(); }

private:
    void run(OnRequestScanner& scanner);

    Mutex<std::vector<NdiSourceInfo>> devices_{"NdiDeviceList::devices"};
    OnRequestScanner scanner_; // last: stopped before the list goes
};

} // namespace Kavo
