#pragma once
// Static schema tables of the generated settings records.
//
// Every generated record has one constant table of FieldDescriptor, one entry
// per field in schema order, and an i32 constant with its field count. The
// diff functions point each Change at the descriptor of the changed field (so a
// descriptor's address identifies a field for the whole run), the undo history
// reads the two flag bytes, and the reflection walks (config/reflection.h)
// visit records through the tables without knowing their types.

#include "utils/types.h"

namespace Kavo::Config {

enum class FieldType : i32 {
    Int = 0,
    Long = 1,
    Float = 2,
    Bool = 3,
    String = 4,
    Vec2i = 5,
    Vec4i = 6,
    Vec2 = 7,
    Vec3 = 8,
    Vec4 = 9,
    EulerDeg = 10,
    EulerRad = 11,
    Quat = 12,
    Rotation = 13,
    Uuid = 14,
    Vector = 15,
    Enum = 16,
    Struct = 17,
    Option = 18,
};

// "Int", "Long", ... "Option"; any other value is a broken invariant and aborts.
const char* field_type_name(FieldType type);

// Names of one settings enum, as stored in the text. `values[i]` is the number
// of `names[i]`; `displayNames` (may be null) holds the texts the GUI shows.
// `hasLast`: the list ends with a read-only alias ("last", "key_last") of the
// final real value, which is accepted when reading and never written.
struct EnumNames {
    const char* typeName; // "Kavo::LogLevel"
    const char* const* names;
    const i32* values;
    i32 count;            // real values, without the trailing alias
    const char* lastName; // null when the enum has no alias
    const char* const* displayNames;
};

// Per-enum-type record of Enum descriptors.
struct EnumInfo {
    u32 size; // bytes of the enum in the record (4 for every schema enum)
    const EnumNames* names;
};

struct FieldDescriptor;

// Element of a Vector field or value of an Option field.
struct ElementDescriptor {
    u32 type; // FieldType of the element
    u32 size; // bytes of one element
    // Address of the first element (Vector) or of the contained value (Option),
    // given the address of the Vector or Option field.
    void* (*data)(void* field);
    // Vector: element count. Option: 1 when a value is present, else 0.
    i32 (*count)(const void* field);
    const FieldDescriptor* subFields;
    const i32* subFieldCount;
    const ElementDescriptor* vectorElement;
    const EnumInfo* enumInfo;
    const ElementDescriptor* optionElement;
};

// The schema `range(low, high)` of an Int, Long or Float field: values read
// outside it are replaced by the nearest bound. Unset: the whole range of the
// field's type.
struct FieldRange {
    bool set = false;
    r64 low = 0.0;
    r64 high = 0.0;
};

// What a String field (or the strings of a Vector or Option field) names,
// from the schema's `names_file(role)`: a file the program reads (through the
// opener of named files, utils/named_file.h), one it writes, a folder it
// reads or writes in, or a device it opens. Tests derive their tables of
// such settings from it.
enum class FileRole : u8 { none = 0, read = 1, write = 2, folder = 3, device = 4 };

struct FieldDescriptor {
    const char* name; // the field's name in the text
    FieldType type;
    u64 size;                         // bytes of the field inside the record
    u64 offset;                       // byte offset from the start of the record
    u8 mergeEdits;                    // edits of this field may merge into the previous undo step
    u8 ignoredByUndo;                 // changes of this field never create an undo step
    const FieldDescriptor* subFields; // Struct: the nested record's table
    const i32* subFieldCount;         // Struct: its field count
    const ElementDescriptor* vectorElement;
    const EnumInfo* enumInfo;
    const ElementDescriptor* optionElement;
    FieldRange range = {};
    FileRole file = FileRole::none;
};

// A record's table as the reflection walks take it.
struct FieldTable {
    const FieldDescriptor* fields = nullptr;
    i32 count = 0;
};

} // namespace Kavo::Config
