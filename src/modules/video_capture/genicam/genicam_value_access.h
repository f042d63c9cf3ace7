#pragma once
// Reading and writing GenICam feature values of a loaded camera model:
// references, converters, swiss knives, masked registers and struct entries
// followed down to the camera's registers. Nothing here talks to the network
// or waits: register bytes come from the device's read cache (a read whose
// bytes are missing fails for now and leaves a read request that the command
// channel answers), writes only enter bytes into the write list that the
// command channel sends.
//
// The caller holds the command channel's lock over the device. Camera
// descriptions are outside input: reference chains deeper than
// kGenicamMaxValueDepth fail the read instead of recursing without end, and
// a formula that names the same node again and again (a file whose formulas
// each refer to the next several times) costs one evaluation of each node
// per read: every read remembers the values it has worked out. A read that
// would still evaluate more than kGenicamMaxNodesPerRead nodes fails, and
// the file is named as refused with the node that was read.

#include <string>
#include <vector>

#include "modules/video_capture/genicam/genicam_node_map.h"
#include "utils/types.h"

namespace Kavo {

constexpr int kGenicamMaxValueDepth = 64;
constexpr u64 kGenicamMaxNodesPerRead = 10000;

template <typename T> struct GenicamValue {
    bool failed = true;
    T value{};
};

struct GenicamRegisterData {
    bool failed = true;
    const u8* data = nullptr; // into a read request's bytes; null while missing and for write-only registers
    u64 address = 0;
    u32 length = 0;
};

// Where reads and writes work: the model, its caches, and the time in
// seconds (time_now_seconds in the program, the test's own clock in tests).
struct GenicamAccess {
    const GenicamNodeMap& map;
    std::vector<GenicamReadRequest>& reads;
    std::vector<GenicamWriteRequest>* writes = nullptr;
    r64 now = 0.0;
    // Nodes evaluated by the reads and writes through this access (each
    // read counts a node once, however often its formulas name it).
    u64 evaluations = 0;
};

// Reads of the node at index position node. access, when given, receives the
// value's source access mode (RO for constants and formulas); refresh asks
// for the register bytes again.
GenicamValue<i64> resolve_nl_int_val(GenicamAccess& a, i64 node, GenicamAccessMode* access = nullptr,
                                     bool refresh = false, bool addressMode = false);
GenicamValue<r64> resolve_nl_float_val(GenicamAccess& a, i64 node, GenicamAccessMode* access = nullptr,
                                       bool refresh = false);
GenicamRegisterData resolve_nl_register(GenicamAccess& a, i64 node, GenicamAccessMode* access = nullptr,
                                        bool refresh = false);
GenicamValue<std::string> resolve_nl_string_val(GenicamAccess& a, i64 node);

// Writes enter bytes into a.writes; false (logged) for constants, read-only
// registers and unhandled kinds.
bool write_nl_int_val(GenicamAccess& a, i64 value, i64 node);
bool write_nl_float_val(GenicamAccess& a, r64 value, i64 node);

// Enters bytes for a register: a changed value, a forced one or one last
// acknowledged more than 0.5 s ago is sent (again); the register is read back.
void queue_register_write(GenicamAccess& a, const std::vector<u8>& bytes, const GenicamRegisterData& placement,
                          bool force, bool readBack = true);

// Writes a command's value to the register its value node leads to, forced
// (sent even when the same value was written before), without a read-back.
// False when register or value cannot be had yet.
bool queue_command(GenicamAccess& a, const GenicamCommand& command);

// The Command "DeviceReset", written even when written just before.
void resetDevice(GenicamDevice& device, r64 now);
// The Float "DeviceTemperature" (fetched afresh on every call); -1 without one.
r32 get_device_temperature(GenicamDevice& device, r64 now);

} // namespace Kavo
