/*
 * Names the files that hold one part of an entity's recording, chooses the folder they go to, and
 * builds the settings that play them back. The list of files to write and the playback copy build
 * their names separately from the same name, part and stream id, so a change to one pattern must
 * be made in both or playback looks for files that were never written. EntityRecordingLayout keeps
 * the entity, the project and the start time, and passes them to the free functions. Its methods
 * leave those members unchanged, so parts can be asked for in any order.
 */
#include "processing/raw_recording/raw_recording_layout.h"

#include <climits>

#include "utils/log.h"
#include "utils/path.h"
#include "utils/uuid.h"

namespace Kavo {

namespace {

using CaptureKind = Config::PanoramaVideoStreamCaptureVideoType;

std::string file_stem(const std::string& name) { return "raw_recording_" + name; }

// The stream's id goes into the name, not its position in the list. Name "match", stream 2, part 3
// gives "raw_recording_match_camera_2_3.qraw".
std::string camera_file(const std::string& name, i32 streamId, i32 part) {
    return file_stem(name) + "_camera_" + std::to_string(streamId) + "_" + std::to_string(part) + ".qraw";
}

std::string path_in(const std::string& folder, const std::string& fileName, bool relative) {
    const std::string full = folder + "/" + fileName;
    std::string rel;
    // A failed relative_path is not an error: the full path is returned instead, so the caller
    // gets a usable path either way.
    if (relative && relative_path(folder, full, rel)) {
        // Searching backwards from position 0 can match only at the start, so "./a.qraw" becomes
        // "a.qraw" while "../a.qraw" stays as it is.
        return rel.rfind("./", 0) == 0 ? rel.substr(2) : rel;
    }
    return full;
}

// The settings a remote stitched video records as: its last panorama settings.
const Config::PanoramaVideoSettings* panorama_of(const Config::EntitySettings& entity) {
    // The result points into the entity passed in, so it must not outlive it. Null means the
    // entity has no panorama settings to record by, which raw_recording_entity_files uses to go on
    // to the other kinds.
    switch (entity.type) {
    case Config::EntityType::panorama_video:
        return &entity.typeData.panorama_video.pv;
    case Config::EntityType::remote_stitched_video:
        return &entity.typeData.remote_stitched_video.last_fake_settings_for_recording;
    default:
        return nullptr;
    }
}

} // namespace

std::string recording_owner(const Config::EntitySettings& entity) {
    if (!entity.id.empty()) {
        return "entity '" + entity.id + "'";
    }
    return std::string(Config::entity_type_name(entity.type)) + " entity " + uuid_to_string(entity.uuid);
}

// These kinds must stay the same as the cases of raw_recorder_settings_of below: a kind added to
// one belongs in the other too.
bool entity_kind_is_recordable(Config::EntityType type) {
    return type == Config::EntityType::panorama_video || type == Config::EntityType::plugin_entity ||
           type == Config::EntityType::remote_zirodava || type == Config::EntityType::remote_stitched_video;
}

// The pointer leads into the entity itself, so writing through it changes the entity, and it is
// valid only as long as the entity lives.
Config::RawRecorderSettings* raw_recorder_settings_of(Config::EntitySettings& entity) {
    switch (entity.type) {
    case Config::EntityType::panorama_video:
        return &entity.typeData.panorama_video.pv.raw_recorder_settings;
    case Config::EntityType::plugin_entity:
        return &entity.typeData.plugin_entity.raw_recorder_settings;
    case Config::EntityType::remote_zirodava:
        return &entity.typeData.remote_zirodava.raw_recorder_settings;
    case Config::EntityType::remote_stitched_video:
        return &entity.typeData.remote_stitched_video.raw_recorder_settings;
    default:
        return nullptr;
    }
}

std::string resolve_recording_folder(const Config::EntitySettings& entity, const Config::ProjectSettings& project,
                                     const std::string& projectFolder) {
    // raw_recorder_settings_of takes a non-const entity, hence the copy. The options point into
    // that copy, and the path is returned by value before the copy goes away.
    Config::EntitySettings copy = entity;
    const Config::RawRecorderSettings* options = raw_recorder_settings_of(copy);
    if (options != nullptr && !options->rec_path.empty()) {
        return options->rec_path;
    }
    if (!project.default_recording_path.empty()) {
        return project.default_recording_path;
    }
    if (!projectFolder.empty()) {
        return projectFolder;
    }
    return get_videos_dir();
}

std::vector<RawRecordingFileSpec> raw_recording_entity_files(const Config::EntitySettings& entity,
                                                             const std::string& name, i32 part) {
    std::vector<RawRecordingFileSpec> files;
    const std::string p = std::to_string(part);
    // Remote stitched videos take this branch as well, because panorama_of finds settings for both
    // kinds.
    if (const Config::PanoramaVideoSettings* pv = panorama_of(entity)) {
        for (const Config::PanoramaVideoStream& stream : pv->streams) {
            if (stream.type == Config::PanoramaVideoStreamType::video) {
                // Streams of other types are skipped without renumbering: video streams 0 and 4
                // with another type between them give files for ids 0 and 4.
                files.push_back(RawRecordingFileSpec{stream.id, camera_file(name, stream.id, part)});
            }
        }
    } else if (entity.type == Config::EntityType::plugin_entity) {
        files.push_back(RawRecordingFileSpec{0, file_stem(name) + "_plugin_" + p + ".qraw"});
    } else if (entity.type == Config::EntityType::remote_zirodava) {
        files.push_back(RawRecordingFileSpec{1, file_stem(name) + "_remote_zirodava_" + p + ".qraw"});
        files.push_back(RawRecordingFileSpec{2, file_stem(name) + "_remote_zirodava_audio_" + p + ".qraw"});
        files.push_back(RawRecordingFileSpec{3, file_stem(name) + "_remote_zirodava_extended_stats_" + p + ".qraw"});
    }
    return files;
}

bool make_playback_entity_settings(const Config::EntitySettings& entity, const std::string& folder,
                                   const std::string& name, i32 part, bool relative, Config::EntitySettings* out) {
    if (!entity_kind_is_recordable(entity.type)) {
        return false;
    }
    // All changes go to this copy, which is moved to out only at the end, so a false return leaves
    // out as the caller had it.
    Config::EntitySettings copy = entity;
    const std::string p = std::to_string(part);
    switch (entity.type) {
    case Config::EntityType::panorama_video:
        for (Config::PanoramaVideoStream& stream : copy.typeData.panorama_video.pv.streams) {
            if (stream.type != Config::PanoramaVideoStreamType::video) {
                continue;
            }
            Config::PanoramaVideoStreamVideo& video = stream.typeData.video;
            const CaptureKind kind = video.capture.impl;
            // Streams with these captures keep their own capture settings in the playback copy and
            // are not pointed at a recording file.
            if (kind == CaptureKind::image || kind == CaptureKind::encoder_test || kind == CaptureKind::clone) {
                continue;
            }
            // The live capture has to be saved before impl is overwritten on the next line,
            // otherwise capture_src would hold the raw recording input instead.
            video.capture_src = video.capture;
            video.capture.impl = CaptureKind::raw_recording;
            video.capture.implData.raw_recording.recoring_path =
                path_in(folder, camera_file(name, stream.id, part), relative);
        }
        break;
    case Config::EntityType::plugin_entity:
        copy.typeData.plugin_entity.recording_path =
            path_in(folder, file_stem(name) + "_plugin_" + p + ".qraw", relative);
        break;
    case Config::EntityType::remote_zirodava: {
        Config::RemoteZirodavaSettings& remote = copy.typeData.remote_zirodava;
        remote.recording_path = path_in(folder, file_stem(name) + "_remote_zirodava_" + p + ".qraw", relative);
        remote.audio_recording_path =
            path_in(folder, file_stem(name) + "_remote_zirodava_audio_" + p + ".qraw", relative);
        remote.extended_stats_recording_path =
            path_in(folder, file_stem(name) + "_remote_zirodava_extended_stats_" + p + ".qraw", relative);
        break;
    }
    case Config::EntityType::remote_stitched_video:
        // Recorded as a panorama video of its last received settings.
        copy.type = Config::EntityType::panorama_video;
        copy.typeData.panorama_video.pv = entity.typeData.remote_stitched_video.last_fake_settings_for_recording;
        break;
    default:
        return false;
    }
    *out = std::move(copy);
    return true;
}

// Entity and project are taken by value and moved in, so the layout owns its own settings,
// separate from the objects the caller passed.
EntityRecordingLayout::EntityRecordingLayout(Config::EntitySettings entity, Config::ProjectSettings project,
                                             TimePoint startWallTime, bool writeDefaults)
    : entity_(std::move(entity)), project_(std::move(project)), startWallTime_(startWallTime),
      writeDefaults_(writeDefaults) {}

std::vector<RawRecordingFileSpec> EntityRecordingLayout::files(const std::string& name, i32 part) {
    return raw_recording_entity_files(entity_, name, part);
}

// One project copy covers all streams of a part, so its name has no stream id: a panorama video
// named "match" gives "raw_recording_match_camera_3.qproj" for part 3. Remote stitched videos fall
// into the "_camera_" case too.
std::string EntityRecordingLayout::projectCopyName(const std::string& name, i32 part) const {
    const char* kind = entity_.type == Config::EntityType::plugin_entity     ? "_plugin_"
                       : entity_.type == Config::EntityType::remote_zirodava ? "_remote_zirodava_"
                                                                             : "_camera_";
    return file_stem(name) + kind + std::to_string(part) + ".qproj";
}

bool EntityRecordingLayout::writeProjectCopy(const std::string& folder, const std::string& name, i32 part) {
    Config::EntitySettings playback;
    // Relative paths are asked for here, so that where they can be made the project copy still
    // finds its recordings after the whole folder is moved.
    if (!make_playback_entity_settings(entity_, folder, name, part, true, &playback)) {
        return false;
    }
    // The stored project is copied for each part, so replacing the scenes below does not affect
    // the copy written for a later part.
    Config::ProjectSettings copy = project_;
    Config::SceneSettings scene;
    scene.scene_id = 0;
    scene.uuid = generate_uuid();
    scene.root_entity.children.push_back(std::move(playback));
    // The project's own scenes are dropped, leaving the recorded entity's scene alone. That scene
    // has id 0, so next_scene_id is set to 1 to keep the next id free.
    copy.scene_manager.scenes.clear();
    copy.scene_manager.scenes.push_back(std::move(scene));
    copy.scene_manager.next_scene_id = 1;
    copy.is_recorded = true;
    // The start time is unsigned but the field is signed: seconds above INT64_MAX are held at
    // INT64_MAX instead of turning negative in the cast.
    copy.unix_epoc_anchor_time_sec = startWallTime_.seconds > static_cast<u64>(INT64_MAX)
                                         ? INT64_MAX
                                         : static_cast<i64>(startWallTime_.seconds);
    // The remainder is at most 999999999, which fits an i32.
    copy.unix_epoc_anchor_time_relative_nsec = static_cast<i32>(startWallTime_.nanoseconds % 1000000000u);
    const std::string path = folder + "/" + projectCopyName(name, part);
    if (!copy.save(path.c_str(), writeDefaults_)) {
        KAVO_LOG_ERROR("Could not write the raw recording's project copy '%s'", path.c_str());
        return false;
    }
    return true;
}

} // namespace Kavo
