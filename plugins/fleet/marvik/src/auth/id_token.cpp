#include "auth/id_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fleet_client/credentials.h"
#include "lib/log.h"

namespace marvik {

std::filesystem::path IdTokenFile::default_path() {
    return fleet_client::default_credentials_folder() / "id_token";
}

void IdTokenFile::refresh(std::shared_ptr<IdTokenSlot>& slot) {
    struct stat st {};
    const bool present = ::lstat(path_.c_str(), &st) == 0;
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
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        log(LogLevel::Error, "marvik",
            "The ID token file " + path_.string() +
                " is not a private file of this user (mode 0600); it is not used");
        slot = fresh;
        return;
    }
    std::string token;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof(buffer))) > 0 && token.size() < (1u << 20)) {
            token.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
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
