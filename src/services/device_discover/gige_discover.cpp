#include "services/device_discover/gige_discover.h"

#include <algorithm>

#include "utils/chrono.h"

namespace Kavo {

GigECameraRegistration::GigECameraRegistration(std::shared_ptr<Mutex<std::vector<std::string>>> claims,
                                               std::string serial)
    : claims_(std::move(claims)), serial_(std::move(serial)) {
    claims_->lock()->push_back(serial_);
}

GigECameraRegistration::~GigECameraRegistration() {
    auto claims = claims_->lock();
    const auto it = std::find(claims->begin(), claims->end(), serial_);
    if (it != claims->end()) {
        claims->erase(it);
    }
}

GigEDiscover::GigEDiscover(GigEReplySource replies)
    : replies_(std::move(replies)),
      camerasWithRegisteredUsers(
          std::make_shared<Mutex<std::vector<std::string>>>("GigEDiscover::camerasWithRegisteredUsers")) {}

std::pair<std::vector<GigECameraRecord>, std::vector<GigECameraRecord>> GigEDiscover::discover() {
    const std::vector<GigECameraRecord> replies = replies_ ? replies_() : std::vector<GigECameraRecord>();
    const r64 now = time_now_seconds();
    const std::vector<std::string> claimed = camerasWithRegisteredUsers->copy();
    std::pair<std::vector<GigECameraRecord>, std::vector<GigECameraRecord>> lists;
    auto seen = sharedData.lock();
    for (const GigECameraRecord& reply : replies) {
        const auto it = std::find_if(seen->begin(), seen->end(), [&](const SeenCamera& c) {
            return c.record.serialNumber == reply.serialNumber && c.record.macAddress == reply.macAddress;
        });
        if (it != seen->end()) {
            it->record = reply;
            it->lastSeen = now;
        } else {
            seen->push_back({reply, now});
        }
    }
    seen->erase(std::remove_if(seen->begin(), seen->end(),
                               [&](const SeenCamera& c) { return now - c.lastSeen > kForgetSeconds; }),
                seen->end());
    for (const SeenCamera& c : *seen) {
        lists.second.push_back(c.record);
        if (std::find(claimed.begin(), claimed.end(), c.record.serialNumber) == claimed.end()) {
            lists.first.push_back(c.record);
        }
    }
    return lists;
}

std::unique_ptr<GigECameraRegistration> GigEDiscover::registerCameraUser(const GigECameraRecord& camera) {
    return std::make_unique<GigECameraRegistration>(camerasWithRegisteredUsers, camera.serialNumber);
}

} // namespace Kavo
