#pragma once
// Kavo::NamedFile: the one way in for a file that a setting, a model, a
// project or a recording names. Such a name comes from outside (a project
// from another station, a model from the web, a hand-edited setting), so
// whatever it names is taken only as the reader asked:
//
// - a regular file, once links are followed: a device, a named pipe or a
//   socket is refused at once, without being opened for reading and without
//   waiting on a pipe that nobody writes to (platform::open_regular_file_descriptor);
// - of at most the reader's own bound: the size is taken from the open file
//   and judged before the first byte is read, so a sparse file of 20 GB costs
//   nothing;
// - where a folder is given (a model's references), only inside that folder
//   once every link is resolved; the folder check looks at the file that was
//   opened, so the path checked is the path read;
// - each refusal logged once, naming what named the file and the file:
//   "File named by texture not read: /dev/zero is not a regular file (a
//   device, pipe or socket)".
//
// A missing file is not logged here: the reader says what it missed in its
// own words. Every reader of such a file goes through NamedFile::open or
// read_named_file; a new reader does too.

#include <memory>
#include <string>
#include <vector>

#include "utils/large_buffer.h"
#include "utils/pod_vec.h"
#include "utils/types.h"

namespace Kavo {

// Who names a file and what its reader takes.
struct FileNaming {
    // What named the file, as the user knows it: a setting ("texture",
    // "matte_image_path"), or a reference ("buffer 0 of /models/a.gltf").
    std::string by;
    // The largest file the reader takes, in bytes.
    u64 maxBytes = 0;
    // When not empty: the file must lie inside this folder, links resolved.
    std::string folder;
};

enum class FileRefusal : i32 {
    none = 0,
    missing,        // nothing of that name (or a folder on the way is missing)
    not_regular,    // a device, named pipe or socket
    folder,         // a folder
    too_large,      // more bytes than the reader takes
    outside_folder, // resolves to a file outside the folder the naming gives
    unreadable,     // no permission, a link loop, a read error
};

class NamedFile {
public:
    NamedFile() = default;
    ~NamedFile();
    NamedFile(NamedFile&& other) noexcept;
    NamedFile& operator=(NamedFile&& other) noexcept;
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;

    // Opens path as naming says. Not open on a refusal: *refusal (optional)
    // says which; the reason is logged, unless why is given, which then
    // receives it instead ("/dev/zero is not a regular file (...)") for the
    // caller's own line. A missing file is never logged. On a refusal errno
    // holds the system's error code where there is one (EACCES, ELOOP, ...).
    static NamedFile open(const std::string& path, const FileNaming& naming, FileRefusal* refusal = nullptr,
                          std::string* why = nullptr);

    bool isOpen() const { return fd_ >= 0; }
    u64 size() const { return size_; }
    // The file's path with every link resolved (the path given when the
    // system cannot tell).
    const std::string& resolvedPath() const { return resolved_; }
    // Exactly size bytes at offset; false when the file ends first or fails.
    bool readAt(u64 offset, void* dst, size_t size) const;
    // At most size bytes at offset: the count read (0 at the file's end, which
    // a file still being written moves on), -1 when the read fails.
    i64 readSomeAt(u64 offset, void* dst, size_t size) const;
    // The whole file, as large as it was when opened; false (logged) on a
    // short or failed read.
    bool readAll(std::string* out) const;
    bool readAll(std::vector<u8>* out) const;
    bool readAll(LargeVec<u8>* out) const;
    void close();

private:
    template <typename Bytes> bool readInto(Bytes* out) const;
    int fd_ = -1;
    u64 size_ = 0;
    std::string path_;
    std::string resolved_;
};

// The whole file a setting, model, project or recording names, through
// NamedFile::open: false with out empty on a refusal (logged, a missing file
// excepted) or a failed read.
bool read_named_file(const std::string& path, const FileNaming& naming, std::string* out,
                     FileRefusal* refusal = nullptr);
bool read_named_file(const std::string& path, const FileNaming& naming, std::vector<u8>* out,
                     FileRefusal* refusal = nullptr);
bool read_named_file(const std::string& path, const FileNaming& naming, LargeVec<u8>* out,
                     FileRefusal* refusal = nullptr);
// The same into a PodVec (naming.maxBytes below 2 GiB): length 0 on failure.
PodVec<u8> read_named_file_pod(const std::string& path, const FileNaming& naming);

// The text of a refusal for a file at path, as logged after "File named by
// <by> not read: ".
std::string file_refusal_text(FileRefusal refusal, const std::string& path, const FileNaming& naming, u64 size);
// Logs a refusal's text (why, as NamedFile::open gave it) the way the opener
// does, for a caller that took the text for its own use too.
void log_file_refusal(const FileNaming& naming, const std::string& why);

} // namespace Kavo
