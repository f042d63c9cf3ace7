#pragma once
// Texts that identify a build, fixed when the build is configured.

namespace Kavo {
// Dotted version, "0.1.0".
const char* build_version();
// The 40 lower-case hex digits of the commit built from (zeros outside git).
const char* build_git_hash();
// "HH:MM:SS, Mon DD YYYY", the day padded with a space below 10.
const char* build_time();
} // namespace Kavo
