#pragma once
// Differences between two copies of a settings record.
//
// The generated diff_struct_<t> functions append one Change per differing
// field, in schema order, through the diff_<kind> helpers below. A Change points
// at the field's static descriptor; String payloads point into the two compared
// records, so a change list is valid only while both records live unchanged.
//
// Float comparisons treat two NaNs (and two equal infinities) as equal: a
// record holding a NaN never differs from its own copy, which would otherwise
// rewrite the settings or add an undo step every frame.

#include <string>
#include <vector>

#include "config/field_descriptor.h"
#include "math/vec.h"
#include "utils/option.h"
#include "utils/types.h"

namespace Kavo {
struct Uuid;
struct Rotation;
} // namespace Kavo

namespace Kavo::Config {

// Up to 24 bytes, interpreted by the kind of the ChangeValue holding it.
union ChangePayload {
    i32 i;                // Int, Enum
    i64 l;                // Long
    r32 f;                // Float
    bool b;               // Bool
    const std::string* s; // String: points into the compared record
    i32 ivec[4];          // Vec2i, Vec4i
    r32 vec[4];           // Vec2, Vec3, Vec4, EulerDeg, EulerRad, Quat
    struct {
        i32 kind;
        r32 values[4];
    } rotation;  // Rotation
    u8 uuid[16]; // Uuid
};
static_assert(sizeof(ChangePayload) == 24);

struct ChangeValue {
    FieldType type = FieldType::Int;
    ChangePayload payload{};
};

struct Change {
    const FieldDescriptor* field = nullptr;
    ChangeValue oldValue; // from the older record (the argument of T::diff)
    ChangeValue newValue; // from the newer record (the record diff is called on)
};

// Component tolerances of the comparisons.
inline constexpr r32 kVectorTolerance = 5.9604645e-7f;
inline constexpr r32 kQuatTolerance = 1.1920929e-4f;

// True when a and b count as the same value: equal, both NaN, or closer than
// `tolerance` (0: exact).
bool floats_match(r32 a, r32 b, r32 tolerance);

// --- Per-kind comparisons: append one change when newer and older differ ---
void diff_i32(const FieldDescriptor* field, i32 newer, i32 older, std::vector<Change>* changes);
void diff_i64(const FieldDescriptor* field, i64 newer, i64 older, std::vector<Change>* changes);
void diff_r32(const FieldDescriptor* field, r32 newer, r32 older, std::vector<Change>* changes);
void diff_bool(const FieldDescriptor* field, bool newer, bool older, std::vector<Change>* changes);
void diff_string(const FieldDescriptor* field, const std::string& newer, const std::string& older,
                 std::vector<Change>* changes);
void diff_vec2i(const FieldDescriptor* field, Vec2i newer, Vec2i older, std::vector<Change>* changes);
void diff_vec4i(const FieldDescriptor* field, Vec4i newer, Vec4i older, std::vector<Change>* changes);
void diff_vec2(const FieldDescriptor* field, Vec2 newer, Vec2 older, std::vector<Change>* changes);
void diff_vec3(const FieldDescriptor* field, Vec3 newer, Vec3 older, std::vector<Change>* changes);
void diff_vec4(const FieldDescriptor* field, Vec4 newer, Vec4 older, std::vector<Change>* changes);
void diff_euler_deg(const FieldDescriptor* field, Vec3 newer, Vec3 older, std::vector<Change>* changes);
void diff_euler_rad(const FieldDescriptor* field, Vec3 newer, Vec3 older, std::vector<Change>* changes);
void diff_quat(const FieldDescriptor* field, Quat newer, Quat older, std::vector<Change>* changes);
void diff_rotation(const FieldDescriptor* field, const Rotation& newer, const Rotation& older,
                   std::vector<Change>* changes);
void diff_uuid(const FieldDescriptor* field, const Uuid& newer, const Uuid& older,
               std::vector<Change>* changes);

template <typename E>
void diff_enum(const FieldDescriptor* field, E newer, E older, std::vector<Change>* changes) {
    if (newer != older) {
        Change change{field, {FieldType::Enum, {}}, {FieldType::Enum, {}}};
        change.oldValue.payload.i = static_cast<i32>(older);
        change.newValue.payload.i = static_cast<i32>(newer);
        changes->push_back(change);
    }
}

// --- Element comparisons, shared by vectors and options ---
// Each returns true when the two values count as equal and otherwise fills the
// two payloads with them.
bool compare_element(i32 newer, i32 older, ChangePayload* n, ChangePayload* o);
bool compare_element(i64 newer, i64 older, ChangePayload* n, ChangePayload* o);
bool compare_element(r32 newer, r32 older, ChangePayload* n, ChangePayload* o);
bool compare_element(bool newer, bool older, ChangePayload* n, ChangePayload* o);
bool compare_element(const std::string& newer, const std::string& older, ChangePayload* n, ChangePayload* o);
bool compare_element(Vec2i newer, Vec2i older, ChangePayload* n, ChangePayload* o);
bool compare_element(Vec4i newer, Vec4i older, ChangePayload* n, ChangePayload* o);
bool compare_element(Vec2 newer, Vec2 older, ChangePayload* n, ChangePayload* o);
bool compare_element(Vec3 newer, Vec3 older, ChangePayload* n, ChangePayload* o);
bool compare_element(Vec4 newer, Vec4 older, ChangePayload* n, ChangePayload* o);
bool compare_element(Quat newer, Quat older, ChangePayload* n, ChangePayload* o);
bool compare_element(const Rotation& newer, const Rotation& older, ChangePayload* n, ChangePayload* o);
bool compare_element(const Uuid& newer, const Uuid& older, ChangePayload* n, ChangePayload* o);

// Vector of scalars: one change for a length difference, else one per
// differing pair, each with the vector's descriptor and kind Vector.
template <typename T>
void diff_vector(const FieldDescriptor* field, const std::vector<T>& newer, const std::vector<T>& older,
                 std::vector<Change>* changes) {
    Change change{field, {FieldType::Vector, {}}, {FieldType::Vector, {}}};
    if (newer.size() != older.size()) {
        changes->push_back(change);
        return;
    }
    for (size_t i = 0; i < newer.size(); ++i) {
        if (!compare_element(newer[i], older[i], &change.newValue.payload, &change.oldValue.payload)) {
            changes->push_back(change);
        }
    }
}

// Vector of records: a length difference is one change of the vector field;
// equal lengths compare element by element through the record's own diff.
template <typename T>
void diff_vector_struct(const FieldDescriptor* field, const std::vector<T>& newer,
                        const std::vector<T>& older, std::vector<Change>* changes,
                        void (*diffElement)(const T&, const T&, std::vector<Change>*)) {
    if (newer.size() != older.size()) {
        changes->push_back(Change{field, {FieldType::Vector, {}}, {FieldType::Vector, {}}});
        return;
    }
    for (size_t i = 0; i < newer.size(); ++i) {
        diffElement(newer[i], older[i], changes);
    }
}

// Option: a difference in presence, or two present values that differ.
template <typename T>
void diff_option(const FieldDescriptor* field, const Option<T>& newer, const Option<T>& older,
                 std::vector<Change>* changes) {
    Change change{field, {FieldType::Option, {}}, {FieldType::Option, {}}};
    if (newer.has_value() != older.has_value()) {
        changes->push_back(change);
    } else if (newer.has_value() && !compare_element(newer.value, older.value, &change.newValue.payload,
                                                     &change.oldValue.payload)) {
        changes->push_back(change);
    }
}

} // namespace Kavo::Config
