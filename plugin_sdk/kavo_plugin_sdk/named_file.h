#pragma once
// Files a plug-in reads (certificates, keys, tokens, received files) and its
// per-user data folder, the way the program takes them: through the
// program's own header-only opener and data folder (kavo_regular_file.h and
// kavo_data_home.h of the platform layer), never a stream opened by name.
//
// - only a regular file once links are followed (a named pipe, a device or a
//   socket is refused without being opened for reading, so no pipe is
//   waited on), of at most the reader's bound, judged before the first byte;
// - the status returned (size, owner, mode) is that of the file read, taken
//   with fstat of the opened descriptor, so an owner-only check looks at
//   the file whose bytes the caller holds.

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "kavo_data_home.h"
#include "kavo_regular_file.h"

namespace kavo_sdk {

// The whole file at path, of at most maxBytes, into *out (a std::string or
// a std::vector of bytes); *opened
// (optional) the status of the file read. False with out empty on failure,
// *why (optional) saying why in the words of the program's opener: "<path>
// is not a regular file (a device, pipe or socket)", "<path> holds <n>
// bytes, more than the <bound> it may", "<path> does not exist".
template <typename Bytes>
bool read_named_file(const std::string& path, std::uint64_t maxBytes, Bytes* out, struct stat* opened = nullptr,
                     std::string* why = nullptr) {
    struct stat st {};
    const int error = Kavo::platform::read_regular_file(path.c_str(), maxBytes, out, &st);
    if (opened != nullptr) {
        *opened = st;
    }
    if (error == 0) {
        return true;
    }
    if (why != nullptr) {
        *why = Kavo::platform::regular_file_refusal_text(error, path, static_cast<std::uint64_t>(st.st_size),
                                                         maxBytes);
    }
    return false;
}

// The per-user data folder of the program (Kavo::platform::user_data_home):
// absolute, without a trailing slash; empty when no home folder is known.
inline std::string user_data_home() {
    return Kavo::platform::user_data_home();
}

} // namespace kavo_sdk
