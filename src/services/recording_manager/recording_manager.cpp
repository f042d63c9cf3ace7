/*
 * Records the entities of all scenes into raw files, together with a copy of the project that
 * plays them back, and lets a peer control this over messages. startRecording fixes the folder and
 * start time, walks the entity trees and fills current_; stopRecording finishes the recorders and
 * moves current_ to the list that deleteRecording works on. update() is the periodic driver: it
 * first stops a failed recording, then serves requests on Zirodava or reads responses in the VR
 * viewer. Both roles share remoteSettings_: Zirodava mirrors its project into it, the viewer
 * stores what the peer reported.
 */
#include "services/recording_manager/recording_manager.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "config/config_utils.h"
#include "utils/checked_cast.h"
#include "processing/raw_recording/raw_recording_layout.h"
#include "utils/chrono.h"
#include "utils/file.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/uuid.h"

namespace Kavo {

namespace {

using RequestType = Config::RawRecorderRequestType;
using ResponseType = Config::RawRecorderResponseType;

// While a recording runs, update() sends statistics once more than this time has passed, so about
// ten times a second at most, whatever the frame rate.
constexpr r64 status_interval_seconds = 0.1;

// The request's type as written by the sender; false when the text names no
// known type (such a request is ignored, never taken for a start).
bool request_type_is_known(const std::string& text) {
    Config::Document document;
    if (!document.readText(text.c_str())) {
        return false;
    }
    const config_setting_t* group = config_setting_get_member(document.root(), "config");
    RequestType type = RequestType::start_recording;
    // Only the success of the lookup is returned, so the initial start_recording above never
    // reaches a caller.
    return group != nullptr && Config::lookup_enum_raw_recorder_request_type(group, "type", &type, false);
}

// What a refused request asked for, for its log line: "'start_recording'",
// or "of unknown type". The text is not acted on.
std::string request_type_for_log(const std::string& text) {
    // Declared outside the block below because group points into the document and is still read
    // after it.
    Config::Document document;
    const config_setting_t* group = nullptr;
    if (!text.empty() && document.readText(text.c_str())) {
        group = config_setting_get_member(document.root(), "config");
    }
    RequestType type = RequestType::start_recording;
    if (group == nullptr || !Config::lookup_enum_raw_recorder_request_type(group, "type", &type, false)) {
        return "of unknown type";
    }
    return std::string("'") + Config::raw_recorder_request_type_name(type) + "'";
}

// Without a ring buffer both limits become -1, whatever the project holds: a stored size of 4096
// MB is passed on only while raw_rec_use_ring_buffer is set.
RawRecorderLimits project_limits(const Config::ProjectSettings& p) {
    RawRecorderLimits l;
    l.use_ring_buffer = p.raw_rec_use_ring_buffer;
    l.time_based_ring_buffer = p.raw_rec_time_based;
    l.size_based_ring_buffer = p.raw_rec_size_based;
    l.size_limit_mb = p.raw_rec_use_ring_buffer ? p.raw_rec_ring_buffer_size_mb : -1;
    l.time_limit_sec = p.raw_rec_use_ring_buffer ? p.raw_rec_ring_buffer_limit_sec : -1;
    return l;
}

bool ends_with_separator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// The folder with links and "..", "." resolved as far as it exists.
std::filesystem::path resolved(const std::string& folder) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    // If the file system reports an error, the path is normalised as text only.
    return ec ? std::filesystem::path(folder).lexically_normal() : p;
}

// Whether `folder` is `root` or lies below it.
bool inside(const std::string& folder, const std::string& root) {
    const std::filesystem::path f = resolved(folder);
    const std::filesystem::path r = resolved(root);
    // Compares whole path components, not characters. For the root /data/rec, the folder
    // /data/rec/day1 uses up all root components and is inside, while /data/recordings differs at
    // "recordings" and is not. A root written with a trailing slash ends in an empty component,
    // which the second condition accepts as the end.
    const auto rootEnd = std::mismatch(r.begin(), r.end(), f.begin(), f.end()).first;
    return rootEnd == r.end() || (std::next(rootEnd) == r.end() && rootEnd->empty()); // a trailing "/"
}

// The sender as a line names it.
const char* sender_text(const ReceivedText& received) {
    return received.source.empty() ? "an unknown address" : received.source.c_str();
}

} // namespace

// Returns the text for the first field out of range, or nothing when all fit. A ring buffer size
// of 32 gives "raw_rec_ring_buffer_size_mb 32 is outside 64..2147483647". The ring buffer fields
// are checked even when the ring buffer is switched off.
std::optional<std::string> remote_settings_out_of_range(const Config::RawRecorderRemoteSettings& s) {
    struct Field {
        const char* name;
        i32 value;
        i32 low;
    };
    // The tab's ranges: "Frameskip" from 0, "Ringbuffer Size" from 64 MB,
    // "Ringbuffer Time Span" from 1 s, each up to the largest i32.
    const Field fields[] = {{"raw_rec_frameskip", s.raw_rec_frameskip, 0},
                            {"raw_rec_ring_buffer_size_mb", s.raw_rec_ring_buffer_size_mb, 64},
                            {"raw_rec_ring_buffer_limit_sec", s.raw_rec_ring_buffer_limit_sec, 1}};
    for (const Field& f : fields) {
        // Only the lower bound needs a test, as an i32 cannot exceed the upper one.
        if (f.value < f.low) {
            return std::string(f.name) + " " + std::to_string(f.value) + " is outside " +
                   std::to_string(f.low) + ".." + std::to_string(INT_MAX);
        }
    }
    return std::nullopt;
}

std::unique_ptr<RecordingManager> RecordingManager::New::create(RecordingManagerHost* host) {
    return std::unique_ptr<RecordingManager>(new RecordingManager(host));
}

RecordingManager::RecordingManager(RecordingManagerHost* host) : host_(host) {}

// Stopping asks the host for its scenes and may send a message, so the host has to outlive the
// manager.
RecordingManager::~RecordingManager() {
    if (recording_) {
        stopRecording();
    }
}

// The project's setting comes first, then the project's folder, then the user's videos folder when
// no project folder is known.
std::string RecordingManager::getDefaultRecordingFolder() {
    const Config::ProjectSettings& p = host_->projectSettings();
    if (!p.default_recording_path.empty()) {
        return p.default_recording_path;
    }
    const std::string projectFolder = host_->projectFolder();
    return projectFolder.empty() ? get_videos_dir() : projectFolder;
}

// Decimal gigabytes: 250000000000 bytes give 250.0. A failed query gives -1, which callers must
// tell apart from a full disk.
r64 RecordingManager::getFreeDiskSpaceGB() {
    u64 bytes = 0;
    if (!get_disk_free_space(getDefaultRecordingFolder(), bytes)) {
        return -1.0;
    }
    return static_cast<r64>(bytes) / 1e9;
}

// Sums the rates of all recorders in all scenes. It is 0 unless a whole-project recording runs, so
// an entity recording solo does not count.
r64 RecordingManager::getRecordingRate() {
    if (!recording_) {
        return 0.0;
    }
    r64 rate = 0.0;
    for (const auto& root : host_->sceneRoots()) {
        forEachRecorder(*root, [&](RawRecorder& r) { rate += r.getRecordedRate(); });
    }
    return rate;
}

// The result tells whether some entity records solo; isThisOne, which may be null, tells whether
// it is the given one.
bool RecordingManager::getSoloRecording(const Uuid& entity, bool* isThisOne) const {
    if (isThisOne != nullptr) {
        *isThisOne = !soloEntity_.isNil() && soloEntity_ == entity;
    }
    return !soloEntity_.isNil();
}

// Clearing ignores the entity passed in and resets the solo state whoever holds it.
void RecordingManager::setSoloRecording(bool set, const Uuid& entity) { soloEntity_ = set ? entity : Uuid::nil(); }

// Visits the node before its children and skips null children.
void RecordingManager::forEachRecorder(RecordingEntityNode& node, const std::function<void(RawRecorder&)>& f) {
    if (RawRecorder* r = node.rawRecorder()) {
        f(*r);
    }
    for (i32 i = 0; i < node.childCount(); ++i) {
        if (RecordingEntityNode* child = node.child(i)) {
            forEachRecorder(*child, f);
        }
    }
}

// Walks the live entity tree and the settings copy side by side. Each recorder is started, and its
// node in the copy is replaced by settings that play the new file back. The outcome is added up in
// count, which startRecording judges.
void RecordingManager::startTree(RecordingEntityNode& node, Config::EntitySettings& copy, const std::string& stem,
                                 i32* counter, const RawRecordingStart& common, StartCount* count) {
    if (RawRecorder* recorder = node.rawRecorder()) {
        // The number advances for a refused recorder too, so names follow the position in the
        // tree: if the second of three refuses, the others are still e0 and e2.
        const std::string name = stem + "e" + std::to_string((*counter)++);
        Config::EntitySettings& live = node.settings();
        // The project's limits stay with the entity.
        if (Config::RawRecorderSettings* options = raw_recorder_settings_of(live)) {
            options->use_ring_buffer = common.limits.use_ring_buffer;
            options->size_based_ring_buffer = common.limits.size_based_ring_buffer;
            options->time_based_ring_buffer = common.limits.time_based_ring_buffer;
            options->size_limit_mb = common.limits.size_limit_mb;
            options->time_limit_sec = common.limits.time_limit_sec;
        }
        // Folder, limits and start times are the same for all entities of a recording; name, owner
        // and layout are set per entity.
        RawRecordingStart start = common;
        start.name = name;
        start.owner = recording_owner(live);
        start.layout = std::make_shared<EntityRecordingLayout>(live, host_->projectSettings(), common.startWallTime,
                                                               host_->writeDefaults());
        if (recorder->startRecord(start)) {
            ++count->started;
        } else {
            ++count->refused;
        }
        Config::EntitySettings playback;
        if (make_playback_entity_settings(live, common.folder, name, 0, true, &playback)) {
            copy = playback;
        }
    }
    // Children only while the tree and the settings agree.
    const i32 children = node.childCount();
    // This reads copy after its possible replacement by the playback settings, so the walk goes
    // deeper only if those kept the same number of children. It also keeps the index into
    // copy.children in range.
    if (children != static_cast<i32>(copy.children.size())) {
        return;
    }
    for (i32 i = 0; i < children; ++i) {
        if (RecordingEntityNode* child = node.child(i)) {
            startTree(*child, copy.children[static_cast<size_t>(i)], stem, counter, common, count);
        }
    }
}

// Starts recording the whole project; a running recording is stopped and listed first. The result
// is true only if no entity refused, so false can also mean that a recording runs with some
// entities missing. Read recording_ to learn whether one is running.
bool RecordingManager::startRecording() {
    if (recording_) {
        stopRecording();
    }
    const std::vector<std::unique_ptr<RecordingEntityNode>> roots = host_->sceneRoots();
    if (roots.empty()) {
        KAVO_LOG_WARN("No scenes, cannot start recording");
        return false;
    }
    Config::ProjectSettings& project = host_->projectSettings();
    const std::string stamp = time_stamp_for_file_name();
    std::string folder = getDefaultRecordingFolder();
    Recording entry;
    if (project.raw_rec_create_new_folder) {
        folder += (ends_with_separator(folder) ? "" : "/") + std::string("raw_recording_") + stamp;
        // A folder of that name already there is not ours to own: count on.
        std::string candidate = folder;
        // Tries the suffixes _1 to _99 in turn. If even _99 is taken, the check after the loop
        // refuses the start. The folder must be new because deleteRecording later removes an own
        // folder with everything in it.
        for (i32 n = 1; is_directory(candidate) && n < 100; ++n) {
            candidate = folder + "_" + std::to_string(n);
        }
        folder = candidate;
        if (is_directory(folder) || !create_directories(folder)) {
            KAVO_LOG_ERROR("Failed to create directory for raw recording");
            return false;
        }
        entry.ownFolder = true;
        entry.listed = folder;
    } else {
        // In a shared folder this prefix is what ties files to their recording, and
        // deleteRecording finds them by it.
        entry.filePrefix = "raw_recording_" + stamp;
        entry.listed = folder + (ends_with_separator(folder) ? "" : "/") + entry.filePrefix + ".qproj";
    }
    entry.folder = folder;
    // Kept so that a start refused by all entities can put the old value back.
    const std::string previousFolder = recordingFolder_;
    recordingFolder_ = folder;

    RawRecordingStart common;
    // Both clocks are read once, before any recorder starts, so that all files of the recording
    // share one time origin.
    common.startSeconds = time_now_seconds();
    common.startWallTime = system_time_now();
    recordingTimer_.start();
    common.frameSkip = project.raw_rec_frameskip;
    common.folder = folder;
    common.limits = project_limits(project);

    const std::vector<std::string> plugins = host_->pluginLibraries();
    if (!plugins.empty()) {
        // A failed plug-in copy is logged and the recording goes on. In a shared folder,
        // deleteRecording leaves this bin folder alone, since its name does not carry the
        // recording's prefix.
        const std::string bin = folder + "/bin";
        if (!create_directories(bin)) {
            KAVO_LOG_ERROR("Failed to create directory for raw recording plugins!");
        } else {
            for (const std::string& library : plugins) {
                const std::string name = file_name_from_path(library.c_str());
                if (!copy_file(library, bin + "/" + name)) {
                    KAVO_LOG_ERROR("Could not copy plugin %s", name.c_str());
                }
            }
        }
    }

    // Own folders hold plain names such as s0_e0. In a shared folder the time stamp goes in front,
    // so that recordings made at different times do not use the same names.
    const std::string prefix = entry.ownFolder ? "" : stamp + "_";
    StartCount count;
    // The changes that make the project a recorded one go into this copy and leave the open
    // project's settings as they are. Only the ring buffer limits are written into live entities,
    // by startTree.
    Config::ProjectSettings copy = project;
    // One scene per live root: surplus scenes are dropped and missing ones are filled with
    // defaults before the loop sets their root entity.
    copy.scene_manager.scenes.resize(roots.size());
    for (size_t i = 0; i < roots.size(); ++i) {
        Config::SceneSettings& scene = copy.scene_manager.scenes[i];
        if (i < project.scene_manager.scenes.size()) {
            scene = project.scene_manager.scenes[i];
        }
        scene.root_entity = roots[i]->settings();
        // Counting restarts in each scene, giving s0_e0, s0_e1, then s1_e0.
        i32 counter = 0;
        startTree(*roots[i], scene.root_entity, prefix + "s" + std::to_string(i) + "_", &counter, common, &count);
    }
    // At least one refusal is needed here: a project without any recorder passes and still gets
    // its project copy.
    if (count.started == 0 && count.refused > 0) {
        // Every entity refused (each named): no recording, and no folder of
        // one left behind.
        KAVO_LOG_WARN("Raw recording not started: no entity of the project can be recorded");
        if (entry.ownFolder) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
        recordingFolder_ = previousFolder;
        return false;
    }
    copy.is_recorded = true;
    // The seconds are unsigned and the setting is signed, so a value too large for i64 is clamped
    // instead of turning negative. The remainder keeps the nanoseconds below one second, which
    // fits an i32.
    copy.unix_epoc_anchor_time_sec = common.startWallTime.seconds > static_cast<u64>(INT64_MAX)
                                         ? INT64_MAX
                                         : static_cast<i64>(common.startWallTime.seconds);
    copy.unix_epoc_anchor_time_relative_nsec = static_cast<i32>(common.startWallTime.nanoseconds % 1000000000u);
    // Replaces the project's own plug-in paths with the folder of copied libraries beside the
    // project copy.
    copy.plugin_dll_paths = {"bin"};
    const std::string copyPath =
        entry.ownFolder ? folder + "/raw_recording.qproj" : folder + "/" + entry.filePrefix + ".qproj";
    // The recorders are already running at this point, so a failed save is logged and does not end
    // the recording.
    if (!copy.save(copyPath.c_str(), true)) {
        KAVO_LOG_ERROR("Could not write the recording's project copy '%s'", copyPath.c_str());
    }
    // Set only after the last early return, so current_ and recording_ never describe a start that
    // was given up.
    current_ = entry;
    recording_ = true;
    statusTimer_.start();
    if (host_->applicationType() == ApplicationType::zirodava) {
        sendRecordingState(true);
    }
    return count.refused == 0;
}

// May be called without a running recording: it then adds nothing to the list and sends no state,
// but still stops the recorders it finds, including a solo one.
void RecordingManager::stopRecording() {
    if (recording_) {
        recordings_.push_back(current_);
    }
    // Every recorder finishes at once; then each is joined.
    std::vector<RawRecorder*> recorders;
    for (const auto& root : host_->sceneRoots()) {
        forEachRecorder(*root, [&](RawRecorder& r) { recorders.push_back(&r); });
    }
    for (RawRecorder* r : recorders) {
        r->requestStop();
    }
    for (RawRecorder* r : recorders) {
        r->stopRecord();
    }
    // The state goes out only if a recording really ended. The viewer expects each state message
    // to be a change and would log a repeated "not recording" as a failed start.
    const bool was = recording_;
    recording_ = false;
    if (was && host_->applicationType() == ApplicationType::zirodava) {
        sendRecordingState(false);
    }
}

// Lists finished recordings only, since a running one joins recordings_ in stopRecording.
std::vector<std::string> RecordingManager::getRecordings() const {
    std::vector<std::string> list;
    for (const Recording& r : recordings_) {
        list.push_back(r.listed);
    }
    return list;
}

// The path is a key, not a place to delete: it must equal an entry of getRecordings exactly, and
// the folder and prefix come from that entry. An empty path matches nothing, and a recording still
// running is not in the list yet.
bool RecordingManager::deleteRecording(const std::string& path) {
    auto it = std::find_if(recordings_.begin(), recordings_.end(),
                           [&](const Recording& r) { return !path.empty() && r.listed == path; });
    if (it == recordings_.end()) {
        KAVO_LOG_WARN("Not deleting '%s': no recording of this station", path.c_str());
        return false;
    }
    std::error_code ec;
    if (it->ownFolder) {
        KAVO_LOG_INFO("Deleting recording folder '%s'", it->folder.c_str());
        std::filesystem::remove_all(it->folder, ec);
    } else {
        // Only this recording's files: "<prefix>.qproj" and "<prefix>_...".
        for (const std::string& file : list_directory(it->folder.c_str(), false)) {
            const std::string name = file_name_from_path(file.c_str());
            // The separator is part of the match: for the prefix raw_recording_A,
            // raw_recording_A_s0_e0 belongs to the recording and raw_recording_AB_s0_e0 does not.
            if (name == it->filePrefix + ".qproj" || name.rfind(it->filePrefix + "_", 0) == 0) {
                KAVO_LOG_INFO("Deleting recording file '%s'", file.c_str());
                delete_file(file);
            }
        }
    }
    if (ec) {
        KAVO_LOG_ERROR("Could not delete recording '%s': %s", path.c_str(), ec.message().c_str());
    }
    // Copied because remove_if moves entries while it runs, which could change the string behind
    // the iterator in mid-comparison.
    const std::string listed = it->listed;
    recordings_.erase(std::remove_if(recordings_.begin(), recordings_.end(),
                                     [&](const Recording& r) { return r.listed == listed; }),
                      recordings_.end());
    return true;
}

std::string RecordingManager::getRecordingRoot() {
    // The station's own choice, unless the folder in use is one a peer set.
    const std::string current = getDefaultRecordingFolder();
    // Say the station records into /data and a peer switches to /data/day1. The current folder
    // then equals remotePath_, so the root stays /data and the peer may go on to /data/day2. Once
    // the station picks /other, the two differ and /other becomes the root.
    if (recordingRoot_.empty() || !remotePath_ || current != *remotePath_) {
        recordingRoot_ = current;
    }
    return recordingRoot_;
}

// A folder outside the root is refused on its own; the other settings still apply. Their ranges
// are not tested here, so callers run remote_settings_out_of_range first.
void RecordingManager::applyRemoteSettings(const Config::RawRecorderRemoteSettings& s) {
    Config::ProjectSettings& p = host_->projectSettings();
    // Must be read before default_recording_path changes, because the root is derived from the
    // folder in use.
    const std::string root = getRecordingRoot();
    const std::string wanted = s.default_recording_path.empty() ? root : s.default_recording_path;
    if (inside(wanted, root)) {
        p.default_recording_path = s.default_recording_path;
        // Stores the folder as getDefaultRecordingFolder reports it, not the peer's text, since
        // getRecordingRoot compares against that result.
        remotePath_ = getDefaultRecordingFolder();
    } else {
        KAVO_LOG_WARN("Recording folder '%s' from the peer refused: it is not inside the recording root '%s'",
                      s.default_recording_path.c_str(), root.c_str());
    }
    p.raw_rec_create_new_folder = s.raw_rec_create_new_folder;
    p.raw_rec_frameskip = s.raw_rec_frameskip;
    p.raw_rec_use_ring_buffer = s.raw_rec_use_ring_buffer;
    p.raw_rec_time_based = s.raw_rec_time_based;
    p.raw_rec_size_based = s.raw_rec_size_based;
    p.raw_rec_ring_buffer_size_mb = s.raw_rec_ring_buffer_size_mb;
    p.raw_rec_ring_buffer_limit_sec = s.raw_rec_ring_buffer_limit_sec;
}

void RecordingManager::mirrorRemoteSettings() {
    const Config::ProjectSettings& p = host_->projectSettings();
    // The peer gets the folder actually in use, even when the project's own setting is empty.
    remoteSettings_.default_recording_path = getDefaultRecordingFolder();
    remoteSettings_.raw_rec_create_new_folder = p.raw_rec_create_new_folder;
    remoteSettings_.raw_rec_frameskip = p.raw_rec_frameskip;
    remoteSettings_.raw_rec_use_ring_buffer = p.raw_rec_use_ring_buffer;
    remoteSettings_.raw_rec_time_based = p.raw_rec_time_based;
    remoteSettings_.raw_rec_size_based = p.raw_rec_size_based;
    remoteSettings_.raw_rec_ring_buffer_size_mb = p.raw_rec_ring_buffer_size_mb;
    remoteSettings_.raw_rec_ring_buffer_limit_sec = p.raw_rec_ring_buffer_limit_sec;
}

// A recorder whose write failed (a full disk) has ended and logged why,
// naming its file and entity. The whole recording then stops, so that every
// file gets its index and the tab and the peer see that it ended.
void RecordingManager::stopIfARecorderFailed() {
    if (!recording_) {
        return;
    }
    bool failed = false;
    for (const auto& root : host_->sceneRoots()) {
        forEachRecorder(*root, [&](RawRecorder& r) { failed = failed || r.hasFailed(); });
    }
    if (!failed) {
        return;
    }
    // Must be set before stopRecording, which copies current_ into the list.
    current_.failed = true;
    KAVO_LOG_ERROR("The recording into '%s' failed and was stopped", current_.folder.c_str());
    stopRecording();
}

void RecordingManager::update() {
    // Comes first so that requests and statistics handled below already see the recording as
    // ended.
    stopIfARecorderFailed();
    // A solo recording that ended on its own (a full disk, a failed write) or
    // whose entity is gone would otherwise keep every start greyed for good.
    if (!soloEntity_.isNil()) {
        bool stillRecording = false;
        for (const RecordableEntity& entity : getRecordableEntities()) {
            stillRecording = stillRecording || (entity.uuid == soloEntity_ && entity.recorder->isRecording());
        }
        if (!stillRecording) {
            soloEntity_ = Uuid::nil();
        }
    }
    const ApplicationType type = host_->applicationType();
    if (type == ApplicationType::zirodava) {
        handleRequests();
        // Runs after the requests, so remoteSettings_ includes what they changed.
        mirrorRemoteSettings();
        if (recording_ && statusTimer_.elapsedSeconds() > status_interval_seconds) {
            sendStatistics(false);
            statusTimer_.start();
        }
    } else if (type == ApplicationType::vr_viewer) {
        // The viewer takes the first remote streamer once and keeps it for as long as peer_ is
        // set.
        if (peer_.isNil()) {
            peer_ = host_->firstRemoteStreamer();
        }
        handleResponses();
    }
}

void RecordingManager::sendRequest(const Config::RawRecorderRequest& request) {
    std::string text;
    if (request.saveToMemory(&text, false)) {
        host_->sendMessage(peer_, raw_recording_request_channel, text);
    }
}

void RecordingManager::sendResponse(const Config::RawRecorderResponse& response) {
    std::string text;
    if (response.saveToMemory(&text, false)) {
        host_->sendMessage(peer_, raw_recording_response_channel, text);
    }
}

void RecordingManager::sendRecordingState(bool recordingNow) {
    Config::RawRecorderResponse response;
    response.type = ResponseType::zirodava_recording;
    response.typeData.zirodava_recording.recording = recordingNow;
    sendResponse(response);
}

// With zeros set, disk space, rate and time keep their default values and only the list of
// recordings is filled in. Requests to stop or delete are answered this way.
void RecordingManager::sendStatistics(bool zeros) {
    Config::RawRecorderResponse response;
    response.type = ResponseType::zirodava_recording_data;
    Config::RawRecorderZirodavaRecordingData& d = response.typeData.zirodava_recording_data;
    if (!zeros) {
        d.zirodavaFreeDiskSpaceGB = static_cast<r32>(getFreeDiskSpaceGB());
        d.zirodavaRecordingRateMBps = static_cast<r32>(getRecordingRate());
        d.zirodavaRecordingTime = static_cast<r32>(recordingTimer_.elapsedSeconds());
    }
    d.zirodavaRecordings = getRecordings();
    sendResponse(response);
}

// Tells whether a message may be acted on; a refused one is counted in the caller's counter. The
// word passed as what also selects the log text: only for exactly "request" is the message's type
// looked up.
bool RecordingManager::fromPeer(const ReceivedText& received, const char* what, u64* refused) {
    if (received.trusted) {
        return true;
    }
    ++*refused;
    if (u64 held = 0; refusedLog_.allow(&held)) {
        // A request's type is read only for a line that is written: at most once a second.
        const std::string kind =
            std::strcmp(what, "request") == 0 ? " " + request_type_for_log(received.text) : std::string();
        // The sender's address as the link saw it (a forged source is the
        // forger's choice, but it is the address to look for in a capture).
        KAVO_LOG_WARN(
            "Raw recorder %s refused: the %s%s from %s on link %s came over a plain link from an address "
            "other than the link's peer%s",
            what, what, kind.c_str(), sender_text(received), uuid_to_string(peer_).c_str(),
            log_suppressed_note(held).c_str());
    }
    return false;
}

bool RequestRate::take() {
    budget_ = std::min(burst_, budget_ + refilled_.lapSeconds() * perSecond_);
    if (budget_ < 1.0) {
        return false;
    }
    budget_ -= 1.0;
    return true;
}

bool RecordingManager::withinRate(RequestRate& rate, const ReceivedText& received) {
    if (rate.take()) {
        return true;
    }
    // Counts each refusal, even when the log line is held back, so the total in the next line is
    // complete.
    ++rateRefusedRequests_;
    if (u64 held = 0; rateLog_.allow(&held)) {
        KAVO_LOG_WARN(
            "Raw recorder request %s from %s refused: more than %.0f at once or %.0f a second (%llu so "
            "far)%s",
            request_type_for_log(received.text).c_str(), sender_text(received), rate.burst(),
            rate.perSecond(), static_cast<unsigned long long>(rateRefusedRequests_),
            log_suppressed_note(held).c_str());
    }
    return false;
}

void RecordingManager::handleRequests() {
    for (const ReceivedText& received : host_->receiveMessages(peer_, raw_recording_request_channel)) {
        // The order matters: a message refused by fromPeer does not use up the rate budget of the
        // accepted ones.
        if (!fromPeer(received, "request", &refusedRequests_) || !withinRate(anyRate_, received)) {
            continue;
        }
        const std::string& text = received.text;
        Option<Config::RawRecorderRequest> loaded = Config::RawRecorderRequest::New::loadFromMemory(text.c_str());
        if (!loaded) {
            continue;
        }
        if (!request_type_is_known(text)) {
            if (u64 held = 0; unknownTypeLog_.allow(&held)) {
                KAVO_LOG_WARN("Raw recorder request of unknown type from %s ignored%s", sender_text(received),
                              log_suppressed_note(held).c_str());
            }
            continue;
        }
        const Config::RawRecorderRequest& request = *loaded;
        switch (request.type) {
        case RequestType::start_recording:
            // A start must pass a second budget of its own on top of the general one, as each
            // start creates files and ends the recording before it.
            if (withinRate(startRate_, received)) {
                startRecording();
            }
            break;
        case RequestType::stop_recording:
            stopRecording();
            // The periodic statistics end with the recording, so this last message brings the peer
            // the list with the finished recording in it.
            sendStatistics(true);
            break;
        case RequestType::get_recorder_settings: {
            // Refreshed here because an earlier request in the same batch, or the station itself,
            // may have changed the project since the last update().
            mirrorRemoteSettings();
            Config::RawRecorderResponse response;
            response.type = ResponseType::remote_settings;
            response.typeData.remote_settings = remoteSettings_;
            sendResponse(response);
            break;
        }
        case RequestType::set_recorder_settings: {
            const Config::RawRecorderRemoteSettings& wanted =
                request.typeData.set_recorder_settings.remote_settings;
            // One value out of range refuses the whole request, so the project never takes over
            // half of it.
            if (const std::optional<std::string> problem = remote_settings_out_of_range(wanted)) {
                ++rangeRefusedRequests_;
                if (u64 held = 0; rangeLog_.allow(&held)) {
                    KAVO_LOG_WARN("Raw recorder settings from %s refused: %s (%llu refused so far)%s",
                                  sender_text(received), problem->c_str(),
                                  static_cast<unsigned long long>(rangeRefusedRequests_),
                                  log_suppressed_note(held).c_str());
                }
                break;
            }
            applyRemoteSettings(wanted);
            mirrorRemoteSettings();
            break;
        }
        case RequestType::delete_recording:
            deleteRecording(request.typeData.delete_recording.recording_path);
            sendStatistics(true);
            break;
        default:
            break;
        }
    }
}

void RecordingManager::handleResponses() {
    for (const ReceivedText& received : host_->receiveMessages(peer_, raw_recording_response_channel)) {
        if (!fromPeer(received, "response", &refusedResponses_)) {
            continue;
        }
        Option<Config::RawRecorderResponse> loaded =
            Config::RawRecorderResponse::New::loadFromMemory(received.text.c_str());
        if (!loaded) {
            continue;
        }
        const Config::RawRecorderResponse& response = *loaded;
        switch (response.type) {
        case ResponseType::zirodava_recording:
            // A state message should change remoteRecording_. One that repeats it, such as "not
            // recording" while none was running, is logged as a failed start.
            if (response.typeData.zirodava_recording.recording == remoteRecording_) {
                KAVO_LOG_ERROR("Failed to start Zirodava raw recording. Please check error message on Zirodava");
            } else {
                remoteRecording_ = response.typeData.zirodava_recording.recording;
            }
            break;
        case ResponseType::remote_settings:
            remoteSettings_ = response.typeData.remote_settings;
            break;
        case ResponseType::zirodava_recording_data: {
            const Config::RawRecorderZirodavaRecordingData& d = response.typeData.zirodava_recording_data;
            remoteFreeSpace_ = d.zirodavaFreeDiskSpaceGB;
            remoteRate_ = d.zirodavaRecordingRateMBps;
            remoteTime_ = d.zirodavaRecordingTime;
            remoteRecordings_ = d.zirodavaRecordings;
            break;
        }
        default:
            break;
        }
    }
}

void RecordingManager::collectRecordable(RecordingEntityNode& node, std::vector<RecordableEntity>& out) {
    if (RawRecorder* recorder = node.rawRecorder()) {
        out.push_back({node.settings().uuid, recorder});
    }
    const i32 count = node.childCount();
    for (i32 i = 0; i < count; ++i) {
        if (RecordingEntityNode* child = node.child(i)) {
            collectRecordable(*child, out);
        }
    }
}

// The root nodes are released when this returns, while the recorder pointers in the result live
// on. The host's nodes must therefore hand out recorders that outlast them; stopRecording relies
// on the same.
std::vector<RecordingManager::RecordableEntity> RecordingManager::getRecordableEntities() {
    std::vector<RecordableEntity> out;
    for (const auto& root : host_->sceneRoots()) {
        if (root != nullptr) {
            collectRecordable(*root, out);
        }
    }
    return out;
}

} // namespace Kavo
