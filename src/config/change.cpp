/*
 * Detects differences between two versions of a settings field and records them as typed changes.
 * Each diff function takes the newer value first and appends at most one Change to the caller's
 * list, so equal values leave it untouched. Most go through diff_kind, which picks a
 * compare_element overload by value type; the float vectors, Euler angles and quaternions go
 * through diff_floats, which is told the type tag and tolerance. Both routes fill the old and new
 * payloads during the comparison itself, and a comparison returns true when the values match.
 */
#include "config/change.h"

#include <cmath>
#include <cstring>

#include "math/rotation.h"
#include "utils/kavo_assert.h"
#include "utils/uuid.h"

namespace Kavo::Config {

const char* field_type_name(FieldType type) {
    // Indexed by the enum's numeric value, so the order must follow FieldType. The 19 names cover
    // 0 to 18; any other value ends the process instead of reading past the table.
    static const char* const kNames[] = {
        "Int",      "Long",     "Float", "Bool",     "String", "Vec2i",  "Vec4i", "Vec2",   "Vec3",  "Vec4",
        "EulerDeg", "EulerRad", "Quat",  "Rotation", "Uuid",   "Vector", "Enum",  "Struct", "Option"};
    const i32 index = static_cast<i32>(type);
    if (index < 0 || index >= static_cast<i32>(sizeof(kNames) / sizeof(kNames[0]))) {
        dump_core_and_abort("Invalid enum value");
    }
    return kNames[index];
}

bool floats_match(r32 a, r32 b, r32 tolerance) {
    // The equality test also covers equal infinities, whose difference would be NaN. Two NaNs
    // match, so an unchanged NaN is not reported as a change again and again; a NaN against a
    // number fails every test here and differs.
    if (a == b || (std::isnan(a) && std::isnan(b))) {
        return true;
    }
    // The bound is exclusive: with a tolerance of 0.5, 1.0 matches 1.25 but not 1.5. A tolerance
    // of 0 leaves only the exact test above.
    return tolerance > 0.0f && std::fabs(a - b) < tolerance;
}

namespace {

bool components_match(const r32* a, const r32* b, i32 count, r32 tolerance) {
    for (i32 i = 0; i < count; ++i) {
        if (!floats_match(a[i], b[i], tolerance)) {
            return false;
        }
    }
    return true;
}

// Compares two float vectors and copies them into the payloads.
template <typename V>
bool compare_floats(const V& newer, const V& older, ChangePayload* n, ChangePayload* o, r32 tol) {
    static_assert(sizeof(V) <= sizeof(n->vec));
    // V is read as a plain array of r32, so it may hold nothing else. The tolerance applies to
    // each component separately, not to the length of the difference.
    const r32* a = reinterpret_cast<const r32*>(&newer);
    const r32* b = reinterpret_cast<const r32*>(&older);
    if (components_match(a, b, sizeof(V) / sizeof(r32), tol)) {
        return true;
    }
    // The payloads are written only on a mismatch; after a match they keep what they held, unlike
    // in the scalar overloads.
    std::memcpy(n->vec, &newer, sizeof(V));
    std::memcpy(o->vec, &older, sizeof(V));
    return false;
}

template <typename V> bool compare_ints(const V& newer, const V& older, ChangePayload* n, ChangePayload* o) {
    static_assert(sizeof(V) <= sizeof(n->ivec));
    // A byte comparison is exact for integers but needs a V without padding, whose bytes could
    // differ between equal values.
    if (std::memcmp(&newer, &older, sizeof(V)) == 0) {
        return true;
    }
    std::memcpy(n->ivec, &newer, sizeof(V));
    std::memcpy(o->ivec, &older, sizeof(V));
    return false;
}

// Appends a change of `type` when the two values differ.
template <typename T>
void diff_kind(const FieldDescriptor* field, FieldType type, const T& newer, const T& older,
               std::vector<Change>* changes) {
    // Both sides get the same type tag, which tells a reader which payload member is valid. It
    // must therefore fit the member that the compare_element overload for T writes.
    Change change{field, {type, {}}, {type, {}}};
    if (!compare_element(newer, older, &change.newValue.payload, &change.oldValue.payload)) {
        changes->push_back(change);
    }
}

// Takes the tag and tolerance from the caller because one C++ type can stand for several field
// types: a Vec3 may be a vector or Euler angles in degrees or radians.
template <typename V>
void diff_floats(const FieldDescriptor* field, FieldType type, const V& newer, const V& older, r32 tolerance,
                 std::vector<Change>* changes) {
    Change change{field, {type, {}}, {type, {}}};
    if (!compare_floats(newer, older, &change.newValue.payload, &change.oldValue.payload, tolerance)) {
        changes->push_back(change);
    }
}

} // namespace

bool compare_element(i32 newer, i32 older, ChangePayload* n, ChangePayload* o) {
    n->i = newer;
    o->i = older;
    return newer == older;
}

bool compare_element(i64 newer, i64 older, ChangePayload* n, ChangePayload* o) {
    n->l = newer;
    o->l = older;
    return newer == older;
}

bool compare_element(r32 newer, r32 older, ChangePayload* n, ChangePayload* o) {
    n->f = newer;
    o->f = older;
    // No tolerance for single floats: any numeric difference counts, though 0.0 matches -0.0 and
    // NaN matches NaN.
    return floats_match(newer, older, 0.0f);
}

bool compare_element(bool newer, bool older, ChangePayload* n, ChangePayload* o) {
    n->b = newer;
    o->b = older;
    return newer == older;
}

bool compare_element(const std::string& newer, const std::string& older, ChangePayload* n, ChangePayload* o) {
    // The payload stores the addresses of the strings, not copies, so both strings must outlive
    // the change and stay unmodified while it is in use.
    n->s = &newer;
    o->s = &older;
    return newer == older;
}

bool compare_element(Vec2i newer, Vec2i older, ChangePayload* n, ChangePayload* o) {
    return compare_ints(newer, older, n, o);
}

bool compare_element(Vec4i newer, Vec4i older, ChangePayload* n, ChangePayload* o) {
    return compare_ints(newer, older, n, o);
}

bool compare_element(Vec2 newer, Vec2 older, ChangePayload* n, ChangePayload* o) {
    return compare_floats(newer, older, n, o, kVectorTolerance);
}

bool compare_element(Vec3 newer, Vec3 older, ChangePayload* n, ChangePayload* o) {
    return compare_floats(newer, older, n, o, kVectorTolerance);
}

bool compare_element(Vec4 newer, Vec4 older, ChangePayload* n, ChangePayload* o) {
    return compare_floats(newer, older, n, o, kVectorTolerance);
}

bool compare_element(Quat newer, Quat older, ChangePayload* n, ChangePayload* o) {
    return compare_floats(newer, older, n, o, kQuatTolerance);
}

bool compare_element(const Rotation& newer, const Rotation& older, ChangePayload* n, ChangePayload* o) {
    static_assert(sizeof(Rotation) == sizeof(n->rotation));
    std::memcpy(&n->rotation, &newer, sizeof(Rotation));
    std::memcpy(&o->rotation, &older, sizeof(Rotation));
    // Identical bytes settle the matter first; only rotations that differ in some byte are left to
    // equals.
    if (std::memcmp(&newer, &older, sizeof(Rotation)) == 0) {
        return true; // also two copies of one rotation holding a NaN
    }
    return newer.equals(older);
}

bool compare_element(const Uuid& newer, const Uuid& older, ChangePayload* n, ChangePayload* o) {
    static_assert(sizeof(Uuid) == sizeof(n->uuid));
    std::memcpy(n->uuid, &newer, sizeof(Uuid));
    std::memcpy(o->uuid, &older, sizeof(Uuid));
    return newer == older;
}

void diff_i32(const FieldDescriptor* f, i32 a, i32 b, std::vector<Change>* c) {
    diff_kind(f, FieldType::Int, a, b, c);
}
void diff_i64(const FieldDescriptor* f, i64 a, i64 b, std::vector<Change>* c) {
    diff_kind(f, FieldType::Long, a, b, c);
}
void diff_r32(const FieldDescriptor* f, r32 a, r32 b, std::vector<Change>* c) {
    diff_kind(f, FieldType::Float, a, b, c);
}
void diff_bool(const FieldDescriptor* f, bool a, bool b, std::vector<Change>* c) {
    diff_kind(f, FieldType::Bool, a, b, c);
}

// The recorded change points at a and b themselves, so do not pass temporaries.
void diff_string(const FieldDescriptor* f, const std::string& a, const std::string& b,
                 std::vector<Change>* c) {
    diff_kind(f, FieldType::String, a, b, c);
}

void diff_vec2i(const FieldDescriptor* f, Vec2i a, Vec2i b, std::vector<Change>* c) {
    diff_kind(f, FieldType::Vec2i, a, b, c);
}

void diff_vec4i(const FieldDescriptor* f, Vec4i a, Vec4i b, std::vector<Change>* c) {
    diff_kind(f, FieldType::Vec4i, a, b, c);
}

void diff_vec2(const FieldDescriptor* f, Vec2 a, Vec2 b, std::vector<Change>* c) {
    diff_floats(f, FieldType::Vec2, a, b, kVectorTolerance, c);
}

void diff_vec3(const FieldDescriptor* f, Vec3 a, Vec3 b, std::vector<Change>* c) {
    diff_floats(f, FieldType::Vec3, a, b, kVectorTolerance, c);
}

void diff_vec4(const FieldDescriptor* f, Vec4 a, Vec4 b, std::vector<Change>* c) {
    diff_floats(f, FieldType::Vec4, a, b, kVectorTolerance, c);
}

// Angles are compared as plain numbers without wrap-around: 0 and 360 degrees are 360 apart, not
// equal.
void diff_euler_deg(const FieldDescriptor* f, Vec3 a, Vec3 b, std::vector<Change>* c) {
    diff_floats(f, FieldType::EulerDeg, a, b, kVectorTolerance, c);
}

void diff_euler_rad(const FieldDescriptor* f, Vec3 a, Vec3 b, std::vector<Change>* c) {
    diff_floats(f, FieldType::EulerRad, a, b, kVectorTolerance, c);
}

// Compared component by component, so q and -q count as different although they describe the same
// rotation.
void diff_quat(const FieldDescriptor* f, Quat a, Quat b, std::vector<Change>* c) {
    diff_floats(f, FieldType::Quat, a, b, kQuatTolerance, c);
}

void diff_rotation(const FieldDescriptor* f, const Rotation& a, const Rotation& b, std::vector<Change>* c) {
    diff_kind(f, FieldType::Rotation, a, b, c);
}

void diff_uuid(const FieldDescriptor* f, const Uuid& a, const Uuid& b, std::vector<Change>* c) {
    diff_kind(f, FieldType::Uuid, a, b, c);
}

} // namespace Kavo::Config
