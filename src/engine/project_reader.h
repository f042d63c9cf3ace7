#pragma once
// A project file read off the render thread. libconfig takes seconds over a
// long text (about five for the 64 MiB any settings document may hold), and
// the records a short one holds cost their whole size (an entity's is about
// 10 KB, and 10,000 of them take a quarter of a second to read), which a frame
// would otherwise wait out: the engine reads a project file of more than
// kProjectReadInFrameBytes here and opens what it read in a later frame.
// One read at a time on a thread of its own; a newer start() or abandon()
// drops the result of the one before (a parse runs to its end: libconfig
// cannot be stopped halfway, so the thread finishes it and throws it away).
// Used from one thread (the render thread); the destructor waits for a read
// in progress.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/project_settings.h"
#include "utils/types.h"

namespace Kavo {

// Project files up to this size are read within the frame that opens them:
// such a file holds at most about 5,000 records (an empty one takes three
// bytes), read in about a tenth of a second.
inline constexpr u64 kProjectReadInFrameBytes = u64{16} << 10;

class ProjectReader {
public:
    struct Result {
        std::string path;
        Option<Config::ProjectSettings> settings; // empty: the file did not read as a project
        r64 seconds = 0.0;                        // the read's own time
    };

    ProjectReader() = default;
    ProjectReader(const ProjectReader&) = delete;
    ProjectReader& operator=(const ProjectReader&) = delete;
    ~ProjectReader();

    void start(std::string path);
    void abandon();
    // The newest read's result once it is done; nothing while it runs or
    // when none was started since the last result.
    std::optional<Result> take();

private:
    void run();

    std::mutex mutex_; // guards generation_, waiting_, result_ and closing_ (caller and thread_)
    std::condition_variable wake_;
    std::thread thread_;
    u64 generation_ = 0;                  // of the newest start() or abandon()
    std::optional<std::string> waiting_;  // the path the thread reads next
    std::optional<Result> result_;        // of generation_, once read
    bool closing_ = false;
};

} // namespace Kavo
