#pragma once
// The project a vehicle's operator station keeps on the fleet server: packed
// from the open project's folder and uploaded after a save, received,
// unpacked into a private folder and opened. A received project is written
// only below its destination folder: paths that are absolute, hold "..", or
// would pass a symlink are refused, and so are projects that would make the
// host run code (shared libraries among the files, plug-in folders in the
// project file).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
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

// Every file of `folder` but those named "project.qproj", depth first in
// listing order, with its path relative to `folder`; an error text.
std::variant<OtherFiles, std::string> collect_other_files(const std::filesystem::path& folder,
                                                          size_t max_bytes = kMaxCollectedBytes);

// Saves, packs the open project with `entity_id` as its remote streamer and
// queues the upload; an error text.
std::string pack_and_upload_project(Host& host, FleetPort& fleet, const fleet_shared::VehicleId& vehicle,
                                    const std::string& entity_id, size_t max_upload = kMaxUploadBytes);

std::variant<Project, std::string> decode_project(const std::vector<uint8_t>& data);

// Decodes received project data on a thread of its own, so that a large or
// hostile bundle never holds up the frame that received it. Used from one
// thread (the player's). A newer start() or abandon() drops the result of
// the decoding before it; the destructor waits for every decoding still
// running (each ends by itself, its document capped).
class ProjectDecoder {
public:
    using Result = std::variant<Project, std::string>;

    ProjectDecoder() = default;
    ProjectDecoder(const ProjectDecoder&) = delete;
    ProjectDecoder& operator=(const ProjectDecoder&) = delete;
    ~ProjectDecoder();

    void start(std::vector<uint8_t> data);
    void abandon();
    // The newest decoding's result once it is done; nothing while it runs
    // or when none was started since the last result.
    std::optional<Result> take_result();
    bool running() const { return current_ != nullptr; }

private:
    struct Job;
    void reap(bool all);

    std::shared_ptr<Job> current_;
    std::vector<std::shared_ptr<Job>> abandoned_;
};

// Writes `project` to "<root>/fleet_client" (emptied first) and asks the
// host to open it; the project's remote streamer uuid text, or an error text.
std::variant<std::string, std::string> unpack_and_load_project(Host& host, const Project& project,
                                                               const std::filesystem::path& root);

Project default_project();

} // namespace marvik
