#pragma once
// Environment references in paths typed into settings or handed over by
// plug-ins: %NAME% (a letter or '_', then letters, digits or '_') is replaced
// by the variable's value when it is set. Values are expanded again, so a
// variable may refer to another one; a chain that does not end (a variable
// that refers to itself, directly or through others) is rejected.

#include <string>

#include "utils/types.h"

namespace Kavo {

// Upper bounds of one expansion: replacements made, and bytes of the result.
constexpr int max_path_variable_replacements = 64;
constexpr size_t max_expanded_path_bytes = 32768;

// The expanded path. A path that is not valid UTF-8, or whose expansion does
// not end within the bounds above, is returned unchanged (and logged).
std::string expand_path_variables(const std::string& path);

namespace path {
// Flat form with a caller buffer. Does nothing when path or length is null,
// when path is not valid UTF-8 or when the expansion does not end (returns
// false then). Otherwise stores in *length the bytes the result needs with its
// NUL, copies it into out when out is not null and the entry value of *length
// was at least that, and returns true.
bool expand_variables(const char* path, char* out, i32* length);
} // namespace path

} // namespace Kavo
