#pragma once
// Accessors of the ElementDescriptor tables: the generated tables instantiate
// these for each element type of a vector or option field.

#include <vector>

#include "utils/option.h"
#include "utils/types.h"

namespace Kavo::Config {

template <typename T> void* vector_data(void* field) {
    return static_cast<std::vector<T>*>(field)->data();
}

// Element counts are i32 throughout the settings; no vector holds 2^31 elements.
template <typename T> i32 vector_count(const void* field) {
    return static_cast<i32>(static_cast<const std::vector<T>*>(field)->size());
}

template <typename T> void* option_data(void* field) {
    return &static_cast<Option<T>*>(field)->value;
}

template <typename T> i32 option_count(const void* field) {
    return static_cast<const Option<T>*>(field)->has_value() ? 1 : 0;
}

} // namespace Kavo::Config
