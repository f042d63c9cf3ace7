#include "services/capture_devices/dshow_device_list.h"

#include "utils/chrono.h"
#include "utils/thread.h"

namespace Kavo {

DshowDeviceList::DshowDeviceList() {
    *devices_.lock() = get_dshow_device_info(false);
}

DshowDeviceList::~DshowDeviceList() {
    running_ = false;
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<DshowDeviceInfo> DshowDeviceList::getDevices() {
    return devices_.copy();
}

void DshowDeviceList::requestScan(bool showAll) {
    showAll_ = showAll;
    if (!running_) {
        if (thread_.joinable()) {
            thread_.join();
        }
        running_ = true;
        thread_ = std::thread([this] { run(); });
    }
    scanRequested_ = true;
}

void DshowDeviceList::run() {
    set_thread_info("Dshow device discover", thread_role_other);
    while (running_) {
        if (!scanRequested_) {
            time_sleep_ms(50);
            continue;
        }
        std::vector<DshowDeviceInfo> scanned = get_dshow_device_info(showAll_);
        *devices_.lock() = std::move(scanned);
        scanRequested_ = false;
        ++scans_;
        time_sleep_ms(300);
    }
}

} // namespace Kavo
