#pragma once
// The editors of a camera's Integer, Float, Boolean, Enumeration and Command
// features inside the node-map panel (genicam_gui.h). Each shows the value
// the camera reports (through the caching value access: never waits) and
// lets the operator put the feature under control: a controlled feature has
// a record of its name in the stream's GenicamSettings, which is saved with
// the project and which the settings application brings to the camera on
// every run. The editors change only that record, never the camera; the one
// exception is the command button, which queues its write at once.
//
// Full form (compact false): a tree node per feature under the "All
// Settings" tree, with "Control Active" and, for integers and floats, the
// "Sync" method. Compact form: one line per controlled feature at the top of
// the panel.
//
// Render thread, inside a Dear ImGui frame, with the command channel's lock
// held over the model (the caller's).

#include <string>

#include "config/panorama_video_settings.h"
#include "modules/video_capture/genicam/genicam_node_map.h"
#include "modules/video_capture/genicam/genicam_value_access.h"

namespace Kavo {

void draw_integer_node_gui(Config::GenicamSettings& settings, const GenicamInteger& node, GenicamAccess& access,
                           const std::string& filter, bool compact);
void draw_float_node_gui(Config::GenicamSettings& settings, const GenicamFloat& node, GenicamAccess& access,
                         const std::string& filter, bool compact);
void draw_boolean_node_gui(Config::GenicamSettings& settings, const GenicamBoolean& node, GenicamAccess& access,
                           const std::string& filter, bool compact);
void draw_enumeration_node_gui(Config::GenicamSettings& settings, const GenicamEnumeration& node,
                               GenicamAccess& access, const std::string& filter, bool compact);
void draw_command_node_gui(Config::GenicamSettings& settings, const GenicamCommand& node, GenicamAccess& access,
                           const std::string& filter, bool compact);

// Shows an integer without editing it, by its representation code (0 when
// absent): a checkbox, a dotted address, a MAC address text or a drag;
// whatever the operator does to the widget is discarded.
void draw_int_value_field(i64 value, i32 representation, const std::string& unit, const char* label);

// "%02X-%02X-%02X-%02X-%02X-%02X" of bits 47..0, most significant first.
std::string mac_address_to_string(i64 value);

// The 64-bit value of an integer record (value_b high, value_a low), and a
// 64-bit value stored into one.
i64 genicam_integer_record_value(const Config::GenicamIntegerConfig& record);
void genicam_set_integer_record_value(Config::GenicamIntegerConfig& record, i64 value);

// v cut toward zero onto a multiple of the increment; increments below 1
// (or beyond 32 bits) are ignored.
i32 genicam_snap_to_increment(i32 v, i64 increment);

// A camera's text made safe to splice into a printf format (every '%' doubled).
std::string genicam_format_escape(const std::string& text);

} // namespace Kavo
