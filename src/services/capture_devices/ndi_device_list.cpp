/*
 * Keeps a mutex-guarded list of NDI sources, which run refreshes on the scanner's thread with one
 * finder held open across scans.
 */
#include "services/capture_devices/ndi_device_list.h"

#include "services/capture_devices/ndi_runtime.h"
#include "utils/log.h"

namespace Kavo {

NdiDeviceList::~NdiDeviceList() {
    scanner_.stop();
}

std::vector<NdiSourceInfo> NdiDeviceList::getDevices() {
    return devices_.copy();
}

void NdiDeviceList::requestScan() {
    scanner_.request("NDI device discover", [this](OnRequestScanner& scanner) { run(scanner); });
}

void NdiDeviceList::run(OnRequestScanner& scanner) {
    const NdiRuntime& ndi = NdiRuntime::get();
    ndi::FindCreate settings;
    settings.showLocalSources = true;
    // The call pointers are null without the runtime, so isLoaded must be tested before the call.
    NdiRuntime::FindInstance finder = ndi.isLoaded() ? ndi.findCreateV2(&settings) : nullptr;
    if (finder == nullptr) {
        KAVO_LOG_ERROR("Error in NDIlib_find_create_v2");
        scanner.end();
        return;
    }
    scanner.serve([&] {
        // The result is not used: the current sources are read even when the wait times out, so a
        // quiet network still yields its known sources.
        ndi.findWaitForSources(finder, 500);
        u32 count = 0;
        const ndi::Source* sources = ndi.findGetCurrentSources(finder, &count);
        std::vector<NdiSourceInfo> found;
        // The runtime's count is outside data: a missing array gives no sources.
        for (u32 i = 0; sources != nullptr && i < count && i < 100000; ++i) {
            found.push_back({sources[i].ndiName != nullptr ? sources[i].ndiName : "",
                             sources[i].urlAddress != nullptr ? sources[i].urlAddress : ""});
        }
        *devices_.lock() = std::move(found);
    });
    // Reached once serve returns after a stop; the destructor's join therefore also waits for
    // this.
    ndi.findDestroy(finder);
}

} // namespace Kavo
