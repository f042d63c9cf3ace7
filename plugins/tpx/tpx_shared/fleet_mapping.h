#pragma once
// The fleet client's map of vehicle name to remote streamer uuid text,
// shared as the named data "fleet_name_to_uuid_mapping". The fleet client
// rewrites it in every update; the control link copies it under the lock.

#include <map>
#include <mutex>
#include <string>

namespace tpx {

inline constexpr const char* kFleetMappingName = "fleet_name_to_uuid_mapping";
// The canonical type name the fleet client opens the cell with (it is part
// of the cell's key): both must name the same type to share it.
inline constexpr const char* kFleetMappingTypeName = "std::sync::mutex::Mutex<std::collections::hash::map::"
                                                     "HashMap<alloc::string::String, alloc::string::String>>";

struct FleetNameToUuidMapping {
    std::mutex mutex; // guards map
    std::map<std::string, std::string> map;
};

} // namespace tpx
