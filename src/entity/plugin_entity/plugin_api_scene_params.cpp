// Host functions of the scene parameter area: plugin_get_scene_param and
// plugin_set_scene_param walk a list of records, each naming one parameter by
// id with its payload from offset 16, and answer the first failure's code.
// Payload fields are read and written with memcpy (the plug-in's records
// carry no alignment promise beyond their own layout).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/entity_settings.h"
#include "config/kavo_settings.h"
#include "config/project_settings.h"
#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "math/checked_cast.h"
#include "services/plugin_manager/plugin_application.h"
#include "services/plugin_manager/plugin_link_list.h"
#include "services/plugin_manager/plugin_view.h"

namespace Kavo {
namespace {

using Param = KavoSceneParam_s;

template <typename T> T param_read(const Param* p, size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const u8*>(p) + offset, sizeof(T));
    return value;
}

template <typename T> void param_write(Param* p, size_t offset, const T& value) {
    std::memcpy(reinterpret_cast<u8*>(p) + offset, &value, sizeof(T));
}

struct ParamContext {
    PluginHost* host = nullptr;
    PluginApplication* app = nullptr;
    PluginView* view = nullptr;
    Config::ProjectSettings* project = nullptr;
    Config::KavoSettings* settings = nullptr;
    Uuid self;
};

ParamContext param_context() {
    ParamContext c;
    PluginManager* manager = plugin_call().manager;
    if (manager == nullptr) {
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

bool param_is_player(const ParamContext& c) {
    return c.host != nullptr && c.host->applicationType() == 0;
}

// The streamer's settings ids (11, 16): 5 in the player, 1 without a project.
i32 streamer_project_check(const ParamContext& c) {
    if (param_is_player(c)) {
        return KAVO_SCENE_PARAM_WRONG_APPLICATION;
    }
    return c.project == nullptr ? KAVO_SCENE_PARAM_FAILED : KAVO_SCENE_PARAM_OK;
}

// What one record's handling asks of the walk.
struct ParamResult {
    i32 code = KAVO_SCENE_PARAM_OK;
    bool endWalk = false; // stop after this record even when it succeeded
};
ParamResult param_code(i32 code) {
    return {code, false};
}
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
    if (index < 0 || static_cast<size_t>(index) >= links.size()) {
        return KavoLinkErrorInvalidLinkIndex;
    }
    *out = &links[static_cast<size_t>(index)];
    return KavoLinkErrorOk;
}

ParamResult link_error_result(Param* p, size_t errorAt, KavoLinkError error) {
    param_write<int32_t>(p, errorAt, error);
    return param_code(error == KavoLinkErrorOk ? KAVO_SCENE_PARAM_OK : KAVO_SCENE_PARAM_FAILED);
}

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
    for (size_t i = 0; i < links.size(); ++i) {
        if (std::memcmp(links[i].uuid.bytes, uuid, 16) == 0) {
            param_write<int32_t>(p, 32, KAVO_CAST(i32, i));
            return link_error_result(p, 36, KavoLinkErrorOk);
        }
    }
    return link_error_result(p, 36, KavoLinkErrorInvalidLinkUuid);
}

ParamResult get_link_uuid(Param* p) {
    Config::LinkSettings* link = nullptr;
    const KavoLinkError error = param_link(param_read<const char*>(p, 16), param_read<int32_t>(p, 24), &link);
    if (error == KavoLinkErrorOk) {
        std::memcpy(reinterpret_cast<u8*>(p) + 28, link->uuid.bytes, 16);
    }
    return link_error_result(p, 44, error);
}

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
    if (error != KavoLinkErrorOk) {
        param_write<int32_t>(p, 48, KavoLinkErrorInvalidLinkIndex);
        return param_code(KAVO_SCENE_PARAM_OUT_OF_RANGE);
    }
    char* buf = param_read<char*>(p, 32);
    if (set) {
        if (buf == nullptr) {
            return param_code(KAVO_SCENE_PARAM_NULL);
        }
        link->bind_device = buf;
        return param_code(KAVO_SCENE_PARAM_OK);
    }
    int32_t* len = param_read<int32_t*>(p, 40);
    KavoLinkError copied = KavoLinkErrorArgumentIsNull;
    if (buf != nullptr && len != nullptr) {
        const std::string& text = link->bind_device;
        if (*len >= 0 && static_cast<size_t>(*len) >= text.size() + 1) {
            std::memcpy(buf, text.c_str(), text.size() + 1);
            *len = KAVO_CAST(i32, text.size());
            copied = KavoLinkErrorOk;
        } else {
            copied = KavoLinkErrorInsufficientBufferSize;
        }
    }
    param_write<int32_t>(p, 48, copied);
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
    return 1;
}

i64 bitrate_bits(r32 mbps) {
    const r64 clamped = mbps > 0.0f ? std::min(static_cast<r64>(mbps), 200.0) : 0.0;
    return static_cast<i64>(clamped * 1'000'000.0);
}

ParamResult scene_text(Param* p, const ParamContext& c, bool byId) {
    if (param_read<int32_t*>(p, 32) == nullptr) {
        return param_code(byId ? KAVO_SCENE_PARAM_NULL : KAVO_SCENE_PARAM_FAILED);
    }
    std::string text;
    bool found = false;
    if (c.app != nullptr) {
        found = byId ? c.app->sceneTextById(param_read<int32_t>(p, 16), param_read<bool>(p, 40), &text)
                     : c.app->sceneTextByName(param_read<const char*>(p, 16), &text);
    }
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
    const i32 written = out != nullptr ? std::clamp(*count, 0, total) : total;
    for (i32 i = 0; out != nullptr && i < written; ++i) {
        std::memcpy(out + 16 * i, uuids[static_cast<size_t>(i)].bytes, 16);
    }
    *count = written;
    return param_code(KAVO_SCENE_PARAM_OK);
}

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
    if (entity == nullptr || entity->type != Config::EntityType::remote_zirodava) {
        return nullptr;
    }
    return &entity->typeData.remote_zirodava.realtime_audio_settings.outputVolume;
}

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

ParamResult sync_source(Param* p, const ParamContext& c) {
    if (c.project == nullptr) {
        return param_code(KAVO_SCENE_PARAM_FAILED);
    }
    auto& streamer = c.project->stream_settings.typeData.realtime_nvenc_gstreamer;
    const char* text = param_read<const char*>(p, 16);
    const bool player = param_is_player(c);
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

// Ids this host has no owner for yet: stitched videos (output alignment,
// crops, clone sources, cube renderers, ray hits), hardware decoders,
// flexbox layouts, render sizes, remote stream sizes, capture labels.
ParamResult entity_kind_missing(u32 id) {
    const bool endsWalk = id == 41 || id == 42;
    return endsWalk ? param_end(KAVO_SCENE_PARAM_NOT_FOUND) : param_code(KAVO_SCENE_PARAM_NOT_FOUND);
}

ParamResult get_one(Param* p, const ParamContext& c) {
    const u32 id = p->id;
    switch (id) {
    case 0: case 1: case 2: case 5: case 15: case 19: case 20: case 23: case 24: case 26: case 27: case 28:
    case 32: case 41: case 42:
        return entity_kind_missing(id);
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
        if (const i32 code = streamer_project_check(c); code != KAVO_SCENE_PARAM_OK) {
            return param_code(code);
        }
        if (id == 11) {
            param_write<bool>(p, 16, c.project->stream_settings.bandwidth_control.enable);
        } else {
            const i64 bits = c.project->stream_settings.typeData.realtime_nvenc_gstreamer.encoder_settings.bitrate;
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
    case 31: {
        // No glTF model entities are offered: the list is empty.
        int32_t* count = param_read<int32_t*>(p, 24);
        if (count == nullptr) {
            return param_code(KAVO_SCENE_PARAM_NULL);
        }
        if (param_read<void*>(p, 16) != nullptr && *count != 0) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        *count = 0;
        return param_code(KAVO_SCENE_PARAM_OK);
    }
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
    case 33: {
        if (param_read<int32_t*>(p, 40) == nullptr) {
            return param_code(KAVO_SCENE_PARAM_NULL);
        }
        return param_code(KAVO_SCENE_PARAM_NO_DATA);
    }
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

ParamResult set_one(Param* p, const ParamContext& c) {
    const u32 id = p->id;
    switch (id) {
    case 0: case 1: case 2: case 15: case 20: case 23: case 41: case 42:
        return entity_kind_missing(id);
    case 3:
        if (param_is_player(c)) {
            return param_code(KAVO_SCENE_PARAM_WRONG_APPLICATION);
        }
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
            c.view->setGuiHidden(!param_read<bool>(p, 16));
        }
        return param_code(KAVO_SCENE_PARAM_OK);
    case 25: {
        const char* text = param_read<const char*>(p, 16);
        if (c.project == nullptr) {
            return param_code(KAVO_SCENE_PARAM_FAILED);
        }
        if (text == nullptr) {
            return param_code(KAVO_SCENE_PARAM_NULL);
        }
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
        return param_end(KAVO_SCENE_PARAM_OK);
    case 37:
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
