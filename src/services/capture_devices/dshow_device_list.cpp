/*
 * Holds a mutex-guarded device list, filled once by the constructor and then replaced by scans on
 * the scanner's thread, while readers take copies.
 */
#include "services/capture_devices/dshow_device_list.h"

namespace Kavo {

DshowDeviceList::DshowDeviceList() {
    *devices_.lock() = get_dshow_device_info(false);
}

DshowDeviceList::~DshowDeviceList() {
    scanner_.stop();
}

std::vector<DshowDeviceInfo> DshowDeviceList::getDevices() {
    return devices_.copy();
}

void DshowDeviceList::requestScan(bool showAll) {
    // Stored before the request and read when the scan runs, so the latest caller's choice counts.
    showAll_ = showAll;
    scanner_.request("Dshow device discover", [this](OnRequestScanner& scanner) {
        scanner.serve([this] {
            std::vector<DshowDeviceInfo> scanned = get_dshow_device_info(showAll_);
            *devices_.lock() = std::move(scanned);
        });
    });
}

} // namespace Kavo
