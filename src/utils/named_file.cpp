/*
 * Opens files named by settings or callers under fixed conditions and reads them whole or in
 * pieces. NamedFile::open does the checking: it takes a regular file's descriptor, resolves where
 * it leads, and tests the folder and size limits before handing out an open object. The object
 * owns the descriptor, and its reads work on that descriptor, not on the path. The read_named_file
 * functions combine open and readAll, while the pod variant fills its own buffer. Refusals become
 * text in file_refusal_text and reach the log through log_file_refusal.
 */
#include "utils/named_file.h"

#include <cerrno>
#include <cstdint>
#include <new>

#include "platform/fs.h"
#include "platform/memory_advice.h"
#include "platform/positioned_file.h"
#include "platform/system_error.h"
#include "utils/log.h"

namespace Kavo {

namespace {

// ENOTDIR counts as missing: a path that runs through an ordinary file names nothing. Error codes
// not listed become unreadable, and open adds the system's text for those.
FileRefusal refusal_of(int error) {
    switch (error) {
    case 0: return FileRefusal::none;
    case ENOENT:
    case ENOTDIR: return FileRefusal::missing;
    case EISDIR: return FileRefusal::folder;
    case platform::kNotRegularFile: return FileRefusal::not_regular;
    default: return FileRefusal::unreadable;
    }
}

// Whether path lies inside folder (both resolved; "/" holds everything).
bool lies_inside(const std::string& path, const std::string& folder) {
    if (folder == "/") {
        return true;
    }
    // The character after the prefix must be '/', otherwise "/data/media2/x" would pass as inside
    // "/data/media". The folder itself does not count as inside.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

} // namespace

std::string file_refusal_text(FileRefusal refusal, const std::string& path, const FileNaming& naming, u64 size) {
    switch (refusal) {
    case FileRefusal::none: return {};
    // The words the plug-ins' readers use too (platform/header_only/kavo_regular_file.h).
    case FileRefusal::missing: return platform::regular_file_refusal_text(ENOENT, path, size, naming.maxBytes);
    case FileRefusal::not_regular:
        return platform::regular_file_refusal_text(platform::kNotRegularFile, path, size, naming.maxBytes);
    case FileRefusal::folder: return platform::regular_file_refusal_text(EISDIR, path, size, naming.maxBytes);
    case FileRefusal::too_large:
        return platform::regular_file_refusal_text(platform::kFileTooLarge, path, size, naming.maxBytes);
    case FileRefusal::outside_folder: {
        std::string folder = naming.folder;
        // Trailing slashes are dropped for the message only; "/" keeps its one character.
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return path + " lies outside the folder " + folder;
    }
    case FileRefusal::unreadable: return path + " cannot be read";
    }
    return {};
}

NamedFile::~NamedFile() {
    close();
}

NamedFile::NamedFile(NamedFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_)), resolved_(std::move(other.resolved_)) {
    // The source gives up the descriptor, so its destructor does not close the one now owned here.
    other.fd_ = -1;
    other.size_ = 0;
}

NamedFile& NamedFile::operator=(NamedFile&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        size_ = other.size_;
        path_ = std::move(other.path_);
        resolved_ = std::move(other.resolved_);
        other.fd_ = -1;
        other.size_ = 0;
    }
    return *this;
}

void NamedFile::close() {
    // May be called repeatedly: fd_ becomes -1 after the first close. The paths are kept.
    if (fd_ >= 0) {
        platform::file_close(fd_);
        fd_ = -1;
    }
    size_ = 0;
}

NamedFile NamedFile::open(const std::string& path, const FileNaming& naming, FileRefusal* refusal,
                          std::string* why) {
    NamedFile file;
    u64 size = 0;
    int fd = -1;
    // An empty path never reaches the platform call; these starting values make it a missing file.
    FileRefusal result = FileRefusal::missing;
    int error = ENOENT;
    if (!path.empty()) {
        error = platform::open_regular_file_descriptor(path.c_str(), &fd, &size);
        result = refusal_of(error);
    }
    if (result == FileRefusal::none) {
        file.fd_ = fd;
        file.path_ = path;
        file.size_ = size;
        // The resolved path is taken from the open descriptor first, so a symbolic link is judged
        // by where it leads. Resolving the name, and then the plain name, are fallbacks.
        if (platform::descriptor_path(fd, &file.resolved_) != 0 &&
            platform::canonical_path(path.c_str(), &file.resolved_) != 0) {
            file.resolved_ = path;
        }
        if (!naming.folder.empty()) {
            std::string root;
            // A folder that cannot be resolved refuses the file, because nothing can then be shown
            // to lie inside it.
            if (platform::canonical_path(naming.folder.c_str(), &root) != 0 || !lies_inside(file.resolved_, root)) {
                result = FileRefusal::outside_folder;
            }
        }
        // A file of exactly maxBytes is accepted. The folder is tested first, so a file that fails
        // both is reported as outside the folder.
        if (result == FileRefusal::none && size > naming.maxBytes) {
            result = FileRefusal::too_large;
        }
    }
    if (refusal != nullptr) {
        *refusal = result;
    }
    if (result == FileRefusal::none) {
        return file;
    }
    // Closed before returning, so the caller gets an object that is not open. The text below uses
    // the local size, as close() resets size_.
    file.close();
    std::string text = file_refusal_text(result, path, naming, size);
    if (result == FileRefusal::unreadable) {
        text += " (" + platform::error_text(error) + ")";
    }
    if (why != nullptr) {
        *why = text;
    } else if (result != FileRefusal::missing) {
        log_file_refusal(naming, text);
    }
    // Set last, since closing and logging may change errno. A file refused for its folder or size
    // did open, so error is 0 there and only *refusal or the text tells the reason.
    errno = error;
    return file;
}

void log_file_refusal(const FileNaming& naming, const std::string& why) {
    if (naming.by.empty()) {
        KAVO_LOG_ERROR("File not read: %s", why.c_str());
    } else {
        KAVO_LOG_ERROR("File named by %s not read: %s", naming.by.c_str(), why.c_str());
    }
}

bool NamedFile::readAt(u64 offset, void* dst, size_t size) const {
    return fd_ >= 0 && platform::file_read_at(fd_, offset, dst, size) == 0;
}

// Returns the number of bytes read, or -1 when the file is not open or the read fails.
i64 NamedFile::readSomeAt(u64 offset, void* dst, size_t size) const {
    size_t got = 0;
    if (fd_ < 0 || platform::file_read_some_at(fd_, offset, dst, size, &got) != 0) {
        return -1;
    }
    return static_cast<i64>(got);
}

// Shared body of the three readAll overloads. It reads the size noted at opening, so bytes
// appended since then are not included. An empty file succeeds with an empty result and no read.
template <typename Bytes> bool NamedFile::readInto(Bytes* out) const {
    out->clear();
    if (fd_ < 0) {
        return false;
    }
    try {
        // A large file may not fit in memory; the exception is turned into a logged failure, so it
        // does not reach the caller.
        out->resize(static_cast<size_t>(size_));
    } catch (const std::bad_alloc&) {
        KAVO_LOG_ERROR("Cannot hold the %llu bytes of: %s", static_cast<unsigned long long>(size_), path_.c_str());
        return false;
    }
    if (size_ > 0 && !readAt(0, out->data(), out->size())) {
        KAVO_LOG_ERROR("Failed to read from: %s", path_.c_str());
        out->clear();
        return false;
    }
    return true;
}

bool NamedFile::readAll(std::string* out) const {
    return readInto(out);
}

bool NamedFile::readAll(std::vector<u8>* out) const {
    return readInto(out);
}

bool NamedFile::readAll(LargeVec<u8>* out) const {
    return readInto(out);
}

namespace {

template <typename Bytes>
bool read_named(const std::string& path, const FileNaming& naming, Bytes* out, FileRefusal* refusal) {
    // Cleared before opening, so a refused file does not leave the caller with old contents.
    out->clear();
    // No reason string is passed, so open logs a refusal itself, except for a missing file, which
    // only *refusal shows.
    const NamedFile file = NamedFile::open(path, naming, refusal);
    if (!file.isOpen()) {
        return false;
    }
    // open has already stored none in *refusal, so a failed read must overwrite it.
    if (!file.readAll(out)) {
        if (refusal != nullptr) {
            *refusal = FileRefusal::unreadable;
        }
        return false;
    }
    return true;
}

} // namespace

bool read_named_file(const std::string& path, const FileNaming& naming, std::string* out, FileRefusal* refusal) {
    return read_named(path, naming, out, refusal);
}

bool read_named_file(const std::string& path, const FileNaming& naming, std::vector<u8>* out,
                     FileRefusal* refusal) {
    return read_named(path, naming, out, refusal);
}

bool read_named_file(const std::string& path, const FileNaming& naming, LargeVec<u8>* out, FileRefusal* refusal) {
    return read_named(path, naming, out, refusal);
}

PodVec<u8> read_named_file_pod(const std::string& path, const FileNaming& naming) {
    PodVec<u8> result;
    const NamedFile file = NamedFile::open(path, naming);
    // The vector counts in i32, hence the upper limit. A refused, empty or oversized file gives
    // the same empty result, so the caller cannot tell them apart.
    if (!file.isOpen() || file.size() == 0 || file.size() > static_cast<u64>(INT32_MAX)) {
        return result;
    }
    const i32 count = static_cast<i32>(file.size());
    pod_vec_grow(&result, count, 1);
    // Advised before the read fills the buffer, as the advice helps most while the pages are still
    // untouched.
    platform::advise_huge_pages(result.data, static_cast<size_t>(count));
    if (!file.readAt(0, result.data, static_cast<size_t>(count))) {
        KAVO_LOG_ERROR("Failed to read from: %s", path.c_str());
        return result; // length stays 0, capacity kept
    }
    // The length is set only after the whole read succeeded, so the result never claims bytes that
    // were not filled.
    result.len = count;
    return result;
}

} // namespace Kavo
