#pragma once
// The text forms in which entities and transforms travel through the window
// clipboard (the paste that turns an entity form into a new child is in
// entity_clipboard.h):
//
//   entity form:    "// Settings for entity copied in Kavo:\n" + the
//                   record's settings text (defaults left out, children in)
//   transform form: "// Settings for entity transform copied in Kavo:\n" +
//                   the text of a default record carrying the transform
//
// Pasting replaces every "\r\n" by "\n" first; the header must then stand at
// the very start. A pasted record's uuids that the project already holds get
// new values and the references to them follow. Bad text changes nothing.
// Plain records only: no entity, scene or register is touched.

#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "config/project_settings.h"
#include "config/reflection.h"
#include "utils/option.h"

namespace Kavo {

extern const char* const kEntityClipboardHeader;
extern const char* const kTransformClipboardHeader;

// The entity form of the record; false (nothing written) when the text cannot be made.
bool make_entity_clipboard_text(const Config::EntitySettings& record, std::string* out);
// The transform form of the record's position, rotations, scale and scale lock.
bool make_transform_clipboard_text(const Config::EntitySettings& record, std::string* out);

// Whether the text, unchanged, starts with the entity header (what the
// context menu's Paste entry tests).
bool clipboard_holds_entity(const std::string& text);

// The record of an entity form; none when the header is missing or the
// text does not parse (the loader logs why).
Option<Config::EntitySettings> parse_entity_clipboard_text(const std::string& text);
// Copies the transform of a transform form into the record; false, nothing
// changed, when the text is no transform form.
bool paste_transform_clipboard_text(const std::string& text, Config::EntitySettings* record);

// Gives every "uuid" and "capture_uuid" of the record (children included)
// that the project (or alsoUsed: entities queued but not yet added) holds a
// new value and rewrites the references to it.
void give_pasted_record_new_uuids(Config::EntitySettings* record, Config::ProjectSettings& project,
                                  const std::vector<Uuid>& alsoUsed = {});

// Clone streams whose cloned uuid text is an old value of the remap follow
// it, except to the stream's own uuid.
void remap_clone_stream_uuids(Config::EntitySettings* record, const PodVec<Config::UuidRemap>& remap);
// glTF models without a clone_model share the model of their own uuid's
// entity (the one a copy came from).
void link_gltf_clone_models(Config::EntitySettings* record);

} // namespace Kavo
