#pragma once
// Where the project's software stand-ins for vendor libraries are found: the
// folder "standins" beside the executable, then the build's own stand-in
// folder (so tests and benchmarks run from the build tree find them).

#include <string>

namespace Kavo {

// The explicit path of a stand-in library file (empty when no candidate exists).
std::string standin_library_path(const char* fileName);

} // namespace Kavo
