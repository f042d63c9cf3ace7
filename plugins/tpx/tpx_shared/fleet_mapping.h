#pragma once
// The fleet client's map of vehicle name to remote streamer uuid text,
// shared as the named data "fleet_name_to_uuid_mapping". The fleet client
// rewrites it in every update; the control link copies it under the lock.

#include <map>
#include <mutex>
#include <string>

namespace tpx {

inline constexpr const char* kFleetMappingName = "fleet_name_to_uuid_mapping";
inline constexpr const char* kFleetMappingTypeName = "fleet_mapping::FleetNameToUuidMapping";

struct FleetNameToUuidMapping {
    std::mutex mutex;
    std::map<std::string, std::string> map;
};

} // namespace tpx
