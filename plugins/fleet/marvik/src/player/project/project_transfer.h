#pragma once
// The project a vehicle's operator station keeps on the fleet server: packed
// from the open project's folder and uploaded after a save, received,
// unpacked into a private folder and opened. A received project is written
// only below its destination folder: paths that are absolute, hold "..", or
// would pass a symlink are refused, and so are projects that would make the
// host run code (shared libraries among the files, plug-in folders in the
// project file).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "fleet_shared/fleet_types.h"
#include "fleet_shared/project_bundle.h"
#include "lib/fleet_port.h"
#include "lib/host.h"

namespace marvik {

using fleet_shared::Project;
using OtherFiles = std::vector<std::pair<std::vector<uint8_t>, std::string>>;

// Collection stops with an error past this many bytes of files.
inline constexpr size_t kMaxCollectedBytes = size_t{256} << 20;
// The largest compressed project one request frame can carry.
inline constexpr size_t kMaxUploadBytes = 52'428'800;
// A received project file's text is held to what the program takes of any
// settings document (64 MiB) before anything parses or writes it; its other
// files keep the bundle's own cap.
inline constexpr size_t kMaxProjectTextBytes = size_t{64} << 20;

// Every file of `folder` but those named "project.qproj", depth first in
// listing order, with its path relative to `folder`; an error text.
std::variant<OtherFiles, std::string> collect_other_files(const std::filesystem::path& folder,
                                                          size_t max_bytes = kMaxCollectedBytes);

// Saves, packs the open project with `entity_id` as its remote streamer and
// queues the upload; an error text.
std::string pack_and_upload_project(Host& host, FleetPort& fleet, const fleet_shared::VehicleId& vehicle,
                                    const std::string& entity_id, size_t max_upload = kMaxUploadBytes);

// Received project data decoded, its project text held to
// kMaxProjectTextBytes; `stop` set ends it early (an error text).
std::variant<Project, std::string> decode_project(const std::vector<uint8_t>& data,
                                                  const std::atomic<bool>* stop = nullptr);

// A received project written out and checked, for the host to open.
struct PreparedProject {
    std::string remote_zirodava; // its remote streamer's uuid text
    std::string file;            // its project file
};

// Checks `project` (its paths, and its project file's text read once as the
// host will read it: within the host's bounds on settings text, a project,
// no plug-in folders) and writes it to "<root>/fleet_client" (emptied
// first); an error text (nothing written). Every step that takes time with
// the project's size is here, none in prepared_project's opening; `stop`
// set ends it between files.
std::variant<PreparedProject, std::string> prepare_project(const Project& project, const std::filesystem::path& root,
                                                           const std::atomic<bool>* stop = nullptr);

// Prepares received project data (or the default project, when it does not
// decode or is refused: "Failed to decode project ..." or "Failed to load
// project ..." is logged first) and a project at hand on one thread of the
// decoder's own, so that no step of a large or hostile project holds up the
// frame that received it. One project at a time: a newer start() (or abandon()) stops the one
// still being prepared and drops its result, and a project waiting for the
// thread is replaced by the newer one. Used from one thread (the player's);
// the destructor stops the thread and waits for it.
class ProjectDecoder {
public:
    using Result = std::variant<PreparedProject, std::string>;

    explicit ProjectDecoder(std::filesystem::path root) : root_(std::move(root)) {}
    ProjectDecoder(const ProjectDecoder&) = delete;
    ProjectDecoder& operator=(const ProjectDecoder&) = delete;
    ~ProjectDecoder();

    void start(std::vector<uint8_t> data);
    void start(Project project);
    void abandon();
    // The newest project's result once it is prepared; nothing while it is
    // being prepared or when none was started since the last result.
    std::optional<Result> take_result();

private:
    using Input = std::variant<std::vector<uint8_t>, Project>;
    void submit(std::optional<Input> input);
    void run();
    Result prepare(Input& input, const std::atomic<bool>& stop) const;

    const std::filesystem::path root_;
    std::mutex mutex_; // guards the fields below but thread_ (caller and thread_)
    std::condition_variable wake_;
    std::thread thread_;
    uint64_t generation_ = 0;           // of the newest start() or abandon()
    std::optional<Input> waiting_;      // for the thread, of generation_
    std::shared_ptr<std::atomic<bool>> stop_running_; // of the one being prepared
    std::optional<Result> result_;      // of generation_, once prepared
    bool closing_ = false;
};

// prepare_project, then the host opens it; the project's remote streamer
// uuid text, or an error text.
std::variant<std::string, std::string> unpack_and_load_project(Host& host, const Project& project,
                                                               const std::filesystem::path& root);

Project default_project();

} // namespace marvik
