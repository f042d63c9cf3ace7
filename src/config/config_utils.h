#pragma once
// Typed libconfig field accessors and the small runtime the generated settings
// records are written against.
//
// Readers `lookup_<kind>(setting, name, out, report)`: a non-empty name is a
// member of the group `setting`; an empty name means `setting` itself (list and
// array elements, option values, union variants). A missing member is logged
// (error) only when `report` is set; a present member of the wrong shape is
// logged (warning) always. On false `out` keeps its content, except that the
// small-vector readers store elements as they read them.
//
// Writers `save_<kind>(parent, name, value, defaultValue, flags)`: flag bit 0
// asks to leave out values equal to their default, bit 1 to write everything
// (save_only_changed). With an empty name and a list or array parent the value
// is appended as a new element. Writers never write a NaN or an infinity, which
// libconfig would print as text it cannot read back: such a component is
// replaced by the default's (or 0 when that is not finite either).
//
// No state; a libconfig tree is used by one thread at a time.

#include <libconfig.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/field_descriptor.h"
#include "config/settings_text_limits.h"
#include "math/vec.h"
#include "utils/option.h"
#include "utils/types.h"

namespace Kavo {
struct Uuid;
struct Rotation;
} // namespace Kavo

namespace Kavo::Config {

// True exactly when bit 0 of flags is set and bit 1 is clear.
inline bool save_only_changed(u32 flags) {
    return (flags & 1u) != 0 && (flags & 2u) == 0;
}

// --- Scalars ---
bool lookup_i32(const config_setting_t* setting, const char* name, i32* out, bool report);
bool lookup_i64(const config_setting_t* setting, const char* name, i64* out, bool report);
bool lookup_bool(const config_setting_t* setting, const char* name, bool* out, bool report);
bool lookup_r32(const config_setting_t* setting, const char* name, r32* out, bool report);
bool lookup_string(const config_setting_t* setting, const char* name, std::string* out, bool report);
// Readers of fields with a schema `range`: a value outside [low, high] is
// replaced by the nearest bound. lookup_i32 and lookup_i64 take the whole
// range of their type: an integer written beyond 32 bits (which libconfig
// alone would cut to 32 bits, see settings_text_limits.h) is clamped too,
// never wrapped. Each replaced value is logged as a warning naming the field,
// the value written, its key path, line and document: "Field retention_days =
// 70000 is outside 0..65535; using 65535 (key config.log.retention_days, line
// 4 of /home/op/.local/share/kavo/kavo.conf)".
bool lookup_i32_in(const config_setting_t* setting, const char* name, i32* out, bool report, i32 low, i32 high);
bool lookup_i64_in(const config_setting_t* setting, const char* name, i64* out, bool report, i64 low, i64 high);
bool lookup_r32_in(const config_setting_t* setting, const char* name, r32* out, bool report, r32 low, r32 high);
bool lookup_uuid(const config_setting_t* setting, const char* name, Uuid* out, bool report);

bool save_i32(config_setting_t* parent, const char* name, i32 value, i32 defaultValue, u32 flags);
bool save_i64(config_setting_t* parent, const char* name, i64 value, i64 defaultValue, u32 flags);
bool save_bool(config_setting_t* parent, const char* name, bool value, bool defaultValue, u32 flags);
bool save_r32(config_setting_t* parent, const char* name, r32 value, r32 defaultValue, u32 flags);
bool save_string(config_setting_t* parent, const char* name, const std::string& value,
                 const std::string& defaultValue, u32 flags);
bool save_uuid(config_setting_t* parent, const char* name, const Uuid& value, const Uuid& defaultValue,
               u32 flags);

// --- Small vectors and rotations (libconfig arrays of exactly n elements) ---
bool lookup_vec2i(const config_setting_t* setting, const char* name, Vec2i* out, bool report);
bool lookup_vec4i(const config_setting_t* setting, const char* name, Vec4i* out, bool report);
bool lookup_vec2(const config_setting_t* setting, const char* name, Vec2* out, bool report);
bool lookup_vec3(const config_setting_t* setting, const char* name, Vec3* out, bool report);
bool lookup_vec4(const config_setting_t* setting, const char* name, Vec4* out, bool report);
bool lookup_euler_deg(const config_setting_t* setting, const char* name, Vec3* out, bool report);
bool lookup_euler_rad(const config_setting_t* setting, const char* name, Vec3* out, bool report);
bool lookup_quat(const config_setting_t* setting, const char* name, Quat* out, bool report);
bool lookup_rotation(const config_setting_t* setting, const char* name, Rotation* out, bool report);

bool save_vec2i(config_setting_t* parent, const char* name, Vec2i value, Vec2i defaultValue, u32 flags);
bool save_vec4i(config_setting_t* parent, const char* name, Vec4i value, Vec4i defaultValue, u32 flags);
bool save_vec2(config_setting_t* parent, const char* name, Vec2 value, Vec2 defaultValue, u32 flags);
bool save_vec3(config_setting_t* parent, const char* name, Vec3 value, Vec3 defaultValue, u32 flags);
bool save_vec4(config_setting_t* parent, const char* name, Vec4 value, Vec4 defaultValue, u32 flags);
bool save_euler_deg(config_setting_t* parent, const char* name, Vec3 value, Vec3 defaultValue, u32 flags);
bool save_euler_rad(config_setting_t* parent, const char* name, Vec3 value, Vec3 defaultValue, u32 flags);
bool save_quat(config_setting_t* parent, const char* name, Quat value, Quat defaultValue, u32 flags);
bool save_rotation(config_setting_t* parent, const char* name, const Rotation& value,
                   const Rotation& defaultValue, u32 flags);

// Float arrays of exactly `count` elements; typeName names the kind in messages.
bool lookup_vector_helper(const config_setting_t* setting, const char* name, r32* out, const char* typeName,
                          i32 count, bool report);
// Writes unconditionally (no default rule); components must be finite.
bool save_vector_helper(config_setting_t* parent, const char* name, const r32* values, const char* typeName,
                        i32 count);

// --- Records (used by the generated lookup_struct_/save_struct_) ---
// The group to read: `setting` itself for an empty name, else its member.
// Missing: error "Failed to find field %s of type <typeName>" when report.
// Not a group: warning "Setting %s is not a group". Both give null.
const config_setting_t* find_record_group(const config_setting_t* setting, const char* name,
                                          const char* typeName, bool report);
// The group to write into: a fresh member `name` (replacing an old one), the
// parent itself for an empty name, or a new element of a list parent.
config_setting_t* begin_record_group(config_setting_t* parent, const char* name);
// Removes a group left empty when only changed fields are written. True.
bool end_record_group(config_setting_t* parent, config_setting_t* group, u32 flags);

// --- Enums (stored as their value names) ---
// Missing: warning "Failed to find field %s of type <enum>" when report. An
// unknown name: error "%s did not match any value in enum <enum> possible
// values are ..." when report; the value stays. Optional fields pass report
// false and so read silently.
bool lookup_enum_value(const config_setting_t* setting, const char* name, i32* out, const EnumNames& names,
                       bool report);
// A value outside the list aborts with "Invalid enum value".
bool save_enum_value(config_setting_t* parent, const char* name, i32 value, i32 defaultValue,
                     const EnumNames& names, u32 flags);
// Name of a value; aborts with "Invalid enum value" when it has none.
const char* enum_value_name(i32 value, const EnumNames& names);
// GUI text of a value; aborts with "Invalid enum value" when it has none.
const char* enum_display_name(i32 value, const EnumNames& names);

// The stored name of an optional enum field that matched none of its values,
// kept in memory (no descriptor: never compared) so that saving the record
// while the field still holds what it was read as writes the user's text back.
struct StoredEnumText {
    std::string text; // empty: the field was read from a known name, or not at all
    i32 readAs = 0;   // the field's value after that read
};
// Reads like an optional enum field (nothing logged); a name that matches no
// value leaves the value as it was and is kept in *kept.
bool lookup_enum_value_keeping_text(const config_setting_t* setting, const char* name, i32* out,
                                    StoredEnumText* kept, const EnumNames& names);
// Writes kept.text while the value still equals kept.readAs (even when that is
// the default); otherwise as save_enum_value.
bool save_enum_value_keeping_text(config_setting_t* parent, const char* name, i32 value, i32 defaultValue,
                                  const StoredEnumText& kept, const EnumNames& names, u32 flags);

template <typename E>
bool lookup_enum_keeping_text(const config_setting_t* setting, const char* name, E* out, StoredEnumText* kept,
                              const EnumNames& names) {
    i32 value = static_cast<i32>(*out);
    const bool found = lookup_enum_value_keeping_text(setting, name, &value, kept, names);
    *out = static_cast<E>(value);
    return found;
}

template <typename E>
bool save_enum_keeping_text(config_setting_t* parent, const char* name, E value, E defaultValue,
                            const StoredEnumText& kept, const EnumNames& names, u32 flags) {
    return save_enum_value_keeping_text(parent, name, static_cast<i32>(value), static_cast<i32>(defaultValue),
                                        kept, names, flags);
}

template <typename E>
bool lookup_enum(const config_setting_t* setting, const char* name, E* out, const EnumNames& names,
                 bool report) {
    i32 value = static_cast<i32>(*out);
    if (!lookup_enum_value(setting, name, &value, names, report)) {
        return false;
    }
    *out = static_cast<E>(value);
    return true;
}

template <typename E>
bool save_enum(config_setting_t* parent, const char* name, E value, E defaultValue, const EnumNames& names,
               u32 flags) {
    return save_enum_value(parent, name, static_cast<i32>(value), static_cast<i32>(defaultValue), names,
                           flags);
}

// --- Elements of vectors and options, by their C++ type ---
bool lookup_element(const config_setting_t* setting, i32* out, bool report);
bool lookup_element(const config_setting_t* setting, i64* out, bool report);
bool lookup_element(const config_setting_t* setting, bool* out, bool report);
bool lookup_element(const config_setting_t* setting, r32* out, bool report);
bool lookup_element(const config_setting_t* setting, std::string* out, bool report);
bool lookup_element(const config_setting_t* setting, Uuid* out, bool report);
bool lookup_element(const config_setting_t* setting, Vec2i* out, bool report);
bool lookup_element(const config_setting_t* setting, Vec4i* out, bool report);
bool lookup_element(const config_setting_t* setting, Vec2* out, bool report);
bool lookup_element(const config_setting_t* setting, Vec3* out, bool report);
bool lookup_element(const config_setting_t* setting, Vec4* out, bool report);
bool lookup_element(const config_setting_t* setting, Quat* out, bool report);
bool lookup_element(const config_setting_t* setting, Rotation* out, bool report);

bool save_element(config_setting_t* parent, i32 value, i32 defaultValue, u32 flags);
bool save_element(config_setting_t* parent, i64 value, i64 defaultValue, u32 flags);
bool save_element(config_setting_t* parent, bool value, bool defaultValue, u32 flags);
bool save_element(config_setting_t* parent, r32 value, r32 defaultValue, u32 flags);
bool save_element(config_setting_t* parent, const std::string& value, const std::string& defaultValue,
                  u32 flags);
bool save_element(config_setting_t* parent, const Uuid& value, const Uuid& defaultValue, u32 flags);
bool save_element(config_setting_t* parent, Vec2i value, Vec2i defaultValue, u32 flags);
bool save_element(config_setting_t* parent, Vec4i value, Vec4i defaultValue, u32 flags);
bool save_element(config_setting_t* parent, Vec2 value, Vec2 defaultValue, u32 flags);
bool save_element(config_setting_t* parent, Vec3 value, Vec3 defaultValue, u32 flags);
bool save_element(config_setting_t* parent, Vec4 value, Vec4 defaultValue, u32 flags);
bool save_element(config_setting_t* parent, Quat value, Quat defaultValue, u32 flags);
bool save_element(config_setting_t* parent, const Rotation& value, const Rotation& defaultValue, u32 flags);

// Scalars are stored in libconfig arrays, compound values (and UUIDs) in lists.
template <typename T> constexpr bool stored_in_array() {
    return std::is_same_v<T, i32> || std::is_same_v<T, i64> || std::is_same_v<T, bool> ||
           std::is_same_v<T, r32> || std::is_same_v<T, std::string>;
}

// --- Vectors and options: untyped steps shared by the templates below ---
enum class Container { array_or_list, list };
// The list or array to read; logs as the record reader does, with
// "Setting %s is not a vector" for a member of another kind.
const config_setting_t* find_sequence(const config_setting_t* setting, const char* name, const char* typeName,
                                      Container accepted, bool report);
// Replaces member `name` with a fresh list or array ("Unable to add vector %s").
config_setting_t* begin_sequence(config_setting_t* parent, const char* name, bool array);
// Removes an empty sequence when only changed fields are written and the
// field's default is empty too; an emptied list whose default is not empty
// stays (written as an empty list) so that it reads back empty. True.
bool end_sequence(config_setting_t* parent, config_setting_t* sequence, u32 flags, bool defaultEmpty = true);
// The option's array or list ("Setting %s is not a option" otherwise).
const config_setting_t* find_option(const config_setting_t* setting, const char* name, const char* typeName,
                                    bool report);
config_setting_t* begin_option(config_setting_t* parent, const char* name);
i32 sequence_length(const config_setting_t* sequence);

// Vector of records: every element starts from a default-constructed record;
// the vector is replaced only when the whole read succeeded.
template <typename T>
bool lookup_vector_struct(const config_setting_t* setting, const char* name, std::vector<T>* out, bool report,
                          const char* typeName,
                          bool (*lookupElement)(const config_setting_t*, const char*, T*, bool)) {
    const config_setting_t* list = find_sequence(setting, name, typeName, Container::list, report);
    if (!list) {
        return false;
    }
    std::vector<T> elements(static_cast<size_t>(sequence_length(list)));
    for (size_t i = 0; i < elements.size(); ++i) {
        const config_setting_t* element = config_setting_get_elem(list, static_cast<unsigned>(i));
        if (!lookupElement(element, "", &elements[i], report) && report) {
            return false;
        }
    }
    *out = std::move(elements);
    return true;
}

// Elements are written with bit 0 cleared, so every element group stays.
// defaultEmpty: the field's default holds no element (see end_sequence).
template <typename T>
bool save_vector_struct(config_setting_t* parent, const char* name, const std::vector<T>& values, u32 flags,
                        bool (*saveElement)(config_setting_t*, const char*, const T&, const T&, u32),
                        bool defaultEmpty = true) {
    config_setting_t* list = begin_sequence(parent, name, false);
    if (!list) {
        return false;
    }
    const T defaultElement{};
    for (const T& value : values) {
        if (!saveElement(list, "", value, defaultElement, flags & ~1u)) {
            return false;
        }
    }
    return end_sequence(parent, list, flags, defaultEmpty);
}

template <typename T>
bool lookup_vector(const config_setting_t* setting, const char* name, std::vector<T>* out, bool report,
                   const char* typeName) {
    const Container accepted = stored_in_array<T>() ? Container::array_or_list : Container::list;
    const config_setting_t* sequence = find_sequence(setting, name, typeName, accepted, report);
    if (!sequence) {
        return false;
    }
    std::vector<T> elements(static_cast<size_t>(sequence_length(sequence)));
    for (size_t i = 0; i < elements.size(); ++i) {
        const config_setting_t* element = config_setting_get_elem(sequence, static_cast<unsigned>(i));
        if (!lookup_element(element, &elements[i], report) && report) {
            return false;
        }
    }
    *out = std::move(elements);
    return true;
}

template <typename T>
bool save_vector(config_setting_t* parent, const char* name, const std::vector<T>& values, u32 flags,
                 bool defaultEmpty = true) {
    config_setting_t* sequence = begin_sequence(parent, name, stored_in_array<T>());
    if (!sequence) {
        return false;
    }
    const T defaultElement{};
    for (const T& value : values) {
        if (!save_element(sequence, value, defaultElement, flags & ~1u)) {
            return false;
        }
    }
    return end_sequence(parent, sequence, flags, defaultEmpty);
}

// Option: an array or list with no element (empty) or one (the value).
template <typename T>
bool lookup_option(const config_setting_t* setting, const char* name, Option<T>* out, bool report,
                   const char* typeName) {
    const config_setting_t* sequence = find_option(setting, name, typeName, report);
    if (!sequence) {
        return false;
    }
    if (sequence_length(sequence) == 0) {
        out->reset();
        return true;
    }
    T value{};
    if (!lookup_element(config_setting_get_elem(sequence, 0), &value, report) && report) {
        return false;
    }
    out->emplace(std::move(value));
    return true;
}

template <typename T>
bool save_option(config_setting_t* parent, const char* name, const Option<T>& value,
                 const Option<T>& defaultValue, u32 flags) {
    config_setting_t* sequence = begin_option(parent, name);
    if (!sequence) {
        return false;
    }
    if (value.has_value() && !save_element(sequence, value.value, defaultValue.value, flags & ~1u)) {
        return false;
    }
    if (save_only_changed(flags) && value == defaultValue) {
        config_setting_remove(parent, name);
    }
    return true;
}

// --- Unions ---
// The record's own group, or null with the warning "Got no valid setting".
const config_setting_t* union_group(const config_setting_t* setting);
// False with the error "Got null setting" for a null setting.
bool check_union_setting(const config_setting_t* setting);

// --- Whole documents (the T::New::load ... T::save entry points) ---

// The comments a settings text opens with, as written: lines of "#" or
// "//" comments and "/* */" blocks, with the blank lines among them, up to
// the first setting (an unclosed block is none). Empty when it opens with a
// setting.
std::string settings_opening_comments(std::string_view text);

// A libconfig document owned for the duration of one entry point.
class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Parse errors are logged as "Failed to load config file: %s" /
    // "Failed to load config from memory" and "%s:%s %s". A file that cannot
    // be opened logs its cause instead ("<path>: no such file", "is a folder,
    // not a file", "permission denied", "too many levels of symbolic links (a
    // link loop)"). Files and text are refused before parsing when they break
    // a bound of settings_text_limits.h (document size, token length, group
    // size, records and settings in all, nesting, an @include directive); a
    // refused file is left as it is. No text includes another file: libconfig
    // would open it itself, past every bound. Given `error`, readText logs
    // nothing and leaves why it failed there (a caller that reads text from
    // peers logs it once for many).
    bool readFile(const char* path);
    bool readText(const char* text, std::string* error = nullptr);
    // Written beside the target and renamed over it, so a failed or
    // interrupted save leaves the previous file intact. The comments the
    // target opens with (settings_opening_comments) stay above the settings.
    bool writeFile(const char* path);
    bool writeText(std::string* out);

    config_setting_t* root();
    // The file read, "(memory)" for text, empty before a read: named in the
    // readers' range warnings.
    const std::string& source() const { return source_; }

private:
    bool parseChecked(std::string_view text, const std::string& source, std::string* why);

    config_t config_;
    std::string source_;
    bool report_wide_ = true; // log literals beyond 64 bits
};

// Names the document the field readers of this thread are reading, for their
// warnings, while it lives (load_record sets it; nested scopes restore the
// outer one).
class ReadingSource {
public:
    explicit ReadingSource(const std::string& source);
    ~ReadingSource();
    ReadingSource(const ReadingSource&) = delete;
    ReadingSource& operator=(const ReadingSource&) = delete;

private:
    const std::string* previous_;
};

// Save flags of the entry points: records with a required field keep bit 0
// clear so that their group and required fields are always written.
inline u32 entry_flags(bool writeDefaults, bool hasRequired) {
    return (writeDefaults ? 2u : 0u) | (hasRequired ? 0u : 1u);
}

// Adds an empty `config` group when the writer left none, so that a record
// equal to its defaults still loads back.
void keep_root_group(config_setting_t* root);

template <typename T>
Option<T> load_record(Document& document, bool read,
                      bool (*lookup)(const config_setting_t*, const char*, T*, bool), bool report) {
    if (!read) {
        return Option<T>::none();
    }
    T record{};
    const ReadingSource source(document.source());
    if (!lookup(document.root(), "config", &record, report)) {
        return Option<T>::none();
    }
    return Option<T>(std::move(record));
}

// A file that was read but holds no record of the kind: logs "Failed to load
// config file: <path>" and, when its root holds no "config" group (an empty
// file, another program's file), says so. Every settings file a loader
// refuses is named by the log: a file that cannot be read or parsed names
// itself in readFile, one that holds the wrong thing here.
void report_refused_file(Document& document);

template <typename T>
Option<T> load_record_file(const char* path, bool (*lookup)(const config_setting_t*, const char*, T*, bool),
                           bool report) {
    Document document;
    const bool read = document.readFile(path);
    Option<T> record = load_record(document, read, lookup, report);
    if (read && !record) {
        report_refused_file(document);
    }
    return record;
}

template <typename T>
Option<T> load_record_text(const char* text, bool (*lookup)(const config_setting_t*, const char*, T*, bool),
                           bool report) {
    Document document;
    const bool read = document.readText(text);
    return load_record(document, read, lookup, report);
}

// Builds the document of a record; logs "Unable to save!" when the writer fails.
bool build_document(Document& document, bool written);

template <typename T>
bool fill_document(Document& document, const T& record,
                   bool (*save)(config_setting_t*, const char*, const T&, const T&, u32), u32 flags) {
    const T defaults{};
    return build_document(document, save(document.root(), "config", record, defaults, flags));
}

template <typename T>
bool save_record_file(const char* path, const T& record,
                      bool (*save)(config_setting_t*, const char*, const T&, const T&, u32), u32 flags) {
    Document document;
    return fill_document(document, record, save, flags) && document.writeFile(path);
}

template <typename T>
bool save_record_text(std::string* out, const T& record,
                      bool (*save)(config_setting_t*, const char*, const T&, const T&, u32), u32 flags) {
    if (!out) {
        return false;
    }
    Document document;
    return fill_document(document, record, save, flags) && document.writeText(out);
}

// --- Values used elsewhere that a checked conversion would refuse ---
// A port read from settings: true and *out set when 0 <= value <= 65535;
// otherwise logs "<field> %d is not a valid port" and returns false.
bool setting_to_port(i64 value, const char* field, u16* out);
// A size or count read from settings: true when 0 <= value <= max.
bool setting_to_size(i64 value, i64 max, const char* field, i32* out);

} // namespace Kavo::Config
