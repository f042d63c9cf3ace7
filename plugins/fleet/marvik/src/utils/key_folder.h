#pragma once
// The private folders of key-pair files and received projects, and atomic
// owner-only files in them.
//
// Keys and projects never go to a shared temporary folder: they live under
// one folder of the user, "$XDG_RUNTIME_DIR/kavo_fleet" (else
// "<per-user data folder>/kavo_fleet"), mode 0700. Every folder on the way
// from there down is checked: a real directory (no symlink), owned by the
// user, group and others without access; a folder that fails is refused.

#include <filesystem>
#include <string>
#include <variant>

namespace marvik {

// "<base>/kavo_fleet" of this user, created 0700 when missing; the base is
// $XDG_RUNTIME_DIR when set and absolute, else the program's per-user data
// folder (kavo_sdk::user_data_home). An error text when no safe folder can be
// had.
std::variant<std::filesystem::path, std::string> private_root();

// `name` (one path component) under the private root, created 0700 and
// checked; an error text otherwise.
std::variant<std::filesystem::path, std::string> private_folder(const std::string& name);

// Creates `folder` (0700) when missing and checks it is a real directory of
// this user that nobody else can enter. An error text otherwise.
std::string ensure_private_directory(const std::filesystem::path& folder);

// How long a private file has to last.
enum class FileLife {
    // Kept across runs (a project the next start loads): flushed to the disk
    // before it replaces the old file.
    Stored,
    // Read only while this process runs, in a folder removed with its role (a
    // link's key pair): not flushed. Waiting for the disk would hold up the
    // caller, the render thread that also encodes the pictures, for as long
    // as the disk is busy (close to a second on a shared one, measured during
    // a relay move).
    Process,
};

// Replaces `path` with `content` through the SDK's saved-file writer: a new
// 0600 file beside it, written (and flushed when `life` is Stored), then
// renamed over it. An error text (errno's) on failure; the old file stays.
std::string write_private_file(const std::filesystem::path& path, const std::string& content, FileLife life);

} // namespace marvik
