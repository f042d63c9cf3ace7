// Lists the checked fields of the ABI header as it is compiled: the header's
// offset check is defined here, before the header, to record each field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "engine/abi_slot_table.h"

namespace {

// The two names are string literals made by the macro below, so the pointers stay valid for the
// whole run and need no copy.
struct CheckedField {
    const char* record;
    const char* field;
    size_t offset;
    size_t size;
    bool functions; // a function pointer, or an array of them
};

// Function-local so the list is built by the first call, even when that call comes from a static
// initialiser.
std::vector<CheckedField>& checked_fields() {
    static std::vector<CheckedField> fields;
    return fields;
}

// The result is constant; it exists so that a namespace-scope bool can be initialised by this
// call, which is what makes it run.
bool record_field(const char* record, const char* field, size_t offset, size_t size, bool functions) {
    checked_fields().push_back({record, field, offset, size, functions});
    return true;
}

// One array extent is stripped before the test, so a function pointer and an array of them both
// qualify, while a data pointer such as void* does not.
template <typename Field>
constexpr bool holds_functions = std::is_pointer_v<std::remove_extent_t<Field>> &&
                                 std::is_function_v<std::remove_pointer_t<std::remove_extent_t<Field>>>;

// reserved_<hex offset>: spans the interface keeps free, never functions.
bool reserved_span(const std::string& field) {
    const std::string prefix = "reserved_";
    if (field.rfind(prefix, 0) != 0 || field.size() == prefix.size()) {
        return false;
    }
    return field.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

} // namespace

// Two steps are needed: pasting directly with ## would not expand __LINE__, and every check would
// define the same name.
#define KAVO_ABI_JOIN2(a, b) a##b
#define KAVO_ABI_JOIN(a, b) KAVO_ABI_JOIN2(a, b)
// Has to be defined before the include below, whose checks then each become a compile-time
// assertion plus a static whose initialiser records the field.
#define KAVO_PLUGIN_ABI_OFFSET(type, field, offset)                                                          \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset");                           \
    [[maybe_unused]] static const bool KAVO_ABI_JOIN(kCheckedField, __LINE__) =                            \
        record_field(#type, #field, offsetof(type, field), sizeof(static_cast<type*>(nullptr)->field),     \
                     holds_functions<decltype(type::field)>)
#include "kavo_plugin_abi.h"

namespace Kavo::test {

std::vector<AbiSlot> abi_function_slots(const std::string& record) {
    std::vector<AbiSlot> slots;
    for (const CheckedField& f : checked_fields()) {
        if (record != f.record || !f.functions || reserved_span(f.field)) {
            continue;
        }
        // An array yields one slot per element: with 8-byte pointers, 32 bytes at offset 16 give
        // [0] to [3] at 16, 24, 32 and 40.
        const size_t count = f.size / sizeof(void*);
        for (size_t i = 0; i < count; ++i) {
            slots.push_back({count > 1 ? std::string(f.field) + "[" + std::to_string(i) + "]" : std::string(f.field),
                             f.offset + i * sizeof(void*)});
        }
    }
    return slots;
}

// Lists every null slot by name, in recorded order. The result is also empty for a record name
// without function slots, and `bytes` must cover the record up to its last slot.
std::vector<std::string> abi_null_slots(const std::string& record, const void* bytes) {
    std::vector<std::string> nulls;
    for (const AbiSlot& slot : abi_function_slots(record)) {
        void* fn = nullptr;
        std::memcpy(&fn, static_cast<const uint8_t*>(bytes) + slot.offset, sizeof(fn));
        if (fn == nullptr) {
            nulls.push_back(slot.field);
        }
    }
    return nulls;
}

} // namespace Kavo::test
