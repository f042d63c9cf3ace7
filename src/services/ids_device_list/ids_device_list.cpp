#include "services/ids_device_list/ids_device_list.h"

#include <chrono>
#include <cstring>

#include "services/camera_sdk/camera_sdk_errors.h"
#include "utils/log.h"
#include "utils/thread.h"

namespace Kavo {

namespace {

constexpr i64 kIdsListPollMs = 50;
constexpr i64 kIdsListPauseMs = 300;

} // namespace

IdsDeviceList::IdsDeviceList(IdsInterface* table) : table_(table) {}

IdsDeviceList::~IdsDeviceList() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::unique_ptr<IdsDeviceList> IdsDeviceList::create(IdsInterface* table) {
    return std::make_unique<IdsDeviceList>(table);
}

std::vector<IdsCameraInfo> IdsDeviceList::getDevices() {
    return devices_.copy();
}

void IdsDeviceList::requestScan() {
    if (!running_) {
        if (thread_.joinable()) {
            thread_.join();
        }
        running_ = true;
        thread_ = std::thread([this] { doDetection(); });
    }
    scanRequested_ = true;
}

bool IdsDeviceList::pause(i64 milliseconds) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !running_.load(); });
    return running_;
}

void IdsDeviceList::doDetection() {
    set_thread_info("IDS Device List", thread_role_other);
    if (table_ == nullptr) {
        return;
    }
    while (running_) {
        if (!scanRequested_) {
            pause(kIdsListPollMs);
            continue;
        }
        i32 count = 0;
        i32 status = table_->is_GetNumberOfCameras(&count);
        if (status == 0 && (count < 0 || count > ids_max_cameras)) {
            KAVO_LOG_ERROR("IDS Device Update: Failed to get the number of cameras (%d cameras reported)", count);
            pause(kIdsListPauseMs);
            continue;
        }
        if (status != 0) {
            KAVO_LOG_ERROR("IDS Device Update: Failed to get the number of cameras (%s)", ids_error_text(status).c_str());
            // A runtime that keeps failing is asked again after a pause, not at once.
            pause(kIdsListPauseMs);
            continue;
        }
        std::vector<unsigned char> list(4 + static_cast<size_t>(count) * ids_camera_record_bytes, 0);
        const u32 capacity = static_cast<u32>(count);
        std::memcpy(list.data(), &capacity, sizeof(capacity));
        status = table_->is_GetCameraList(list.data());
        if (status != 0) {
            KAVO_LOG_ERROR("IDS Device Update: Failed to get camera list (%s)", ids_error_text(status).c_str());
            pause(kIdsListPauseMs);
            continue;
        }
        devices_.set(ids_parse_camera_list(list.data(), list.size(), count));
        scanRequested_ = false;
        pause(kIdsListPauseMs);
    }
}

} // namespace Kavo
