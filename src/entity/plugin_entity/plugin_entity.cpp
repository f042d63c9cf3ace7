/*
 * Runs one plug-in instance through its life: binding to a registered type, the callbacks from
 * init to shutdown, and rebinding when the library is reloaded. Calls into the plug-in go through
 * guarded, which catches exceptions and marks the instance as crashed. In the other direction,
 * host functions that need their instance find it in a thread-local context, which PluginCallScope
 * fills around init, update, draw, gui and shutdown. update is where a new generation is noticed;
 * draw and drawGui stay with the generation already bound. Settings survive a rebinding as a byte
 * block that the old binding saves and the new one loads.
 */
#include "entity/plugin_entity/plugin_entity.h"
#include "entity/plugin_entity/plugin_call_context.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <system_error>

#include "config/project_settings.h"
#include "services/plugin_manager/plugin_call_watch.h"
#include "utils/checked_cast.h"
#include "utils/chrono.h"
#include "utils/kavo_assert.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/uuid.h"

namespace Kavo {

namespace {
// One context per thread: a host function called from a thread other than the one running the
// callback sees an empty context and finds no instance.
thread_local PluginCallContext t_call;
} // namespace

PluginCallContext& plugin_call() {
    return t_call;
}

Uuid plugin_caller_uuid() {
    Uuid uuid;
    // A uuid text that does not parse is treated like a missing instance.
    if (t_call.settings == nullptr || !parse_uuid(t_call.settings->uuid.c_str(), &uuid)) {
        return Uuid{};
    }
    return uuid;
}

namespace {

// Key and type must both match, so an integer option read as a float counts as missing and nothing
// is converted. The result points into the options vector, and a later set_option may invalidate
// it.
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

// Compares the key alone, unlike find_option, so a write adds no second entry for a known key.
// Setting "size" as a float after an integer replaces the integer, and get_setting_int then
// answers false.
void set_option(const char* key, PluginOption value) {
    if (t_call.settings == nullptr || key == nullptr) {
        return;
    }
    // The setters pass the value with an empty key; it is filled in here before the value moves
    // into the list.
    value.key = key;
    for (PluginOption& option : t_call.settings->options) {
        if (option.key == key) {
            option = std::move(value);
            return;
        }
    }
    t_call.settings->options.push_back(std::move(value));
}

// A missing option leaves *out untouched, so a plug-in can put its default there before the call.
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
    // size must be at least 1, which the callers check, because the last byte is written below.
    // With size 4, "abc" is copied together with its zero; "abcd" first fills the buffer with four
    // letters, then the last becomes the zero and "abc" remains.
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
    // A value that was cut also answers true here; get_setting_string_ex is the variant that
    // reports the cut.
    return true;
}

// Counts the closing zero, so the result is the buffer size a caller needs: 4 for "abc".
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
    // A null buffer asks for the size. In the copying call below *len is just read, whereas
    // two_call_text also stores the count it wrote.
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
    // A null text is ignored and the stored option stays, since a std::string must not be built
    // from null.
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
    // An empty project path is passed on as empty text, length 1 with its zero, and not split into
    // a directory.
    return two_call_text(path.empty() ? std::string() : path_directory(path), buf, len);
}
bool plugin_directory(char* buf, int32_t* len) {
    if (t_call.manager == nullptr || t_call.state == nullptr) {
        return false;
    }
    const std::string path = t_call.manager->getPluginPathOfType(t_call.state->typeId);
    // The manager's "(not found)" text is not a path, so it reaches the plug-in unchanged.
    return two_call_text(path == "(not found)" ? path : path_directory(path), buf, len);
}

int32_t get_application_type() {
    return t_call.manager != nullptr ? t_call.manager->host().applicationType() : 0;
}

// Lets a plug-in declare itself crashed. The second flag sets this apart from an exception caught
// by guarded: shutdown still makes the save and shutdown calls, and reloadAfterCrash runs shutdown
// before binding again.
void set_has_crashed() {
    if (t_call.state != nullptr) {
        t_call.state->hasCrashed = true;
        t_call.state->crashReportedByPlugin = true;
    }
}

PluginHost* caller_host() {
    return t_call.manager != nullptr ? &t_call.manager->host() : nullptr;
}

void set_gui_forced_hidden(bool hidden) {
    PluginHost* host = caller_host();
    // A false answer from the host is taken to mean that it lacks the service, which is logged
    // once.
    if (host != nullptr && !host->setGuiForcedHidden(hidden)) {
        plugin_not_available("set_gui_forced_hidden");
    }
}

// The string entry `key` of the options of the scene that `path` ("scene@key",
// or "key" for the active scene) names; null when either is missing.
Config::PluginEntitySettingsEntry* scene_option(const char* path, std::vector<Config::PluginEntitySettingsEntry>** list,
                                                std::string* key) {
    // Callers must tell two null results apart: if *list is still null, the arguments or the scene
    // were missing; if *list is set, the scene exists but has no such key. set_scene_option
    // appends in the second case.
    PluginHost* host = caller_host();
    std::string scene;
    if (host == nullptr || path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    // "scene@key" as entity paths name scenes; a text with one '@' only.
    const std::string text = path;
    const size_t at = text.find('@');
    // "intro@volume" gives scene "intro" and key "volume". Both "volume" and "a@b@c" are taken
    // whole as the key, and the scene name stays empty.
    if (at != std::string::npos && text.find('@', at + 1) == std::string::npos) {
        scene = text.substr(0, at);
        *key = text.substr(at + 1);
    } else {
        *key = text;
    }
    Config::SceneSettings* settings = host->sceneSettings(scene);
    if (settings == nullptr) {
        return nullptr;
    }
    *list = &settings->options;
    for (Config::PluginEntitySettingsEntry& entry : settings->options) {
        if (entry.key == *key) {
            return &entry;
        }
    }
    return nullptr;
}

bool get_scene_option(const char* path, char* buf, int32_t buf_len) {
    if (buf == nullptr || buf_len <= 0) {
        return false;
    }
    std::vector<Config::PluginEntitySettingsEntry>* list = nullptr;
    std::string key;
    // The returned entry is not used, since it is the first one with the key whatever its type.
    // The loop below looks for one that has the key and holds a string.
    scene_option(path, &list, &key);
    if (list == nullptr) {
        return false;
    }
    for (const Config::PluginEntitySettingsEntry& entry : *list) {
        if (entry.key == key && entry.type == Config::PluginEntitySettingsValueType::string) {
            copy_cut(entry.typeData.string.data, buf, buf_len);
            return true;
        }
    }
    return false;
}

bool set_scene_option(const char* path, const char* value) {
    if (value == nullptr) {
        return false;
    }
    std::vector<Config::PluginEntitySettingsEntry>* list = nullptr;
    std::string key;
    Config::PluginEntitySettingsEntry* entry = scene_option(path, &list, &key);
    if (list == nullptr) {
        return false;
    }
    // A whole new entry is built, so replacing one of another type also turns it into a string.
    Config::PluginEntitySettingsEntry record;
    record.key = key;
    record.type = Config::PluginEntitySettingsValueType::string;
    record.typeData.string.data = value;
    if (entry != nullptr) {
        *entry = std::move(record);
    } else {
        list->push_back(std::move(record));
    }
    return true;
}

void exit_application(bool without_prompt) {
    PluginHost* host = caller_host();
    if (host != nullptr && !host->requestExit(without_prompt)) {
        plugin_not_available("exit_application");
    }
}

void set_window_title(const char* title) {
    PluginHost* host = caller_host();
    if (host != nullptr && !host->setWindowTitle(title)) {
        plugin_not_available("set_window_title");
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
    // An unparsable uuid is answered as the nil uuid and still true; false means there is no
    // instance or no target.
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
    // The time and frame number are stored with the bytes because query_data works out the age of
    // the data from them.
    named_data_publish(t_call.manager->namedData(), name, data, size, time_now_nanos(),
                       t_call.manager->host().frameNumber());
}

// On success *data points into the registry's own storage: no copy is made and the plug-in must
// not free it. On the error returns *data keeps its old value.
int32_t query_data(const char* name, KavoQueryDataInfo_s* info, const void** data, int32_t expected_size) {
    if (name == nullptr || data == nullptr || t_call.manager == nullptr) {
        return KAVO_QUERY_DATA_BAD_ARGUMENT;
    }
    NamedDataRegistry& registry = t_call.manager->namedData();
    auto it = registry.find(std::string_view(name));
    if (it == registry.end()) {
        return KAVO_QUERY_DATA_NOT_FOUND;
    }
    // An expected size of -1 skips the check. Otherwise the size must match exactly, so a reader
    // expecting a 16-byte record is refused one of 24 bytes.
    if (expected_size != -1 && expected_size != it->second.size()) {
        return KAVO_QUERY_DATA_WRONG_SIZE;
    }
    if (info != nullptr) {
        std::memset(static_cast<void*>(info), 0, sizeof(*info));
        info->publish_time_ns = it->second.publishTimeNanos;
        // Data published in frame 100 and queried in frame 103 reports 3.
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
    // The entry is shared, so another holder can keep it after it has left the list. For that
    // reason detach nulls the callback inside the entry and does not rely on clearing the list.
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
    // Null is stored as empty text, as a std::string must not be built from null.
    entry->selector = selector != nullptr ? selector : "";
    entry->callback = callback;
    entry->userData = user_data;
    t_call.state->registeredImageCallback.push_back(std::move(entry));
}

// The functions every record offers at the common offsets (0x08..0x88).
template <typename Record> void fill_common(Record& r) {
    // Runs for the init, update, draw, gui and shutdown records. The record must be zeroed first,
    // because zeroing it later would wipe these pointers.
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
    r.set_gui_forced_hidden = set_gui_forced_hidden;
    r.get_scene_option = get_scene_option;
    r.set_scene_option = set_scene_option;
    r.exit_application = exit_application;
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
    // The record's type selects the overload in each area, so the same call can offer more to one
    // record than to another; the view area, for one, gives update far more than draw.
    fill_view_functions(r);
    fill_camera_functions(r);
    fill_application_functions(r);
    fill_scene_param_functions(r);
    fill_capture_functions(r);
    fill_com_channel_functions(r);
    fill_entity_functions(r);
    fill_rig_functions(r);
}

// Slots that no fill function sets stay null rather than holding stack garbage. It has to run
// before the first field is written.
template <typename Record> void zero(Record& r) {
    std::memset(static_cast<void*>(&r), 0, sizeof(r));
}

} // namespace

void plugin_not_available(const char* function) {
    static std::set<std::string> logged; // render thread only
    // insert reports true just for a name not seen before, so a plug-in that calls the function in
    // every frame causes one log line.
    if (logged.insert(function).second) {
        log_warning("src/entity/plugin_entity", function, __LINE__, "%s is not available in this program", function);
    }
}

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
    // Cut text still counts as success here: "abcdef" with *len 4 gives "abc" and its zero and
    // leaves *len at 4, while with *len 20 the whole text fits and *len becomes 7.
    copy_cut(text, buf, *len);
    *len = std::min(*len, text_length_i32(text));
    return true;
}

// Fills the call context for one callback and clears it after, also after a failure.
struct PluginCallScope {
    explicit PluginCallScope(PluginEntity& entity) {
        t_call = {&entity, &entity.manager_, entity.settings_, &entity.state_};
    }
    // Empties the context and does not restore an earlier one, so scopes must not nest: after an
    // inner scope the outer callback would have no instance.
    ~PluginCallScope() { t_call = {}; }
};

// Keeps the settings pointer without owning it, so the settings must be non-null and outlive the
// entity.
PluginEntity::PluginEntity(PluginManager& manager, PluginInstanceSettings* settings, bool isGlobal)
    : manager_(manager), settings_(settings) {
    state_.typeId = settings->typeId;
    state_.isGlobal = isGlobal;
}

std::unique_ptr<PluginEntity> PluginEntity::create(PluginManager& manager, PluginInstanceSettings* settings,
                                                   bool isGlobal, std::vector<u8> settingsBlock) {
    std::unique_ptr<PluginEntity> entity(new PluginEntity(manager, settings, isGlobal));
    // The block has to be in place before init, which hands it to load_settings.
    entity->state_.settingsBlob = std::move(settingsBlock);
    entity->init();
    return entity;
}

// After retire the instance is unbound and typeOfGeneration gives null, so this releases what the
// host holds without calling the plug-in again.
PluginEntity::~PluginEntity() {
    shutdown(typeOfGeneration());
}

// Finds the newest registration of the type, which after a reload can be of a later generation
// than the one bound.
const PluginEntityType* PluginEntity::currentType() const {
    return state_.isGlobal ? manager_.findCurrentGlobalEntity(state_.typeId)
                           : manager_.findCurrentPluginEntity(state_.typeId);
}

// Finds the registration this instance was initialised with. pluginState came from that library,
// so calls that pass it must go there.
const PluginEntityType* PluginEntity::typeOfGeneration() const {
    if (!state_.bound) {
        return nullptr;
    }
    return state_.isGlobal ? manager_.findGlobalEntity(state_.typeId, state_.generation)
                           : manager_.findPluginEntity(state_.typeId, state_.generation);
}

// Names the callback in progress to the call watch for as long as it runs.
struct WatchedCall {
    WatchedCall(const std::string& plugin, const char* call) { PluginCallWatch::process().begin(plugin, call); }
    // Also runs when the callback throws, and before the handler in guarded goes on, so the time
    // the crash question stays open is not counted as part of the plug-in's call.
    ~WatchedCall() { PluginCallWatch::process().end(); }
    WatchedCall(const WatchedCall&) = delete;
    WatchedCall& operator=(const WatchedCall&) = delete;
};

// Answers true if the callback returned normally. After an exception it asks the host whether to
// close the application; if not, the instance is marked crashed, which makes update, draw and
// drawGui skip it from then on.
template <typename Call> bool PluginEntity::guarded(const char* callName, const PluginEntityType& type, Call call) {
    try {
        WatchedCall watched(type.name, callName);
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
    // shutdown has already called detach before it makes these two calls. After a failure
    // elsewhere it happens here, so that callbacks the plug-in registered earlier are not run
    // after the crash.
    if (std::strcmp(callName, "shutdown") != 0 && std::strcmp(callName, "save_settings") != 0) {
        detach();
    }
    return false;
}

void PluginEntity::detach() {
    // startRecordingPlayback refuses to start until this is set again. The playback is ended
    // before the rest because it holds the plug-in's callback and state.
    state_.playbackArmed = false;
    state_.playback.reset(); // ends its waits and joins
    for (auto& entry : state_.registeredImageCallback) {
        // The lock makes the change wait for a holder that is using the entry under the same
        // mutex. Nulling the callback also reaches holders that still share the entry after the
        // list is cleared.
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
    // A crashed instance is not bound again from here; update and reloadAfterCrash clear the flag
    // before they call init.
    if (type == nullptr || state_.hasCrashed) {
        return;
    }
    // Bound before the first plug-in call, because typeOfGeneration gives null until then and
    // startRecordingPlayback below depends on it.
    state_.generation = type->generation;
    state_.bound = true;
    if (settings_->typeName.empty()) {
        settings_->typeName = type->name;
    }
    if (state_.crashName.empty()) {
        state_.crashName = "CRASHED: " + type->name;
    }
    // The stored name is filled on the first binding and compared on later ones. A mismatch is
    // logged and the binding goes on.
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
        record.set_window_title = set_window_title;
        fill_image_functions(record);
        fill_drawing_functions(record);
        // A type that cannot play blocks back gets no recorder. shutdown drops the recorder, so a
        // new binding creates a fresh one.
        if (type->playbackData != nullptr && !state_.rawRecorder) {
            state_.rawRecorder = RawRecorder::New::create();
        }
        guarded("init", *type, [&] { type->init(&record); });
        // The plug-in leaves its state pointer in the record, which ends with this block. The copy
        // is what later records and the settings calls receive.
        state_.pluginState = record.plugin_state;
    }
    // Comes after init because loading needs the state init created. An empty block, as on a first
    // start or after a failed save, skips the call.
    if (type->loadSettings != nullptr && !state_.settingsBlob.empty() && !state_.hasCrashed) {
        KavoPluginSettingsParams_s params{state_.pluginState, state_.settingsBlob.data(),
                                          static_cast<int32_t>(state_.settingsBlob.size()), {}};
        guarded("load_settings", *type, [&] { type->loadSettings(&params); });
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
    // The old playback ends before the new one is created, so two of them do not call the same
    // plug-in callback side by side.
    state_.playback.reset();
    PluginRecordingPlayback::Params params;
    const std::string project = manager_.host().projectPath();
    params.path = plugin_recording_file(project.empty() ? std::string() : path_directory(project),
                                        settings_->recordingPath);
    params.tag = plugin_recording_tag(state_.typeId);
    params.callback = type->playbackData;
    params.pluginState = state_.pluginState;
    params.clock = manager_.host().playbackControls();
    // std::system_error is what the standard library throws when a thread cannot be started. It is
    // logged, and the instance goes on without playback.
    try {
        state_.playback = std::make_unique<PluginRecordingPlayback>(std::move(params));
    } catch (const std::system_error& error) {
        KAVO_LOG_ERROR("Recording playback of %s cannot start: %s", type->name.c_str(), error.what());
    }
}

// detach comes first and runs for a null type too, so playback and registered callbacks end even
// when no plug-in call follows. Settings are saved before the shutdown callback, since that one
// may free the state they are read from.
void PluginEntity::shutdown(const PluginEntityType* type) {
    detach();
    state_.rawRecorder.reset(); // finishes a running recording's files
    state_.cameraTransition.active = false;
    // After an exception caught by guarded the plug-in's state may be half changed, so neither
    // call is made. A crash the plug-in reported itself still gets both.
    if (type == nullptr || (state_.hasCrashed && !state_.crashReportedByPlugin)) {
        return;
    }
    if (type->saveSettings != nullptr) {
        // The type fixes the size, and the block starts as zeros, so bytes the plug-in does not
        // write have a defined value.
        state_.settingsBlob.assign(type->settingsSize, 0);
        KavoPluginSettingsParams_s params{state_.pluginState, state_.settingsBlob.data(),
                                          static_cast<int32_t>(state_.settingsBlob.size()), {}};
        if (!guarded("save_settings", *type, [&] { type->saveSettings(&params); })) {
            // What a failed save left is not handed to the next binding, and
            // like any crash the host caught, it skips the shutdown call.
            state_.settingsBlob.clear();
            return;
        }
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

void PluginEntity::update(const float model[16], r64 deltaSeconds, const PluginFrameRays* rays, ImDraw* drawList) {
    const PluginEntityType* type = currentType();
    // A reload shows as a registered generation that differs from the bound one. shutdown lets the
    // old library save into settingsBlob, and init has the new one load it. The crash flag is
    // cleared in between, as init would return at once with it set, so a reload also revives a
    // crashed instance.
    if (type != nullptr && state_.bound && type->generation != state_.generation) {
        shutdown(typeOfGeneration()); // the old binding's library is kept while used
        state_.hasCrashed = false;
        state_.crashReportedByPlugin = false;
        init();
        type = currentType();
    } else if (type != nullptr && !state_.bound) {
        // An instance created before its library was loaded is bound here, in the first update
        // that finds its type.
        init();
    }
    // Dropped on every update, also when the plug-in is not called below.
    state_.frameTextures.clear();
    if (type == nullptr || state_.hasCrashed || type->update == nullptr) {
        return;
    }
    PluginCallScope scope(*this);
    // Must follow the scope, whose constructor sets the draw list to null.
    t_call.drawList = drawList;
    KavoPluginUpdateParams_s record;
    zero(record);
    record.plugin_state = state_.pluginState;
    fill_common(record);
    record.no_operation = no_operation;
    record.register_shutdown_callback = register_shutdown_callback;
    record.register_image_callback = register_image_callback;
    record.set_window_title = set_window_title;
    std::memcpy(record.model, model, sizeof(record.model));
    record.delta_time = deltaSeconds;
    // Stored before the callback, as mouse_ray and camera_ray read it from there. An update
    // without rays replaces those of the previous frame with defaults.
    state_.rays = rays != nullptr ? *rays : PluginFrameRays{};
    fill_link_functions(record);
    fill_image_functions(record);
    fill_drawing_functions(record);
    fill_neural_network_functions(record);
    fill_engine_functions(record);
    // The callback's wall time goes to the frame statistics under the
    // type's name, also when the plug-in failed inside it.
    const r64 began = time_now_seconds();
    const bool ran = guarded("update", *type, [&] { type->update(&record); });
    manager_.host().reportUpdateTime(type->name, time_now_seconds() - began);
    // The camera move advances just after an update that succeeded. The scope is still open here,
    // which the step needs because it works on the context's instance.
    if (ran) {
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
    // Empty after a failed save. A type without a save callback hands on the block the instance
    // already held.
    return std::move(state_.settingsBlob);
}

void PluginEntity::draw(const float model[16], const float viewProjection[16], const i32 viewport[4],
                        const i32 targetSize[2]) {
    // Uses the bound generation, not the newest: between a reload and the next update, the old
    // library still draws with its own state.
    const PluginEntityType* type = typeOfGeneration();
    if (type == nullptr || state_.hasCrashed || type->draw == nullptr) {
        return;
    }
    PluginCallScope scope(*this);
    KavoPluginDrawParams_s record;
    zero(record);
    record.plugin_state = state_.pluginState;
    fill_common(record);
    // The record's fields set the byte counts, so the caller's arrays must be at least as large as
    // those fields.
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
    // The count covers the whole process, so it is compared with its value before the call and not
    // with zero.
    const i32 openBefore = plugin_open_tree_nodes();
    bool ok = false;
    {
        // Lasts for this inner block, so the mark is gone before leftover tree nodes are closed,
        // whether or not the callback failed.
        PluginGuiCallScope gui;
        ok = guarded("gui", *type, [&] { type->gui(&record); });
    }
    // Nodes the plug-in left open would unbalance the host's panel: closed
    // after a failure and, with a warning, after a normal return.
    if (plugin_open_tree_nodes() != openBefore) {
        const i32 closed = pop_plugin_tree_nodes();
        // After a failure open nodes are expected, because the callback was cut off midway, so the
        // warning is left to normal returns.
        if (ok && closed > 0) {
            log_warning("src/entity/plugin_entity", "gui", __LINE__, "Plugin %s left %d tree node(s) open",
                        type->name.c_str(), closed);
        }
    }
}

void PluginEntity::reloadAfterCrash() {
    // A plug-in that reported its own crash can still save its settings and shut down, and init
    // then loads what was saved.
    if (state_.crashReportedByPlugin) {
        shutdown(typeOfGeneration());
    }
    // init does nothing while this flag is set, so it has to be cleared before the call.
    state_.hasCrashed = false;
    state_.crashReportedByPlugin = false;
    init();
}

std::string PluginEntity::kindName() const {
    const PluginEntityType* type = typeOfGeneration();
    if (type == nullptr) {
        return "Unknown Plugin Entity";
    }
    // crashName was prepared in init. Before a binding, or once the bound generation is no longer
    // registered, the text above is returned instead.
    return state_.hasCrashed ? state_.crashName : type->name;
}

} // namespace Kavo
