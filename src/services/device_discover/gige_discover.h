#pragma once
// GigEDiscover: the GigE Vision camera search that the device discovery
// service drives, and the registrations by which a capture claims a camera.
//
// This build has no GigE Vision stack: the replies of a discovery pass come
// from a GigEReplySource (none by default, so nothing is found; tests and a
// later stack provide one). What the pass makes of the replies is the
// stack-independent part: every camera seen is remembered with the time it
// was last seen; "all" lists the cameras seen in the last 3 s, "available"
// those of them that no registration claims (compared by serial number).
//
// discover() runs on the "Device discover" thread; registerCameraUser and
// the registrations' destruction on any thread.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utils/mutex.h"
#include "utils/types.h"

namespace Kavo {

// One camera as a discovery reply describes it: ten texts, the seventh the
// serial number.
struct GigECameraRecord {
    std::string macAddress;
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string deviceVersion;
    std::string manufacturerInfo;
    std::string userDefinedName;
};

// The replies of one discovery pass.
using GigEReplySource = std::function<std::vector<GigECameraRecord>()>;

class GigEDiscover;

// A capture's claim on a camera; the claim ends with the handle.
class GigECameraRegistration {
public:
    GigECameraRegistration(std::shared_ptr<Mutex<std::vector<std::string>>> claims, std::string serial);
    ~GigECameraRegistration();
    GigECameraRegistration(const GigECameraRegistration&) = delete;
    GigECameraRegistration& operator=(const GigECameraRegistration&) = delete;

private:
    std::shared_ptr<Mutex<std::vector<std::string>>> claims_;
    std::string serial_;
};

class GigEDiscover {
public:
    // Cameras not seen for this long leave the lists.
    static constexpr r64 kForgetSeconds = 3.0;

    explicit GigEDiscover(GigEReplySource replies = {});

    // One pass: (available, all).
    std::pair<std::vector<GigECameraRecord>, std::vector<GigECameraRecord>> discover();
    std::unique_ptr<GigECameraRegistration> registerCameraUser(const GigECameraRecord& camera);

private:
    struct SeenCamera {
        GigECameraRecord record;
        r64 lastSeen = 0.0;
    };
    GigEReplySource replies_;
    Mutex<std::vector<SeenCamera>> sharedData{"GigEDiscover::sharedData"};
    // Shared with the registrations, which may outlive a pass.
    std::shared_ptr<Mutex<std::vector<std::string>>> camerasWithRegisteredUsers;
};

} // namespace Kavo
