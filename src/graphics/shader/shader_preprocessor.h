#pragma once
// The shader preprocessor every GLSL text passes through before compilation:
// counted loops ("#for($i, FIRST, LAST)" ... "#endfor", bounds are integer
// literals or integer #define values of the same text), includes of other
// shader sources (#include "name", embedded or from disk) and whitespace
// normalisation that drops empty lines. Everything else passes through.
//
// Problems never fail the call: they become lines beginning with "error: "
// (or "Error reading shader") in the output, so that the GLSL compile that
// follows fails and prints the text.
//
// Bounds: includes nest at most kMaxIncludeDepth deep, an include of a file
// that is already being included is a cycle, and one loop may emit at most
// kMaxLoopExpansionLines lines; each is reported as an error line.

#include <string>
#include <vector>

#include "utils/types.h"

namespace Kavo {

inline constexpr i32 kMaxIncludeDepth = 16;
inline constexpr i64 kMaxLoopExpansionLines = 65536;

// includedFiles receives the path of every included file in the order met.
// fromDisk: read includes from the source tree (hot reload) instead of the embedded copies.
std::string preprocess_shader_source(const std::string& source, std::vector<std::string>* includedFiles,
                                     bool fromDisk);

// Logs every line of the text as "%d: %s" at error level, numbered from 1.
void print_shader_source(const std::string& text);

// Built-in self-check over the fixed cases; ends the process on a mismatch.
void test_shader_preprocessor();

} // namespace Kavo
