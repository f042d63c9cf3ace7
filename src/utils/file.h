#pragma once
// Whole-file reads and writes, and Kavo::File, a thin owning wrapper of a C
// runtime stream for files that are streamed (recordings).
//
// Every failure is reported to the caller (an empty result or false) and
// logged once with the path; nothing here ends the process except a negative
// length handed in by the caller (a broken invariant).

#include <cstdio>
#include <string>
#include <vector>

#include "platform/header_only/kavo_file_replace.h"
#include "utils/pod_vec.h"
#include "utils/types.h"

namespace Kavo {

enum class SeekOrigin : int { start = 0, current = 1, end = 2 };

// Owns one C runtime stream; null when closed. One thread at a time.
class File {
public:
    File() = default;
    explicit File(std::FILE* handle) : handle_(handle) {}
    ~File() { close(); }
    File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    File& operator=(File&& other) noexcept;
    // Takes ownership of handle, closing the one held before.
    File& operator=(std::FILE* handle);
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Closes the held stream and opens path (UTF-8) with a C runtime mode
    // ("rb", "wb", "ab"...). Returns the new handle, null on failure.
    std::FILE* open(const std::string& path, const std::string& mode);
    void close();
    // 64-bit seek; 0 on success.
    int seek(i64 offset, SeekOrigin origin);
    // Current position, -1 on failure.
    i64 tell();
    // Reads exactly buffer.len bytes; false for a buffer of length 0 or a short read.
    bool readPod(PodVec<u8>& buffer);
    // Reads exactly size bytes into data; false on a short read.
    bool read(void* data, size_t size);
    // Writes all size bytes; false on a short write.
    bool write(const void* data, size_t size);
    bool flush();

    std::FILE* handle() const { return handle_; }
    bool isOpen() const { return handle_ != nullptr; }

private:
    std::FILE* handle_ = nullptr;
};

// --- Whole files. A missing file gives an empty result without a message. ---
// These read the program's own files: regular files only (a named pipe,
// device or socket is refused with a logged error instead of blocking the
// caller), of less than kWholeFileMaxBytes. A file that a setting, a model,
// a project or a recording names is read through read_named_file
// (utils/named_file.h) with its reader's own bound instead.
inline constexpr u64 kWholeFileMaxBytes = 0x7FFFFFFFull;
// Whole file as bytes; empty on any failure, including a short read.
std::vector<unsigned char> read_entire_file(const std::string& path);
// The same into a PodVec.
PodVec<u8> read_entire_file_pod(const std::string& path);
// Whole file as text; a carriage return before a line feed is dropped, as the
// settings files may come from Windows. Empty on failure and for an empty file.
std::string read_entire_text_file(const std::string& path);
// Whole file as raw bytes (line ends kept) into out. An empty file gives true
// and an empty out; false, out untouched, when the file can't be opened or read.
bool read_entire_file(const std::string& path, std::string* out);
// The whole file behind an open stream, from its start, whatever its position;
// empty on failure or a short read.
std::vector<unsigned char> read_entire_file_from_file_handle(std::FILE* handle);

// --- Saved files. Every file the program saves (settings, calibrations, key
// pairs, exports, caches) is written through save_file: a new file beside the
// old one, flushed, renamed over it (platform/header_only/kavo_file_replace.h), so a crash, a
// kill or a full disk leaves the previous file or the new one, never a part.
// A pipe, device, socket or folder at the name is refused, never waited on.
// False, logged with the path and the system's reason, when the file could
// not be replaced; the old file is then as it was.
bool save_file(const std::string& path, const void* data, size_t size,
               platform::SavedFileAccess access = platform::SavedFileAccess::kept);
// Encoders that write a file themselves (stb's stbi_write_png and its
// siblings fopen the path) are handed this sink instead through their
// *_to_func forms: the encoded bytes gathered, then saved with save_file.
struct EncodedFile {
    std::string bytes;
    // stbi_write_func: context is the EncodedFile.
    static void append(void* context, void* data, int size) {
        if (size > 0) {
            static_cast<EncodedFile*>(context)->bytes.append(static_cast<const char*>(data),
                                                            static_cast<size_t>(size));
        }
    }
    bool saveTo(const std::string& path) const { return save_file(path, bytes.data(), bytes.size()); }
};
// The same for whole buffers.
bool write_entire_file(const std::string& path, const std::vector<unsigned char>& bytes);
// A negative count ends the process ("Unable to cast").
bool write_entire_file(const std::string& path, Slice<const u8> bytes);
bool write_entire_file(const std::string& path, Slice<u8> bytes);
bool write_entire_file(const char* path, const std::string& text);
bool write_entire_file(const std::string& path, const std::string& text);

// Copies a file, replacing an existing destination.
bool copy_file_long_path(const std::string& from, const std::string& to);
// Deletes one file; doubled slashes are folded first. False when nothing was deleted.
bool delete_file(const std::string& path);
// Shows a folder in the desktop's file manager. The folder is handed to the
// opener as one argument (never through a shell). The opener's exit status,
// or -1 when it could not be started.
int open_in_explorer(const std::string& folder);

} // namespace Kavo
