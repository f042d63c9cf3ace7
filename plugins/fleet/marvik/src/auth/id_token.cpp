#include "auth/id_token.h"

#include <sys/stat.h>
#include <unistd.h>

#include "fleet_client/credentials.h"
#include "kavo_plugin_sdk/named_file.h"
#include "lib/log.h"

namespace marvik {

namespace {

// A token of a few kilobytes; a larger file is no token.
constexpr std::uint64_t kMaxTokenFileBytes = 1u << 20;

} // namespace

std::filesystem::path IdTokenFile::default_path() {
    const std::filesystem::path folder = fleet_client::default_credentials_folder();
    return folder.empty() ? std::filesystem::path() : folder / "id_token";
}

void IdTokenFile::refresh(std::shared_ptr<IdTokenSlot>& slot) {
    // The name's status tells only whether to read again; what is used is
    // judged on the file read (its fstat), not on the name.
    struct stat st {};
    const bool present = !path_.empty() && ::lstat(path_.c_str(), &st) == 0;
    if (seen_ && present == present_ &&
        (!present || (st.st_ino == inode_ && st.st_size == size_ && st.st_mtim.tv_sec == mtime_.tv_sec &&
                      st.st_mtim.tv_nsec == mtime_.tv_nsec))) {
        return;
    }
    seen_ = true;
    present_ = present;
    if (!present) {
        slot.reset();
        return;
    }
    inode_ = st.st_ino;
    size_ = st.st_size;
    mtime_ = st.st_mtim;
    auto fresh = std::make_shared<IdTokenSlot>();
    std::string token, why;
    struct stat opened {};
    const bool got = !S_ISLNK(st.st_mode) &&
                     kavo_sdk::read_named_file(path_.string(), kMaxTokenFileBytes, &token, &opened, &why);
    if (!got && !why.empty()) {
        log(LogLevel::Error, "marvik", "The ID token file is not used: " + why);
    }
    if (!got || opened.st_uid != ::geteuid() || (opened.st_mode & 077) != 0) {
        if (got || why.empty()) {
            log(LogLevel::Error, "marvik",
                "The ID token file " + path_.string() +
                    " is not a private file of this user (mode 0600); it is not used");
        }
        slot = fresh;
        return;
    }
    while (!token.empty() &&
           (token.back() == '\n' || token.back() == '\r' || token.back() == ' ' || token.back() == '\t')) {
        token.pop_back();
    }
    if (!token.empty()) {
        fresh->token = std::move(token);
    }
    slot = fresh;
}

} // namespace marvik
