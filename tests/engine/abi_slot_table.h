#pragma once
// Every function slot of the plug-in interface records whose offset the ABI
// header checks, listed from the header itself: a slot added there is
// enumerated here without further work. Reserved spans (reserved_<offset>)
// are not slots.

#include <cstddef>
#include <string>
#include <vector>

namespace Kavo::test {

struct AbiSlot {
    std::string field;
    size_t offset = 0; // of the slot (one per element of an array of functions)
};

// The function slots of a record, e.g. "KavoPluginUpdateParams_s".
std::vector<AbiSlot> abi_function_slots(const std::string& record);
// Names of the offset and first null slot of `bytes` (a record as handed
// out), "" when every slot holds a function.
std::vector<std::string> abi_null_slots(const std::string& record, const void* bytes);

} // namespace Kavo::test
