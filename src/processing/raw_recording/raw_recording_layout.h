#pragma once
// The files of an entity's recording and the project copy that plays them
// back: file names per entity kind (panorama video: one "_camera_" file per
// video stream; plug-in entity: one "_plugin_" file; remote streamer: video
// with statistics, audio and extended statistics), the playback copy of the
// entity settings, and the recording folder an entity resolves to.

#include <memory>
#include <string>

#include "config/entity_settings.h"
#include "config/project_settings.h"
#include "processing/raw_recording/raw_recorder.h"

namespace Kavo {

// Whether an entity kind can be recorded (it holds raw recorder settings).
bool entity_kind_is_recordable(Config::EntityType type);
// The recorder options of a recordable entity; null for other kinds.
Config::RawRecorderSettings* raw_recorder_settings_of(Config::EntitySettings& entity);

// The entity's own folder, else the project's default folder, else the open
// project's folder (projectFolder, ending in "/"), else the Videos folder.
std::string resolve_recording_folder(const Config::EntitySettings& entity, const Config::ProjectSettings& project,
                                     const std::string& projectFolder);

// The files of one part of the entity's recording; none for kinds that do
// not record. A remote stitched video records as its last panorama settings.
std::vector<RawRecordingFileSpec> raw_recording_entity_files(const Config::EntitySettings& entity,
                                                             const std::string& name, i32 part);

// How messages of a recorder name the entity it records: "entity 'Camera 1'";
// one without a name (a remote streamer often has none) by its kind and id:
// "remote_zirodava entity 1b4e28ba-2fa1-11d2-883f-0016d3cca427".
std::string recording_owner(const Config::EntitySettings& entity);

// A copy of the entity settings that plays the part back: captures turned
// into raw recording inputs (the live capture kept in capture_src), or the
// plug-in's and remote streamer's recording paths set. Paths relative to
// the folder when relative is set and such a path exists. False for kinds
// that do not record (out untouched).
bool make_playback_entity_settings(const Config::EntitySettings& entity, const std::string& folder,
                                   const std::string& name, i32 part, bool relative, Config::EntitySettings* out);

// The project copy of one part: the project with one scene holding the
// playback copy of the entity, marked recorded, anchored at the start time.
class EntityRecordingLayout final : public RawRecordingLayout {
public:
    EntityRecordingLayout(Config::EntitySettings entity, Config::ProjectSettings project, TimePoint startWallTime,
                          bool writeDefaults);
    std::vector<RawRecordingFileSpec> files(const std::string& name, i32 part) override;
    bool writeProjectCopy(const std::string& folder, const std::string& name, i32 part) override;
    // The project copy's file name of a part.
    std::string projectCopyName(const std::string& name, i32 part) const;

private:
    Config::EntitySettings entity_;
    Config::ProjectSettings project_;
    TimePoint startWallTime_;
    bool writeDefaults_;
};

} // namespace Kavo
