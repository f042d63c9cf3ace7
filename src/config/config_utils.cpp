// Index of this file:
//   [SECTION] Settings lookups and their reports
//   [SECTION] Scalars
//   [SECTION] Small vectors and rotations
//   [SECTION] Records
//   [SECTION] Enums
//   [SECTION] Elements
//   [SECTION] Vectors and options
//   [SECTION] Unions
//   [SECTION] Checked values
//
// Search for "[SECTION]" to go from one to the next.

#include "config/config_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "math/rotation.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/uuid.h"

namespace Kavo::Config {

// [SECTION] Settings lookups and their reports

namespace {

// Largest magnitude that still rounds to a finite r32. libconfig prints 15
// significant digits, so the largest float is written as 3.40282346638529e+38,
// a hair above FLT_MAX; it must read back as FLT_MAX rather than fail.
constexpr r64 kFloatReadLimit = 3.4028235677973366e38;

// The test is strict because the limit lies halfway between FLT_MAX and the next power of two, and
// that tie would round to infinity. Both infinities fail as well.
bool fits_r32(r64 value) {
    return std::fabs(value) < kFloatReadLimit;
} // false for NaN

// The finite value to write for `value`: itself, else the default, else 0.
r32 writable(r32 value, r32 fallback) {
    // libconfig's file grammar has no literal for NaN or infinity, so a non-finite number must be
    // swapped out before it reaches the tree or the written file could not be parsed again.
    if (std::isfinite(value)) {
        return value;
    }
    return std::isfinite(fallback) ? fallback : 0.0f;
}

// The number written for a float: the double nearest its shortest decimal
// form that reads back as the same float, so 0.2f is written 0.2 (its
// binary value at the writer's 15 digits is 0.200000002980232). The float's
// own value where that form would not read back exactly.
r64 written_float(r32 value) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    r64 shortest = 0.0;
    // to_chars adds no terminator, so end.ptr marks where the parse stops. The operands run left
    // to right: the text is parsed only if it was produced, and compared only if it was parsed.
    // For 0.1f the text is "0.1", which parses to the double 0.1 and narrows back to 0.1f, so 0.1
    // is returned. A NaN never compares equal and leaves through the early return.
    if (end.ec != std::errc() || std::from_chars(text, end.ptr, shortest).ec != std::errc() ||
        static_cast<r32>(shortest) != value) {
        return static_cast<r64>(value);
    }
    return shortest;
}

// Lets the checked-value reports pass a null field name to a %s format, where a null pointer would
// be undefined behaviour.
const char* display(const char* name) {
    return name ? name : "";
}

// Gives null for a null setting, a setting that is not a group and a missing name alike, so
// callers need only one check. The group test comes first because only groups have named members.
config_setting_t* member(const config_setting_t* setting, const char* name) {
    return setting && config_setting_is_group(setting) ? config_setting_get_member(setting, name) : nullptr;
}

// The existing member `name` of parent, or a new one of `type`. Writers fill
// freshly made groups, so adding first saves a search in the common case.
config_setting_t* scalar_member(config_setting_t* parent, const char* name, int type) {
    // Elements of lists and arrays have no names, so for such a parent, or for an empty name, the
    // new setting is added unnamed at the end.
    const bool named = name[0] != '\0' && config_setting_is_group(parent);
    config_setting_t* setting = config_setting_add(parent, named ? name : nullptr, type);
    // config_setting_add refuses a name the group already has, so a failed add usually means the
    // member exists. It is then reused with the type it already has, which the caller's setter may
    // reject.
    if (!setting && named) {
        setting = config_setting_get_member(parent, name);
    }
    if (!setting) {
        KAVO_LOG_ERROR("Unable to add setting %s", name);
    }
    return setting;
}

// Replaces member `name` of parent with a new one of `type` (appends to a list).
config_setting_t* fresh_member(config_setting_t* parent, const char* name, int type) {
    const bool named = name[0] != '\0' && config_setting_is_group(parent);
    config_setting_t* setting = config_setting_add(parent, named ? name : nullptr, type);
    // Containers are removed and made again rather than reused, since new elements would otherwise
    // be appended after the old ones. Removal destroys the old setting and its children, so
    // pointers into it are invalid afterwards. A null result is not logged here; the callers do
    // that.
    if (!setting && named && config_setting_remove(parent, name)) {
        setting = config_setting_add(parent, name, type);
    }
    return setting;
}

// Name of the source being read on this thread, used in reports. It is borrowed, not owned:
// ReadingSource sets and restores it, and it is null outside any such scope.
thread_local const std::string* t_readingSource = nullptr;

// "config.window.dome.blend_zones[2].left_monitor": the names of the setting
// and its parents, list and array elements by their index.
std::string setting_key(const config_setting_t* setting) {
    std::string key;
    // The walk goes from the setting up to the root. The root has no parent, so it ends the loop
    // and adds nothing to the key.
    for (const config_setting_t* s = setting; s && config_setting_parent(s); s = config_setting_parent(s)) {
        const char* name = config_setting_name(s);
        const std::string part = name ? std::string(name) : "[" + std::to_string(config_setting_index(s)) + "]";
        // Parts are put in front of the key, and the dot is left out before an index. With
        // blend_zones[2].left_monitor the key grows from "left_monitor" to "[2].left_monitor" and
        // then to "blend_zones[2].left_monitor".
        key = part + (key.empty() || key[0] == '[' ? "" : ".") + key;
    }
    return key;
}

// " (key config.log.retention_days, line 4 of /path/kavo.conf)"
std::string read_place(const config_setting_t* setting) {
    std::string place = " (key " + setting_key(setting) + ", line " +
                        std::to_string(config_setting_source_line(setting));
    // The source is left out when no ReadingSource is active or its name is empty; the key and
    // line are still given.
    if (t_readingSource && !t_readingSource->empty()) {
        place += " of " + *t_readingSource;
    }
    return place + ")";
}

// Picks a name for a report: the one asked for, else the setting's own, else "element" for an
// unnamed member of a list or array. The result may point into the setting, so use it while the
// configuration lives.
const char* field_name(const char* name, const config_setting_t* setting) {
    if (name[0] != '\0') {
        return name;
    }
    const char* own = config_setting_name(setting);
    return own ? own : "element";
}

// Takes the numbers as ready text so that the integer and float readers can share one message.
void warn_replaced(const config_setting_t* setting, const char* name, const std::string& written,
                   const std::string& low, const std::string& high, const std::string& used) {
    KAVO_LOG_WARN("Field %s = %s is outside %s..%s; using %s%s", field_name(name, setting), written.c_str(),
                  low.c_str(), high.c_str(), used.c_str(), read_place(setting).c_str());
}

// A null setting gives CONFIG_TYPE_NONE and so false, which lets lookup_integer pass the result of
// member() without checking it.
bool is_integer(const config_setting_t* setting) {
    const int type = setting ? config_setting_type(setting) : CONFIG_TYPE_NONE;
    return type == CONFIG_TYPE_INT || type == CONFIG_TYPE_INT64;
}

// The integer (libconfig int or int64) that `setting` or its member `name`
// holds, and where it was. A member of another type counts as missing, as
// with libconfig's typed lookups.
bool lookup_integer(const config_setting_t* setting, const char* name, i64* out, const config_setting_t** where,
                    bool report, const char* typeWord) {
    if (!setting) {
        return false;
    }
    // An empty name means that `setting` itself is the value, which is how list and array elements
    // are read. name must therefore never be null.
    const config_setting_t* value = setting;
    if (name[0] != '\0') {
        value = member(setting, name);
        if (!is_integer(value)) {
            if (report) {
                KAVO_LOG_ERROR("Failed to find field %s of type %s", name, typeWord);
            }
            return false;
        }
    } else if (!is_integer(value)) {
        // In this mode the setting exists but has the wrong type, so the warning is given whatever
        // `report` says. `report` only silences a named member that was not found.
        KAVO_LOG_WARN("Field is not of type %s", typeWord);
        return false;
    }
    *out = config_setting_type(value) == CONFIG_TYPE_INT ? config_setting_get_int(value)
                                                        : static_cast<i64>(config_setting_get_int64(value));
    *where = value;
    // Both outputs are written only on this path; after a false return they hold what the caller
    // put there. `where` is the value's own setting, so a later report shows its full key and
    // line.
    return true;
}

i64 clamp_read_integer(const config_setting_t* where, const char* name, i64 value, i64 low, i64 high) {
    // std::clamp requires low <= high. An out-of-range number is replaced and reported, not
    // refused: 70000 with the range 0..65535 is read as 65535.
    const i64 clamped = std::clamp(value, low, high);
    if (clamped != value) {
        warn_replaced(where, name, std::to_string(value), std::to_string(low), std::to_string(high),
                      std::to_string(clamped));
    }
    return clamped;
}

// %g keeps six significant digits, enough for a message but not for a value that has to be read
// back. The longest r64 result, such as -1.79769e+308, fits the buffer easily.
std::string float_text(r64 value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Scalar reader for libconfig types int, int64, bool, float, string.
template <typename Value, typename Lookup, typename Get>
bool lookup_scalar(const config_setting_t* setting, const char* name, Value* out, bool report, int type,
                   const char* typeWord, Lookup lookup, Get get) {
    if (!setting) {
        return false;
    }
    if (name[0] != '\0') {
        // libconfig's typed lookups fail both for a missing member and for one of another type, so
        // the two cases share one message. The lookups passed in write to out only when they
        // succeed.
        if (!lookup(setting, name, out)) {
            if (report) {
                KAVO_LOG_ERROR("Failed to find field %s of type %s", name, typeWord);
            }
            return false;
        }
        return true;
    }
    // The type is checked before get runs because libconfig's getters do not report a mismatch:
    // they return 0, or a null pointer for strings, which std::string::assign must not receive.
    if (config_setting_type(setting) != type) {
        KAVO_LOG_WARN("Field is not of type %s", typeWord);
        return false;
    }
    get(setting, out);
    return true;
}

// Finds the array of a small vector or rotation.
const config_setting_t* find_array(const config_setting_t* setting, const char* name, const char* typeWord,
                                   bool report) {
    // Shared first step of the fixed-size readers. A missing array is reported only on request,
    // while a setting that exists but is no array is always warned about.
    const config_setting_t* array = name[0] != '\0' ? member(setting, name) : setting;
    if (!array) {
        if (report) {
            KAVO_LOG_ERROR("Failed to find field %s of type %s", name, typeWord);
        }
        return nullptr;
    }
    if (!config_setting_is_array(array)) {
        KAVO_LOG_WARN("Setting %s is not a vector", name);
        return nullptr;
    }
    return array;
}

bool read_int_element(const config_setting_t* array, const char* name, i32 index, i32* out) {
    const config_setting_t* element = config_setting_get_elem(array, static_cast<unsigned>(index));
    if (!element) {
        KAVO_LOG_WARN("Unable to get element %d in setting %s", index, name);
        return false;
    }
    // Elements may be int or int64. Floats are refused rather than rounded.
    if (!is_integer(element)) {
        KAVO_LOG_WARN("Failed to get int from element %d in %s", index, name);
        return false;
    }
    // The value is read at 64 bits so that the clamp can see an overflow: 3000000000 becomes
    // 2147483647 with a warning, where a direct narrowing would wrap.
    const i64 value = config_setting_type(element) == CONFIG_TYPE_INT ? config_setting_get_int(element)
                                                                      : config_setting_get_int64(element);
    *out = static_cast<i32>(clamp_read_integer(element, name, value, INT32_MIN, INT32_MAX));
    return true;
}

bool read_float_element(const config_setting_t* array, const char* name, i32 index, r32* out) {
    const config_setting_t* element = config_setting_get_elem(array, static_cast<unsigned>(index));
    if (!element) {
        KAVO_LOG_WARN("Unable to get element %d in setting %s", index, name);
        return false;
    }
    // An element of another type is turned into NaN, so the range test below refuses it together
    // with numbers too large for r32. Integers are not converted: [0, 1] is refused, while [0.0,
    // 1.0] is read.
    const r64 value =
        config_setting_type(element) == CONFIG_TYPE_FLOAT ? config_setting_get_float(element) : NAN;
    if (!fits_r32(value)) {
        KAVO_LOG_WARN("Failed to get float from element %d in %s", index, name);
        return false;
    }
    *out = static_cast<r32>(value);
    return true;
}

bool lookup_ints(const config_setting_t* setting, const char* name, i32* out, i32 count, const char* typeWord,
                 bool report) {
    const config_setting_t* array = find_array(setting, name, typeWord, report);
    if (!array) {
        return false;
    }
    // The length must match exactly and is checked before any element is read, so out needs room
    // for count values and no more.
    if (config_setting_length(array) != count) {
        KAVO_LOG_WARN("A %s must contain exactly %d elements", typeWord, count);
        return false;
    }
    for (i32 i = 0; i < count; ++i) {
        if (!read_int_element(array, name, i, &out[i])) {
            return false;
        }
    }
    return true;
}

bool save_ints(config_setting_t* parent, const char* name, const i32* values, i32 count,
               const char* typeWord) {
    // Starts from an empty array, which guarantees that the result holds exactly count elements
    // and will pass the length check of lookup_ints.
    config_setting_t* array = fresh_member(parent, name, CONFIG_TYPE_ARRAY);
    if (!array) {
        KAVO_LOG_ERROR("Unable to add setting");
        return false;
    }
    for (i32 i = 0; i < count; ++i) {
        config_setting_t* element = config_setting_add(array, nullptr, CONFIG_TYPE_INT);
        if (!element) {
            KAVO_LOG_ERROR("Unable to add element");
            return false;
        }
        if (!config_setting_set_int(element, values[i])) {
            KAVO_LOG_ERROR("Failed to set field %d of %s", i, typeWord);
            return false;
        }
    }
    return true;
}

// Float vectors as arrays of r32 (the math types are plain arrays of r32).
template <typename V> r32* components(V* v) {
    // Catches a type that is not a whole number of r32 values. It cannot catch padding, which
    // would be read and written as an extra component, so V must hold nothing but r32 members.
    static_assert(sizeof(V) % sizeof(r32) == 0);
    return reinterpret_cast<r32*>(v);
}
template <typename V> const r32* components(const V* v) {
    return reinterpret_cast<const r32*>(v);
}

template <typename V>
bool lookup_floats(const config_setting_t* s, const char* n, V* out, const char* t, bool r) {
    // The element count comes from the size of V, for example 12 / 4 = 3, so the type name passed
    // in serves only the messages.
    return lookup_vector_helper(s, n, components(out), t, sizeof(V) / sizeof(r32), r);
}

// Writes a float vector, skipping it when every component is within
// `tolerance` of the default (0: exact) and only changed fields are written.
template <typename V>
bool save_floats(config_setting_t* parent, const char* name, V value, V defaultValue, u32 flags,
                 const char* typeWord, r32 tolerance) {
    constexpr i32 kCount = sizeof(V) / sizeof(r32);
    // value is this function's own copy, so replacing components through v does not touch the
    // caller's data.
    r32* v = components(&value);
    const r32* d = components(&defaultValue);
    bool equal = true;
    // The loop has no early exit even once a difference is found, because every component must be
    // made finite before it is written.
    for (i32 i = 0; i < kCount; ++i) {
        v[i] = writable(v[i], d[i]);
        // A NaN component has already become the default's component here and so counts as
        // unchanged. With the quaternion tolerance of about 0.000119, 0.5 against 0.5001 is equal
        // and 0.5 against 0.5002 is not. If the default is itself not finite, the replacement is
        // 0, the test fails and the vector is written.
        equal = equal && (tolerance > 0.0f ? std::fabs(v[i] - d[i]) < tolerance : v[i] == d[i]);
    }
    if (equal && save_only_changed(flags)) {
        return true;
    }
    return save_vector_helper(parent, name, v, typeWord, kCount);
}

} // namespace

// [SECTION] Scalars

ReadingSource::ReadingSource(const std::string& source) : previous_(t_readingSource) {
    // Only the address is kept, so the string must outlive this object; a temporary would leave
    // the reports with a dangling pointer. The earlier pointer was saved just before, which allows
    // nested reads.
    t_readingSource = &source;
}

ReadingSource::~ReadingSource() {
    // Puts back the outer source. This works only if the objects end in reverse order of creation
    // and on the thread that made them, as local variables do.
    t_readingSource = previous_;
}

bool lookup_i32(const config_setting_t* setting, const char* name, i32* out, bool report) {
    // The full i32 range still matters here: the file may hold an int64, and the clamp brings it
    // into range before it is narrowed.
    return lookup_i32_in(setting, name, out, report, INT32_MIN, INT32_MAX);
}

bool lookup_i32_in(const config_setting_t* setting, const char* name, i32* out, bool report, i32 low, i32 high) {
    i64 value = 0;
    const config_setting_t* where = nullptr;
    // The value is fetched at 64 bits and then clamped, so the narrowing below cannot lose bits.
    // On failure *out keeps its value, normally the caller's default.
    if (!lookup_integer(setting, name, &value, &where, report, "int")) {
        return false;
    }
    *out = static_cast<i32>(clamp_read_integer(where, name, value, low, high));
    return true;
}

bool lookup_i64(const config_setting_t* setting, const char* name, i64* out, bool report) {
    // With the whole i64 range as bounds the clamp changes nothing, so no warning can arise from
    // it.
    return lookup_i64_in(setting, name, out, report, INT64_MIN, INT64_MAX);
}

bool lookup_i64_in(const config_setting_t* setting, const char* name, i64* out, bool report, i64 low, i64 high) {
    i64 value = 0;
    const config_setting_t* where = nullptr;
    if (!lookup_integer(setting, name, &value, &where, report, "int64")) {
        return false;
    }
    *out = clamp_read_integer(where, name, value, low, high);
    return true;
}

bool lookup_r32_in(const config_setting_t* setting, const char* name, r32* out, bool report, r32 low, r32 high) {
    // Starts from the current *out because lookup_r32 prints that number as the one being kept
    // when it refuses a value. Reading into a copy also leaves *out alone on failure.
    r32 value = *out;
    if (!lookup_r32(setting, name, &value, report)) {
        return false;
    }
    // value is finite here, since lookup_r32 has refused NaN and infinities; a NaN would pass
    // through std::clamp unchanged. With the range 0..1, 1.5 is stored as 1 and reported.
    const r32 clamped = std::clamp(value, low, high);
    if (clamped != value) {
        // The member is searched a second time only to name its key and line in the report, so
        // values in range do not pay for it.
        const config_setting_t* where = name[0] != '\0' ? member(setting, name) : setting;
        warn_replaced(where, name, float_text(value), float_text(low), float_text(high), float_text(clamped));
    }
    *out = clamped;
    return true;
}

bool lookup_bool(const config_setting_t* setting, const char* name, bool* out, bool report) {
    return lookup_scalar(
        setting, name, out, report, CONFIG_TYPE_BOOL, "bool",
        [](const config_setting_t* s, const char* n, bool* o) {
            int value = 0;
            // libconfig passes booleans as int, so the value goes through a local int instead of a
            // cast of the bool pointer.
            if (!config_setting_lookup_bool(s, n, &value)) {
                return false;
            }
            *o = value != 0;
            return true;
        },
        [](const config_setting_t* s, bool* o) { *o = config_setting_get_bool(s) != 0; });
}

bool lookup_r32(const config_setting_t* setting, const char* name, r32* out, bool report) {
    // Read as r64 first so that a number too large for r32, such as 1e39, can be recognised before
    // the narrowing.
    r64 value = 0.0;
    const bool found = lookup_scalar(
        setting, name, &value, report, CONFIG_TYPE_FLOAT, "float",
        [](const config_setting_t* s, const char* n, r64* o) {
            return config_setting_lookup_float(s, n, o) != 0;
        },
        [](const config_setting_t* s, r64* o) { *o = config_setting_get_float(s); });
    if (!found) {
        return false;
    }
    // This is reported even when `report` is false, because the field is present but unusable.
    // Returning false with *out untouched makes the caller treat it like a missing field.
    if (!fits_r32(value)) {
        const config_setting_t* where = name[0] != '\0' ? member(setting, name) : setting;
        KAVO_LOG_WARN("Field %s = %s is not a finite float; keeping %s%s", field_name(name, where),
                      float_text(value).c_str(), float_text(*out).c_str(), read_place(where).c_str());
        return false;
    }
    *out = static_cast<r32>(value);
    return true;
}

bool lookup_string(const config_setting_t* setting, const char* name, std::string* out, bool report) {
    return lookup_scalar(
        setting, name, out, report, CONFIG_TYPE_STRING, "string",
        [](const config_setting_t* s, const char* n, std::string* o) {
            const char* value = nullptr;
            if (!config_setting_lookup_string(s, n, &value)) {
                return false;
            }
            // The text belongs to the libconfig tree and is freed with it, so it is copied.
            o->assign(value);
            return true;
        },
        [](const config_setting_t* s, std::string* o) { o->assign(config_setting_get_string(s)); });
}

bool lookup_uuid(const config_setting_t* setting, const char* name, Uuid* out, bool report) {
    // A null setting fails silently even when `report` is set, as in the other scalar readers.
    if (!setting) {
        return false;
    }
    const char* text = nullptr;
    if (name[0] != '\0') {
        if (!config_setting_lookup_string(setting, name, &text)) {
            if (report) {
                KAVO_LOG_ERROR("Failed to find uuid field %s", name);
            }
            return false;
        }
    } else if (config_setting_type(setting) == CONFIG_TYPE_STRING) {
        text = config_setting_get_string(setting);
    } else {
        KAVO_LOG_WARN("Uuid field is not of type string");
        return false;
    }
    // Text that is present but does not parse is logged as an error regardless of `report`, unlike
    // a missing field.
    if (!parse_uuid(text, out)) {
        KAVO_LOG_ERROR("Failed to parse uuid: %s", name);
        return false;
    }
    return true;
}

namespace {

template <typename Set>
bool save_scalar(config_setting_t* parent, const char* name, bool equal, u32 flags, int type, Set set) {
    // The caller decides equality, and a skipped field counts as success because a reader falls
    // back to its default. The skip does not remove a member that is already there, so an older
    // value would survive in a parent that was not freshly made.
    if (equal && save_only_changed(flags)) {
        return true;
    }
    config_setting_t* setting = scalar_member(parent, name, type);
    if (!setting) {
        return false;
    }
    // The setter can still refuse, for example when scalar_member returned an existing member of
    // another type.
    if (!set(setting)) {
        KAVO_LOG_ERROR("Failed to set field %s", name);
        return false;
    }
    return true;
}

} // namespace

bool save_i32(config_setting_t* parent, const char* name, i32 value, i32 defaultValue, u32 flags) {
    return save_scalar(parent, name, value == defaultValue, flags, CONFIG_TYPE_INT,
                       [&](config_setting_t* s) { return config_setting_set_int(s, value) != 0; });
}

bool save_i64(config_setting_t* parent, const char* name, i64 value, i64 defaultValue, u32 flags) {
    // Always stored as int64, even for small values. lookup_integer accepts both integer types, so
    // the two forms read back alike.
    return save_scalar(parent, name, value == defaultValue, flags, CONFIG_TYPE_INT64,
                       [&](config_setting_t* s) { return config_setting_set_int64(s, value) != 0; });
}

bool save_bool(config_setting_t* parent, const char* name, bool value, bool defaultValue, u32 flags) {
    return save_scalar(parent, name, value == defaultValue, flags, CONFIG_TYPE_BOOL,
                       [&](config_setting_t* s) { return config_setting_set_bool(s, value ? 1 : 0) != 0; });
}

bool save_r32(config_setting_t* parent, const char* name, r32 value, r32 defaultValue, u32 flags) {
    // Made finite before the comparison: a NaN with default 1.0 becomes 1.0 and counts as
    // unchanged. With a NaN default it becomes 0, which never equals the default, so 0 is written.
    value = writable(value, defaultValue);
    return save_scalar(parent, name, value == defaultValue, flags, CONFIG_TYPE_FLOAT,
                       [&](config_setting_t* s) { return config_setting_set_float(s, written_float(value)) != 0; });
}

bool save_string(config_setting_t* parent, const char* name, const std::string& value,
                 const std::string& defaultValue, u32 flags) {
    // The comparison covers the whole string, but c_str() hands libconfig only the part before the
    // first null character.
    return save_scalar(parent, name, value == defaultValue, flags, CONFIG_TYPE_STRING,
                       [&](config_setting_t* s) { return config_setting_set_string(s, value.c_str()) != 0; });
}

bool save_uuid(config_setting_t* parent, const char* name, const Uuid& value, const Uuid& defaultValue,
               u32 flags) {
    // A byte comparison, which requires that Uuid has no padding or other bytes that do not belong
    // to the value.
    const bool equal = std::memcmp(&value, &defaultValue, sizeof(Uuid)) == 0;
    return save_scalar(parent, name, equal, flags, CONFIG_TYPE_STRING, [&](config_setting_t* s) {
        // 32 hexadecimal digits, 4 hyphens and the terminating null make 37.
        char text[37];
        uuid_to_chars(value, text);
        return config_setting_set_string(s, text) != 0;
    });
}

// [SECTION] Small vectors and rotations

bool lookup_vec2i(const config_setting_t* setting, const char* name, Vec2i* out, bool report) {
    // Passes the address of x as the start of an int array, so the members must be i32, adjacent
    // and in file order.
    return lookup_ints(setting, name, &out->x, 2, "Vec2i", report);
}

bool lookup_vec4i(const config_setting_t* setting, const char* name, Vec4i* out, bool report) {
    return lookup_ints(setting, name, &out->x, 4, "Vec4i", report);
}

bool lookup_vec2(const config_setting_t* s, const char* n, Vec2* out, bool r) {
    return lookup_floats(s, n, out, "Vec2", r);
}
bool lookup_vec3(const config_setting_t* s, const char* n, Vec3* out, bool r) {
    return lookup_floats(s, n, out, "Vec3", r);
}
bool lookup_vec4(const config_setting_t* s, const char* n, Vec4* out, bool r) {
    return lookup_floats(s, n, out, "Vec4", r);
}
bool lookup_quat(const config_setting_t* s, const char* n, Quat* out, bool r) {
    return lookup_floats(s, n, out, "Quat", r);
}

// The numbers are stored as they stand in the file. Neither this reader nor the radian one
// converts units, so the caller's field kind must fit the file.
bool lookup_euler_deg(const config_setting_t* s, const char* n, Vec3* out, bool r) {
    return lookup_floats(s, n, out, "EulerDeg", r);
}

bool lookup_euler_rad(const config_setting_t* s, const char* n, Vec3* out, bool r) {
    return lookup_floats(s, n, out, "EulerRad", r);
}

bool lookup_vector_helper(const config_setting_t* setting, const char* name, r32* out, const char* typeName,
                          i32 count, bool report) {
    const config_setting_t* array = find_array(setting, name, typeName, report);
    if (!array) {
        return false;
    }
    // The count is exact, so a Vec4 with three elements is refused instead of being filled up with
    // defaults.
    if (config_setting_length(array) != count) {
        KAVO_LOG_WARN("A %s must contain exactly %d elements", typeName, count);
        return false;
    }
    for (i32 i = 0; i < count; ++i) {
        if (!read_float_element(array, name, i, &out[i])) {
            return false;
        }
    }
    return true;
}

bool lookup_rotation(const config_setting_t* setting, const char* name, Rotation* out, bool report) {
    const config_setting_t* array = find_array(setting, name, "Rotation", report);
    if (!array) {
        return false;
    }
    const i32 length = config_setting_length(array);
    if (length != 3 && length != 4) {
        KAVO_LOG_WARN("A rotation must contain either 3 or 4 elements");
        return false;
    }
    // A 3-element rotation keeps the identity's fourth component.
    Rotation rotation = Rotation::identity();
    // The length alone tells the kinds apart: 3 elements give kind 2 and 4 give kind 3, matching
    // what save_rotation writes for them. Kind 1 is never read, since it is converted when saved.
    rotation.kind = length == 3 ? 2 : 3;
    // Elements go into the local rotation, and *out is assigned only after all of them were read,
    // so a bad element leaves the caller's rotation whole.
    for (i32 i = 0; i < length; ++i) {
        if (!read_float_element(array, name, i, &rotation.values[i])) {
            return false;
        }
    }
    *out = rotation;
    return true;
}

bool save_vec2i(config_setting_t* parent, const char* name, Vec2i value, Vec2i defaultValue, u32 flags) {
    // Integers need no tolerance or finite check, so the plain comparison is enough, and the array
    // is written complete or not at all.
    if (value == defaultValue && save_only_changed(flags)) {
        return true;
    }
    return save_ints(parent, name, &value.x, 2, "Vec2i");
}

bool save_vec4i(config_setting_t* parent, const char* name, Vec4i value, Vec4i defaultValue, u32 flags) {
    if (value == defaultValue && save_only_changed(flags)) {
        return true;
    }
    return save_ints(parent, name, &value.x, 4, "Vec4i");
}

bool save_vec2(config_setting_t* p, const char* n, Vec2 v, Vec2 d, u32 f) {
    // A tolerance of 0 selects the exact comparison in save_floats, so even the smallest change to
    // one component writes the whole vector.
    return save_floats(p, n, v, d, f, "Vec2", 0.0f);
}
bool save_vec3(config_setting_t* p, const char* n, Vec3 v, Vec3 d, u32 f) {
    return save_floats(p, n, v, d, f, "Vec3", 0.0f);
}
bool save_vec4(config_setting_t* p, const char* n, Vec4 v, Vec4 d, u32 f) {
    return save_floats(p, n, v, d, f, "Vec4", 0.0f);
}

bool save_euler_deg(config_setting_t* p, const char* n, Vec3 v, Vec3 d, u32 f) {
    return save_floats(p, n, v, d, f, "EulerDeg", 0.0f);
}

bool save_euler_rad(config_setting_t* p, const char* n, Vec3 v, Vec3 d, u32 f) {
    return save_floats(p, n, v, d, f, "EulerRad", 0.0f);
}

bool save_quat(config_setting_t* p, const char* n, Quat v, Quat d, u32 f) {
    // The same number as kQuatTolerance in change.h. Keep the two equal, or a change list and the
    // saved file could disagree on whether a quaternion changed.
    return save_floats(p, n, v, d, f, "Quat", 1.1920929e-4f);
}

bool save_vector_helper(config_setting_t* parent, const char* name, const r32* values, const char* typeName,
                        i32 count) {
    config_setting_t* array = fresh_member(parent, name, CONFIG_TYPE_ARRAY);
    if (!array) {
        KAVO_LOG_ERROR("Unable to add setting");
        return false;
    }
    for (i32 i = 0; i < count; ++i) {
        config_setting_t* element = config_setting_add(array, nullptr, CONFIG_TYPE_FLOAT);
        if (!element) {
            KAVO_LOG_ERROR("Unable to add element");
            return false;
        }
        // The values are checked once more because some arrive without passing through
        // save_floats, such as the angles save_rotation has just converted. There is no default at
        // this point, so the fallback is 0.
        if (!config_setting_set_float(element, written_float(writable(values[i], 0.0f)))) {
            KAVO_LOG_ERROR("Failed to set field %d of %s", i, typeName);
            return false;
        }
    }
    return true;
}

bool save_rotation(config_setting_t* parent, const char* name, const Rotation& value,
                   const Rotation& defaultValue, u32 flags) {
    // Compares the rotation as given, before any component is replaced, through the type's own
    // equality rather than a component loop.
    if (save_only_changed(flags) && value.equals(defaultValue)) {
        return true;
    }
    Rotation rotation = value;
    // A bad component takes the default's only if both rotations have the same kind, because the
    // same index means something else in another kind. Otherwise it becomes 0. All four are
    // handled here even where only three are written.
    for (i32 i = 0; i < 4; ++i) {
        rotation.values[i] =
            writable(rotation.values[i], defaultValue.kind == value.kind ? defaultValue.values[i] : 0);
    }
    switch (rotation.kind) {
    case 1: {
        // The file has no mark for kind 1, so its angles are converted to degrees and written as
        // three elements. They read back as kind 2, so the kind does not survive a save and load.
        const Vec3 degrees = to_euler_deg(Vec3{rotation.values[0], rotation.values[1], rotation.values[2]});
        const r32 angles[3] = {degrees.x, degrees.y, degrees.z};
        return save_vector_helper(parent, name, angles, "Rotation", 3);
    }
    case 2:
        return save_vector_helper(parent, name, rotation.values, "Rotation", 3);
    case 3:
        return save_vector_helper(parent, name, rotation.values, "Rotation", 4);
    default:
        // An unknown kind is refused before anything is added, so the parent stays as it was.
        KAVO_LOG_ERROR("Can't save invalid rotation");
        return false;
    }
}

// [SECTION] Records

const config_setting_t* find_record_group(const config_setting_t* setting, const char* name,
                                          const char* typeName, bool report) {
    // With an empty name the setting itself is the record, as for the elements of a list of
    // records.
    const config_setting_t* group = name[0] != '\0' ? member(setting, name) : setting;
    if (!group) {
        if (report) {
            KAVO_LOG_ERROR("Failed to find field %s of type %s", name, typeName);
        }
        return nullptr;
    }
    if (!config_setting_is_group(group)) {
        KAVO_LOG_WARN("Setting %s is not a group", name);
        return nullptr;
    }
    return group;
}

config_setting_t* begin_record_group(config_setting_t* parent, const char* name) {
    config_setting_t* group = nullptr;
    if (name[0] != '\0') {
        // An existing group of this name is dropped with all its contents, so fields left out
        // because they equal their defaults cannot keep an old value.
        group = fresh_member(parent, name, CONFIG_TYPE_GROUP);
    } else if (config_setting_is_group(parent)) {
        // The record's fields then go directly into the caller's group. end_record_group
        // recognises this by group == parent.
        return parent;
    } else if (config_setting_is_list(parent) || config_setting_is_array(parent)) {
        // libconfig arrays hold scalars only, so the add fails for an array parent and ends in the
        // error below; a list accepts the group.
        group = config_setting_add(parent, nullptr, CONFIG_TYPE_GROUP);
    } else {
        KAVO_LOG_ERROR("Setting is not a group");
        return nullptr;
    }
    if (!group) {
        KAVO_LOG_ERROR("Save struct error");
    }
    return group;
}

bool end_record_group(config_setting_t* parent, config_setting_t* group, u32 flags) {
    // A group stays empty when every field was skipped as unchanged, and it is then removed again.
    // The first test keeps a record written straight into its parent from removing that parent.
    // After the removal `group` is dangling, so this must be the last use of it.
    if (group != parent && config_setting_length(group) == 0 && save_only_changed(flags)) {
        config_setting_remove_elem(parent, static_cast<unsigned>(config_setting_index(group)));
    }
    return true;
}

// [SECTION] Enums

bool lookup_enum_value(const config_setting_t* setting, const char* name, i32* out, const EnumNames& names,
                       bool report) {
    const char* text = nullptr;
    if (name[0] != '\0') {
        if (!setting || !config_setting_lookup_string(setting, name, &text)) {
            text = nullptr;
        }
    } else if (setting && config_setting_type(setting) == CONFIG_TYPE_STRING) {
        text = config_setting_get_string(setting);
    }
    // A null setting, a missing member and a value that is not a string all arrive here as a null
    // text.
    if (!text) {
        if (report) {
            KAVO_LOG_WARN("Failed to find field %s of type %s", name, names.typeName);
        }
        return false;
    }
    for (i32 i = 0; i < names.count; ++i) {
        // The match is exact, including case, and the first entry wins if a name occurs twice.
        // *out is written only on a match, which lookup_enum_value_keeping_text relies on.
        if (std::strcmp(text, names.names[i]) == 0) {
            *out = names.values[i];
            return true;
        }
    }
    // lastName is a further accepted spelling that stands for the last entry's value. It requires
    // a table with at least one entry, as names.count - 1 is used as an index.
    if (names.lastName && std::strcmp(text, names.lastName) == 0) {
        *out = names.values[names.count - 1];
        return true;
    }
    if (report) {
        std::string list;
        for (i32 i = 0; i < names.count; ++i) {
            list += (i == 0 ? "" : ", ");
            list += names.names[i];
        }
        if (names.lastName) {
            list += ", ";
            list += names.lastName;
        }
        KAVO_LOG_ERROR("%s did not match any value in enum %s possible values are %s", text, names.typeName,
                       list.c_str());
    }
    return false;
}

// Returns the stored name, taking the first entry if several share the value. No return follows
// the abort call, so that call must not come back; pass only values found in the table.
const char* enum_value_name(i32 value, const EnumNames& names) {
    for (i32 i = 0; i < names.count; ++i) {
        if (names.values[i] == value) {
            return names.names[i];
        }
    }
    dump_core_and_abort("Invalid enum value");
}

const char* enum_display_name(i32 value, const EnumNames& names) {
    for (i32 i = 0; i < names.count; ++i) {
        // A table without display names takes the same path as an unknown value and ends in the
        // abort, so call this only for enums that have them.
        if (names.values[i] == value && names.displayNames) {
            return names.displayNames[i];
        }
    }
    dump_core_and_abort("Invalid enum value");
}

namespace {

// The stored text of an enum field.
bool save_enum_text(config_setting_t* parent, const char* name, const char* text) {
    config_setting_t* setting = scalar_member(parent, name, CONFIG_TYPE_STRING);
    if (!setting) {
        return false;
    }
    if (!config_setting_set_string(setting, text)) {
        KAVO_LOG_ERROR("Failed to set field %s", name);
        return false;
    }
    return true;
}

} // namespace

bool save_enum_value(config_setting_t* parent, const char* name, i32 value, i32 defaultValue,
                     const EnumNames& names, u32 flags) {
    // The name is looked up before the skip test, so a value outside the table is caught even when
    // it equals the default.
    const char* text = enum_value_name(value, names);
    if (value == defaultValue && save_only_changed(flags)) {
        return true;
    }
    return save_enum_text(parent, name, text);
}

bool lookup_enum_value_keeping_text(const config_setting_t* setting, const char* name, i32* out,
                                    StoredEnumText* kept, const EnumNames& names) {
    // Called without reporting, because an unknown name is not lost here but kept for the next
    // save.
    if (lookup_enum_value(setting, name, out, names, false)) {
        // A recognised value makes an earlier kept text stale; leaving it would let a later save
        // write it back.
        kept->text.clear();
        return true;
    }
    const char* text = nullptr;
    // Fails for a missing member or one that is not a string, and `kept` then stays as it was. An
    // empty name is excluded, so list elements never keep their text.
    if (setting && name[0] != '\0' && config_setting_lookup_string(setting, name, &text)) {
        kept->text = text;
        // The failed lookup left *out alone, so this records the value the program will work with
        // in place of the unknown name. The save compares against it to see whether the field was
        // changed since.
        kept->readAs = *out;
    }
    return false;
}

bool save_enum_value_keeping_text(config_setting_t* parent, const char* name, i32 value, i32 defaultValue,
                                  const StoredEnumText& kept, const EnumNames& names, u32 flags) {
    // If the file held an unknown name while *out was 0, saving 0 writes that name back, whereas
    // saving 2 writes the table's name for 2.
    if (kept.text.empty() || value != kept.readAs) {
        return save_enum_value(parent, name, value, defaultValue, names, flags);
    }
    // Written even if the value equals the default and only changes are saved, since omitting it
    // would lose the text from the file.
    return save_enum_text(parent, name, kept.text.c_str());
}

// [SECTION] Elements

bool lookup_element(const config_setting_t* s, i32* out, bool r) {
    // The empty name makes the reader take `s` itself as the value. The overloads let generic code
    // read an element by its type alone.
    return lookup_i32(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, i64* out, bool r) {
    return lookup_i64(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, bool* out, bool r) {
    return lookup_bool(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, r32* out, bool r) {
    return lookup_r32(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, std::string* out, bool r) {
    return lookup_string(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, Uuid* out, bool r) {
    return lookup_uuid(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, Vec2i* out, bool r) {
    return lookup_vec2i(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, Vec4i* out, bool r) {
    return lookup_vec4i(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, Vec2* out, bool r) {
    return lookup_vec2(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, Vec3* out, bool r) {
    return lookup_vec3(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, Vec4* out, bool r) {
    return lookup_vec4(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, Quat* out, bool r) {
    return lookup_quat(s, "", out, r);
}
bool lookup_element(const config_setting_t* s, Rotation* out, bool r) {
    return lookup_rotation(s, "", out, r);
}

bool save_element(config_setting_t* p, i32 v, i32 d, u32 f) {
    // The empty name appends an unnamed element to a list or array. An element equal to `d` is
    // left out when save_only_changed(f) holds, which shortens the sequence, so pass other flags
    // where every position must be kept.
    return save_i32(p, "", v, d, f);
}
bool save_element(config_setting_t* p, i64 v, i64 d, u32 f) {
    return save_i64(p, "", v, d, f);
}
bool save_element(config_setting_t* p, bool v, bool d, u32 f) {
    return save_bool(p, "", v, d, f);
}
bool save_element(config_setting_t* p, r32 v, r32 d, u32 f) {
    return save_r32(p, "", v, d, f);
}
bool save_element(config_setting_t* p, const std::string& v, const std::string& d, u32 f) {
    return save_string(p, "", v, d, f);
}
bool save_element(config_setting_t* p, const Uuid& v, const Uuid& d, u32 f) {
    return save_uuid(p, "", v, d, f);
}
bool save_element(config_setting_t* p, Vec2i v, Vec2i d, u32 f) {
    return save_vec2i(p, "", v, d, f);
}
bool save_element(config_setting_t* p, Vec4i v, Vec4i d, u32 f) {
    return save_vec4i(p, "", v, d, f);
}
bool save_element(config_setting_t* p, Vec2 v, Vec2 d, u32 f) {
    return save_vec2(p, "", v, d, f);
}
bool save_element(config_setting_t* p, Vec3 v, Vec3 d, u32 f) {
    return save_vec3(p, "", v, d, f);
}
bool save_element(config_setting_t* p, Vec4 v, Vec4 d, u32 f) {
    return save_vec4(p, "", v, d, f);
}
bool save_element(config_setting_t* p, Quat v, Quat d, u32 f) {
    return save_quat(p, "", v, d, f);
}
bool save_element(config_setting_t* p, const Rotation& v, const Rotation& d, u32 f) {
    return save_rotation(p, "", v, d, f);
}

// [SECTION] Vectors and options

const config_setting_t* find_sequence(const config_setting_t* setting, const char* name, const char* typeName,
                                      Container accepted, bool report) {
    const config_setting_t* sequence = name[0] != '\0' ? member(setting, name) : setting;
    if (!sequence) {
        if (report) {
            KAVO_LOG_ERROR("Failed to find field %s of type %s", name, typeName);
        }
        return nullptr;
    }
    // A list is accepted in both modes and an array only on request, because a libconfig array can
    // hold scalars but no groups or nested containers.
    const bool ok = config_setting_is_list(sequence) ||
                    (accepted == Container::array_or_list && config_setting_is_array(sequence));
    if (!ok) {
        KAVO_LOG_WARN("Setting %s is not a vector", name);
        return nullptr;
    }
    return sequence;
}

config_setting_t* begin_sequence(config_setting_t* parent, const char* name, bool array) {
    // `array` must be false when the elements are groups, arrays or lists, as adding them to a
    // libconfig array fails.
    config_setting_t* sequence = fresh_member(parent, name, array ? CONFIG_TYPE_ARRAY : CONFIG_TYPE_LIST);
    if (!sequence) {
        KAVO_LOG_ERROR("Unable to add vector %s", name);
    }
    return sequence;
}

bool end_sequence(config_setting_t* parent, config_setting_t* sequence, u32 flags, bool defaultEmpty) {
    // An empty sequence is dropped only if the default is empty too. If the default has elements,
    // the empty sequence must stay in the file, or the next read would bring the default back.
    // `sequence` is invalid after the removal.
    if (config_setting_length(sequence) == 0 && save_only_changed(flags) && defaultEmpty) {
        config_setting_remove_elem(parent, static_cast<unsigned>(config_setting_index(sequence)));
    }
    return true;
}

const config_setting_t* find_option(const config_setting_t* setting, const char* name, const char* typeName,
                                    bool report) {
    const config_setting_t* sequence = name[0] != '\0' ? member(setting, name) : setting;
    if (!sequence) {
        if (report) {
            KAVO_LOG_ERROR("Failed to find field %s of type %s", name, typeName);
        }
        return nullptr;
    }
    // Lists are accepted as well as the arrays that begin_option writes.
    if (!config_setting_is_list(sequence) && !config_setting_is_array(sequence)) {
        KAVO_LOG_WARN("Setting %s is not a option", name);
        return nullptr;
    }
    return sequence;
}

config_setting_t* begin_option(config_setting_t* parent, const char* name) {
    // Being a libconfig array, the new setting can take scalar elements only. It replaces an
    // earlier one of the same name, so no old value remains in it.
    config_setting_t* sequence = fresh_member(parent, name, CONFIG_TYPE_ARRAY);
    if (!sequence) {
        KAVO_LOG_ERROR("Unable to add option %s", name);
    }
    return sequence;
}

i32 sequence_length(const config_setting_t* sequence) {
    // libconfig counts in int; a negative length would be a broken tree.
    const int length = config_setting_length(sequence);
    return length > 0 ? length : 0;
}

// [SECTION] Unions

const config_setting_t* union_group(const config_setting_t* setting) {
    // Requires a group and warns about null and any other type, whereas check_union_setting tests
    // only for null.
    if (!setting || !config_setting_is_group(setting)) {
        KAVO_LOG_WARN("Got no valid setting");
        return nullptr;
    }
    return setting;
}

bool check_union_setting(const config_setting_t* setting) {
    if (!setting) {
        KAVO_LOG_ERROR("Got null setting");
        return false;
    }
    return true;
}

// [SECTION] Checked values

bool setting_to_port(i64 value, const char* field, u16* out) {
    // Checked at 64 bits before the narrowing, because 65536 would wrap to 0. Port 0 is accepted,
    // and *out is unchanged on failure.
    if (value < 0 || value > 65535) {
        KAVO_LOG_ERROR("%s %lld is not a valid port", display(field), static_cast<long long>(value));
        return false;
    }
    *out = static_cast<u16>(value);
    return true;
}

bool setting_to_size(i64 value, i64 max, const char* field, i32* out) {
    // max is 64 bits wide and may exceed what *out can hold, hence the separate INT32_MAX test:
    // with max 5000000000 the value 3000000000 is still refused. The message names max as the
    // bound in that case too.
    if (value < 0 || value > max || value > INT32_MAX) {
        KAVO_LOG_ERROR("%s %lld is out of range (0 to %lld)", display(field), static_cast<long long>(value),
                       static_cast<long long>(max));
        return false;
    }
    *out = static_cast<i32>(value);
    return true;
}

} // namespace Kavo::Config
