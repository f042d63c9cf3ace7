#include "entity/plugin_entity/plugin_entity.h"
#include "entity/plugin_entity/plugin_call_context.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "math/checked_cast.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/uuid.h"

namespace Kavo {

namespace {
thread_local PluginCallContext t_call;
} // namespace

PluginCallContext& plugin_call() {
    return t_call;
}

Uuid plugin_caller_uuid() {
    Uuid uuid;
    if (t_call.settings == nullptr || !parse_uuid(t_call.settings->uuid.c_str(), &uuid)) {
        return Uuid{};
    }
    return uuid;
}

namespace {

PluginOption* find_option(const char* key, PluginOption::Type type) {
    if (t_call.settings == nullptr || key == nullptr) {
        return nullptr;
    }
    for (PluginOption& option : t_call.settings->options) {
        if (option.key == key && option.type == type) {
            return &option;
        }
    }
    return nullptr;
}

void set_option(const char* key, PluginOption value) {
    if (t_call.settings == nullptr || key == nullptr) {
        return;
    }
    value.key = key;
    for (PluginOption& option : t_call.settings->options) {
        if (option.key == key) {
            option = std::move(value);
            return;
        }
    }
    t_call.settings->options.push_back(std::move(value));
}

bool get_setting_int(const char* key, int32_t* out) {
    const PluginOption* option = out != nullptr ? find_option(key, PluginOption::int32) : nullptr;
    if (option != nullptr) {
        *out = option->integer;
    }
    return option != nullptr;
}

bool get_setting_float(const char* key, float* out) {
    const PluginOption* option = out != nullptr ? find_option(key, PluginOption::float32) : nullptr;
    if (option != nullptr) {
        *out = option->real;
    }
    return option != nullptr;
}

// Copies text and its zero into buf of size bytes, cut to fit.
void copy_cut(const std::string& text, char* buf, i32 size) {
    const size_t n = std::min(text.size() + 1, static_cast<size_t>(size));
    std::memcpy(buf, text.c_str(), n);
    buf[size - 1] = text.size() + 1 <= static_cast<size_t>(size) ? buf[size - 1] : '\0';
}

bool get_setting_string(const char* key, char* buf, int32_t buf_len) {
    if (buf == nullptr || buf_len <= 0) {
        return false;
    }
    const PluginOption* option = find_option(key, PluginOption::string);
    if (option == nullptr) {
        return false;
    }
    copy_cut(option->text, buf, buf_len);
    return true;
}

i32 text_length_i32(const std::string& text) {
    return KAVO_CAST(i32, text.size() + 1);
}

// Never writes past *len; a value that does not fit is cut and reported false.
bool get_setting_string_ex(const char* key, char* buf, int32_t* len) {
    if (len == nullptr) {
        return false;
    }
    const PluginOption* option = find_option(key, PluginOption::string);
    if (option == nullptr) {
        return false;
    }
    if (buf == nullptr) {
        *len = text_length_i32(option->text);
        return true;
    }
    if (*len <= 0) {
        return false;
    }
    copy_cut(option->text, buf, *len);
    return option->text.size() + 1 <= static_cast<size_t>(*len);
}

void set_setting_int(const char* key, int32_t value) {
    set_option(key, PluginOption{{}, PluginOption::int32, {}, value, 0.0f});
}
void set_setting_float(const char* key, float value) {
    set_option(key, PluginOption{{}, PluginOption::float32, {}, 0, value});
}
void set_setting_string(const char* key, const char* value) {
    if (value != nullptr) {
        set_option(key, PluginOption{{}, PluginOption::string, value, 0, 0.0f});
    }
}


bool project_path(char* buf, int32_t* len) {
    return t_call.manager != nullptr && two_call_text(t_call.manager->host().projectPath(), buf, len);
}
bool project_directory(char* buf, int32_t* len) {
    if (t_call.manager == nullptr) {
        return false;
    }
    const std::string path = t_call.manager->host().projectPath();
    return two_call_text(path.empty() ? std::string() : path_directory(path), buf, len);
}
bool plugin_directory(char* buf, int32_t* len) {
    if (t_call.manager == nullptr || t_call.state == nullptr) {
        return false;
    }
    const std::string path = t_call.manager->getPluginPathOfType(t_call.state->typeId);
    return two_call_text(path == "(not found)" ? path : path_directory(path), buf, len);
}

int32_t get_application_type() {
    return t_call.manager != nullptr ? t_call.manager->host().applicationType() : 0;
}

void set_has_crashed() {
    if (t_call.state != nullptr) {
        t_call.state->hasCrashed = true;
        t_call.state->crashReportedByPlugin = true;
    }
}

const char* get_kavo_version() {
    return "0.0.0";
}

bool instance_uuid(uint8_t out[16]) {
    if (out == nullptr || t_call.settings == nullptr) {
        return false;
    }
    Uuid uuid;
    if (!parse_uuid(t_call.settings->uuid.c_str(), &uuid)) {
        uuid = Uuid::nil();
    }
    std::memcpy(out, &uuid, 16);
    return true;
}

void publish_data(const char* name, const void* data, int32_t size) {
    if (t_call.manager == nullptr || name == nullptr || data == nullptr || size < 0) {
        return;
    }
    named_data_publish(t_call.manager->namedData(), name, data, size, time_now_nanos(),
                       t_call.manager->host().frameNumber());
}

int32_t query_data(const char* name, KavoQueryDataInfo_s* info, const void** data, int32_t expected_size) {
    if (name == nullptr || data == nullptr || t_call.manager == nullptr) {
        return KAVO_QUERY_DATA_BAD_ARGUMENT;
    }
    NamedDataRegistry& registry = t_call.manager->namedData();
    auto it = registry.find(std::string_view(name));
    if (it == registry.end()) {
        return KAVO_QUERY_DATA_NOT_FOUND;
    }
    if (expected_size != -1 && expected_size != it->second.size()) {
        return KAVO_QUERY_DATA_WRONG_SIZE;
    }
    if (info != nullptr) {
        std::memset(static_cast<void*>(info), 0, sizeof(*info));
        info->publish_time_ns = it->second.publishTimeNanos;
        info->frames_since_publish = t_call.manager->host().frameNumber() - it->second.frameNumber;
    }
    *data = it->second.bytes.data(); // always followed by a zero byte
    return KAVO_QUERY_DATA_OK;
}

void no_operation() {}

void register_shutdown_callback(KavoShutdownCallbackFn callback, void* user_data) {
    if (t_call.state == nullptr) {
        return;
    }
    auto entry = std::make_shared<RegisteredShutdownCallback>();
    entry->callback = callback;
    entry->userData = user_data;
    t_call.state->registeredShutdownCallback.push_back(std::move(entry));
}

void register_image_callback(const char* selector, KavoImageCallbackFn callback, void* user_data) {
    if (t_call.state == nullptr) {
        return;
    }
    auto entry = std::make_shared<RegisteredImageCallback>();
    entry->selector = selector != nullptr ? selector : "";
    entry->callback = callback;
    entry->userData = user_data;
    t_call.state->registeredImageCallback.push_back(std::move(entry));
}

// The functions every record offers at the common offsets (0x08..0x88).
template <typename Record> void fill_common(Record& r) {
    r.get_setting_int = get_setting_int;
    r.get_setting_float = get_setting_float;
    r.get_setting_string = get_setting_string;
    r.set_setting_int = set_setting_int;
    r.set_setting_float = set_setting_float;
    r.set_setting_string = set_setting_string;
    r.project_directory = project_directory;
    r.plugin_directory = plugin_directory;
    r.get_application_type = get_application_type;
    r.set_has_crashed = set_has_crashed;
    r.get_setting_string_ex = get_setting_string_ex;
    r.project_path = project_path;
    r.get_kavo_version = get_kavo_version;
    r.instance_uuid = instance_uuid;
    r.publish_data = publish_data;
    r.query_data = query_data;
}

// The areas every update, draw and gui record offers: view and camera, the
// application, scene parameters, captures and com channels.
template <typename Record> void fill_engine_functions(Record& r) {
    fill_view_functions(r);
    fill_camera_functions(r);
    fill_application_functions(r);
    fill_scene_param_functions(r);
    fill_capture_functions(r);
    fill_com_channel_functions(r);
    fill_entity_functions(r);
    fill_rig_functions(r);
}

template <typename Record> void zero(Record& r) {
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
}

} // namespace

bool two_call_text(const std::string& text, char* buf, int32_t* len) {
    if (len == nullptr) {
        return false;
    }
    if (buf == nullptr) {
        *len = text_length_i32(text);
        return true;
    }
    if (*len <= 0) {
        return false;
    }
    copy_cut(text, buf, *len);
    *len = std::min(*len, text_length_i32(text));
    return true;
}

// Fills the call context for one callback and clears it after, also after a failure.
struct PluginCallScope {
    explicit PluginCallScope(PluginEntity& entity) {
        t_call = {&entity, &entity.manager_, entity.settings_, &entity.state_};
    }
    ~PluginCallScope() { t_call = {}; }
};

PluginEntity::PluginEntity(PluginManager& manager, PluginInstanceSettings* settings, bool isGlobal)
    : manager_(manager), settings_(settings) {
    state_.typeId = settings->typeId;
    state_.isGlobal = isGlobal;
}

std::unique_ptr<PluginEntity> PluginEntity::create(PluginManager& manager, PluginInstanceSettings* settings,
                                                   bool isGlobal, std::vector<u8> settingsBlock) {
    std::unique_ptr<PluginEntity> entity(new PluginEntity(manager, settings, isGlobal));
    entity->state_.settingsBlob = std::move(settingsBlock);
    entity->init();
    return entity;
}

PluginEntity::~PluginEntity() {
    shutdown(typeOfGeneration());
}

const PluginEntityType* PluginEntity::currentType() const {
    return state_.isGlobal ? manager_.findCurrentGlobalEntity(state_.typeId)
                           : manager_.findCurrentPluginEntity(state_.typeId);
}

const PluginEntityType* PluginEntity::typeOfGeneration() const {
    if (!state_.bound) {
        return nullptr;
    }
    return state_.isGlobal ? manager_.findGlobalEntity(state_.typeId, state_.generation)
                           : manager_.findPluginEntity(state_.typeId, state_.generation);
}

template <typename Call> bool PluginEntity::guarded(const char* callName, const PluginEntityType& type, Call call) {
    try {
        call();
        return true;
    } catch (...) {
    }
    const std::string caption = "Plugin \"" + type.name + "\" has crashed (-)";
    const std::string text =
        "Plugin \"" + type.name + "\" has crashed in " + callName + ".\n\nCause: -\n\nClose application?\n(Strongly recommended)";
    if (manager_.host().askCloseAfterPluginCrash(caption, text)) {
        dump_core_and_abort(caption.c_str());
    }
    state_.hasCrashed = true;
    log_error("src/entity/plugin_entity", callName, __LINE__, "Exception ocurred in plugin %s:%s()",
              type.name.c_str(), callName);
    if (std::strcmp(callName, "shutdown") != 0) {
        detach();
    }
    return false;
}

void PluginEntity::detach() {
    state_.playbackArmed = false;
    state_.playback.reset(); // ends its waits and joins
    for (auto& entry : state_.registeredImageCallback) {
        std::lock_guard<std::mutex> lock(entry->mutex);
        entry->callback = nullptr;
        entry->userData = nullptr;
    }
    state_.registeredImageCallback.clear();
    for (auto& entry : state_.registeredShutdownCallback) {
        std::lock_guard<std::mutex> lock(entry->mutex);
        entry->callback = nullptr;
        entry->userData = nullptr;
    }
    state_.registeredShutdownCallback.clear();
}

void PluginEntity::init() {
    const PluginEntityType* type = currentType();
    if (type == nullptr || state_.hasCrashed) {
        return;
    }
    state_.generation = type->generation;
    state_.bound = true;
    if (settings_->typeName.empty()) {
        settings_->typeName = type->name;
    }
    if (state_.crashName.empty()) {
        state_.crashName = "CRASHED: " + type->name;
    }
    if (settings_->typeName != type->name) {
        log_warning("src/entity/plugin_entity", "init", __LINE__, "Plugin name mismatch, found \"%s\", expected \"%s\"",
                    settings_->typeName.c_str(), type->name.c_str());
    }
    if (type->init != nullptr) {
        PluginCallScope scope(*this);
        KavoPluginInitParams_s record;
        zero(record);
        fill_common(record);
        record.no_operation = no_operation;
        record.register_shutdown_callback = register_shutdown_callback;
        record.register_image_callback = register_image_callback;
        fill_image_functions(record);
        fill_drawing_functions(record);
        if (type->playbackData != nullptr && !state_.rawRecorder) {
            state_.rawRecorder = RawRecorder::New::create();
        }
        guarded("init", *type, [&] { type->init(&record); });
        state_.pluginState = record.plugin_state;
    }
    if (type->loadSettings != nullptr && !state_.settingsBlob.empty()) {
        KavoPluginSettingsParams_s params{state_.pluginState, state_.settingsBlob.data(),
                                          static_cast<int32_t>(state_.settingsBlob.size()), {}};
        type->loadSettings(&params);
    }
    if (!state_.isGlobal && !state_.hasCrashed) {
        startRecordingPlayback();
    }
}

void PluginEntity::startRecordingPlayback() {
    const PluginEntityType* type = typeOfGeneration();
    if (settings_->recordingPath.empty() || type == nullptr || type->playbackData == nullptr ||
        !state_.playbackArmed) {
        return;
    }
    state_.playback.reset();
    PluginRecordingPlayback::Params params;
    const std::string project = manager_.host().projectPath();
    params.path = plugin_recording_file(project.empty() ? std::string() : path_directory(project),
                                        settings_->recordingPath);
    params.tag = plugin_recording_tag(state_.typeId);
    params.callback = type->playbackData;
    params.pluginState = state_.pluginState;
    params.clock = manager_.host().playbackControls();
    try {
        state_.playback = std::make_unique<PluginRecordingPlayback>(std::move(params));
    } catch (const std::system_error& error) {
        KAVO_LOG_ERROR("Recording playback of %s cannot start: %s", type->name.c_str(), error.what());
    }
}

void PluginEntity::shutdown(const PluginEntityType* type) {
    detach();
    state_.rawRecorder.reset(); // finishes a running recording's files
    state_.cameraTransition.active = false;
    if (type == nullptr || (state_.hasCrashed && !state_.crashReportedByPlugin)) {
        return;
    }
    if (type->saveSettings != nullptr) {
        state_.settingsBlob.assign(type->settingsSize, 0);
        KavoPluginSettingsParams_s params{state_.pluginState, state_.settingsBlob.data(),
                                          static_cast<int32_t>(state_.settingsBlob.size()), {}};
        type->saveSettings(&params);
    }
    if (type->shutdown != nullptr) {
        PluginCallScope scope(*this);
        KavoPluginShutdownParams_s record;
        zero(record);
        record.plugin_state = state_.pluginState;
        fill_common(record);
        guarded("shutdown", *type, [&] { type->shutdown(&record); });
    }
}

void PluginEntity::update(const float model[16], r64 deltaSeconds, const PluginFrameRays* rays) {
    const PluginEntityType* type = currentType();
    if (type != nullptr && state_.bound && type->generation != state_.generation) {
        shutdown(typeOfGeneration()); // the old binding's library is kept while used
        state_.hasCrashed = false;
        state_.crashReportedByPlugin = false;
        init();
        type = currentType();
    } else if (type != nullptr && !state_.bound) {
        init();
    }
    state_.frameTextures.clear();
    if (type == nullptr || state_.hasCrashed || type->update == nullptr) {
        return;
    }
    PluginCallScope scope(*this);
    KavoPluginUpdateParams_s record;
    zero(record);
    record.plugin_state = state_.pluginState;
    fill_common(record);
    record.no_operation = no_operation;
    record.register_shutdown_callback = register_shutdown_callback;
    record.register_image_callback = register_image_callback;
    std::memcpy(record.model, model, sizeof(record.model));
    record.delta_time = deltaSeconds;
    state_.rays = rays != nullptr ? *rays : PluginFrameRays{};
    fill_link_functions(record);
    fill_image_functions(record);
    fill_drawing_functions(record);
    fill_neural_network_functions(record);
    fill_engine_functions(record);
    if (guarded("update", *type, [&] { type->update(&record); })) {
        advance_camera_transition(deltaSeconds);
    }
}

void PluginEntity::updateGlobal(r64 deltaSeconds) {
    static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    update(identity, deltaSeconds);
}

std::vector<u8> PluginEntity::retire() {
    shutdown(typeOfGeneration());
    state_.bound = false; // no more calls, also not from the destructor
    return std::move(state_.settingsBlob);
}

void PluginEntity::draw(const float model[16], const float viewProjection[16], const i32 viewport[4],
                        const i32 targetSize[2]) {
    const PluginEntityType* type = typeOfGeneration();
    if (type == nullptr || state_.hasCrashed || type->draw == nullptr) {
        return;
    }
    PluginCallScope scope(*this);
    KavoPluginDrawParams_s record;
    zero(record);
    record.plugin_state = state_.pluginState;
    fill_common(record);
    std::memcpy(record.model, model, sizeof(record.model));
    std::memcpy(record.view_projection, viewProjection, sizeof(record.view_projection));
    std::memcpy(record.viewport, viewport, sizeof(record.viewport));
    std::memcpy(record.target_size, targetSize, sizeof(record.target_size));
    fill_link_functions(record);
    fill_image_functions(record);
    fill_engine_functions(record);
    guarded("draw", *type, [&] { type->draw(&record); });
}

void PluginEntity::drawGui() {
    const PluginEntityType* type = typeOfGeneration();
    if (type == nullptr || state_.hasCrashed || type->gui == nullptr) {
        return;
    }
    PluginCallScope scope(*this);
    KavoPluginGuiParams_s record;
    zero(record);
    record.plugin_state = state_.pluginState;
    fill_common(record);
    fill_link_functions(record);
    fill_engine_functions(record);
    build_gui_widget_block(record);
    const i32 openBefore = plugin_open_tree_nodes();
    bool ok = false;
    {
        PluginGuiCallScope gui;
        ok = guarded("gui", *type, [&] { type->gui(&record); });
    }
    // Nodes the plug-in left open would unbalance the host's panel: closed
    // after a failure and, with a warning, after a normal return.
    if (plugin_open_tree_nodes() != openBefore) {
        const i32 closed = pop_plugin_tree_nodes();
        if (ok && closed > 0) {
            log_warning("src/entity/plugin_entity", "gui", __LINE__, "Plugin %s left %d tree node(s) open",
                        type->name.c_str(), closed);
        }
    }
}

void PluginEntity::reloadAfterCrash() {
    if (state_.crashReportedByPlugin) {
        shutdown(typeOfGeneration());
    }
    state_.hasCrashed = false;
    state_.crashReportedByPlugin = false;
    init();
}

std::string PluginEntity::kindName() const {
    const PluginEntityType* type = typeOfGeneration();
    if (type == nullptr) {
        return "Unknown Plugin Entity";
    }
    return state_.hasCrashed ? state_.crashName : type->name;
}

} // namespace Kavo
