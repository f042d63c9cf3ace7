/*
 * Finds and loads plug-in libraries, collects the types they register, and keeps each registration
 * for as long as instances may need it. bindFile() and reloadPlugin() run a library's register
 * function with a thread-local context, from which the registration callbacks learn where to store
 * their types. A plug-in has one current registration and a history of older generations, since
 * instances go on using the code they were made from. update() runs the global instances, gathers
 * the image callbacks and then lets unused registrations go. Entities must be destroyed before the
 * registrations that hold their libraries.
 */
#include "services/plugin_manager/plugin_manager.h"
#include "services/plugin_manager/plugin_call_watch.h"
#include "utils/thread.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>

#include "config/entity_settings.h"
#include "services/plugin_impl/global_functions.h"
#include "utils/chrono.h"
#include "utils/file_watcher.h"
#include "utils/log.h"
#include "utils/path.h"
#include "utils/path_vars.h"
#include "utils/str.h"
#include "utils/uuid.h"

namespace Kavo {
namespace {

// Library names in plug-in folders that are never plug-ins.
const char* const kRuntimeLibraries[] = {
    "libtracy.so", "libkavo_spinnaker_wrapper.so", "libcef.so", "libEGL.so", "libGLESv2.so",
    "libvk_swiftshader.so", "libvulkan.so", "libwebrtc_audio_processing_wrapper.so",
};

// Global entity types disabled by default in the player application.
const char* const kPlayerDisabledGlobals[] = {
    "4a1e4382-1d26-445a-8218-b320ed56ed69",
    "2de7c4c4-8cb6-48f1-a59d-bc3007d9df22",
    "f6599e51-0ea3-46c1-9907-0e7d0334a807",
};

// What the registration functions find while a library registers.
struct RegistrationContext {
    PluginManager* manager = nullptr;
    PluginRegistration* registration = nullptr;
    // These lists are gathered before the library registers, so they hold types of the libraries
    // bound earlier and none of its own. On a reload both are empty.
    const std::vector<const PluginEntityType*>* earlierEntityTypes = nullptr;
    const std::vector<const VideoCaptureType*>* earlierCaptureTypes = nullptr;
    std::string libraryPath;
};
// Filled only for the length of the register call in run_registration(). At other times, and on
// other threads, registration is null, and the three registration functions then return without
// doing anything.
thread_local RegistrationContext t_registration;

// strnlen keeps the read within size bytes, so a field that fills its whole array without a
// terminating zero still gives the right text.
std::string text_field(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

// The copied function pointers lead into the library's code. The record may therefore be used only
// while the PluginRegistration that holds both it and the library is alive.
PluginEntityType entity_type_from(const KavoPluginEntityDescriptor_s* d, u32 generation) {
    PluginEntityType type;
    type.uuid = text_field(d->uuid, sizeof(d->uuid));
    type.name = text_field(d->name, sizeof(d->name));
    type.init = d->init;
    type.shutdown = d->shutdown;
    type.update = d->update;
    type.draw = d->draw;
    type.gui = d->gui;
    type.playbackData = d->playback_data;
    type.saveSettings = d->save_settings;
    type.loadSettings = d->load_settings;
    type.settingsSize = d->settings_size;
    type.generation = generation;
    return type;
}

// The first earlier entity type with the uuid, or null.
const PluginEntityType* earlier_entity(const std::string& uuid) {
    if (t_registration.earlierEntityTypes == nullptr) {
        return nullptr;
    }
    for (const PluginEntityType* type : *t_registration.earlierEntityTypes) {
        if (type->uuid == uuid) {
            return type;
        }
    }
    return nullptr;
}

// The type record of an entity or global entity descriptor, or null (logged
// as function) when the registration context is missing or the uuid is taken.
std::unique_ptr<PluginEntityType> new_entity_type(const KavoPluginEntityDescriptor_s* descriptor,
                                                  const char* function) {
    if (t_registration.registration == nullptr || descriptor == nullptr) {
        return nullptr;
    }
    auto type = std::make_unique<PluginEntityType>(
        entity_type_from(descriptor, t_registration.registration->generation));
    // The list holds plain and global entity types together, so a uuid taken by one kind is
    // refused for the other as well. The library bound first keeps it.
    if (const PluginEntityType* other = earlier_entity(type->uuid)) {
        log_error(__FILE__, function, __LINE__, "Plugin \"%s\" (%s) already registered", other->name.c_str(),
                  other->uuid.c_str());
        return nullptr;
    }
    return type;
}

void register_plugin_entity(const KavoPluginEntityDescriptor_s* descriptor) {
    if (auto type = new_entity_type(descriptor, "register_plugin_entity")) {
        t_registration.registration->entityTypes.push_back(std::move(type));
    }
}

// A settings file beside the library takes precedence over the one in the user data folder. For
// /p/libfoo.so, type U and application "My App", libfoo_U.conf is looked for in /p/ first, and
// otherwise the result is My_App/libfoo_U.conf under the user data folder. That second file need
// not exist yet, but its folder is created so that it can be written.
std::string global_settings_path(const std::string& libraryPath, const std::string& uuid, PluginHost& host) {
    const std::string stem = path_stem(libraryPath);
    const std::string beside = path_directory(libraryPath) + stem + "_" + uuid + ".conf";
    if (is_file(beside)) {
        return beside;
    }
    std::string application = host.applicationName();
    std::replace(application.begin(), application.end(), ' ', '_');
    const std::string folder = get_user_data_dir() + application + "/";
    create_directories(folder);
    return folder + stem + "_" + uuid + ".conf";
}

void instantiate_global_entity(const KavoPluginEntityDescriptor_s* descriptor) {
    auto type = new_entity_type(descriptor, "instantiate_global_entity");
    if (type == nullptr) {
        return;
    }
    RegistrationContext& context = t_registration;
    // Copied now because the record is moved into the registration below, which leaves type null.
    const std::string uuid = type->uuid;
    const std::string name = type->name;
    context.registration->globalTypes.push_back(std::move(type));

    PluginManager& manager = *context.manager;
    // Instances are matched by type uuid and not by generation, so registering a type again never
    // makes a second one. The new type record is already stored at this point, which lets update()
    // create an entity again for an instance that lost its own when project plug-ins were
    // unloaded.
    for (const GlobalEntityInstance& instance : manager.globalInstances()) {
        if (instance.settings.typeId == uuid) {
            return; // kept across reloads and project loads
        }
    }
    PluginHost& host = manager.host();
    GlobalEntityInstance instance;
    instance.settingsPath = global_settings_path(context.libraryPath, uuid, host);
    // On first use a file with a new uuid is written and then read back below, so a first start
    // and later starts take the same path. An existing file is never replaced by the defaults
    // here.
    if (!is_file(instance.settingsPath)) {
        PluginInstanceSettings defaults;
        defaults.uuid = uuid_to_string(generate_uuid());
        if (host.applicationType() == 0) {
            for (const char* disabled : kPlayerDisabledGlobals) {
                // The || keeps an earlier match, so one hit in the table is enough to disable the
                // type.
                defaults.disabled = defaults.disabled || uuid == disabled;
            }
        }
        host.writeInstanceSettings(instance.settingsPath, defaults);
    }
    PluginInstanceSettings loaded;
    // If the read fails, the instance keeps default settings. The type id and name are taken from
    // the registered type in both cases, so whatever the file says about them has no effect.
    if (host.readInstanceSettings(instance.settingsPath, &loaded)) {
        instance.settings = loaded;
    }
    instance.settings.typeId = uuid;
    instance.settings.typeName = name;
    // update() writes the file only when the settings differ from this copy. It is taken after the
    // id and name are set, so a change in those two alone causes no write.
    instance.saved = instance.settings;
    manager.globalInstances().push_back(std::move(instance));
    // The entity is made by the next update with an active scene.
}

void register_video_capture(const KavoVideoCaptureDescriptor_s* descriptor) {
    RegistrationContext& context = t_registration;
    if (context.registration == nullptr || descriptor == nullptr) {
        return;
    }
    auto type = std::make_unique<VideoCaptureType>();
    type->uuid = text_field(descriptor->uuid, sizeof(descriptor->uuid));
    type->name = text_field(descriptor->name, sizeof(descriptor->name));
    type->init = descriptor->init;
    type->shutdown = descriptor->shutdown;
    type->update = descriptor->update;
    type->gui = descriptor->gui;
    type->generation = context.registration->generation;
    // Capture types are compared with other capture types only; their uuids are not checked
    // against entity types. A duplicate is dropped, and the rest of the library's registration
    // goes on.
    if (context.earlierCaptureTypes != nullptr) {
        for (const VideoCaptureType* other : *context.earlierCaptureTypes) {
            if (other->uuid == type->uuid) {
                log_error(__FILE__, "register_video_capture", __LINE__,
                          "Video Capture Plugin \"%s\" (%s) already registered", other->name.c_str(),
                          other->uuid.c_str());
                return;
            }
        }
    }
    context.registration->captureTypes.push_back(std::move(type));
}

// Calls the library's registration with the context set, and clears it after.
void run_registration(PluginManager& manager, PluginRegistration& registration, const std::string& path,
                      const std::vector<const PluginEntityType*>& earlierEntities,
                      const std::vector<const VideoCaptureType*>& earlierCaptures) {
    auto registerFn =
        reinterpret_cast<KavoPluginRegisterFn>(registration.library.getProcAddress(KAVO_PLUGIN_REGISTER_EXPORT));
    if (registerFn == nullptr) {
        return;
    }
    // The context holds pointers to the caller's registration and lists, so these must outlive the
    // register call. The callbacks are plain functions without a user pointer, and this context is
    // their only way to reach the manager.
    t_registration = {&manager, &registration, &earlierEntities, &earlierCaptures, path};
    KavoPluginRegisterFunctions_s functions;
    // Entries not assigned below reach the plug-in as null.
    std::memset(static_cast<void*>(&functions), 0, sizeof(functions));
    functions.register_plugin_entity = register_plugin_entity;
    functions.instantiate_global_entity = instantiate_global_entity;
    functions.register_video_capture = register_video_capture;
    try {
        // An exception from the plug-in stops here and is logged. Types it registered before
        // throwing stay in the registration and remain usable.
        registerFn(&functions, manager.globalFunctions());
    } catch (...) {
        log_error(__FILE__, "load_plugins", __LINE__, "Exception ocurred in plugin %s:register()", path.c_str());
    }
    // Cleared on both paths, because the caller's lists end with its scope and the pointers to
    // them would dangle.
    t_registration = {};
}

// Tries the current registration first and then the history. The result is null when this plug-in
// has no such generation or when dropUnusedRegistrations() has already removed it.
const PluginRegistration* registration_of(const RegisteredPlugin& plugin, u32 generation) {
    if (plugin.current != nullptr && plugin.current->generation == generation) {
        return plugin.current.get();
    }
    for (const auto& old : plugin.history) {
        if (old->generation == generation) {
            return old.get();
        }
    }
    return nullptr;
}

template <typename T>
const T* find_in(const std::vector<std::unique_ptr<T>>& types, const std::string& uuid) {
    for (const auto& type : types) {
        if (type->uuid == uuid) {
            return type.get();
        }
    }
    return nullptr;
}

// Folder text with %VARS% expanded, '\' as '/', resolved against base, normalised, trailing '/'.
std::string resolve_folder(const std::string& text, const std::string& base) {
    std::string folder = str_replace_all(expand_path_variables(text), "\\", "/");
    // The base is used only if the joined path exists as a directory; otherwise the text stands by
    // itself, as an absolute path must. The two are joined without a separator, so base has to end
    // in '/': "/proj/" and "plugins\a" give "/proj/plugins/a/".
    if (!base.empty() && is_directory(base + folder)) {
        folder = base + folder;
    }
    folder = normalize_path(folder.c_str());
    // The uniform ending lets loadProjectPlugins() compare folders as plain strings.
    if (!folder.empty() && folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

} // namespace

PluginInstanceSettings plugin_instance_settings_from_entity(const Config::EntitySettings& entity) {
    PluginInstanceSettings out;
    const Config::PluginEntitySettings& plugin = entity.typeData.plugin_entity;
    out.uuid = uuid_to_string(entity.uuid);
    out.disabled = entity.disabled;
    out.typeId = plugin.type_id;
    out.typeName = plugin.type_name;
    out.recordingPath = plugin.recording_path;
    for (const Config::PluginEntitySettingsEntry& entry : plugin.options) {
        PluginOption option;
        option.key = entry.key;
        // The value passes through its number, so both enumerations must keep the same numbering.
        // The reverse conversion below depends on this too.
        option.type = static_cast<PluginOption::Type>(static_cast<i32>(entry.type));
        // The text, integer and real values are all copied whatever the type says, so converting
        // there and back keeps them all.
        option.text = entry.typeData.string.data;
        option.integer = entry.typeData.int32.data;
        option.real = entry.typeData.float32.data;
        out.options.push_back(std::move(option));
    }
    return out;
}

void plugin_instance_settings_to_entity(const PluginInstanceSettings& settings, Config::EntitySettings* entity) {
    Uuid uuid;
    // A uuid text that does not parse leaves the entity with the uuid it already had.
    if (parse_uuid(settings.uuid.c_str(), &uuid)) {
        entity->uuid = uuid;
    }
    entity->disabled = settings.disabled;
    entity->type = Config::EntityType::plugin_entity;
    Config::PluginEntitySettings& plugin = entity->typeData.plugin_entity;
    plugin.type_id = settings.typeId;
    plugin.type_name = settings.typeName;
    plugin.recording_path = settings.recordingPath;
    // Emptied first, so that converting into an entity that already has options replaces them
    // instead of appending.
    plugin.options.clear();
    for (const PluginOption& option : settings.options) {
        Config::PluginEntitySettingsEntry entry;
        entry.key = option.key;
        entry.type = static_cast<Config::PluginEntitySettingsValueType>(static_cast<i32>(option.type));
        entry.typeData.string.data = option.text;
        entry.typeData.int32.data = option.integer;
        entry.typeData.float32.data = option.real;
        plugin.options.push_back(std::move(entry));
    }
}

bool read_plugin_instance_settings(const std::string& path, PluginInstanceSettings* out) {
    Option<Config::EntitySettings> loaded = Config::EntitySettings::New::load(path.c_str());
    // On failure *out is left as it was; instantiate_global_entity() relies on the return value to
    // keep its defaults.
    if (!loaded) {
        return false;
    }
    *out = plugin_instance_settings_from_entity(loaded.value);
    return true;
}

bool write_plugin_instance_settings(const std::string& path, const PluginInstanceSettings& settings) {
    Config::EntitySettings entity;
    plugin_instance_settings_to_entity(settings, &entity);
    return entity.save(path.c_str(), false);
}

bool PluginHost::readInstanceSettings(const std::string& path, PluginInstanceSettings* out) {
    return read_plugin_instance_settings(path, out);
}

bool PluginHost::writeInstanceSettings(const std::string& path, const PluginInstanceSettings& settings) {
    return write_plugin_instance_settings(path, settings);
}

void named_data_publish(NamedDataRegistry& registry, const std::string& name, const void* data, i32 size,
                        u64 timeNanos, i32 frameNumber) {
    NamedDataEntry& entry = registry[name];
    // One extra zero byte follows the data, so text published without its terminator can still be
    // read as a C string: 3 bytes are stored as 4. With size 0 the entry is a single zero byte and
    // data is not read. Publishing under an existing name replaces its contents.
    entry.bytes.assign(static_cast<size_t>(size) + 1, 0);
    if (size > 0) {
        std::memcpy(entry.bytes.data(), data, static_cast<size_t>(size));
    }
    entry.publishTimeNanos = timeNanos;
    entry.frameNumber = frameNumber;
}

std::vector<std::string> discover_plugin_files(const std::vector<std::string>& folders, i32 applicationType) {
    std::vector<std::string> files;
    std::unordered_set<std::string> seen;
    for (const std::string& folder : folders) {
        for (const std::string& entry : list_directory(folder.c_str(), false)) {
            // Files come out in folder order, and that order matters: bindFile() lets the first
            // library with a type uuid keep it. Copies made for hot reload are passed over, or
            // they would be bound as plug-ins of their own.
            const std::string name = path_file_name(entry);
            bool skip = path_extension(name) != "so" || is_hot_reload_copy(name);
            skip = skip || (applicationType == 2 && name == "libwebview.so");
            for (const char* runtime : kRuntimeLibraries) {
                skip = skip || name == runtime;
            }
            // The normalised path serves as the key, so a file reached through two spellings of a
            // folder, or through a folder listed twice, appears once at its first place.
            const std::string key = normalize_path(entry.c_str());
            if (!skip && seen.insert(key).second) {
                files.push_back(key);
            }
        }
    }
    return files;
}

PluginManager::PluginManager(PluginHost& host) : host_(host) {}

std::unique_ptr<PluginManager> PluginManager::create(PluginHost& host, ComChannelManagerThreadedApi* comChannels,
                                                     const std::vector<std::pair<std::string, std::string>>& params) {
    std::unique_ptr<PluginManager> manager(new PluginManager(host));
    build_global_plugin_functions(&manager->globalFunctions_, comChannels);
    // The thread gets the raw pointer, which stays valid when the unique_ptr is moved because the
    // manager itself stays where it is on the heap. The destructor joins the thread before any
    // member goes away.
    PluginManager* self = manager.get();
    manager->watchThread_ = std::thread([self] {
        set_thread_info("Plugin Call Watch", thread_role_other);
        std::unique_lock<std::mutex> lock(self->watchMutex_);
        // wait_for() returns the predicate's value: false after 250 ms without a stop, which runs
        // one check, and true once watchStop_ is set, which ends the loop. With the 5.0 s limit, a
        // hanging callback is thus normally reported within about 5.25 s of its start.
        while (!self->watchWake_.wait_for(lock, std::chrono::milliseconds(250), [self] { return self->watchStop_; })) {
            PluginCallWatch::process().reportLongCall();
        }
    });
    for (const auto& [key, value] : params) {
        // The first value given for a key wins, and later ones are ignored. The size passed counts
        // the terminator, so "ab" is published with size 3 and stored as 4 bytes.
        if (manager->namedData_.find(key) == manager->namedData_.end()) {
            // The value text with its terminating zero.
            named_data_publish(manager->namedData_, key, value.c_str(), static_cast<i32>(value.size() + 1),
                               time_now_nanos(), 0);
        }
    }
    return manager;
}

PluginManager::~PluginManager() {
    {
        // The flag is set under the mutex the thread waits with. Without it, the notification
        // could fall between the thread's check of the flag and its wait, and the join would take
        // up to another 250 ms.
        std::lock_guard<std::mutex> lock(watchMutex_);
        watchStop_ = true;
    }
    watchWake_.notify_all();
    if (watchThread_.joinable()) {
        watchThread_.join();
    }
    // Written here without comparing with the saved copy, so changes made since the last update(),
    // or while no scene was active, also reach the file.
    for (GlobalEntityInstance& instance : globalInstances_) {
        host_.writeInstanceSettings(instance.settingsPath, instance.settings);
    }
    if (hotReload_ && fileWatcher_ != nullptr) {
        // The watcher's callbacks hold pointers to this manager and to the plug-ins, so they must
        // be removed before either goes. Retired plug-ins are not in this list because
        // unloadProjectPlugins() has already unwatched them.
        for (const auto* list : {&projectPlugins_, &programPlugins_}) {
            for (const auto& plugin : *list) {
                fileWatcher_->unwatch(plugin->path);
            }
        }
    }
    for (GlobalEntityInstance& instance : globalInstances_) {
        instance.entity.reset(); // shuts the plug-in down while its library is mapped
    }
    globalInstances_.clear();
    namedData_.clear();
    // Registrations go after the global entities, whose shutdown code lies in these libraries.
    for (auto* list : {&retiredPlugins_, &projectPlugins_, &programPlugins_}) {
        for (auto& plugin : *list) {
            plugin->history.clear();
            plugin->current.reset();
        }
        list->clear();
    }
    // Done last, when this manager no longer holds any library loaded from such a copy.
    if (hotReload_) {
        delete_hot_reload_leftovers();
    }
}

void PluginManager::bindFile(const std::string& path, std::vector<std::unique_ptr<RegisteredPlugin>>& list) {
    // Only the target list is searched. A project plug-in whose earlier load still sits in
    // retiredPlugins_ can therefore be bound again.
    for (const auto& plugin : list) {
        if (plugin->path == path) {
            log_warning(__FILE__, "load_plugins", __LINE__, "Plugin already loaded, skipping: %s", path.c_str());
            return;
        }
    }
    {
        // The library is opened as a probe first, so that its version is known before its register
        // function runs. The probe is released at the end of this block, before the library is
        // loaded for use.
        DynamicLibrary probe = DynamicLibrary::load(path, false, true);
        if (!probe.isLoaded()) {
            return;
        }
        probe.setQuietUnload(true);
        auto versionFn = reinterpret_cast<KavoPluginVersionFn>(probe.getProcAddress(KAVO_PLUGIN_VERSION_EXPORT));
        // A library without both exports is not a plug-in and is passed over without a message.
        // One with the wrong version is a plug-in and gets a warning below; the version must match
        // exactly, so a newer one is refused too.
        if (versionFn == nullptr || probe.getProcAddress(KAVO_PLUGIN_REGISTER_EXPORT) == nullptr) {
            return;
        }
        const int32_t version = versionFn();
        if (version != KAVO_PLUGIN_INTERFACE_VERSION) {
            log_warning(__FILE__, "load_plugins", __LINE__,
                        "%s version does not match kavo version, kavo needs: %d, plugin has: %d",
                        path_file_name(path).c_str(), KAVO_PLUGIN_INTERFACE_VERSION, version);
            return;
        }
    }
    DynamicLibrary library = DynamicLibrary::load(path, hotReload_, false);
    if (!library.isLoaded() || library.getProcAddress(KAVO_PLUGIN_REGISTER_EXPORT) == nullptr) {
        return;
    }
    // Collected before the new plug-in joins its list. Both lists are searched, so a project
    // plug-in cannot take a uuid that a program plug-in holds. Only current registrations count;
    // types in the history or in retired plug-ins do not block a new one.
    std::vector<const PluginEntityType*> earlierEntities;
    std::vector<const VideoCaptureType*> earlierCaptures;
    for (const auto* source : {&programPlugins_, &projectPlugins_}) {
        for (const auto& plugin : *source) {
            for (const auto& type : plugin->current->entityTypes) {
                earlierEntities.push_back(type.get());
            }
            for (const auto& type : plugin->current->globalTypes) {
                earlierEntities.push_back(type.get());
            }
            for (const auto& type : plugin->current->captureTypes) {
                earlierCaptures.push_back(type.get());
            }
        }
    }
    auto plugin = std::make_unique<RegisteredPlugin>();
    plugin->path = path;
    plugin->current = std::make_unique<PluginRegistration>();
    plugin->current->library = std::move(library);
    // The reference stays valid when the list grows or the pointer moves to another list, because
    // the plug-in is a heap object of its own. The watch callback below keeps it, so the path has
    // to be unwatched before the plug-in is destroyed.
    RegisteredPlugin& bound = *plugin;
    list.push_back(std::move(plugin));
    run_registration(*this, *bound.current, path, earlierEntities, earlierCaptures);
    if (hotReload_ && fileWatcher_ != nullptr) {
        fileWatcher_->watch(path, [this, &bound] { reloadPlugin(bound); });
    }
}

void PluginManager::reloadPlugin(RegisteredPlugin& plugin) {
    // Everything that can be refused is checked before the plug-in is changed. If the new file
    // does not load or lacks the register export, the current registration stays in use.
    DynamicLibrary library = DynamicLibrary::load(plugin.path, true, false);
    if (!library.isLoaded() || library.getProcAddress(KAVO_PLUGIN_REGISTER_EXPORT) == nullptr) {
        return;
    }
    log_info(__FILE__, "reloadPlugin", __LINE__, "Reloaded: %s", plugin.path.c_str());
    plugin.generationCounter += 1;
    // The old registration is kept rather than destroyed, since existing instances still run its
    // code. dropUnusedRegistrations() frees it once they have gone. The counter only rises, so a
    // higher generation is always the newer one within a plug-in.
    plugin.history.push_back(std::move(plugin.current));
    plugin.current = std::make_unique<PluginRegistration>();
    plugin.current->generation = plugin.generationCounter;
    plugin.current->library = std::move(library);
    // With empty lists no uuid counts as taken, so the new generation can register the same types
    // as the one before it.
    const std::vector<const PluginEntityType*> noEntities;
    const std::vector<const VideoCaptureType*> noCaptures;
    run_registration(*this, *plugin.current, plugin.path, noEntities, noCaptures);
}

void PluginManager::loadProgramPlugins(const std::vector<std::string>& folders, FileWatcher* fileWatcher,
                                       bool hotReload) {
    fileWatcher_ = fileWatcher;
    // Leftover copies are deleted before this call loads libraries, which may make new copies. The
    // flag is only ever switched on here, so a later call without hot reload does not switch it
    // off.
    if (hotReload) {
        hotReload_ = true;
        delete_hot_reload_leftovers();
    }
    std::vector<std::string> resolved;
    for (const std::string& folder : folders) {
        if (!folder.empty()) {
            resolved.push_back(resolve_folder(folder, {}));
        }
    }
    for (const std::string& file : discover_plugin_files(resolved, host_.applicationType())) {
        bindFile(file, programPlugins_);
    }
}

void PluginManager::loadProjectPlugins(const std::string& projectFolder, const std::vector<std::string>& projectPaths,
                                       const std::vector<std::string>& programFolders, FileWatcher* fileWatcher,
                                       bool hotReload) {
    fileWatcher_ = fileWatcher;
    // Stays on once either load call has asked for it, because unwatching and the final clean-up
    // depend on it.
    hotReload_ = hotReload_ || hotReload;
    std::vector<std::string> program;
    for (const std::string& folder : programFolders) {
        if (!folder.empty()) {
            program.push_back(resolve_folder(folder, {}));
        }
    }
    std::vector<std::string> folders;
    for (const std::string& text : projectPaths) {
        folders.push_back(resolve_folder(text, projectFolder));
    }
    if (!projectFolder.empty()) {
        // The project folder is scanned after the listed paths, so plug-ins in those are bound
        // first. If it is also one of the listed paths, discover_plugin_files() removes the
        // repeated files.
        folders.push_back(resolve_folder(projectFolder, projectFolder));
    }
    // Program folders are taken out because bindFile() looks for a path only in the list it fills,
    // and a library from a shared folder would otherwise be loaded a second time as a project
    // plug-in. Both sides come from resolve_folder(), so equal folders have equal text.
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [&](const std::string& f) {
                                     return std::find(program.begin(), program.end(), f) != program.end();
                                 }),
                  folders.end());
    for (const std::string& file : discover_plugin_files(folders, host_.applicationType())) {
        bindFile(file, projectPlugins_);
    }
}

void PluginManager::unloadProjectPlugins() {
    for (auto& plugin : projectPlugins_) {
        // Unwatched before the plug-in is retired, so that a later change of the file cannot
        // reload a plug-in that is no longer current.
        if (hotReload_ && fileWatcher_ != nullptr) {
            fileWatcher_->unwatch(plugin->path);
        }
        // Global instances of its types shut down now (their settings block is
        // saved); they come back when a later binding registers the type again.
        for (GlobalEntityInstance& instance : globalInstances_) {
            if (instance.entity != nullptr && find_in(plugin->current->globalTypes, instance.settings.typeId)) {
                // retire() hands back the settings block before the entity is destroyed. It waits
                // in the instance until update() passes it to the next entity of this type.
                instance.settingsBlock = instance.entity->retire();
                instance.entity.reset();
            }
        }
        // Moved and not destroyed, because scene entities may still run this library's code.
        retiredPlugins_.push_back(std::move(plugin));
    }
    // The loop has left null pointers in the list, and dropUnusedRegistrations() dereferences the
    // entries, so the list must be emptied first.
    projectPlugins_.clear();
    dropUnusedRegistrations();
}

void PluginManager::update(r64 deltaSeconds) {
    if (host_.hasActiveScene()) {
        for (GlobalEntityInstance& instance : globalInstances_) {
            if (!instance.settings.disabled) {
                // An entity is made only while a current library registers the type. After a
                // project is unloaded, its global instances stay in the list without an entity and
                // are tried again on each update.
                if (instance.entity == nullptr && findCurrentGlobalEntity(instance.settings.typeId) != nullptr) {
                    instance.entity =
                        host_.createGlobalInstance(*this, &instance.settings, std::move(instance.settingsBlock));
                    // A moved-from container has no guaranteed contents, so it is emptied
                    // explicitly.
                    instance.settingsBlock.clear();
                }
                // A playback request made before the entity existed is carried out here, once, and
                // before the entity's first update.
                if (instance.entity != nullptr && instance.playRecording) {
                    instance.playRecording = false;
                    instance.entity->startRecordingPlayback();
                }
                if (instance.entity != nullptr) {
                    instance.entity->updateGlobal(deltaSeconds);
                }
            } else if (instance.entity != nullptr) {
                // Disabling destroys the entity but keeps the instance and its settings, so
                // enabling it again creates a new entity through the branch above.
                instance.entity.reset();
            }
            if (!(instance.settings == instance.saved)) {
                host_.writeInstanceSettings(instance.settingsPath, instance.settings);
                instance.saved = instance.settings;
            }
        }
    }
    // The new list is built in a local variable, so the mutex is held only for the swap and a
    // thread in getImageCallbacks() hardly has to wait.
    ImageCallbackList imageCallbacks;
    const bool closing = host_.isClosing();
    host_.forEachSceneInstance([&](PluginInstanceBase& instance) {
        if (closing) {
            for (const auto& entry : instance.shutdownCallbacks()) {
                std::lock_guard<std::mutex> lock(entry->mutex);
                if (entry->callback != nullptr) {
                    entry->callback(entry->userData);
                }
            }
        }
        const ImageCallbackList& own = instance.imageCallbacks();
        imageCallbacks.insert(imageCallbacks.end(), own.begin(), own.end());
    });
    dropUnusedRegistrations();
    {
        std::lock_guard<std::mutex> lock(imageCallbacksMutex_);
        imageCallbacks_.swap(imageCallbacks);
    }
    // The old list's references are released here, outside the lock.
}

void PluginManager::playRecordingInGlobalEntities(const std::string& projectFolder) {
    for (GlobalEntityInstance& instance : globalInstances_) {
        if (instance.settings.disabled) {
            continue;
        }
        // The folder and file name are joined directly, so projectFolder must end in '/': "/rec/"
        // and type T give "/rec/raw_recording_T.qraw". The path is set before playback starts,
        // because the entity was given a pointer to these settings.
        instance.settings.recordingPath = projectFolder + "raw_recording_" + instance.settings.typeId + ".qraw";
        if (instance.entity != nullptr) {
            instance.entity->startRecordingPlayback();
        } else {
            // Without an entity the request is only noted; update() starts playback once it has
            // created one.
            instance.playRecording = true;
        }
    }
}

bool PluginManager::setZirodavaFrameMetadata(const u8* bytes, size_t size, i32 frameNumber) {
    // The first metadata set for a frame wins until it is taken. After a set for frame 7, another
    // for 7 returns false, while one for frame 8 replaces it. Once taken, the store is empty and
    // frame 7 is accepted again. Empty metadata counts as none.
    if (!frameMetadata_.empty() && frameMetadataFrame_ == frameNumber) {
        return false;
    }
    frameMetadata_.assign(bytes, bytes + size);
    frameMetadataFrame_ = frameNumber;
    return true;
}

std::vector<u8> PluginManager::takeZirodavaFrameMetadata() {
    return std::exchange(frameMetadata_, {});
}

bool PluginManager::takeZirodavaFrameMetadata(std::vector<u8>* out) {
    // Swapping hands over the bytes without a copy and puts the caller's old contents in the
    // member. They are cleared at once, or they would pass for pending metadata.
    out->swap(frameMetadata_);
    frameMetadata_.clear();
    return !out->empty();
}

void PluginManager::setBandwidthRequest(r32 value) {
    bandwidthRequested_ = true;
    bandwidthRequest_ = value;
}

bool PluginManager::getBandwidthRequest(r32* value) const {
    // The value is written even when no request was made, so the return value decides whether it
    // means anything. A null pointer just asks whether there is a request.
    if (value != nullptr) {
        *value = bandwidthRequest_;
    }
    return bandwidthRequested_;
}

ImageCallbackList PluginManager::getImageCallbacks() const {
    std::lock_guard<std::mutex> lock(imageCallbacksMutex_);
    // Returns a copy, so callers can go through the list without holding the mutex while update()
    // swaps in a new one.
    return imageCallbacks_;
}

void PluginManager::dispatchImage(const std::string& entityId, i32 streamIndex, const KavoPluginImage_s& image) const {
    // The selector is matched as a whole string: entity "ab" with stream 2 gives "ab:2".
    const std::string selector = entityId + ":" + std::to_string(streamIndex);
    for (const auto& entry : getImageCallbacks()) {
        // The entry's mutex is held during the callback, so code that clears the callback under
        // the same mutex waits until a running call has finished. The callback itself must not
        // lock it again, as std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(entry->mutex);
        if (entry->callback == nullptr || entry->selector != selector) {
            continue;
        }
        KavoImageCallbackData_s data;
        std::memset(static_cast<void*>(&data), 0, sizeof(data));
        data.user_data = entry->userData;
        data.image = image;
        entry->callback(&data);
    }
}

void PluginManager::dropUnusedRegistrations() {
    // Smallest generation in use per type uuid, over scene entities and global instances.
    std::map<std::string, u32> inUse;
    auto note = [&](PluginInstanceBase& instance) {
        auto [it, inserted] = inUse.emplace(instance.pluginTypeId(), instance.pluginGeneration());
        if (!inserted) {
            // Only the smallest generation per type is kept, which is enough because used() keeps
            // everything from there upwards.
            it->second = std::min(it->second, instance.pluginGeneration());
        }
    };
    host_.forEachSceneInstance(note);
    for (GlobalEntityInstance& instance : globalInstances_) {
        if (instance.entity != nullptr) {
            note(*instance.entity);
        }
    }
    auto used = [&](const PluginRegistration& registration) {
        for (const auto* types : {&registration.entityTypes, &registration.globalTypes}) {
            for (const auto& type : *types) {
                auto it = inUse.find(type->uuid);
                // If instances of a type use generations 1 and 3, the smallest is 1: generation 0
                // is dropped, and 1 and 2 are both kept, although no instance uses 2. One type in
                // use keeps the whole registration, since all its types share a library.
                if (it != inUse.end() && it->second <= registration.generation) {
                    return true;
                }
            }
        }
        return false;
    };
    // Only the history is trimmed for loaded plug-ins. The current registration stays even when
    // unused, because new instances are made from it.
    for (auto* list : {&programPlugins_, &projectPlugins_}) {
        for (auto& plugin : *list) {
            auto& history = plugin->history;
            history.erase(std::remove_if(history.begin(), history.end(),
                                         [&](const std::unique_ptr<PluginRegistration>& r) { return !used(*r); }),
                          history.end());
        }
    }
    // A retired plug-in makes no new instances, so its current registration may go as well. The
    // plug-in is removed when neither that nor any older generation is in use.
    retiredPlugins_.erase(std::remove_if(retiredPlugins_.begin(), retiredPlugins_.end(),
                                         [&](std::unique_ptr<RegisteredPlugin>& plugin) {
                                             auto& history = plugin->history;
                                             history.erase(std::remove_if(history.begin(), history.end(),
                                                                          [&](const auto& r) { return !used(*r); }),
                                                           history.end());
                                             return history.empty() && !used(*plugin->current);
                                         }),
                          retiredPlugins_.end());
}

// Expands to a whole function body that uses the caller's uuid parameter and ends in a return.
// Program plug-ins are searched before project ones, and history is left out, so a type that the
// newest generation no longer registers is not found.
#define KAVO_FIND_CURRENT(kind, member)                                                                      \
    for (const auto* list : {&programPlugins_, &projectPlugins_}) {                                          \
        for (const auto& plugin : *list) {                                                                   \
            if (const auto* type = find_in(plugin->current->member, uuid)) {                                 \
                return type;                                                                                 \
            }                                                                                                \
        }                                                                                                    \
    }                                                                                                        \
    return nullptr;

// Lookups by generation also search retired libraries, which instances still use.
#define KAVO_FIND_GENERATION(member)                                                                         \
    for (const auto* list : {&programPlugins_, &projectPlugins_, &retiredPlugins_}) {                       \
        for (const auto& plugin : *list) {                                                                   \
            if (const PluginRegistration* registration = registration_of(*plugin, generation)) {             \
                if (const auto* type = find_in(registration->member, uuid)) {                                \
                    return type;                                                                             \
                }                                                                                            \
            }                                                                                                \
        }                                                                                                    \
    }                                                                                                        \
    return nullptr;

const PluginEntityType* PluginManager::findCurrentPluginEntity(const std::string& uuid) const {
    KAVO_FIND_CURRENT(PluginEntityType, entityTypes)
}
const PluginEntityType* PluginManager::findCurrentGlobalEntity(const std::string& uuid) const {
    KAVO_FIND_CURRENT(PluginEntityType, globalTypes)
}
const VideoCaptureType* PluginManager::findCurrentVideoCapture(const std::string& uuid) const {
    KAVO_FIND_CURRENT(VideoCaptureType, captureTypes)
}
// Generations are counted per plug-in, so several libraries can have the same number. The search
// takes at most one registration from each plug-in, and the uuid then decides.
const PluginEntityType* PluginManager::findPluginEntity(const std::string& uuid, u32 generation) const {
    KAVO_FIND_GENERATION(entityTypes)
}
const PluginEntityType* PluginManager::findGlobalEntity(const std::string& uuid, u32 generation) const {
    KAVO_FIND_GENERATION(globalTypes)
}
const VideoCaptureType* PluginManager::findVideoCapture(const std::string& uuid, u32 generation) const {
    KAVO_FIND_GENERATION(captureTypes)
}

// Looks through the current entity and global types, not capture types. An unknown uuid gives the
// text "(not found)" and not an empty string, so callers cannot test the result with empty().
std::string PluginManager::getPluginPathOfType(const std::string& uuid) const {
    for (const auto* list : {&programPlugins_, &projectPlugins_}) {
        for (const auto& plugin : *list) {
            if (find_in(plugin->current->entityTypes, uuid) != nullptr ||
                find_in(plugin->current->globalTypes, uuid) != nullptr) {
                return plugin->path;
            }
        }
    }
    return "(not found)";
}

} // namespace Kavo
