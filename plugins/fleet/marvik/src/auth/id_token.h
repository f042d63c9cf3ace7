#pragma once
// The ID token the roles log in with, and where it comes from.
//
// The slot is shared with whoever fills it; a role only reads it. Here the
// token comes from an owner-only file, "id_token" in the fleet folder of the
// per-user data folder (beside the client's TLS files). The file is re-read
// when it changes (inode, size or modification time): each change gives a
// new slot, so a token rejected by the server is offered again only after
// the file was written anew. No file: no slot, and the role stays idle.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

namespace marvik {

struct IdTokenSlot {
    std::mutex mutex; // guards token
    std::optional<std::string> token;

    std::optional<std::string> read() {
        std::lock_guard lock(mutex);
        return token;
    }
};

class IdTokenFile {
public:
    explicit IdTokenFile(std::filesystem::path path) : path_(std::move(path)) {}
    // "<per-user data folder>/kavo/fleet/id_token".
    static std::filesystem::path default_path();

    // Replaces `slot` when the file changed: a new slot with the file's token
    // (trailing white space dropped; none when empty or the file is readable
    // by others or not a regular file of this user), or no slot when the file
    // is gone. Unchanged file: `slot` is left alone.
    void refresh(std::shared_ptr<IdTokenSlot>& slot);

private:
    std::filesystem::path path_;
    bool seen_ = false;
    bool present_ = false;
    ino_t inode_ = 0;
    off_t size_ = 0;
    struct timespec mtime_ {};
};

} // namespace marvik
