/*
 * Packs the open project with the files around it into an upload, and turns a received bundle back
 * into a project folder the host can open. Sending runs straight through in the caller: save,
 * read, collect, encode, check the size, upload. Receiving goes through ProjectDecoder, whose
 * worker thread decodes, checks and writes, while the owner picks up the outcome with take_result.
 * Only the newest submitted project counts; a generation number and a stop flag retire older work.
 * Errors travel as text, and functions that return a plain string use an empty one for success.
 */
#include "player/project/project_transfer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <libconfig.h>

#include "kavo_plugin_sdk/named_file.h"
#include "kavo_plugin_sdk/params.h"
#include "kavo_plugin_sdk/saved_file.h"
#include "kavo_plugin_sdk/settings_text.h"
#include "fleet_shared/fleet_codec.h"
#include "lib/log.h"
#include "utils/key_folder.h"
#include "kavo_plugin_sdk/thread_name.h"

namespace marvik {

namespace fs = std::filesystem;

namespace {

// Has to equal the uuid of the "remote_zirodava" child in kDefaultProjectText, because
// default_project hands it out as the entity to use in that project.
constexpr const char* kDefaultRemoteZirodava = "9efa6c20-56fa-4021-4da1-f6a82e811d1e";
constexpr const char* kProjectFileName = "project.qproj";

// Goes through the same checks as a received project, so it must keep its "config" group and name
// no plug-in folders.
const char kDefaultProjectText[] = R"(config : {
    scene_manager : {
        next_scene_id : 1;
        scenes : ( {
                scene_id : 0;
                uuid : "b00e8039-83c0-4e92-8c74-0191802c5406";
                root_entity : {
                    uuid : "863863d3-94ef-49b3-08c6-192acdab420c";
                    entity_color : [ 0.98, 0.66444, 0.3038, 1.0 ];
                    children : ( {
                            uuid : "9efa6c20-56fa-4021-4da1-f6a82e811d1e";
                            entity_color : [ 0.98, 0.66444, 0.3038, 1.0 ];
                            position : [ 1.4, 0.6, -2.0 ];
                            scale : [ 0.5, 0.5, 0.5 ];
                            type : "remote_zirodava";
                            stream : {
                                id : 1;
                                uuid : "efbaa23a-22ed-49b5-bbe5-76dce9b15c63";
                                color : [ 0.98, 0.66444, 0.3038, 1.0 ];
                                width : 1056;
                                height : 594;
                                exposure_algo : {
                                    regions : ( {
                                            left : [ 0.0, 0.0 ];
                                            right : [ 0.0, 1.0 ];
                                        } );
                                };
                                capture : {
                                    impl : "lltp";
                                };
                            };
                        }, {
                            id : "forward";
                            uuid : "46e1f3fd-f6fb-4cea-6499-3c830c8b07a9";
                            entity_color : [ 0.98, 0.66444, 0.3038, 1.0 ];
                            position : [ 0.0, -0.0, -3.0 ];
                            scale : [ 1.288972, 1.288972, 1.288972 ];
                            type : "panorama_video";
                            pv : {
                                type : "flat_video_config";
                                dewarping_view : {
                                    k : [ 1.0, 0.0, 0.0, 0.0, 0.0 ];
                                };
                                streams : ( {
                                        id : 1;
                                        uuid : "77a6df70-3093-4b9f-a7d9-a945ddb57bed";
                                        name : "forward";
                                        color : [ 0.98, 0.66444, 0.3038, 1.0 ];
                                        type : "video";
                                        width : 1024;
                                        height : 576;
                                        exposure_algo : {
                                            regions : ( {
                                                    left : [ 0.0, 0.0 ];
                                                    right : [ 0.0, 1.0 ];
                                                } );
                                        };
                                        capture : {
                                            impl : "clone";
                                            clone_stream : "efbaa23a-22ed-49b5-bbe5-76dce9b15c01";
                                            sync_calibration : true;
                                            sync_crop_and_vignetting : true;
                                            sync_stream_name_from_zirodava : true;
                                        };
                                    } );
                            };
                        } );
                };
            } );
    };
    automatic_video_packing : true;
};
)";

// Escapes backslashes and quotes, so that a path such as a"b shows as "a\"b" and its end stays
// clear in a message.
std::string quoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

bool valid_utf8(const std::string& s) {
    return kavo_sdk::valid_utf8_text(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string errno_text(int e) {
    return std::strerror(e);
}

// A marker rather than a message: callers compare read_file's result with it and word their own
// text with the limit that applied.
constexpr const char* kTooMuch = "too much";

// The bytes of the file at `path` into `out`, through the SDK's opener of
// named files (only a regular file, opened without waiting for a pipe's
// writer: a name may be given to a pipe after the folder was listed);
// kTooMuch when it holds more than `limit` bytes, or an error text.
std::string read_file(const fs::path& path, size_t limit, std::vector<uint8_t>& out) {
    // Zeroed first, so the refusal text below has a defined size to show even if the call never
    // filled it in.
    struct stat opened {};
    const int error = Kavo::platform::read_regular_file(path.c_str(), limit, &out, &opened);
    if (error == Kavo::platform::kFileTooLarge) {
        return kTooMuch;
    }
    return error == 0 ? std::string()
                      : Kavo::platform::regular_file_refusal_text(error, path.string(),
                                                                  static_cast<std::uint64_t>(opened.st_size), limit);
}

// Collects into `out` with paths prefixed by `prefix`.
std::string collect_into(const fs::path& folder, const std::string& prefix, OtherFiles& out, size_t& total,
                         size_t max_bytes) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return ec.message();
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return ec.message();
        }
        const fs::path entry = it->path();
        // Kept apart from `ec`, so a failed type query does not pass for a failed listing. Such an
        // entry counts as not regular and is tried as a folder below.
        std::error_code type_error;
        const bool regular = fs::is_regular_file(entry, type_error);
        const std::string name = entry.filename().string();
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        if (regular) {
            // Skipped with a warning instead of failing, so one file with an unusable name does
            // not block the upload of the rest.
            if (name.empty() || !valid_utf8(name)) {
                log(LogLevel::Warn, kProjectTarget, "Skipping invalid file" + quoted(entry.string()));
                continue;
            }
            // The project text travels in its own field of Project, so a file of this name is left
            // out, at whatever depth it lies.
            if (name == kProjectFileName) {
                continue;
            }
            std::vector<uint8_t> bytes;
            // The limit is what remains of the budget for the whole tree. With 100 bytes allowed
            // and 70 collected, a file of 40 is refused at a limit of 30. Since no read exceeds
            // the remainder, total never passes max_bytes and the subtraction cannot wrap.
            if (std::string error = read_file(entry, max_bytes - total, bytes); !error.empty()) {
                if (error == kTooMuch) {
                    return "The project folder holds more than " + std::to_string(max_bytes >> 20) +
                           " MiB of files; it is not uploaded";
                }
                return error;
            }
            total += bytes.size();
            out.emplace_back(std::move(bytes), relative);
            continue;
        }
        // Whatever is not a regular file is entered as a folder, sharing `out` and `total`; if it
        // cannot be listed, the whole collection ends with that error.
        if (std::string error = collect_into(entry, relative, out, total, max_bytes); !error.empty()) {
            return error;
        }
    }
    return {};
}

// The components of a received relative path ('/' or '\\' separated), or
// an error text when it is absolute, empty or leads out of its folder.
std::variant<std::vector<std::string>, std::string> safe_components(const std::string& path) {
    // The colon test catches drive prefixes such as C:x, which carry no leading separator.
    if (path.empty() || path.front() == '/' || path.front() == '\\' || (path.size() > 1 && path[1] == ':')) {
        return "The received project names the absolute path " + quoted(path) + "; it is refused";
    }
    std::vector<std::string> parts;
    std::string part;
    // Runs one step past the last character so that the final part is closed like the others; the
    // size test comes first for that reason. Empty parts and "." vanish: a//./b\c gives a, b, c.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            // Refused wherever it stands, even in a/../b, which would stay inside the folder;
            // nothing is resolved here.
            if (part == "..") {
                return "The received project names the path " + quoted(path) +
                       " outside its folder; it is refused";
            }
            if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else if (path[i] == '\0') {
            // File system calls end a path at a zero byte, so the name checked and the name
            // written could differ.
            return "The received project names an invalid path; it is refused";
        } else {
            part += path[i];
        }
    }
    // Reached by paths such as "./", and it lets callers use back() on the result without a test
    // of their own.
    if (parts.empty()) {
        return "The received project names an empty path; it is refused";
    }
    return parts;
}

bool is_shared_library(const std::string& name) {
    const auto ends = [&](const char* suffix) {
        // The length test comes first, since stepping back further than the name is long would
        // point before its start.
        const size_t n = std::strlen(suffix);
        return name.size() >= n && strncasecmp(name.c_str() + name.size() - n, suffix, n) == 0;
    };
    // The last test covers versioned names such as libx.so.1, which do not end in .so.
    return ends(".so") || ends(".dll") || ends(".dylib") || name.find(".so.") != std::string::npos;
}

constexpr const char* kPluginFoldersRefused =
    "The received project names plug-in folders (plugin_dll_paths), whose code the host would run; it is "
    "refused";

// The received project file's text read once, as the host will read it: first
// judged by the host's own bounds on settings text (records, settings in all,
// nesting, tokens, no @include), so that nothing here parses what the host
// would refuse at its first scan; then parsed, and refused when it does not
// read as a project or names plug-in folders the host would load code from
// (the list, or the single folder of older projects, which the host adds to
// the list when it opens the project). Empty when the host may open it.
std::string project_text_refusal(const std::string& text) {
    if (std::string breach = kavo_sdk::settings_text_breach(text); !breach.empty()) {
        return "The received project file is refused: " + breach;
    }
    // From here to config_destroy there is no early return, so the parsed tree is freed on each
    // path. The parser's error text belongs to `config` and is therefore copied into `refusal`
    // before that.
    config_t config;
    config_init(&config);
    std::string refusal;
    if (config_read_string(&config, text.c_str()) != CONFIG_TRUE) {
        const char* why = config_error_text(&config);
        refusal = "The received project file does not read as settings: line " +
                  std::to_string(config_error_line(&config)) + " " + (why ? why : "");
    } else if (const config_setting_t* root = config_lookup(&config, "config");
               root == nullptr || !config_setting_is_group(root)) {
        refusal = "The received project file holds no \"config\" group";
    } else {
        const config_setting_t* paths = config_lookup(&config, "config.plugin_dll_paths");
        const config_setting_t* path = config_lookup(&config, "config.plugin_dll_path");
        // Naming a setting is not enough for a refusal: an empty string for the single folder and
        // an empty list are let through, as they add no folder. A setting of another type counts
        // as not empty and is refused.
        const bool empty_text = path != nullptr && config_setting_type(path) == CONFIG_TYPE_STRING &&
                                *config_setting_get_string(path) == '\0';
        const bool empty_list = paths != nullptr && config_setting_is_aggregate(paths) == CONFIG_TRUE &&
                                config_setting_length(paths) == 0;
        if ((paths != nullptr && !empty_list) || (path != nullptr && !empty_text)) {
            refusal = kPluginFoldersRefused;
        }
    }
    config_destroy(&config);
    return refusal;
}

// Writes `bytes` to `path`, owner-only, replaced whole (the SDK's saved-file
// writer); never through a link planted at the name.
std::string write_new_file(const fs::path& path, const uint8_t* bytes, size_t size) {
    std::error_code ec;
    // symlink_status looks at the name itself, where status would report on the link's target. A
    // name that does not exist yet passes.
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        return path.string() + ": " + errno_text(ELOOP);
    }
    if (std::string error = kavo_sdk::save_file(path.string(), bytes, size, kavo_sdk::SavedFileAccess::owner_only);
        !error.empty()) {
        return path.string() + ": " + error;
    }
    return {};
}

} // namespace

// All or nothing: after an error the files gathered so far are dropped with it, so nobody gets a
// partial list.
std::variant<OtherFiles, std::string> collect_other_files(const fs::path& folder, size_t max_bytes) {
    OtherFiles files;
    size_t total = 0;
    if (std::string error = collect_into(folder, "", files, total, max_bytes); !error.empty()) {
        return error;
    }
    return files;
}

std::string pack_and_upload_project(Host& host, FleetPort& fleet, const fleet_shared::VehicleId& vehicle,
                                    const std::string& entity_id, size_t max_upload) {
    // Saved first, because everything below reads the project back from disk and would otherwise
    // send its last saved state.
    host.save_project();
    const auto folder = host.project_folder();
    if (!folder) {
        return "Project path was None";
    }
    const auto file = host.project_file();
    if (!file) {
        return "Project file path was None";
    }
    std::vector<uint8_t> projectBytes;
    // The raw file is held to the request limit already here, which spares collecting and encoding
    // for a project that cannot fit.
    std::string readError = read_file(*file, max_upload, projectBytes);
    std::string text(projectBytes.begin(), projectBytes.end());
    if (readError.empty() && !valid_utf8(text)) {
        readError = "invalid UTF-8";
    }
    if (readError == kTooMuch) {
        return "The project file " + *file + " holds more than the " + std::to_string(max_upload) +
               " a request can carry; it is not uploaded";
    }
    if (!readError.empty()) {
        return "Failed to read project from path " + *file + ": " + readError;
    }
    auto files = collect_other_files(*folder);
    if (auto* error = std::get_if<std::string>(&files)) {
        return *error;
    }
    // The text and the files are moved in, so neither `text` nor `files` may be used after this
    // point.
    Project project{entity_id, std::move(text), std::move(std::get<OtherFiles>(files))};
    auto bundle = fleet_shared::encode_project_bundle(project);
    if (auto* error = std::get_if<std::string>(&bundle)) {
        return *error;
    }
    auto& bytes = std::get<std::vector<uint8_t>>(bundle);
    // The limit holds for the request as it travels, where most bytes of
    // the bundle take two.
    const size_t request = fleet_shared::upload_project_message_size(vehicle, bytes);
    // Measured on the request and not on the bundle: a bundle below max_upload can still be
    // refused, which is why the message gives both numbers.
    if (request > max_upload) {
        return "The packed project has " + std::to_string(bytes.size()) + " bytes, whose upload request takes " +
               std::to_string(request) + ", more than the " + std::to_string(max_upload) +
               " a request can carry; it is not uploaded";
    }
    if (auto error = fleet.upload_project(vehicle, std::move(bytes))) {
        return error->text();
    }
    return {};
}

// `stop` is polled by the decoder while it reads and may be null for a caller that never cancels.
std::variant<Project, std::string> decode_project(const std::vector<uint8_t>& data, const std::atomic<bool>* stop) {
    fleet_shared::BundleReading reading;
    reading.max_project_text = kMaxProjectTextBytes;
    reading.stop = stop;
    return fleet_shared::decode_project_bundle(data, reading);
}

// Drops the waiting input and flags the running one, then joins. The join stands outside the lock
// because the worker needs the mutex once more to leave its loop; holding it here would block both
// for good.
ProjectDecoder::~ProjectDecoder() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        waiting_.reset();
        if (stop_running_) {
            stop_running_->store(true);
        }
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ProjectDecoder::start(std::vector<uint8_t> data) {
    submit(Input(std::in_place_index<0>, std::move(data)));
}

void ProjectDecoder::start(Project project) {
    submit(Input(std::in_place_index<1>, std::move(project)));
}

// Submits nothing, which still moves the generation on: waiting input and a finished result are
// dropped, and a running preparation is told to stop.
void ProjectDecoder::abandon() {
    submit(std::nullopt);
}

// Makes `input` the only one that counts. The slot holds a single entry, so of three quick calls
// only the last is sure to be prepared. Must be called from one thread at a time, since thread_ is
// tested and assigned outside the mutex.
void ProjectDecoder::submit(std::optional<Input> input) {
    const bool wanted = input.has_value();
    std::optional<Input> replaced; // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        // Whatever the worker is busy with now carries an older number, so its result is thrown
        // away even if it finishes before it sees the stop flag.
        ++generation_;
        replaced = std::move(waiting_);
        waiting_ = std::move(input);
        result_.reset();
        if (stop_running_) {
            stop_running_->store(true);
        }
    }
    if (!wanted) {
        return;
    }
    // The worker starts with the first real input, so an owner that never receives a project has
    // no extra thread. A thread that starts after the input was stored still finds it, because the
    // wait tests waiting_ before it sleeps.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] {
                kavo_sdk::set_thread_name("marvik-project");
                run();
            });
        } catch (const std::system_error&) {
            // No thread to be had: prepared here.
            std::lock_guard lock(mutex_);
            // No worker exists in this branch, so the input stored above is still there and nobody
            // else wants the mutex while it is held through the whole preparation. The caller
            // waits for the file work, and the next start tries for a thread again.
            Input now = std::move(*waiting_);
            waiting_.reset();
            const std::atomic<bool> never{false};
            result_ = prepare(now, never);
            return;
        }
    }
    wake_.notify_all();
}

void ProjectDecoder::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return closing_ || waiting_.has_value(); });
        if (closing_) {
            return;
        }
        // Input, generation and stop flag are taken in one locked step. A submit therefore comes
        // either before, and replaces the input, or after, and finds the flag of the work it has
        // to stop.
        Input input = std::move(*waiting_);
        waiting_.reset();
        const uint64_t generation = generation_;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        stop_running_ = stop;
        lock.unlock();
        Result result = prepare(input, *stop);
        // Frees what is left of the input before the lock is taken again, so a large project does
        // not hold up the owner's calls.
        Input().swap(input);
        lock.lock();
        stop_running_.reset();
        // Picked up as generation 4 and overtaken by a submit that makes it 5, the result is
        // dropped here; the loop then finds the newer input or waits.
        if (generation == generation_) {
            result_ = std::move(result);
        }
    }
}

// Runs without the lock on the worker. A Project handed in directly is prepared as it is and its
// error returned, while received bytes fall back to the default project when they cannot be used.
ProjectDecoder::Result ProjectDecoder::prepare(Input& input, const std::atomic<bool>& stop) const {
    if (auto* project = std::get_if<Project>(&input)) {
        return prepare_project(*project, root_, &stop);
    }
    std::variant<Project, std::string> decoded = decode_project(std::get<0>(input), &stop);
    // The received bytes are no longer needed once decoded; swapping frees their memory before the
    // files are written, where clear() would keep it.
    std::vector<uint8_t>().swap(std::get<0>(input));
    if (auto* error = std::get_if<std::string>(&decoded)) {
        if (stop.load()) {
            return *error; // dropped: a newer project took its place
        }
        log_repeatable(LogLevel::Error, kPlayerTarget, "Failed to decode project " + *error);
        return prepare_project(default_project(), root_, &stop);
    }
    Result prepared = prepare_project(std::get<Project>(decoded), root_, &stop);
    // A received project refused (a path out of its folder, a shared
    // library, a second project file, a text the host would not open) or
    // not written: the default project stands in, as for one that does not
    // decode, so the session never goes on in the project of the one before.
    if (auto* error = std::get_if<std::string>(&prepared); error != nullptr && !stop.load()) {
        log_repeatable(LogLevel::Error, kPlayerTarget, "Failed to load project " + *error);
        std::variant<Project, std::string>().swap(decoded);
        return prepare_project(default_project(), root_, &stop);
    }
    return prepared;
}

std::optional<ProjectDecoder::Result> ProjectDecoder::take_result() {
    std::lock_guard lock(mutex_);
    std::optional<Result> result = std::move(result_);
    // Moving from an optional leaves it engaged, so without this reset the next call would return
    // an emptied result instead of none.
    result_.reset();
    return result;
}

// Checks the whole project first, then replaces the folder fleet_client under `root` with it. A
// refusal by the checks leaves the previous folder untouched; a failure or stop while writing
// leaves a partly filled one, which the next run clears. A null `stop` means the call cannot be
// cancelled.
std::variant<PreparedProject, std::string> prepare_project(const Project& project, const fs::path& root,
                                                           const std::atomic<bool>* stop) {
    using Result = std::variant<PreparedProject, std::string>;
    const auto fail = [](std::string text) {
        return Result(std::in_place_index<1>, std::move(text));
    };
    const auto stopped = [stop] {
        return stop != nullptr && stop->load(std::memory_order_relaxed);
    };
    log_repeatable(LogLevel::Info, kProjectTarget, "Loading project");
    // Everything is checked before anything is written.
    if (project.project.size() > kMaxProjectTextBytes) {
        return fail(fleet_shared::project_text_too_long(kMaxProjectTextBytes));
    }
    // Holds the split paths in the order of other_files, so targets[i] names the place for
    // other_files[i] in the writing loop.
    std::vector<std::vector<std::string>> targets;
    for (const auto& [bytes, path] : project.other_files) {
        auto parts = safe_components(path);
        if (auto* error = std::get_if<std::string>(&parts)) {
            return fail(*error);
        }
        const auto& components = std::get<std::vector<std::string>>(parts);
        // Judged by the last component, so a folder named x.so does not count, while bin/x.so
        // does.
        if (is_shared_library(components.back())) {
            return fail("The received project holds the shared library " + quoted(path) +
                        ", which the host would run; it is refused");
        }
        // It would be written over the project file that is checked here.
        if (components.size() == 1 && components.front() == kProjectFileName) {
            return fail("The received project holds a second project file " + quoted(path) + "; it is refused");
        }
        targets.push_back(std::move(std::get<std::vector<std::string>>(parts)));
    }
    if (std::string refusal = project_text_refusal(project.project); !refusal.empty()) {
        return fail(std::move(refusal));
    }
    // The last chance to stop before the old folder is deleted; a project already overtaken then
    // costs nothing on disk.
    if (stopped()) {
        return fail(fleet_shared::kBundleReadingStopped);
    }
    const fs::path destination = root / "fleet_client";
    std::error_code ignored;
    // Cleared so that no file of the previous project stays beside the new one. Its own error is
    // ignored; the calls that follow report what stops them.
    fs::remove_all(destination, ignored);
    if (std::string error = ensure_private_directory(destination); !error.empty()) {
        return fail(error);
    }
    const fs::path file = destination / kProjectFileName;
    if (std::string error = write_new_file(file, reinterpret_cast<const uint8_t*>(project.project.data()),
                                           project.project.size());
        !error.empty()) {
        return fail(error);
    }
    for (size_t i = 0; i < targets.size(); ++i) {
        if (stopped()) {
            return fail(fleet_shared::kBundleReadingStopped);
        }
        fs::path at = destination;
        // Makes the folders one level at a time: for a/b/c.png first a, then a/b, and c.png is
        // written after the loop. With p + 1 on the left, the bound never subtracts from an
        // unsigned size.
        for (size_t p = 0; p + 1 < targets[i].size(); ++p) {
            at /= targets[i][p];
            if (std::string error = ensure_private_directory(at); !error.empty()) {
                return fail(error);
            }
        }
        at /= targets[i].back();
        const auto& bytes = project.other_files[i].first;
        if (std::string error = write_new_file(at, bytes.data(), bytes.size()); !error.empty()) {
            return fail(error);
        }
    }
    const std::string text = file.string();
    if (!valid_utf8(text)) {
        return fail("Project path was Was invalid Utf8");
    }
    // Read once, above: no settings text includes another file, so the
    // files written beside it change nothing the host reads of it.
    return PreparedProject{project.remote_zirodava, text};
}

// The same preparation without a thread, run in the caller and followed at once by the load. Both
// alternatives are strings, so index() alone tells them apart: 0 is the entity id, 1 an error.
std::variant<std::string, std::string> unpack_and_load_project(Host& host, const Project& project,
                                                               const fs::path& root) {
    auto prepared = prepare_project(project, root);
    if (auto* error = std::get_if<std::string>(&prepared)) {
        return std::variant<std::string, std::string>(std::in_place_index<1>, std::move(*error));
    }
    auto& ready = std::get<PreparedProject>(prepared);
    // Reached only when every file is in place, so the host is never pointed at a half-written
    // folder.
    host.load_project(ready.file);
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(ready.remote_zirodava));
}

Project default_project() {
    // The size minus one leaves out the literal's terminating zero, which would otherwise become
    // part of the project text.
    return Project{
        kDefaultRemoteZirodava, std::string(kDefaultProjectText, sizeof(kDefaultProjectText) - 1), {}};
}

} // namespace marvik
