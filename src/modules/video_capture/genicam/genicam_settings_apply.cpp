/*
 * Matches the node map's features to settings by name and queues a register write where the two
 * disagree; features without a setting are left alone. apply_genicam_settings runs one pass per
 * feature kind over a shared GenicamAccess, so a later pass sees the reads and writes an earlier
 * one queued. Integers and floats first settle what the setting should hold, then compare it with
 * the camera's value. A write that could not be queued is not remembered: the difference shows
 * again on the next run. The update count rises only after all passes, as the command periods are
 * measured against it.
 */
#include "modules/video_capture/genicam/genicam_settings_apply.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "modules/video_capture/genicam/genicam_value_access.h"
#include "utils/log.h"

namespace Kavo {

namespace {

using Sync = Config::GenicamSyncMethod;

constexpr const char* kSettingsLogSource = "src/modules/video_capture/genicam_xml_parser";
// 1000 single-precision epsilons: closer float settings count as reached.
constexpr r64 kFloatTolerance = 0.00011920929;

// Gives the first match or null. The pointer reaches into the list, so it holds only while the
// list is not resized. Inside this template Config is the element type and hides the outer Config.
template <typename Config> Config* first_named(std::vector<Config>& list, std::string_view name) {
    for (Config& c : list) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

// value_a is the low half and value_b the high half. Going through u32 stops a negative low half
// from spreading its sign upwards: -1 and 0 give 4294967295, not -1.
i64 integer_setting(const Config::GenicamIntegerConfig& s) {
    return static_cast<i64>(static_cast<u64>(static_cast<u32>(s.value_a)) |
                            (static_cast<u64>(static_cast<u32>(s.value_b)) << 32));
}

void apply_integers(GenicamAccess& a, const GenicamNodeMap& map, Config::GenicamSettings& settings,
                    const Config::GenicamSettings* master) {
    for (const GenicamInteger& n : map.integers) {
        Config::GenicamIntegerConfig* s = first_named(settings.integer_configs, n.name);
        if (s == nullptr) {
            continue;
        }
        // Done before the camera is read, so the setting follows the master even when the read
        // below fails. Without a master the setting keeps its own value and is still applied.
        if (s->sync == Sync::get_from_master && master != nullptr) {
            for (const Config::GenicamIntegerConfig& m : master->integer_configs) {
                if (m.name == n.name) {
                    s->value_a = m.value_a;
                    s->value_b = m.value_b;
                }
            }
        }
        const bool byNode = n.value.source == GenicamValueSource::Node;
        i64 v = n.value.constant;
        if (byNode) {
            GenicamValue<i64> read = resolve_nl_int_val(a, n.value.node.index, nullptr, s->sync == Sync::poll_from_device);
            if (read.failed) {
                continue;
            }
            v = read.value;
        }
        // Taking over the camera's value makes the comparison below come out equal, so a polled
        // feature is not written. 0x100000002 is stored as value_a 2 and value_b 1.
        if (s->sync == Sync::poll_from_device) {
            s->value_a = static_cast<i32>(static_cast<u32>(static_cast<u64>(v)));
            s->value_b = static_cast<i32>(static_cast<u32>(static_cast<u64>(v) >> 32));
        }
        const i64 wanted = integer_setting(*s);
        if (wanted == v) {
            continue;
        }
        if (byNode) {
            write_nl_int_val(a, wanted, n.value.node.index);
        } else {
            log_error(kSettingsLogSource, "write_int_val", __LINE__, "Error: Attempt to write to read only integer (%s)",
                      std::string(n.name).c_str());
        }
    }
}

void apply_enumerations(GenicamAccess& a, const GenicamNodeMap& map, Config::GenicamSettings& settings) {
    for (const GenicamEnumeration& n : map.enumerations) {
        Config::GenicamEnumerationConfig* s = first_named(settings.enumeration_configs, n.name);
        if (s == nullptr || n.value.source != GenicamValueSource::Node) {
            continue;
        }
        GenicamValue<i64> v = resolve_nl_int_val(a, n.value.node.index);
        if (!v.failed && v.value != s->value) {
            write_nl_int_val(a, s->value, n.value.node.index);
        }
    }
}

void apply_booleans(GenicamAccess& a, const GenicamNodeMap& map, Config::GenicamSettings& settings) {
    for (const GenicamBoolean& n : map.booleans) {
        Config::GenicamBooleanConfig* s = first_named(settings.boolean_configs, n.name);
        if (s == nullptr || n.value.source != GenicamValueSource::Node) {
            continue;
        }
        // The boolean node itself is read, so its on and off values are already mapped to 1 and 0;
        // the write below goes to the node beneath and needs the raw value. With an on value of 5,
        // a setting of true writes 5.
        const i64 node = map.find(n.name);
        GenicamValue<i64> b = resolve_nl_int_val(a, node);
        if (b.failed || (b.value != 0) == s->value) {
            continue;
        }
        const i64 value = s->value ? n.on_value.value_or(1) : n.off_value.value_or(0);
        write_nl_int_val(a, value, n.value.node.index);
    }
}

// A count of 0 is a multiple of every period, so the first run at 0 fires; a period of 3 then
// fires at 3, 6 and so on. Several settings with one name each fire on their own. The period is
// checked before the modulo, which would otherwise divide by zero.
void fire_commands(GenicamAccess& a, const GenicamNodeMap& map, Config::GenicamSettings& settings, u64 updateCount) {
    for (const GenicamCommand& n : map.commands) {
        for (const Config::GenicamCommandConfig& s : settings.command_configs) {
            // A period below 1 (only a settings file can hold one) never fires.
            if (s.name != n.name || !s.fire_command_on_every_x_update || s.fire_command_on_every_x_update_x < 1 ||
                updateCount % static_cast<u64>(s.fire_command_on_every_x_update_x) != 0) {
                continue;
            }
            queue_command(a, n);
        }
    }
}

void apply_floats(GenicamAccess& a, const GenicamNodeMap& map, Config::GenicamSettings& settings,
                  const Config::GenicamSettings* master) {
    for (const GenicamFloat& n : map.floats) {
        Config::GenicamFloatConfig* s = first_named(settings.float_configs, n.name);
        if (s == nullptr) {
            continue;
        }
        if (s->sync == Sync::get_from_master && master != nullptr) {
            for (const Config::GenicamFloatConfig& m : master->float_configs) {
                if (m.name == n.name) {
                    s->value = m.value;
                }
            }
        }
        const bool byNode = n.value.source == GenicamValueSource::Node;
        r64 v = n.value.constant;
        if (byNode) {
            GenicamValue<r64> read =
                resolve_nl_float_val(a, n.value.node.index, nullptr, s->sync == Sync::poll_from_device);
            if (read.failed) {
                continue;
            }
            v = read.value;
        }
        if (s->sync == Sync::poll_from_device) {
            // A camera value beyond the single range is kept at its limit.
            const r64 limit = std::numeric_limits<r32>::max();
            s->value = static_cast<r32>(std::isnan(v) ? 0.0 : std::max(-limit, std::min(limit, v)));
        }
        // Both sides are compared as singles, so a camera's double 0.1 matches a setting of 0.1f.
        // The tolerance is absolute: from 1024 up, neighbouring singles lie further apart than
        // this, and only an exact match counts as reached.
        if (std::fabs(static_cast<r64>(s->value) - static_cast<r64>(static_cast<r32>(v))) < kFloatTolerance) {
            continue;
        }
        if (byNode) {
            write_nl_float_val(a, s->value, n.value.node.index);
        } else {
            log_error(kSettingsLogSource, "write_float_val", __LINE__, "Attempt to write float to fixed value");
        }
    }
}

} // namespace

void apply_genicam_settings(GenicamDevice& device, Config::GenicamSettings& settings,
                            const Config::GenicamSettings* master, r64 now) {
    GenicamAccess a{device.node_map, device.read_requests, &device.write_requests, now};
    apply_integers(a, device.node_map, settings, master);
    apply_enumerations(a, device.node_map, settings);
    apply_booleans(a, device.node_map, settings);
    fire_commands(a, device.node_map, settings, device.update_count);
    apply_floats(a, device.node_map, settings, master);
    device.update_count += 1;
}

} // namespace Kavo
