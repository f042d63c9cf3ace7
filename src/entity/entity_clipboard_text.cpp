/*
 * Turns records into clipboard text and back, and prepares a pasted record for its project. Both
 * forms are a header line followed by settings text; reading normalises the line ends, checks the
 * header and hands the rest to the settings loader. The uuid half works on the parsed record:
 * link_gltf_clone_models reads the copied uuids and so belongs before
 * give_pasted_record_new_uuids, which replaces colliding uuids and then updates what refers to
 * them.
 */
#include "entity/entity_clipboard_text.h"

#include <cstring>
#include <vector>

#include "config/reflection.h"
#include "utils/pod_vec.h"
#include "utils/uuid.h"

namespace Kavo {

const char* const kEntityClipboardHeader = "// Settings for entity copied in Kavo:\n";
const char* const kTransformClipboardHeader = "// Settings for entity transform copied in Kavo:\n";

namespace {

// Drops a '\r' only where a '\n' follows, so "a\r\nb" becomes "a\nb" while a lone '\r' stays.
std::string without_crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The record of a form with the given header, or none.
Option<Config::EntitySettings> parse_form(const std::string& text, const char* header) {
    const std::string plain = without_crlf(text);
    if (!starts_with(plain, header)) {
        return Option<Config::EntitySettings>::none();
    }
    // The header is cut off by its own length, so the loader sees just the settings text; when
    // loading fails, the caller gets an empty option.
    const std::string body = plain.substr(std::strlen(header));
    return Config::EntitySettings::New::loadFromMemory(body.c_str());
}

void copy_transform(const Config::EntitySettings& from, Config::EntitySettings* to) {
    to->position = from.position;
    to->rotation = from.rotation;
    to->rotation_order = from.rotation_order;
    to->pre_rotation = from.pre_rotation;
    to->pre_rotation_order = from.pre_rotation_order;
    to->scale = from.scale;
    to->lock_scale = from.lock_scale;
}

} // namespace

bool make_entity_clipboard_text(const Config::EntitySettings& record, std::string* out) {
    std::string text;
    if (!record.saveToMemory(&text, false)) {
        return false;
    }
    *out = kEntityClipboardHeader + text;
    return true;
}

bool make_transform_clipboard_text(const Config::EntitySettings& record, std::string* out) {
    Config::EntitySettings carrier;
    // The carrier starts as a default record, so the text holds nothing of the entity beyond its
    // transform. Values left out as defaults come back as the same defaults when the text is
    // loaded.
    copy_transform(record, &carrier);
    std::string text;
    if (!carrier.saveToMemory(&text, false)) {
        return false;
    }
    *out = kTransformClipboardHeader + text;
    return true;
}

bool clipboard_holds_entity(const std::string& text) {
    return starts_with(text, kEntityClipboardHeader);
}

Option<Config::EntitySettings> parse_entity_clipboard_text(const std::string& text) {
    return parse_form(text, kEntityClipboardHeader);
}

bool paste_transform_clipboard_text(const std::string& text, Config::EntitySettings* record) {
    Option<Config::EntitySettings> parsed = parse_form(text, kTransformClipboardHeader);
    if (!parsed.has_value()) {
        return false;
    }
    // Reached only after the parse succeeded, so bad text leaves the record as it was.
    copy_transform(*parsed, record);
    return true;
}

void give_pasted_record_new_uuids(Config::EntitySettings* record, Config::ProjectSettings& project,
                                  const std::vector<Uuid>& alsoUsed) {
    PodVec<Uuid> used;
    Config::collect_uuids(&project, Config::ProjectSettings::fieldTable(), &used);
    for (const Uuid& uuid : alsoUsed) {
        used.push(uuid);
    }
    // The remap lists pairs of old and new uuids. It must be complete before the references are
    // rewritten, and the clone pass comes last because it compares with the streams' new uuids.
    PodVec<Config::UuidRemap> remap;
    Config::regenerate_uuids(record, Config::EntitySettings::fieldTable(), &used, &remap);
    Config::remap_uuid_references(record, Config::EntitySettings::fieldTable(), &remap);
    remap_clone_stream_uuids(record, remap);
}

namespace {

using CaptureKind = Config::PanoramaVideoStreamCaptureVideoType;

std::vector<Config::PanoramaVideoStream>* video_streams(Config::EntitySettings* record) {
    if (record->type != Config::EntityType::panorama_video) {
        return nullptr;
    }
    return &record->typeData.panorama_video.pv.streams;
}

Config::PanoramaVideoStreamCaptureVideo& capture_of(Config::PanoramaVideoStream& stream) {
    return stream.typeData.video.capture;
}

} // namespace

void remap_clone_stream_uuids(Config::EntitySettings* record, const PodVec<Config::UuidRemap>& remap) {
    if (std::vector<Config::PanoramaVideoStream>* streams = video_streams(record)) {
        for (Config::PanoramaVideoStream& stream : *streams) {
            Config::PanoramaVideoStreamCaptureVideo& capture = capture_of(stream);
            Uuid cloned;
            // Passes over streams that are no clones and clones whose text is no uuid.
            if (capture.impl != CaptureKind::clone ||
                !parse_uuid(capture.implData.clone.clone_stream.c_str(), &cloned)) {
                continue;
            }
            // Never at the stream itself: a copy keeps cloning the original.
            for (const Config::UuidRemap& entry : remap) {
                // Say the remap turns A into B, so the copied stream now has uuid B. If that
                // stream clones A, it keeps A, the original. Another copied stream that clones A
                // is moved to B, so it follows the copy.
                if (entry.oldUuid == cloned && !(entry.newUuid == stream.uuid)) {
                    capture.implData.clone.clone_stream = uuid_to_string(entry.newUuid);
                    break;
                }
            }
        }
    }
    for (Config::EntitySettings& child : record->children) {
        remap_clone_stream_uuids(&child, remap);
    }
}

void link_gltf_clone_models(Config::EntitySettings* record) {
    // Fills in only a nil clone_model, so a model that already shares another one keeps its link.
    if (record->type == Config::EntityType::gltf_model && record->typeData.gltf_model.clone_model.isNil()) {
        record->typeData.gltf_model.clone_model = record->uuid;
    }
    for (Config::EntitySettings& child : record->children) {
        link_gltf_clone_models(&child);
    }
}

} // namespace Kavo
