// Host functions of the scene parameter area: plugin_get_scene_param and
// plugin_set_scene_param walk a list of records, each naming one parameter by
// id with its payload from offset 16, and answer the first failure's code.
// Payload fields are read and written with memcpy (the plug-in's records
// carry no alignment promise beyond their own layout).
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "config/kavo_settings.h"
#include "config/panorama_video_settings.h"
#include "config/project_settings.h"
#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "utils/checked_cast.h"
#include "services/plugin_manager/plugin_application.h"
#include "services/plugin_manager/plugin_image_sources.h"
#include "services/plugin_manager/plugin_link_list.h"
#include "services/plugin_manager/plugin_view.h"

namespace Kavo {
namespace {

using Param = KavoSceneParam_s;

// Copies a T out of the record, with the offset counted from the start of the record, so 16 is the
// first payload byte. Nothing checks that T matches the field there: the offset and type written
// at the call are the only description of each record's layout. T has to be trivially copyable for
// the memcpy to be valid.
template <typename T> T param_read(const Param* p, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const u8*>(p) + offset, sizeof(T));
    return value;
}

// Counterpart of param_read with the same offsets. T is deduced from the argument unless it is
// spelled out, and it sets how many bytes are overwritten. Callers therefore name int32_t, r32 or
// bool explicitly, so that an enum or wider value cannot spill into the next field.
template <typename T> void param_write(Param* p, size_t offset, const T& value) {
    std::memcpy(reinterpret_cast<u8*>(p) + offset, &value, sizeof(T));
}

// What the handlers need from the host, gathered once per walk. The pointers are borrowed and may
// be null, so a handler tests the ones it uses and answers with a code of its own when one is
// absent.
struct ParamContext {
    PluginHost* host = nullptr;
    PluginApplication* app = nullptr;
    PluginView* view = nullptr;
    Config::ProjectSettings* project = nullptr;
    Config::KavoSettings* settings = nullptr;
    // Identity of the calling plug-in, handed to the application with a selector when an entity is
    // looked up.
    Uuid self;
};

ParamContext param_context() {
    ParamContext c;
    PluginManager* manager = plugin_call().manager;
    if (manager == nullptr) {
        // Without a manager every pointer stays null, and the null tests in the handlers turn that
        // into ordinary result codes.
        return c;
    }
    c.host = &manager->host();
    c.app = c.host->application();
    c.view = c.host->view();
    c.project = c.host->projectSettings();
    c.settings = c.host->applicationSettings();
    c.self = plugin_caller_uuid();
    return c;
}

// False also when there is no host. Callers then go on to their project or application test, which
// fails with KAVO_SCENE_PARAM_FAILED, because those pointers are null as well.
bool param_is_player(const ParamContext& c) {
    return c.host != nullptr && c.host->applicationType() == 0;
}

// The streamer's settings ids (11, 16): 5 in the player, 1 without a project.
i32 streamer_project_check(const ParamContext& c) {
    if (param_is_player(c)) {
        return KAVO_SCENE_PARAM_WRONG_APPLICATION;
    }
    // An OK answer is what lets ids 11 and 16 dereference c.project without another test.
    return c.project == nullptr ? KAVO_SCENE_PARAM_FAILED : KAVO_SCENE_PARAM_OK;
}

// What one record's handling asks of the walk.
struct ParamResult {
    // Any value other than KAVO_SCENE_PARAM_OK stops the walk and becomes the answer of the whole
    // call, whatever endWalk says.
    i32 code = KAVO_SCENE_PARAM_OK;
    bool endWalk = false; // stop after this record even when it succeeded
};
// Result for a record that lets the walk continue if it succeeded.
ParamResult param_code(i32 code) {
    return {code, false};
}
// Result for a record that is the last one handled even on success; records linked behind it are
// not looked at.
ParamResult param_end(i32 code) {
    return {code, true};
}

// Text-out pair at offsets bufAt and lenAt by the two-call rule; lenAt's
// pointer is required.
i32 param_text_out(Param* p, size_t bufAt, size_t lenAt, const std::string& text, i32 missingLen) {
    char* buf = param_read<char*>(p, bufAt);
    int32_t* len = param_read<int32_t*>(p, lenAt);
    if (len == nullptr) {
        return missingLen;
    }
    // A null buffer passes with any length, as nothing can be copied then. With a buffer, the
    // length must state a positive room before two_call_text is reached.
    if (buf != nullptr && *len <= 0) {
        return KAVO_SCENE_PARAM_OUT_OF_RANGE;
    }
    two_call_text(text, buf, len);
    return KAVO_SCENE_PARAM_OK;
}

// Link records (ids 9, 10, 30, 39): the list, a non-empty list, an index in it.
KavoLinkError param_link(const char* sel, int32_t index, Config::LinkSettings** out) {
    PluginLinkList* list = plugin_link_list(sel);
    if (list == nullptr) {
        return KavoLinkErrorInvalidEntityId;
    }
    std::vector<Config::LinkSettings>& links = list->links();
    if (links.empty()) {
        return KavoLinkErrorNoLinksConfigured;
    }
    // The sign is tested before the cast, since -1 as size_t would be a huge number. With 3 links,
    // indices 0 to 2 pass and 3 is refused.
    if (index < 0 || static_cast<size_t>(index) >= links.size()) {
        return KavoLinkErrorInvalidLinkIndex;
    }
    *out = &links[static_cast<size_t>(index)];
    return KavoLinkErrorOk;
}

// Reports one outcome twice: the exact link error goes into the record at errorAt, and the call's
// code says only OK or FAILED. After FAILED the walk stops, and the plug-in reads the reason from
// the record.
ParamResult link_error_result(Param* p, size_t errorAt, KavoLinkError error) {
    param_write<int32_t>(p, errorAt, error);
    return param_code(error == KavoLinkErrorOk ? KAVO_SCENE_PARAM_OK : KAVO_SCENE_PARAM_FAILED);
}

// Finds a link's position from its 16-byte uuid. Payload: selector at 16, uuid pointer at 24,
// index out at 32, link error at 36. The index field is written only on a match, so on any error
// it keeps what the plug-in put there.
ParamResult get_link_index(Param* p) {
    const char* sel = param_read<const char*>(p, 16);
    const uint8_t* uuid = param_read<const uint8_t*>(p, 24);
    PluginLinkList* list = plugin_link_list(sel);
    if (list == nullptr) {
        return link_error_result(p, 36, KavoLinkErrorInvalidEntityId);
    }
    if (uuid == nullptr) {
        return link_error_result(p, 36, KavoLinkErrorArgumentIsNull);
    }
    std::vector<Config::LinkSettings>& links = list->links();
    if (links.empty()) {
        return link_error_result(p, 36, KavoLinkErrorNoLinksConfigured);
    }
    // A linear search in list order; if two links carried the same uuid, the lower index would be
    // answered.
    for (size_t i = 0; i < links.size(); ++i) {
        if (std::memcmp(links[i].uuid.bytes, uuid, 16) == 0) {
            param_write<int32_t>(p, 32, KAVO_CAST(i32, i));
            return link_error_result(p, 36, KavoLinkErrorOk);
        }
    }
    return link_error_result(p, 36, KavoLinkErrorInvalidLinkUuid);
}

// Reverse of get_link_index: selector at 16, index at 24, and the uuid is stored in the record
// itself, not through a pointer. Its 16 bytes fill offsets 28 to 43, which is why the error sits
// at 44.
ParamResult get_link_uuid(Param* p) {
    Config::LinkSettings* link = nullptr;
    const KavoLinkError error = param_link(param_read<const char*>(p, 16), param_read<int32_t>(p, 24), &link);
    if (error == KavoLinkErrorOk) {
        std::memcpy(reinterpret_cast<u8*>(p) + 28, link->uuid.bytes, 16);
    }
    return link_error_result(p, 44, error);
}

// Writes the enable flag into the stored link settings. It is reached from get_one under id 30,
// while set_one refuses that id as get-only, so a plug-in changes encryption through the reading
// function.
ParamResult set_link_encryption(Param* p) {
    Config::LinkSettings* link = nullptr;
    const KavoLinkError error = param_link(param_read<const char*>(p, 16), param_read<int32_t>(p, 24), &link);
    if (error == KavoLinkErrorOk) {
        link->encryption_settings.enable = param_read<bool>(p, 28);
    }
    return link_error_result(p, 32, error);
}

// Id 39: the link error goes to offset 48; a missing list answers 3, a bad index 4.
ParamResult link_bind_device(Param* p, bool set) {
    Config::LinkSettings* link = nullptr;
    const KavoLinkError error = param_link(param_read<const char*>(p, 16), param_read<int32_t>(p, 24), &link);
    if (error == KavoLinkErrorInvalidEntityId) {
        param_write<int32_t>(p, 48, KavoLinkErrorInvalidEntityId);
        return param_code(KAVO_SCENE_PARAM_NOT_FOUND);
    }
    // An empty list and an index outside the list are folded into the same link error here, unlike
    // ids 9, 10 and 30, which keep them apart.
    if (error != KavoLinkErrorOk) {
        param_write<int32_t>(p, 48, KavoLinkErrorInvalidLinkIndex);
        return param_code(KAVO_SCENE_PARAM_OUT_OF_RANGE);
    }
    char* buf = param_read<char*>(p, 32);
    if (set) {
        if (buf == nullptr) {
            return param_code(KAVO_SCENE_PARAM_NULL);
        }
        // The assignment copies the characters into the settings, so the plug-in may free its
        // buffer after the call.
        link->bind_device = buf;
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    int32_t* len = param_read<int32_t*>(p, 40);
    // Starts as the answer for a missing buffer or length pointer and is replaced once both are
    // present.
    KavoLinkError copied = KavoLinkErrorArgumentIsNull;
    if (buf != nullptr && len != nullptr) {
        const std::string& text = link->bind_device;
        // The room must include the terminating zero, but the length reported back does not. For
        // "eth0", *len must be at least 5, and it becomes 4 after the copy. When the room is too
        // small, neither the buffer nor *len is changed.
        if (*len >= 0 && static_cast<size_t>(*len) >= text.size() + 1) {
            std::memcpy(buf, text.c_str(), text.size() + 1);
            *len = KAVO_CAST(i32, text.size());
            copied = KavoLinkErrorOk;
        } else {
            copied = KavoLinkErrorInsufficientBufferSize;
        }
    }
    param_write<int32_t>(p, 48, copied);
    // A failed copy still answers OK, so the walk goes on to the next record; the plug-in learns
    // about it from offset 48 alone.
    return param_code(KAVO_SCENE_PARAM_OK);
}

// Window modes as plug-ins number them (fullscreen and spanning swapped).
i32 reported_window_mode(Config::WindowMode mode) {
    switch (mode) {
    case Config::WindowMode::windowed:
        return 0;
    case Config::WindowMode::windowed_fullscreen:
        return 1;
    case Config::WindowMode::fullscreen:
        return 3;
    case Config::WindowMode::spanning_fullscreen:
        return 2;
    }
    // Reached for a stored value that matches none of the enumerators; it is reported like
    // windowed_fullscreen.
    return 1;
}

// Converts megabits per second to the bits per second kept in the encoder settings, capped at 200:
// 12.5 gives 12,500,000 and 500 gives 200,000,000. Zero, negative and NaN input all fail the
// comparison with 0 and give 0, so the integer cast is never handed a NaN or an out-of-range
// number.
i64 bitrate_bits(r32 mbps) {
    const r64 clamped = mbps > 0.0f ? std::min(static_cast<r64>(mbps), 200.0) : 0.0;
    return static_cast<i64>(clamped * 1'000'000.0);
}

// Serves id 12 (by name) and id 18 (by id). Offset 16 holds a string pointer for the one and an
// int32 for the other, so byId decides how those bytes are read. The buffer pointer is at 24 and
// the length pointer at 32 in both; the bool at 40 is read for id 18 only.
ParamResult scene_text(Param* p, const ParamContext& c, bool byId) {
    // Tested before the lookup, and with different codes for the two ids: NULL for id 18, FAILED
    // for id 12.
    if (param_read<int32_t*>(p, 32) == nullptr) {
        return param_code(byId ? KAVO_SCENE_PARAM_NULL : KAVO_SCENE_PARAM_FAILED);
    }
    std::string text;
    bool found = false;
    if (c.app != nullptr) {
        found = byId ? c.app->sceneTextById(param_read<int32_t>(p, 16), param_read<bool>(p, 40), &text)
                     : c.app->sceneTextByName(param_read<const char*>(p, 16), &text);
    }
    // A text that exists but is empty is answered like one that was not found.
    if (!found || text.empty()) {
        return param_code(KAVO_SCENE_PARAM_FAILED);
    }
    return param_code(param_text_out(p, 24, 32, text, KAVO_SCENE_PARAM_FAILED));
}

ParamResult scene_entity_uuids(Param* p, const ParamContext& c) {
    int32_t* count = param_read<int32_t*>(p, 32);
    if (count == nullptr) {
        return param_code(KAVO_SCENE_PARAM_NULL);
    }
    std::vector<Uuid> uuids;
    if (c.app == nullptr || !c.app->sceneEntityUuids(param_read<int32_t>(p, 16), &uuids)) {
        return param_code(KAVO_SCENE_PARAM_NOT_FOUND);
    }
    // With an array, no more than the caller's count is written.
    uint8_t* out = param_read<uint8_t*>(p, 24);
    const i32 total = KAVO_CAST(i32, uuids.size());
    // Without an array the count becomes the full number, so a plug-in can ask first and allocate
    // 16 bytes per entity. With an array and 5 entities, a count of 3 writes 3, a count of 8
    // writes 5, and a negative count writes none.
    const i32 written = out != nullptr ? std::clamp(*count, 0, total) : total;
    for (i32 i = 0; out != nullptr && i < written; ++i) {
        std::memcpy(out + 16 * i, uuids[static_cast<size_t>(i)].bytes, 16);
    }
    *count = written;
    return param_code(KAVO_SCENE_PARAM_OK);
}

// Picks the first folder that is not empty: the project's own setting, then the project directory,
// then the application's default. The result can be empty, for instance without an application,
// and get_recording_path turns that into an error.
std::string recording_folder_of(const ParamContext& c) {
    if (c.project != nullptr && !c.project->default_recording_path.empty()) {
        return c.project->default_recording_path;
    }
    if (c.app != nullptr) {
        const std::string folder = c.app->projectDirectory();
        return !folder.empty() ? folder : c.app->defaultRecordingFolder();
    }
    return std::string();
}

ParamResult get_recording_path(Param* p, const ParamContext& c) {
    char* buf = param_read<char*>(p, 16);
    int32_t* len = param_read<int32_t*>(p, 24);
    if (len == nullptr) {
        return param_code(KAVO_SCENE_PARAM_NULL);
    }
    const std::string folder = recording_folder_of(c);
    // Having no folder at all shares its code with a buffer whose length is not positive, so
    // OUT_OF_RANGE alone does not tell the plug-in which of the two happened.
    if (folder.empty()) {
        return param_code(KAVO_SCENE_PARAM_OUT_OF_RANGE);
    }
    if (buf != nullptr && *len <= 0) {
        return param_code(KAVO_SCENE_PARAM_OUT_OF_RANGE);
    }
    two_call_text(folder, buf, len);
    return param_code(KAVO_SCENE_PARAM_OK);
}

// Id 38: the streamer's own audio (null selector) or a remote streamer's.
r32* output_volume(Param* p, const ParamContext& c) {
    const char* sel = param_read<const char*>(p, 16);
    if (sel == nullptr) {
        if (c.host == nullptr || c.host->applicationType() != 2 || c.project == nullptr) {
            return nullptr;
        }
        return &c.project->stream_settings.typeData.realtime_nvenc_gstreamer.audio_zirodava_settings.outputVolume;
    }
    Config::EntitySettings* entity = c.app != nullptr ? c.app->entitySettings(sel, c.self) : nullptr;
    // The type is tested before typeData.remote_zirodava is touched, because that part of the
    // settings describes only entities of this type.
    if (entity == nullptr || entity->type != Config::EntityType::remote_zirodava) {
        return nullptr;
    }
    return &entity->typeData.remote_zirodava.realtime_audio_settings.outputVolume;
}

// Reads or writes the three scale factors at 24, 28 and 32. All results are param_end, so a scale
// record is the last one handled in its list, even when it succeeds.
ParamResult entity_scale(Param* p, const ParamContext& c, bool set) {
    const char* sel = param_read<const char*>(p, 16);
    Config::EntitySettings* entity = c.app != nullptr && sel != nullptr ? c.app->entitySettings(sel, c.self) : nullptr;
    if (entity == nullptr) {
        return param_end(KAVO_SCENE_PARAM_NOT_FOUND);
    }
    if (set) {
        entity->scale = {param_read<r32>(p, 24), param_read<r32>(p, 28), param_read<r32>(p, 32)};
    } else {
        param_write<r32>(p, 24, entity->scale.x);
        param_write<r32>(p, 28, entity->scale.y);
        param_write<r32>(p, 32, entity->scale.z);
    }
    return param_end(KAVO_SCENE_PARAM_OK);
}

// Chooses the video source to synchronise to, named by the text at 16 and the number at 24. The
// player keeps the choice as a uuid in the project; other applications keep a flag and the uuid as
// a string in the stream settings.
ParamResult sync_source(Param* p, const ParamContext& c) {
    if (c.project == nullptr) {
        return param_code(KAVO_SCENE_PARAM_FAILED);
    }
    auto& streamer = c.project->stream_settings.typeData.realtime_nvenc_gstreamer;
    const char* text = param_read<const char*>(p, 16);
    const bool player = param_is_player(c);
    // A null name switches synchronisation off. The player's uuid is reset to a default one, while
    // the streamer only drops its flag and keeps the last source id stored.
    if (text == nullptr) {
        if (player) {
            c.project->player_sync_source = Uuid{};
        } else {
            streamer.sync_to_video_source = false;
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    Uuid source;
    const i32 code = c.app != nullptr ? c.app->videoCaptureUuid(text, param_read<int32_t>(p, 24), c.self, &source)
                                      : KAVO_SCENE_PARAM_NOT_FOUND;
    // The lookup's own code is passed on, and the settings are not touched unless it is OK, so a
    // wrong name leaves the previous source in place.
    if (code != KAVO_SCENE_PARAM_OK) {
        return param_code(code);
    }
    if (player) {
        c.project->player_sync_source = source;
    } else {
        streamer.sync_to_video_source = true;
        streamer.sync_video_source_id = uuid_to_string(source);
    }
    return param_code(KAVO_SCENE_PARAM_OK);
}

// Ids this host does not reach the owner of yet: cube renderer ratios.
ParamResult entity_kind_missing(u32 id) {
    const bool endsWalk = id == 41 || id == 42;
    return endsWalk ? param_end(KAVO_SCENE_PARAM_NOT_FOUND) : param_code(KAVO_SCENE_PARAM_NOT_FOUND);
}

// --- Stitched and flat video settings: crops, clone crops, output alignment ---

Config::PanoramaVideoSettings* param_video(Param* p, const ParamContext& c) {
    const char* sel = param_read<const char*>(p, 16);
    return c.app != nullptr && sel != nullptr ? c.app->panoramaVideoSettings(sel, c.self) : nullptr;
}

// Consecutive floats of the payload from offset on.
void param_write_floats(Param* p, size_t offset, std::initializer_list<r32> values) {
    for (const r32 v : values) {
        param_write<r32>(p, offset, v);
        offset += sizeof(r32);
    }
}

// Searches from the back, so among streams with the same id the last one wins. The pointer refers
// to the element in s.streams and holds until that vector is changed; null means no stream has
// this id.
Config::PanoramaVideoStream* param_last_stream(Config::PanoramaVideoSettings& s, i32 id) {
    auto it = std::find_if(s.streams.rbegin(), s.streams.rend(),
                           [&](const Config::PanoramaVideoStream& stream) { return stream.id == id; });
    return it != s.streams.rend() ? &*it : nullptr;
}

// Id 41: the crop of a stream; written values keep left + right and up + down within 1.
ParamResult param_stream_crop(Param* p, const ParamContext& c, bool set) {
    Config::PanoramaVideoSettings* s = param_video(p, c);
    if (s == nullptr) {
        return param_end(KAVO_SCENE_PARAM_NOT_FOUND);
    }
    const i32 id = param_read<int32_t>(p, 24);
    // Writing to a flat video takes its first stream and ignores the id in the record. Reading,
    // and writing to other kinds of video, go by the id.
    Config::PanoramaVideoStream* stream =
        set && s->type == Config::PanoramaVideoType::flat_video_config && !s->streams.empty() ? &s->streams.front()
                                                                                              : param_last_stream(*s, id);
    if (stream == nullptr) {
        return param_end(set ? KAVO_SCENE_PARAM_NO_DATA : KAVO_SCENE_PARAM_NOT_FOUND);
    }
    Config::CropData& crop = stream->typeData.video.crop;
    if (set) {
        // The first value of each pair has to be stored before its partner, as the partner's limit
        // is computed from it. With left 0.7 and right 0.5 in the record, left stays 0.7 and right
        // is cut to 0.3. The payload order is left, right, up, down, circular, so the offsets here
        // do not run in sequence.
        crop.left = std::min(param_read<r32>(p, 28), 1.0f);
        crop.up = std::min(param_read<r32>(p, 36), 1.0f);
        crop.circular = std::min(param_read<r32>(p, 44), 1.0f);
        crop.right = std::min(param_read<r32>(p, 32), 1.0f - crop.left);
        crop.down = std::min(param_read<r32>(p, 40), 1.0f - crop.up);
    } else {
        param_write_floats(p, 28, {crop.left, crop.right, crop.up, crop.down, crop.circular});
    }
    return param_end(KAVO_SCENE_PARAM_OK);
}

// Id 42: the hard crop of a clone stream. Written as (third, fourth, first,
// second) with each pair within 1; read back in stored order.
ParamResult param_clone_hard_crop(Param* p, const ParamContext& c, bool set) {
    Config::PanoramaVideoSettings* s = param_video(p, c);
    if (s == nullptr) {
        return param_end(KAVO_SCENE_PARAM_NOT_FOUND);
    }
    const i32 id = param_read<int32_t>(p, 24);
    // Both the id and the capture type must match, so a stream with the right id that is not a
    // clone is passed over. Unlike param_last_stream this searches from the front and takes the
    // first match.
    auto it = std::find_if(s->streams.begin(), s->streams.end(), [&](const Config::PanoramaVideoStream& stream) {
        return stream.id == id &&
               stream.typeData.video.capture.impl == Config::PanoramaVideoStreamCaptureVideoType::clone;
    });
    if (it == s->streams.end()) {
        return param_end(KAVO_SCENE_PARAM_NO_DATA);
    }
    auto& clone = it->typeData.video.capture.implData.clone;
    clone.use_texture = true;
    Vec4& hard = clone.hard_crop;
    if (set) {
        // A record holding 0.1, 0.2, 0.3, 0.4 from offset 28 on is stored as x 0.3, y 0.4, z 0.1,
        // w 0.2, and reading it back gives 0.3, 0.4, 0.1, 0.2. As with the stream crop, x is set
        // before y and z before w because each second value is limited by the first.
        hard.x = std::min(param_read<r32>(p, 36), 1.0f);
        hard.y = std::min(param_read<r32>(p, 40), 1.0f - hard.x);
        hard.z = std::min(param_read<r32>(p, 28), 1.0f);
        hard.w = std::min(param_read<r32>(p, 32), 1.0f - hard.z);
    } else {
        param_write_floats(p, 28, {hard.x, hard.y, hard.z, hard.w});
    }
    return param_end(KAVO_SCENE_PARAM_OK);
}

// Ids 0, 1, 2 and 19: the output-alignment data of a flat video placed by an
// output alignment.
ParamResult param_output_alignment(Param* p, const ParamContext& c, bool set) {
    const char* sel = param_read<const char*>(p, 16);
    Config::OutputAlignmentData* data =
        c.app != nullptr && sel != nullptr ? c.app->outputAlignmentData(sel, c.self) : nullptr;
    if (data == nullptr) {
        return param_code(KAVO_SCENE_PARAM_NOT_FOUND);
    }
    switch (p->id) {
    case 0:
        if (set) {
            data->position_px = Vec2i{param_read<int32_t>(p, 24), param_read<int32_t>(p, 28)};
        } else {
            param_write<int32_t>(p, 24, data->position_px.x);
            param_write<int32_t>(p, 28, data->position_px.y);
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    case 1:
        if (set) {
            const r32 scale = param_read<r32>(p, 24);
            // Written as a negated range test so that NaN is refused too: comparisons with NaN are
            // false, and a plain test for below or above the limits would let it through.
            if (!(scale >= 0.0f && scale <= 1.05f)) {
                return param_code(KAVO_SCENE_PARAM_OUT_OF_RANGE);
            }
            data->scale = scale;
        } else {
            param_write<r32>(p, 24, data->scale);
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    case 2: {
        if (set) {
            const i32 rot = param_read<int32_t>(p, 24);
            // Checked before the cast, so no number outside 0 to 3 is stored as a RotationSetting.
            if (rot < 0 || rot > 3) {
                return param_code(KAVO_SCENE_PARAM_OUT_OF_RANGE);
            }
            data->rot = static_cast<Config::RotationSetting>(rot);
            return param_code(KAVO_SCENE_PARAM_OK);
        }
        const i32 rot = static_cast<i32>(data->rot);
        // The stored value is checked on reading as well; if it lies outside 0 to 3, the record is
        // left unwritten.
        if (rot < 0 || rot > 3) {
            return param_code(KAVO_SCENE_PARAM_OUT_OF_RANGE);
        }
        param_write<int32_t>(p, 24, rot);
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    default: { // 19, read only
        // Here offset 24 holds a pointer to the plug-in's variable, while ids 0 to 2 keep their
        // values in the record itself.
        int32_t* out = param_read<int32_t*>(p, 24);
        if (out == nullptr) {
            return param_code(KAVO_SCENE_PARAM_NULL);
        }
        *out = data->id;
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    }
}

// Id 26: the entities a camera-like entity renders alone (empty: all).
ParamResult param_only_render_entities(Param* p, const ParamContext& c) {
    const char* sel = param_read<const char*>(p, 16);
    Uuid* uuids = param_read<Uuid*>(p, 24);
    int32_t* count = param_read<int32_t*>(p, 32);
    if (count == nullptr) {
        return param_code(KAVO_SCENE_PARAM_NULL);
    }
    Config::EntitySettings* entity = c.app != nullptr && sel != nullptr ? c.app->entitySettings(sel, c.self) : nullptr;
    const std::vector<Uuid>* list = nullptr;
    if (entity != nullptr) {
        // Each type keeps its own list in its own part of typeData, so the type decides which one
        // may be read. For other types list stays null and the answer is NOT_FOUND, which differs
        // from an empty list, answered with OK and a count of 0.
        switch (entity->type) {
        case Config::EntityType::virtual_camera:
            list = &entity->typeData.virtual_camera.only_render_entities;
            break;
        case Config::EntityType::cubemap:
            list = &entity->typeData.cubemap.only_render_entities;
            break;
        case Config::EntityType::persistence_map:
            list = &entity->typeData.persistence_map.only_render_entities;
            break;
        default:
            break;
        }
    }
    if (list == nullptr) {
        return param_code(KAVO_SCENE_PARAM_NOT_FOUND);
    }
    const i32 total = KAVO_CAST(i32, list->size());
    // The asking call: whatever *count held is ignored and replaced by the full number.
    if (uuids == nullptr) {
        *count = total;
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    // At most the room the plug-in gave; the count becomes what was written.
    const i32 written = std::clamp(*count, 0, total);
    std::copy(list->begin(), list->begin() + written, uuids);
    *count = written;
    return param_code(KAVO_SCENE_PARAM_OK);
}

// Id 23: the size of the image an entity reads back, and a virtual camera's resolution.
ParamResult param_render_size(Param* p, const ParamContext& c, bool set) {
    const char* sel = param_read<const char*>(p, 16);
    if (set) {
        const i32 w = param_read<int32_t>(p, 24);
        const i32 h = param_read<int32_t>(p, 28);
        PluginVirtualCamera* camera = c.app != nullptr && sel != nullptr ? c.app->virtualCamera(sel, c.self) : nullptr;
        // Writing answers OK whether or not a camera was found and the size was positive, so a
        // plug-in cannot tell from the code that the resolution was changed.
        if (camera != nullptr && w > 0 && h > 0) {
            camera->setResolution(w, h);
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    PluginDownloadSource* source = c.host != nullptr && sel != nullptr ? c.host->downloadSource(sel) : nullptr;
    if (source == nullptr) {
        return param_code(KAVO_SCENE_PARAM_NOT_FOUND);
    }
    const void* pixels = nullptr;
    Vec2i size;
    // Only the size is used; the pixel pointer is there because the call delivers both. NO_DATA
    // means the source exists but has no image to report, as opposed to NOT_FOUND above.
    if (!source->downloadedImage(&pixels, &size)) {
        return param_code(KAVO_SCENE_PARAM_NO_DATA);
    }
    param_write<int32_t>(p, 24, size.x);
    param_write<int32_t>(p, 28, size.y);
    return param_code(KAVO_SCENE_PARAM_OK);
}

// Reads one parameter. The id selects the handler and with it the layout of the payload. The plain
// cases are answered here; those with a lookup or several error codes go to the functions above or
// to the scene_param_ functions, whose code is passed on in a result that lets the walk continue.
ParamResult get_one(Param* p, const ParamContext& c) {
    const u32 id = p->id;
    switch (id) {
    case 0: case 1: case 2: case 19:
        return param_output_alignment(p, c, false);
    case 23:
        return param_render_size(p, c, false);
    case 26:
        return param_only_render_entities(p, c);
    case 41:
        return param_stream_crop(p, c, false);
    case 42:
        return param_clone_hard_crop(p, c, false);
    case 5:
        return param_code(scene_param_hw_decoder_table(p, c.app, c.self));
    case 24:
        return entity_kind_missing(id);
    case 27:
        return param_code(scene_param_ray_video_hits(p, c.app, c.self));
    case 15:
        return param_code(scene_param_flexbox_layout(p, c.app, c.self, false));
    case 28:
        return param_code(scene_param_flexbox_items(p, c.app, c.self));
    case 20:
        return param_code(scene_param_clone_source(p, c.app, c.self));
    case 32:
        return param_code(scene_param_remote_stream_sizes(p, c.app, c.self));
    case 3: {
        if (param_is_player(c)) {
            return param_code(KAVO_SCENE_PARAM_WRONG_APPLICATION);
        }
        i32 w = 0, h = 0;
        if (c.app == nullptr || !c.app->outputSize(&w, &h)) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        param_write<int32_t>(p, 16, w);
        param_write<int32_t>(p, 20, h);
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    case 4: case 40:
        return param_code(KAVO_SCENE_PARAM_SET_ONLY);
    case 6:
        // Without a view the answer is false with OK, not an error; ids 22 and 37 treat a missing
        // view or application the same way.
        param_write<bool>(p, 16, c.view != nullptr && c.view->guiWantsMouse());
        return param_code(KAVO_SCENE_PARAM_OK);
    case 7: // no captured image here: the record is left as it is
    case 36:
        return param_code(KAVO_SCENE_PARAM_OK);
    case 8:
        if (c.settings == nullptr) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        param_write<int32_t>(p, 16, reported_window_mode(c.settings->window.window_mode));
        return param_code(KAVO_SCENE_PARAM_OK);
    case 9:
        return get_link_index(p);
    case 10:
        return get_link_uuid(p);
    case 11:
    case 16:
        // Must come before the branches below, which dereference c.project. The code is passed on
        // as it is, so the player and a missing project stay distinguishable.
        if (const i32 code = streamer_project_check(c); code != KAVO_SCENE_PARAM_OK) {
            return param_code(code);
        }
        if (id == 11) {
            param_write<bool>(p, 16, c.project->stream_settings.bandwidth_control.enable);
        } else {
            const i64 bits = c.project->stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate;
            // Divides in double precision before narrowing to float: 12,500,000 bits are reported
            // as 12.5, the unit that set_one hands to bitrate_bits.
            param_write<r32>(p, 16, static_cast<r32>(static_cast<r64>(bits) / 1'000'000.0));
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    case 12:
        return scene_text(p, c, false);
    case 18:
        return scene_text(p, c, true);
    case 14:
        return scene_entity_uuids(p, c);
    case 17: {
        bool* out = param_read<bool*>(p, 24);
        const char* sel = param_read<const char*>(p, 16);
        // The output pointer is tested before the selector, so a record with both null is answered
        // with NULL and not NOT_FOUND.
        if (out == nullptr) {
            return param_code(KAVO_SCENE_PARAM_NULL);
        }
        bool enabled = false;
        if (c.app == nullptr || sel == nullptr || !c.app->entityEnabled(sel, c.self, &enabled)) {
            return param_code(KAVO_SCENE_PARAM_NOT_FOUND);
        }
        *out = enabled;
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    case 21:
    case 31:
        return param_code(scene_param_gltf_models(p, c.app, id == 31));
    case 22:
        param_write<bool>(p, 16, c.view != nullptr && c.view->isGuiVisible());
        return param_code(KAVO_SCENE_PARAM_OK);
    case 25:
        return get_recording_path(p, c);
    case 29:
        return param_code(KAVO_SCENE_PARAM_NO_DATA);
    case 30: // the reading function is the one that writes this flag
        return set_link_encryption(p);
    case 37:
        param_write<bool>(p, 16, c.app != nullptr && c.app->windowFocus());
        return param_code(KAVO_SCENE_PARAM_OK);
    case 33:
        return param_code(scene_param_capture_label(p, c.app, c.self));
    case 34:
    case 35:
        if (c.project == nullptr) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        param_write<bool>(p, 16, id == 34 ? c.project->automatic_video_packing
                                          : c.project->automatic_video_packing_apply_crop);
        return param_code(KAVO_SCENE_PARAM_OK);
    case 38: {
        r32* volume = output_volume(p, c);
        if (volume == nullptr) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        param_write<r32>(p, 24, *volume);
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    case 39:
        return link_bind_device(p, false);
    case 43:
        return entity_scale(p, c, false);
    default:
        return param_code(KAVO_SCENE_PARAM_UNKNOWN_ID);
    }
}

// Writes one parameter, using the same ids and mostly the same payload offsets as get_one. An id
// that can only be read is refused in one of two ways, GET_ONLY or UNKNOWN_ID, so UNKNOWN_ID here
// does not mean that get_one lacks the id as well.
ParamResult set_one(Param* p, const ParamContext& c) {
    const u32 id = p->id;
    switch (id) {
    case 0: case 1: case 2:
        return param_output_alignment(p, c, true);
    case 23:
        return param_render_size(p, c, true);
    case 41:
        return param_stream_crop(p, c, true);
    case 42:
        return param_clone_hard_crop(p, c, true);
    case 15:
        return param_code(scene_param_flexbox_layout(p, c.app, c.self, true));
    case 20:
        return param_code(KAVO_SCENE_PARAM_UNKNOWN_ID);
    case 3:
        if (param_is_player(c)) {
            return param_code(KAVO_SCENE_PARAM_WRONG_APPLICATION);
        }
        // The wanted width and height sit at 16 and 20, where reading puts the current ones. The
        // change is made as a request to the application, and a refusal is reported as FAILED.
        if (c.app == nullptr ||
            !c.app->requestOutputSize(param_read<int32_t>(p, 16), param_read<int32_t>(p, 20))) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    case 4:
        return sync_source(p, c);
    case 5: case 6: case 8: case 21: case 24: case 26: case 27: case 28: case 29: case 30: case 31: case 32:
    case 33:
        return param_code(KAVO_SCENE_PARAM_GET_ONLY);
    case 7:
        // Only asks for the screenshot; the record is not written, and the answer is OK even when
        // there is no application.
        if (c.app != nullptr) {
            c.app->requestScreenshot();
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    case 9: case 10: case 12: case 14: case 17: case 18: case 19:
        return param_code(KAVO_SCENE_PARAM_UNKNOWN_ID);
    case 11:
    case 16:
        if (const i32 code = streamer_project_check(c); code != KAVO_SCENE_PARAM_OK) {
            return param_code(code);
        }
        if (id == 11) {
            c.project->stream_settings.bandwidth_control.enable = param_read<bool>(p, 16);
        } else {
            c.project->stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate =
                bitrate_bits(param_read<r32>(p, 16));
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    case 13: {
        const char* text = param_read<const char*>(p, 16);
        if (text == nullptr) {
            return param_code(KAVO_SCENE_PARAM_NULL);
        }
        return param_code(c.app != nullptr && c.app->addSceneText(text) ? KAVO_SCENE_PARAM_OK
                                                                         : KAVO_SCENE_PARAM_FAILED);
    }
    case 22:
        if (c.view != nullptr) {
            // The record says whether the GUI is visible, as in get_one, but the view's setter
            // takes hidden, hence the negation.
            c.view->setGuiHidden(!param_read<bool>(p, 16));
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    case 25: {
        const char* text = param_read<const char*>(p, 16);
        // The project is tested before the text, so without a project even a null text is answered
        // with FAILED.
        if (c.project == nullptr) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        if (text == nullptr) {
            return param_code(KAVO_SCENE_PARAM_NULL);
        }
        // Copies the text. This setting is the first one recording_folder_of looks at, so a
        // non-empty path is what get_recording_path answers from then on.
        c.project->default_recording_path = text;
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    case 34:
    case 35:
        if (c.project == nullptr) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        (id == 34 ? c.project->automatic_video_packing : c.project->automatic_video_packing_apply_crop) =
            param_read<bool>(p, 16);
        return param_code(KAVO_SCENE_PARAM_OK);
    case 36:
        // Has no effect beyond ending the walk: records linked behind it are skipped, whereas
        // reading id 36 lets the walk continue.
        return param_end(KAVO_SCENE_PARAM_OK);
    case 37:
        // Only true does something; false is accepted and does not take the focus away. Both end
        // the walk, so other parameters have to come earlier in the list.
        if (param_read<bool>(p, 16) && c.app != nullptr) {
            c.app->focusWindow();
        }
        return param_end(KAVO_SCENE_PARAM_OK);
    case 38: {
        r32* volume = output_volume(p, c);
        if (volume == nullptr) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        *volume = param_read<r32>(p, 24);
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    case 39:
        return link_bind_device(p, true);
    case 40:
        if (c.app != nullptr) {
            c.app->inhibitShortcuts();
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    case 43:
        return entity_scale(p, c, true);
    default:
        return param_code(KAVO_SCENE_PARAM_UNKNOWN_ID);
    }
}

// Handles the records in order until one fails or ends the walk.
template <typename Handle> int32_t walk_params(Param* list, Handle handle) {
    if (list == nullptr) {
        return KAVO_SCENE_PARAM_NULL;
    }
    // Taken once before the loop, so all records of one call work with the same host, project and
    // caller.
    const ParamContext context = param_context();
    for (Param* p = list; p != nullptr; p = p->next) {
        const ParamResult result = handle(p, context);
        if (result.code != KAVO_SCENE_PARAM_OK || result.endWalk) {
            return result.code;
        }
    }
    return KAVO_SCENE_PARAM_OK;
}

int32_t plugin_get_scene_param(KavoSceneParam_s* list) {
    return walk_params(list, get_one);
}

int32_t plugin_set_scene_param(KavoSceneParam_s* list) {
    return walk_params(list, set_one);
}

// A template because the update, draw and GUI records are separate types that share these two
// member names. Both functions are put into every kind of record, so a plug-in can reach the scene
// parameters from each of the three calls.
template <typename Record> void fill_scene_params(Record& r) {
    r.plugin_get_scene_param = plugin_get_scene_param;
    r.plugin_set_scene_param = plugin_set_scene_param;
}

} // namespace

void fill_scene_param_functions(KavoPluginUpdateParams_s& r) {
    fill_scene_params(r);
}
void fill_scene_param_functions(KavoPluginDrawParams_s& r) {
    fill_scene_params(r);
}
void fill_scene_param_functions(KavoPluginGuiParams_s& r) {
    fill_scene_params(r);
}

} // namespace Kavo
