/*
 * Reads and writes files in two ways: piece by piece through the stream that File owns, or whole
 * in one call. Whole reads by path hand kWholeFile to read_named_file and differ in the container
 * they fill. Whole reads of an open stream are measured and filled here, by stream_size and
 * read_stream. The write_entire_file overloads end in save_file, which turns the platform's error
 * code into a log line and false.
 */
#include "utils/file.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include "utils/checked_cast.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "utils/large_buffer.h"
#include "utils/log.h"
#include "utils/named_file.h"

namespace Kavo {

namespace {

// Size of the stream from its start; leaves the position at the start.
// -1 (logged) on failure.
i64 stream_size(std::FILE* file) {
    if (platform::file_seek(file, 0, SEEK_END) != 0) {
        KAVO_LOG_ERRNO();
        return -1;
    }
    i64 size = platform::file_tell(file);
    if (size < 0) {
        KAVO_LOG_ERRNO();
        return -1;
    }
    // The size query left the position at the end, so without this step the fread in read_stream
    // would get nothing.
    if (platform::file_seek(file, 0, SEEK_SET) != 0) {
        KAVO_LOG_ERRNO();
        return -1;
    }
    return size;
}

// Reads the whole stream into bytes; false (logged with what) on failure.
bool read_stream(std::FILE* file, std::vector<unsigned char>* bytes, const char* path) {
    i64 size = stream_size(file);
    if (size < 0) {
        return false;
    }
    bytes->assign(static_cast<size_t>(size), 0);
    if (size == 0) {
        return true;
    }
    size_t got = std::fread(bytes->data(), 1, bytes->size(), file);
    // A stream that shrank after it was measured comes up short here; clearing the vector keeps
    // half-filled, zero-padded bytes from the caller.
    if (got != bytes->size()) {
        if (path != nullptr) {
            KAVO_LOG_ERROR("Failed to read from: %s", path);
        } else {
            KAVO_LOG_ERROR("Failed to read file");
        }
        bytes->clear();
        return false;
    }
    return true;
}

} // namespace

// --- File ---

File& File::operator=(File&& other) noexcept {
    // On a self-move, close() would end the very stream that is to be kept.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

File& File::operator=(std::FILE* handle) {
    // Assigning the handle already held does nothing; closing it first would store a dead pointer.
    if (handle != handle_) {
        close();
        handle_ = handle;
    }
    return *this;
}

std::FILE* File::open(const std::string& path, const std::string& mode) {
    close();
    handle_ = platform::open_file(path.c_str(), mode.c_str());
    return handle_;
}

void File::close() {
    if (handle_ != nullptr) {
        std::fclose(handle_);
        // The null lets open, both assignments and the destructor call close() without asking
        // whether a stream is held.
        handle_ = nullptr;
    }
}

int File::seek(i64 offset, SeekOrigin origin) {
    int whence =
        origin == SeekOrigin::start ? SEEK_SET : (origin == SeekOrigin::current ? SEEK_CUR : SEEK_END);
    return platform::file_seek(handle_, offset, whence) == 0 ? 0 : -1;
}

i64 File::tell() {
    return handle_ != nullptr ? platform::file_tell(handle_) : -1;
}

bool File::readPod(PodVec<u8>& buffer) {
    u64 size = KAVO_CAST(u64, buffer.len);
    if (size == 0 || handle_ == nullptr) {
        return false;
    }
    // Asks for one item of size bytes, so the result is 1 only when the item is complete: with len
    // 16 and 10 bytes left it is 0, though those 10 may already be in the buffer.
    return std::fread(buffer.data, static_cast<size_t>(size), 1, handle_) == 1;
}

bool File::read(void* data, size_t size) {
    if (handle_ == nullptr || (data == nullptr && size > 0)) {
        return false;
    }
    return size == 0 || std::fread(data, 1, size, handle_) == size;
}

bool File::write(const void* data, size_t size) {
    if (handle_ == nullptr || (data == nullptr && size > 0)) {
        return false;
    }
    // Success means that the stream took the bytes; they may sit in its buffer until flush() or
    // close().
    return size == 0 || std::fwrite(data, 1, size, handle_) == size;
}

bool File::flush() {
    return handle_ != nullptr && std::fflush(handle_) == 0;
}

// --- Whole files ---

namespace {

// The program's own files read whole (caches, saved settings): regular files
// of less than 2 GiB. Files named from outside go through read_named_file
// with their reader's bound instead.
const FileNaming kWholeFile{"", kWholeFileMaxBytes, ""};

} // namespace

std::vector<unsigned char> read_entire_file(const std::string& path) {
    std::vector<unsigned char> bytes;
    // The result is dropped, so a failed read and an empty file look alike; the overloads that
    // return bool tell them apart.
    read_named_file(path, kWholeFile, &bytes);
    return bytes;
}

bool read_entire_file(const std::string& path, LargeVec<u8>* out) {
    return read_named_file(path, kWholeFile, out);
}

PodVec<u8> read_entire_file_pod(const std::string& path) {
    return read_named_file_pod(path, kWholeFile);
}

std::string read_entire_text_file(const std::string& path) {
    std::string bytes;
    if (!read_named_file(path, kWholeFile, &bytes)) {
        return {};
    }
    if (bytes.empty()) {
        KAVO_LOG_ERROR("Failed to read form: %s", path.c_str());
        return {};
    }
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Only a return directly before a line feed goes: "a\r\nb" becomes "a\nb", "\r\r\n"
        // becomes "\r\n", and a return at the very end stays.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        }
        text.push_back(bytes[i]);
    }
    return text;
}

bool read_entire_file(const std::string& path, std::string* out) {
    // Read into a local first, so a read that fails partway has nothing of the caller's to
    // overwrite.
    std::string bytes;
    if (!read_named_file(path, kWholeFile, &bytes)) {
        return false;
    }
    *out = std::move(bytes);
    return true;
}

std::vector<unsigned char> read_entire_file_from_file_handle(std::FILE* handle) {
    std::vector<unsigned char> bytes;
    if (handle == nullptr) {
        return bytes;
    }
    // read_stream clears the vector on a short read, so its result isn't needed here. The stream
    // is not closed and stays the caller's.
    read_stream(handle, &bytes, nullptr);
    return bytes;
}

bool save_file(const std::string& path, const void* data, size_t size, platform::SavedFileAccess access) {
    const int error = platform::replace_file_atomically(path.c_str(), data, size, access);
    if (error != 0) {
        KAVO_LOG_ERROR("Unable to write %s: %s", path.c_str(),
                       error == platform::kNotRegularFile ? "not a regular file" : std::strerror(error));
        return false;
    }
    return true;
}

bool write_entire_file(const std::string& path, const std::vector<unsigned char>& bytes) {
    return save_file(path, bytes.data(), bytes.size());
}

bool write_entire_file(const std::string& path, Slice<const u8> bytes) {
    // The checked cast stops a negative count before it could wrap to a huge size_t.
    u64 size = KAVO_CAST(u64, bytes.count);
    return save_file(path, bytes.data, static_cast<size_t>(size));
}

bool write_entire_file(const std::string& path, Slice<u8> bytes) {
    // Naming Slice<const u8> selects the overload above; passing bytes itself would call this one
    // again without end.
    return write_entire_file(path, Slice<const u8>{bytes.data, bytes.count});
}

bool write_entire_file(const char* path, const std::string& text) {
    if (path == nullptr) {
        return false;
    }
    return save_file(path, text.data(), text.size());
}

bool write_entire_file(const std::string& path, const std::string& text) {
    return save_file(path, text.data(), text.size());
}

bool copy_file_long_path(const std::string& from, const std::string& to) {
    return platform::copy_file(platform::native_path(from).c_str(), platform::native_path(to).c_str()) == 0;
}

bool delete_file(const std::string& path) {
    std::string native = platform::native_path(path);
    std::string folded;
    folded.reserve(native.size());
    for (size_t i = 0; i < native.size(); ++i) {
        folded.push_back(native[i]);
        // A pair of slashes is written once and its second skipped: "a//b" becomes "a/b", "a////b"
        // becomes "a//b".
        if (native[i] == '/' && i + 1 < native.size() && native[i + 1] == '/') {
            ++i; // one pass: "///" becomes "//"
        }
    }
    return platform::remove_file(folded.c_str()) == 0;
}

int open_in_explorer(const std::string& folder) {
    // A folder named like an option ("--help") must stay a folder.
    std::string argument = (!folder.empty() && folder[0] == '-') ? "./" + folder : folder;
    int status = 0;
    // Blocks until xdg-open exits. The return value tells whether it could be started, status how
    // it ended.
    int error = platform::run_and_wait({"xdg-open", argument}, &status);
    if (error != 0) {
        KAVO_LOG_ERROR("Could not start the file manager for %s (error %d)", folder.c_str(), error);
        return -1;
    }
    return status;
}

} // namespace Kavo
