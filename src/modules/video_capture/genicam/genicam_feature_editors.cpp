/*
 * Draws the editors for integer, float, boolean, enumeration and command features of a camera.
 * Each one resolves the feature's current state through GenicamAccess and looks up a record of the
 * same name in the settings: a record means the program controls the feature, no record means it
 * is only displayed. Edits go into the record and commands into a queue, so no widget writes to
 * the camera directly, and busy dots mark a wanted value that the camera does not report yet. The
 * full form has a tree node with the control checkbox; the compact form shows controlled features
 * only. Settings lists can grow or shrink while drawing, so a record pointer holds only until its
 * list changes.
 */
#include "modules/video_capture/genicam/genicam_feature_editors.h"

#include <cfloat>
#include <cstdarg>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include <imgui.h>

#include "gui/imgui_user.h"
#include "modules/video_capture/genicam/genicam_gui.h"
#include "math/color.h"
#include "utils/log.h"
#include "utils/network_utils.h"
#include "utils/str.h"

namespace Kavo {

namespace {

// Highest integer that draw_int_value_field accepts before it casts to GenicamIntRepresentation.
constexpr i32 kMaxRepresentationCode = 6;

// ImGui's integer drag works on a 32-bit int, so 64-bit camera values are tested with this before
// they are narrowed.
bool fits_i32(i64 v) {
    return v >= std::numeric_limits<i32>::min() && v <= std::numeric_limits<i32>::max();
}

// Declared apart from its definition to carry the attribute that lets the compiler check the
// arguments against the format.
void warning(const char* format, ...) IM_FMTARGS(1);
void warning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    ImGui::TextColoredV(im(color_orange()), format, args);
    va_end(args);
}

// Returns the first match, so a second record of the same name has no effect. The pointer refers
// into the vector and is invalid after an insertion or removal.
template <typename Record> Record* find_record(std::vector<Record>& list, std::string_view name) {
    for (Record& r : list) {
        if (r.name == name) {
            return &r;
        }
    }
    return nullptr;
}

// `record` must point into this very list, since its index comes from the pointer difference. It
// must not be used afterwards.
template <typename Record> void remove_record(std::vector<Record>& list, const Record* record) {
    list.erase(list.begin() + (record - list.data()));
}

// The common head of every editor: the busy line while the value is missing,
// else the feature's tree node (full form). True when the body is to be drawn;
// then the caller ends with end_editor.
bool begin_editor(const std::string& label, bool failed, bool hasRecord, bool compact) {
    // Tested before the form is chosen: without a value neither form has a body, and the compact
    // form draws nothing at all.
    if (failed) {
        if (!compact) {
            KavoInactiveTreeNode((label + busy_dots_text()).c_str());
        }
        return false;
    }
    if (compact) {
        return hasRecord;
    }
    // Controlled features start open. A closed node returns false and needs no TreePop, which is
    // why end_editor may only follow a true result.
    return ImGui::TreeNodeEx(label.c_str(), hasRecord ? ImGuiTreeNodeFlags_DefaultOpen : 0);
}

void end_editor(bool compact) {
    if (!compact) {
        ImGui::TreePop();
    }
}

// "Control Active" of a controlled feature (full form): false when the
// operator unticked it and the record is gone.
template <typename Record> bool keep_control(std::vector<Record>& list, Record* record, bool compact) {
    // The compact form has no checkbox, so control cannot be given up there.
    if (compact) {
        return true;
    }
    bool active = true;
    if (KavoCheckbox("Control Active", &active) && !active) {
        // From here on the caller's record pointer dangles, so on false the caller closes the
        // editor at once.
        remove_record(list, record);
        return false;
    }
    return true;
}

// "Control Active" of an uncontrolled feature: true when it was just ticked.
bool take_control(GenicamAccessMode access) {
    if (access == GenicamAccessMode::RO) {
        KavoLabel("Read only");
        return false;
    }
    // Starts unticked on every draw, because the state is not kept in the checkbox: the record the
    // caller creates is what makes the feature controlled from the next draw on.
    bool active = false;
    return KavoCheckbox("Control Active", &active) && active;
}

bool sync_item(void*, int index, const char** text) {
    // An index without a name is shown as an empty entry, since the combo needs a valid string.
    const char* name = Config::genicam_sync_method_name(static_cast<Config::GenicamSyncMethod>(index));
    *text = name != nullptr ? name : "";
    return true;
}

void sync_combo(Config::GenicamSyncMethod* sync) {
    int current = static_cast<int>(*sync);
    // The combo offers indices 0 to 2 and the chosen index is cast straight to the enum, so the
    // sync methods must keep the values 0 to 2.
    if (KavoCombo("Sync", &current, sync_item, nullptr, 3)) {
        *sync = static_cast<Config::GenicamSyncMethod>(current);
    }
}

bool clicked_button(const char* label) {
    const bool clicked = ImGui::Button(label);
    KavoProbeItem(label);
    return clicked;
}

std::string unit_of(std::string_view unit) { return std::string(unit); }

// A bound of a number: the constant, else the node's value (read), else 0.
template <typename T, typename Read>
T number_bound(const std::optional<T>& constant, const GenicamOptionalRef& node, Read read) {
    // A constant wins and costs no camera read. A failed read counts as no bound, and when both
    // ends come out as 0 the editors treat the number as unlimited.
    if (constant) {
        return *constant;
    }
    if (node) {
        const auto v = read(node->index);
        if (!v.failed) {
            return v.value;
        }
    }
    return T{};
}

i64 int_bound(GenicamAccess& a, const std::optional<i64>& constant, const GenicamOptionalRef& node) {
    return number_bound(constant, node, [&](i64 index) { return resolve_nl_int_val(a, index); });
}

r64 float_bound(GenicamAccess& a, const std::optional<r64>& constant, const GenicamOptionalRef& node) {
    return number_bound(constant, node, [&](i64 index) { return resolve_nl_float_val(a, index); });
}

// A camera double as a 32-bit float: NaN as is, beyond the range clamped.
r32 to_r32(r64 v) {
    // Must come first: fmin and fmax return the other operand when one is NaN, so a NaN would
    // otherwise turn into FLT_MAX.
    if (std::isnan(v)) {
        return static_cast<r32>(v);
    }
    // Converting a double beyond the float range is undefined, so 1e300 and infinity both become
    // FLT_MAX before the cast.
    return static_cast<r32>(std::fmax(-static_cast<r64>(FLT_MAX), std::fmin(static_cast<r64>(FLT_MAX), v)));
}

GenicamValue<i64> read_int(GenicamAccess& a, const GenicamValue3<i64>& value, GenicamAccessMode* access) {
    // A constant has no register behind it, so it cannot fail and is reported as read only, which
    // keeps the editors from offering a change.
    if (value.source == GenicamValueSource::Constant) {
        *access = GenicamAccessMode::RO;
        return {false, value.constant};
    }
    return resolve_nl_int_val(a, value.node.index, access);
}

// A Boolean's value: the constant, else its value node mapped through the
// on and off values (any other non-zero value reads true).
GenicamValue<bool> resolve_boolean_value(GenicamAccess& a, const GenicamBoolean& node, GenicamAccessMode* access) {
    if (node.value.source == GenicamValueSource::Constant) {
        *access = GenicamAccessMode::RO;
        return {false, node.value.constant};
    }
    GenicamValue<i64> v = resolve_nl_int_val(a, node.value.node.index, access);
    if (v.failed) {
        return {};
    }
    // The on value is compared first, then the off value. With on = 2 and off = 1, a 2 reads true,
    // a 1 reads false, a 0 reads false and a 5 reads true.
    if (node.on_value && v.value == *node.on_value) {
        return {false, true};
    }
    if (node.off_value && v.value == *node.off_value) {
        return {false, false};
    }
    return {false, v.value != 0};
}

std::string ipv4_text(i64 value) {
    // Only the low 32 bits count. The swap reverses their bytes before the conversion: 0x01020304
    // is passed on as 0x04030201.
    const u32 v = static_cast<u32>(value);
    return ipv4_to_string(__builtin_bswap32(v));
}

// The widgets of an integer that cannot be edited yet (RW, by representation).
bool draw_unsupported_int(i64 value, GenicamIntRepresentation representation, const char* label) {
    // Returns true when it has drawn the value. The widgets work on local copies, so whatever the
    // operator types is dropped and the record stays as it was.
    switch (representation) {
    case GenicamIntRepresentation::Boolean: {
        warning("Editing boolean ints is not yet supported");
        bool on = value != 0;
        KavoCheckbox(label, &on);
        return true;
    }
    case GenicamIntRepresentation::IPV4Address: {
        warning("Editing IPs is not yet supported");
        std::string text = ipv4_text(value);
        KavoInputText(label, &text);
        return true;
    }
    case GenicamIntRepresentation::MACAddress: {
        warning("Editing mac addresses is not yet supported");
        std::string text = mac_address_to_string(value);
        KavoInputText(label, &text);
        return true;
    }
    // Other representations are left to the caller, which draws them as plain numbers.
    default: return false;
    }
}

void draw_integer_rw(Config::GenicamIntegerConfig& record, const GenicamInteger& node, GenicamAccess& a,
                     i64 current, const std::string& unit, const char* label) {
    const auto representation = node.representation.value_or(GenicamIntRepresentation::Linear);
    const i64 wanted = genicam_integer_record_value(record);
    // Shows the wanted value from the record, not the one the camera reports.
    if (draw_unsupported_int(wanted, representation, label)) {
        return;
    }
    // Both values are tested, because the wanted one goes into the widget and the current one
    // decides whether the feature is still busy. The record is left unchanged when either is too
    // large.
    if (!fits_i32(current) || !fits_i32(wanted)) {
        warning("Integer is too large to edit: %lld", static_cast<long long>(current));
        return;
    }
    i64 low = int_bound(a, node.min, node.min_node);
    i64 high = int_bound(a, node.max, node.max_node);
    // One bound outside 32 bits drops both: a range of 0 to 4294967295 is edited without limits,
    // since ImGui takes min >= max as none.
    if (!fits_i32(low) || !fits_i32(high) || low >= high) {
        low = high = 0; // unbounded
    }
    // The unit becomes part of a printf format here, so its percent signs have to be doubled. The
    // dots stay until the camera reports the wanted value.
    const std::string format =
        "%d " + genicam_format_escape(unit) + (current != wanted ? busy_dots_text_padded() : "");
    int v = static_cast<int>(wanted);
    if (KavoDragInt(label, &v, 1.0f, static_cast<int>(low), static_cast<int>(high), format.c_str(),
                    ImGuiSliderFlags_AlwaysClamp)) {
        // The increment is resolved only after an edit, which spares a read on every other draw. A
        // missing or unreadable one counts as 1 and changes nothing.
        i64 increment = 1;
        if (node.inc) {
            increment = *node.inc;
        } else if (node.inc_node) {
            GenicamValue<i64> inc = resolve_nl_int_val(a, node.inc_node->index);
            increment = inc.failed ? 1 : inc.value;
        }
        genicam_set_integer_record_value(record, genicam_snap_to_increment(v, increment));
    }
}

void draw_float_rw(Config::GenicamFloatConfig& record, const GenicamFloat& node, GenicamAccess& a, r64 current,
                   const std::string& unit, const char* label) {
    std::string format = "%.3f " + genicam_format_escape(unit);
    const r32 low = to_r32(float_bound(a, node.min, node.min_node));
    const r32 high = to_r32(float_bound(a, node.max, node.max_node));
    // Tolerance for calling the camera's value equal to the wanted one: 1% of the range, so 0.5
    // for 0 to 50; without a range 1% of the value, so 0.2 for 20; and 0.001 for values near zero.
    r32 tolerance = 0.001f;
    if (high > low) {
        tolerance = (high - low) * 0.01f;
    } else if (std::fabs(record.value) > 0.001f) {
        tolerance = std::fabs(record.value) * 0.01f;
    }
    // A device may round what it is given, so a close enough value is taken over into the record
    // and the dots go away. If either value is NaN the comparison is false and the feature stays
    // busy.
    if (std::fabs(record.value - current) < tolerance) {
        record.value = to_r32(current);
    } else {
        format += busy_dots_text_padded();
    }
    r32 v = record.value;
    // Limits apply only when low is below high; equal, reversed or NaN bounds are replaced by 0
    // and 0.
    const bool bounded = low < high;
    if (KavoDragFloat(label, &v, 0.001f, bounded ? low : 0.0f, bounded ? high : 0.0f, format.c_str(),
                      ImGuiSliderFlags_AlwaysClamp)) {
        record.value = v;
        // Stays empty when the node has no increment or its read fails, and the dragged value is
        // then kept as it is.
        std::optional<r64> increment;
        if (node.inc) {
            increment = *node.inc;
        } else if (node.inc_node) {
            GenicamValue<r64> inc = resolve_nl_float_val(a, node.inc_node->index);
            if (!inc.failed) {
                increment = inc.value;
            }
        }
        const r32 step = increment ? to_r32(*increment) : 0.0f;
        if (step != 0.0f && std::isfinite(step)) { // an increment of 0 is ignored
            // Cuts towards zero to a multiple of the step: 7.25 with a step of 0.5 becomes 7.0.
            record.value = v - std::fmod(v, step);
        }
    }
}

} // namespace

// Joins the record's two 32-bit halves, value_a low and value_b high. The casts through u32 stop a
// negative low half from spreading its sign upwards: value_a = -1 with value_b = 0 gives
// 4294967295, not -1.
i64 genicam_integer_record_value(const Config::GenicamIntegerConfig& record) {
    return static_cast<i64>((static_cast<u64>(static_cast<u32>(record.value_b)) << 32) |
                            static_cast<u32>(record.value_a));
}

// The inverse of genicam_integer_record_value: -2 is stored as value_a = -2 and value_b = -1. Both
// halves have to be written together, or the joined value mixes old and new.
void genicam_set_integer_record_value(Config::GenicamIntegerConfig& record, i64 value) {
    record.value_a = static_cast<i32>(static_cast<u32>(static_cast<u64>(value)));
    record.value_b = static_cast<i32>(static_cast<u32>(static_cast<u64>(value) >> 32));
}

i32 genicam_snap_to_increment(i32 v, i64 increment) {
    // Leaves v alone for an increment that cannot be used; 0 would divide by zero below.
    if (increment < 1 || increment > std::numeric_limits<i32>::max()) {
        return v;
    }
    // The remainder carries the sign of v, so the result moves towards zero: with increment 8, 17
    // becomes 16 and -17 becomes -16.
    return static_cast<i32>(i64{v} - i64{v} % increment);
}

// For text that is placed inside a printf format: "%" becomes "%%". Text passed as an argument for
// %s must not go through this, or the percent sign would show twice.
std::string genicam_format_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') {
            out += '%';
        }
    }
    return out;
}

std::string mac_address_to_string(i64 value) {
    const u64 v = static_cast<u64>(value);
    // Six hex pairs with five dashes take 17 characters plus the terminator.
    char text[24];
    // Prints bits 47 to 0, highest byte first; the top 16 bits of the value are ignored.
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", static_cast<unsigned>((v >> 40) & 0xFF),
                  static_cast<unsigned>((v >> 32) & 0xFF), static_cast<unsigned>((v >> 24) & 0xFF),
                  static_cast<unsigned>((v >> 16) & 0xFF), static_cast<unsigned>((v >> 8) & 0xFF),
                  static_cast<unsigned>(v & 0xFF));
    return text;
}

void draw_int_value_field(i64 value, i32 representation, const std::string& unit, const char* label) {
    // The representation arrives as a plain integer, so its range is checked before the cast. A
    // code outside it draws nothing.
    if (representation < 0 || representation > kMaxRepresentationCode) {
        return;
    }
    if (draw_unsupported_int(value, static_cast<GenicamIntRepresentation>(representation), label)) {
        return;
    }
    if (!fits_i32(value)) {
        warning("Integer is too large to edit: %lld", static_cast<long long>(value));
        return;
    }
    int shown = static_cast<int>(value);
    const std::string format = "%d " + genicam_format_escape(unit);
    // Works on a local copy, so a drag does not last: the next draw shows the given value again.
    KavoDragInt(label, &shown, 1.0f, 0, 0, format.c_str());
}

void draw_integer_node_gui(Config::GenicamSettings& settings, const GenicamInteger& node, GenicamAccess& a,
                           const std::string& filter, bool compact) {
    const std::string label = genicam_feature_label(node, " [int]");
    // Nothing has been opened yet when this refuses, so a plain return is enough.
    if (!begin_node_gui(label, node, a, filter)) {
        return;
    }
    GenicamAccessMode access = GenicamAccessMode::RO;
    const GenicamValue<i64> current = read_int(a, node.value, &access);
    Config::GenicamIntegerConfig* record = find_record(settings.integer_configs, node.name);
    // Returns without end_editor, because on false no tree node is open.
    if (!begin_editor(label, current.failed, record != nullptr, compact)) {
        return;
    }
    // The compact form has no tree node to show the feature's name, so the widget's label carries
    // it.
    const std::string w = compact ? genicam_shown_name(node) : "Value";
    const std::string unit = unit_of(node.unit);
    const i32 representation = static_cast<i32>(node.representation.value_or(GenicamIntRepresentation::Linear));
    const long long shown = static_cast<long long>(current.value);
    if (record != nullptr) {
        if (!keep_control(settings.integer_configs, record, compact)) {
            end_editor(compact);
            return;
        }
        if (!compact) {
            sync_combo(&record->sync);
        }
        // Only the default case can edit the record's value. The two other methods show the
        // camera's value as a label, and with get_from_master the dots mean that it differs from
        // the record.
        switch (record->sync) {
        case Config::GenicamSyncMethod::poll_from_device:
            KavoLabel("%s: %lld %s (polling)", w.c_str(), shown, unit.c_str());
            break;
        case Config::GenicamSyncMethod::get_from_master:
            KavoLabel("%s: %lld%s %s (sync from master)", w.c_str(), shown,
                      current.value != genicam_integer_record_value(*record) ? busy_dots_text_padded() : "",
                      unit.c_str());
            break;
        default:
            // Control can outlast write access: a record may exist while the feature is read only
            // at the moment. The camera's value is then shown and the record is kept.
            if (access == GenicamAccessMode::RO) {
                draw_int_value_field(current.value, representation, unit, w.c_str());
            } else if (access == GenicamAccessMode::WO) {
                warning("(Unexpected: write only integer)");
            } else {
                draw_integer_rw(*record, node, a, current.value, unit, w.c_str());
            }
            break;
        }
    } else if (!compact) {
        if (take_control(access)) {
            Config::GenicamIntegerConfig created;
            created.name = std::string(node.name);
            // The record starts from the camera's present value, so taking control does not ask
            // for a change by itself.
            genicam_set_integer_record_value(created, current.value);
            settings.integer_configs.push_back(created);
        }
        // Also drawn in the same pass in which the box was ticked; the editing widget follows on
        // the next draw, when the record is found.
        draw_int_value_field(current.value, representation, unit, "Value");
    }
    end_editor(compact);
}

void draw_float_node_gui(Config::GenicamSettings& settings, const GenicamFloat& node, GenicamAccess& a,
                         const std::string& filter, bool compact) {
    const std::string label = genicam_feature_label(node, " [float]");
    if (!begin_node_gui(label, node, a, filter)) {
        return;
    }
    // Stays read only for a constant value, since only the node read below can change it.
    GenicamAccessMode access = GenicamAccessMode::RO;
    GenicamValue<r64> current{false, node.value.constant};
    if (node.value.source == GenicamValueSource::Node) {
        current = resolve_nl_float_val(a, node.value.node.index, &access);
    }
    Config::GenicamFloatConfig* record = find_record(settings.float_configs, node.name);
    if (!begin_editor(label, current.failed, record != nullptr, compact)) {
        return;
    }
    const std::string w = compact ? genicam_shown_name(node) : "Value";
    const std::string unit = unit_of(node.unit);
    if (record != nullptr) {
        if (!keep_control(settings.float_configs, record, compact)) {
            end_editor(compact);
            return;
        }
        if (!compact) {
            sync_combo(&record->sync);
        }
        switch (record->sync) {
        case Config::GenicamSyncMethod::poll_from_device:
            KavoLabel("%s: %.3f %s (polling)", w.c_str(), current.value, unit.c_str());
            break;
        case Config::GenicamSyncMethod::get_from_master:
            // Compared as 32-bit floats with a small margin, because the record stores a float: a
            // double such as 0.1 would otherwise never match and stay busy.
            KavoLabel("%s: %.3f%s %s (sync from master)", w.c_str(), current.value,
                      std::fabs(record->value - to_r32(current.value)) < 0.0001f ? "" : busy_dots_text_padded(),
                      unit.c_str());
            break;
        default:
            if (access == GenicamAccessMode::RO) {
                KavoLabel("%s: %.3f %s", w.c_str(), current.value, unit.c_str());
            } else if (access == GenicamAccessMode::WO) {
                warning("(Unexpected: write only float)");
            } else {
                draw_float_rw(*record, node, a, current.value, unit, w.c_str());
            }
            break;
        }
    } else if (!compact) {
        if (take_control(access)) {
            Config::GenicamFloatConfig created;
            created.name = std::string(node.name);
            // Clamped to the float range, so a huge camera value cannot put an infinity into the
            // settings.
            created.value = to_r32(current.value);
            settings.float_configs.push_back(created);
        }
        KavoLabel("Value: %.3f %s", current.value, unit.c_str());
    }
    end_editor(compact);
}

void draw_boolean_node_gui(Config::GenicamSettings& settings, const GenicamBoolean& node, GenicamAccess& a,
                           const std::string& filter, bool compact) {
    const std::string label = genicam_feature_label(node, " [bool]");
    if (!begin_node_gui(label, node, a, filter)) {
        return;
    }
    GenicamAccessMode access = GenicamAccessMode::RO;
    const GenicamValue<bool> current = resolve_boolean_value(a, node, &access);
    Config::GenicamBooleanConfig* record = find_record(settings.boolean_configs, node.name);
    if (!begin_editor(label, current.failed, record != nullptr, compact)) {
        return;
    }
    const std::string w = compact ? genicam_shown_name(node) : "Value";
    // Boolean records have no sync choice here, so the access mode alone decides which widget is
    // drawn.
    if (record != nullptr) {
        if (!keep_control(settings.boolean_configs, record, compact)) {
            end_editor(compact);
            return;
        }
        if (access == GenicamAccessMode::RO) {
            KavoInactiveCheckbox(w.c_str(), current.value);
        } else if (access == GenicamAccessMode::WO) {
            warning("(Unexpected: write only bool)");
        } else {
            // The busy marker is part of the label: the widget's id stays "w" alone.
            const std::string shown = w + (record->value != current.value ? busy_dots_text() : "") + "###" + w;
            // Ticks go straight into the record; the camera's own value is only used for the busy
            // marker.
            KavoCheckbox(shown.c_str(), &record->value);
        }
    } else if (!compact) {
        if (take_control(access)) {
            Config::GenicamBooleanConfig created;
            created.name = std::string(node.name);
            created.value = current.value;
            settings.boolean_configs.push_back(created);
        }
        KavoLabel("Value: %s", current.value ? "True" : "False");
    }
    end_editor(compact);
}

void draw_enumeration_node_gui(Config::GenicamSettings& settings, const GenicamEnumeration& node,
                               GenicamAccess& a, const std::string& filter, bool compact) {
    const std::string label = genicam_feature_label(node, " [enum]");
    if (!begin_node_gui(label, node, a, filter)) {
        return;
    }
    GenicamAccessMode access = GenicamAccessMode::RO;
    const GenicamValue<i64> current = read_int(a, node.value, &access);
    Config::GenicamEnumerationConfig* record = find_record(settings.enumeration_configs, node.name);
    if (!begin_editor(label, current.failed, record != nullptr, compact)) {
        return;
    }
    const std::string w = compact ? genicam_shown_name(node) : "Value";
    const GenicamEnumEntry* currentEntry = nullptr;
    // The first entry with the camera's value wins. The pointer stays null when the camera reports
    // a value that no entry has, and the code below must allow for that.
    for (const GenicamEnumEntry& e : node.entries) {
        if (e.value == current.value) {
            currentEntry = &e;
            break;
        }
    }
    if (record != nullptr) {
        if (!keep_control(settings.enumeration_configs, record, compact)) {
            end_editor(compact);
            return;
        }
        if (access == GenicamAccessMode::RO) {
            if (currentEntry != nullptr) {
                KavoLabel("%s: %s", w.c_str(), genicam_shown_name(*currentEntry).c_str());
            } else {
                KavoLabel("%s: %lld (selection unknown)", w.c_str(), static_cast<long long>(current.value));
            }
        } else if (access == GenicamAccessMode::WO) {
            warning("(Unexpected: write only enumeration)");
        } else {
            // Built in the order of node.entries and without gaps, because the selected index is
            // used to look up the entry again.
            std::vector<std::string> items;
            int selected = -1;
            for (const GenicamEnumEntry& e : node.entries) {
                std::string item = genicam_shown_name(e);
                // Marks the entry the record asks for, with dots while the camera is on another
                // one. If no entry matches the record, selected stays -1 and the record keeps its
                // value until the operator picks something.
                if (selected < 0 && e.value == record->value) {
                    selected = static_cast<int>(items.size());
                    if (&e != currentEntry) {
                        item += busy_dots_text();
                    }
                }
                items.push_back(std::move(item));
            }
            // The index is checked at both ends before it is used, as -1 is a normal starting
            // value here.
            if (KavoComboStrings(w.c_str(), &selected, items) && selected >= 0 &&
                static_cast<std::size_t>(selected) < node.entries.size()) {
                record->value = node.entries[static_cast<std::size_t>(selected)].value;
            }
        }
    } else if (!compact) {
        if (take_control(access)) {
            Config::GenicamEnumerationConfig created;
            created.name = std::string(node.name);
            created.value = current.value;
            settings.enumeration_configs.push_back(created);
        }
        KavoInactiveCombo("Value", currentEntry != nullptr ? genicam_shown_name(*currentEntry).c_str() : "");
    }
    end_editor(compact);
}

void draw_command_node_gui(Config::GenicamSettings& settings, const GenicamCommand& node, GenicamAccess& a,
                           const std::string& filter, bool compact) {
    const std::string label = genicam_feature_label(node, " [command]");
    if (!begin_node_gui(label, node, a, filter)) {
        return;
    }
    // A command needs a register to write to, so one with a constant in its place gets a note and
    // no button.
    if (node.value.source != GenicamValueSource::Node) {
        ImGui::TextColored(im(color_grey()), "(%s: direct value commands not supported)",
                           genicam_shown_name(node).c_str());
        return;
    }
    GenicamAccessMode access = GenicamAccessMode::RO;
    // Only the register's placement is resolved here; its length is tested before a command is
    // queued.
    const GenicamRegisterData placement = resolve_nl_register(a, node.value.node.index, &access);
    GenicamValue<i64> commandValue{false, node.command_value.constant};
    if (node.command_value.source == GenicamValueSource::Node) {
        // The value itself is not used further here, but the editor stays busy until it can be
        // resolved.
        commandValue = resolve_nl_int_val(a, node.command_value.node.index);
    }
    Config::GenicamCommandConfig* record = find_record(settings.command_configs, node.name);
    if (!begin_editor(label, placement.failed || commandValue.failed, record != nullptr, compact)) {
        return;
    }
    const std::string button = compact ? genicam_shown_name(node) : "Send Command";
    ImGui::PushID(button.c_str());
    if (record != nullptr) {
        if (!keep_control(settings.command_configs, record, compact)) {
            // Every way out after PushID has to pop the id before the tree node, in the reverse
            // order of opening.
            ImGui::PopID();
            end_editor(compact);
            return;
        }
        // Read once before the Autofire checkbox can change it, so a tick affects the button from
        // the next draw on. With autofire on, no button is drawn: the compact form shows the
        // interval, the full form the settings below.
        const bool wasOn = record->fire_command_on_every_x_update;
        if (wasOn && compact) {
            KavoLabel("%s: Autofire every %d frames", button.c_str(), record->fire_command_on_every_x_update_x);
        } else if (!wasOn && clicked_button(button.c_str())) {
            // Only 4-byte and 8-byte registers are accepted as integers; with another length the
            // click is logged and nothing is queued.
            if (placement.length != 4 && placement.length != 8) {
                KAVO_LOG_ERROR("Unexpected integer length (%d)", static_cast<i32>(placement.length));
            } else {
                queue_command(a, node);
            }
        }
        if (!compact) {
            KavoCheckbox("Autofire", &record->fire_command_on_every_x_update);
            if (record->fire_command_on_every_x_update) {
                KavoDragInt("Every Nth Updates", &record->fire_command_on_every_x_update_x, 1.0f, 1, 10000,
                            "N = %d", ImGuiSliderFlags_AlwaysClamp);
            }
        }
    } else if (!compact) {
        if (take_control(access)) {
            Config::GenicamCommandConfig created;
            created.name = std::string(node.name);
            // Autofire starts off, so taking control does not set up repeated commands. The
            // interval of 2 matters only once Autofire is ticked.
            created.fire_command_on_every_x_update = false;
            created.fire_command_on_every_x_update_x = 2;
            settings.command_configs.push_back(created);
        }
        KavoInactiveButton("Send Command");
    }
    ImGui::PopID();
    end_editor(compact);
}

} // namespace Kavo
