#pragma once
// The node-map panel of one connected camera, drawn inside its capture panel:
// the features under the operator's control (compact editors), an "All
// Settings" tree of every feature reachable from the category "Root" with a
// text filter, and an "Advanced" area with the register read and write
// traffic and everything the XML load produced, with "Save XML".
//
// Immediate mode: drawn every frame, it keeps no state of its own except the
// model's filter_text and save_dialog. Showing a feature is what makes its
// registers read: values still outstanding show as a greyed busy line.
//
// Render thread, inside a Dear ImGui frame, with the command channel's lock
// held over the model (the caller's).

#include <string>

#include "config/panorama_video_settings.h"
#include "modules/video_capture/genicam/genicam_node_map.h"
#include "modules/video_capture/genicam/genicam_value_access.h"

namespace Kavo {

// Camera descriptions are outside input: categories nested deeper than this
// (or on a cycle) are cut, and one drawing of the tree visits at most
// kGenicamGuiMaxVisits nodes.
constexpr int kGenicamGuiMaxCategoryDepth = 32;
constexpr int kGenicamGuiMaxVisits = 1 << 16;

// The whole panel; draws nothing without a model (no XML loaded yet). now:
// seconds on the command channel's clock.
void draw_genicam_gui(GenicamDevice* device, Config::GenicamSettings& settings, r64 now);

// One node of the "All Settings" tree; categories recurse (with a filter as
// one flat list of the matching features). visits counts the drawing's nodes.
void draw_node_gui(Config::GenicamSettings& settings, const GenicamNodeIndexEntry& entry, GenicamAccess& access,
                   const std::string& filter, int depth, int* visits);

// Whether a feature is drawn now: false, after a greyed busy line, while one
// of its implemented / available / locked references has no value yet;
// false, silently, when a filter is set that the label does not contain
// (case-insensitive).
bool begin_node_gui(const std::string& label, const GenicamNodeBase& node, GenicamAccess& access,
                    const std::string& filter);

// The label of a feature line: display name (else name) and the kind's suffix.
std::string genicam_feature_label(const GenicamNodeBase& node, const char* suffix);
// Display name, else name.
std::string genicam_shown_name(const GenicamNodeBase& node);

// One-line displays of String and StringReg features.
void draw_string_node_gui(const GenicamString& node, GenicamAccess& access, const std::string& filter);
void draw_string_reg_node_gui(const GenicamRegister& node, i64 index, GenicamAccess& access,
                              const std::string& filter);

// The "XML Info" views: they only read the model.
void draw_node_base_info(const GenicamNodeBase& node, const GenicamNodeMap& map);
void draw_register_info(const GenicamRegisterInfo& reg, const GenicamNodeMap& map);
void draw_int_representation_info(const std::optional<GenicamIntRepresentation>& representation);

// "0x%08X (%d): ..." lines of the "Read Requests" and "Write Requests" lists.
std::string genicam_read_request_line(const GenicamReadRequest& request);
std::string genicam_write_request_line(const GenicamWriteRequest& request);

} // namespace Kavo
