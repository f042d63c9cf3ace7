#include "kavo_plugin_sdk/kavo_plugin.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>

#include "kavo_plugin_sdk/kavo_log.h"

namespace kavo_sdk {
namespace {

PluginIdentity g_identity;
constexpr const char* kGlueTag = "kavo_plugin_sdk::kavo_plugin";

std::string capture_backtrace() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    std::string text;
    char** symbols = ::backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        text += "\n  ";
        text += symbols != nullptr ? symbols[i] : "?";
    }
    std::free(symbols);
    return text;
}

std::string state_tag() {
    return std::string(g_identity.module) + "::kavo_plugin_internal_state";
}

// Runs step, containing fatal errors and any other exception. False on failure.
template <typename Step> bool contained(Step step) {
    try {
        step();
        return true;
    } catch (...) {
        return false;
    }
}

void report_panic(const std::string& tag, const std::string& name, const char* step) {
    log_record(LogLevel::error, tag, __FILE__, __LINE__, "Panic occurred in " + name + " " + step);
}

PluginInternalState* state_of(const void* record) {
    void* state = nullptr;
    std::memcpy(&state, record, sizeof(state));
    return static_cast<PluginInternalState*>(state);
}

} // namespace

const char* module_name() {
    return g_identity.module;
}

void fatal(const std::string& text, const char* file, int line) {
    std::string trace = capture_backtrace();
    log_record(LogLevel::error, g_identity.module, file != nullptr ? file : "", line,
               text + " (" + (file != nullptr ? file : "") + ":" + std::to_string(line) + ")");
    log_record(LogLevel::error, g_identity.module, file != nullptr ? file : "", line, "backtrace " + trace);
    throw FatalError(text, std::move(trace));
}

bool MessageQueue::tryPush(std::vector<uint8_t> block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || blocks_.size() >= capacity) {
        return false;
    }
    blocks_.push_back(std::move(block));
    return true;
}

bool MessageQueue::tryPop(std::vector<uint8_t>* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty()) {
        return false;
    }
    *block = std::move(blocks_.front());
    blocks_.pop_front();
    return true;
}

void MessageQueue::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    blocks_.clear();
}

void register_plugin(const KavoPluginRegisterFunctions_s* functions, const KavoPluginGlobalFunctions_s* global,
                     const PluginIdentity& identity) {
    g_identity = identity;
    if (!start_logging(global)) {
        // Registered twice: the first sink stays; the program goes on.
        log_record(LogLevel::warning, kGlueTag, __FILE__, __LINE__,
                   "Failed to initialize logger, this is likely because the plugin was loaded twice. Check your "
                   "plugin load paths.");
    }
    KavoPluginEntityDescriptor_s descriptor;
    uint8_t block[272] = {};
    static_assert(sizeof(descriptor) <= sizeof(block));
    std::memset(static_cast<void*>(&descriptor), 0, sizeof(descriptor));
    std::strncpy(descriptor.uuid, identity.uuid, 36);
    std::strncpy(descriptor.name, identity.name, 34);
    descriptor.init = plugin_on_init;
    descriptor.shutdown = plugin_on_shutdown;
    descriptor.update = plugin_on_update;
    descriptor.draw = plugin_on_draw;
    descriptor.gui = plugin_on_gui;
    descriptor.playback_data = plugin_on_message;
    std::memcpy(block, &descriptor, sizeof(descriptor));
    if (functions != nullptr && functions->instantiate_global_entity != nullptr) {
        functions->instantiate_global_entity(reinterpret_cast<const KavoPluginEntityDescriptor_s*>(block));
    }
}

void plugin_on_init(KavoPluginInitParams_s* params) {
    auto* state = new PluginInternalState;
    state->displayName = g_identity.name;
    InitParams wrapper(params);
    const bool ok = contained([&] {
        if (g_identity.factory != nullptr) {
            state->implementation = g_identity.factory(wrapper);
        }
    });
    if (!ok) {
        state->implementation.reset();
        state->crashed = true;
        contained([&] { wrapper.set_has_crashed(); });
        report_panic(kGlueTag, state->displayName, "Init");
    }
    params->plugin_state = state;
}

template <typename Wrapper, typename Call>
void run_step(PluginInternalState* state, Wrapper& wrapper, const char* step, Call call) {
    if (!contained(call)) {
        state->crashed = true;
        wrapper.set_has_crashed();
        report_panic(state_tag(), state->displayName, step);
    }
}

void plugin_on_update(KavoPluginUpdateParams_s* params) {
    PluginInternalState* state = state_of(params);
    if (state == nullptr || state->crashed || state->implementation == nullptr) {
        return;
    }
    UpdateParams wrapper(*state, params);
    run_step(state, wrapper, "Update", [&] { state->implementation->update(wrapper); });
}

void plugin_on_draw(KavoPluginDrawParams_s* params) {
    PluginInternalState* state = state_of(params);
    if (state == nullptr || state->crashed || state->implementation == nullptr ||
        !state->implementation->hasDraw()) {
        return;
    }
    DrawParams wrapper(*state, params);
    run_step(state, wrapper, "Draw", [&] { state->implementation->draw(wrapper); });
}

void plugin_on_gui(KavoPluginGuiParams_s* params) {
    PluginInternalState* state = state_of(params);
    if (state == nullptr || state->crashed || state->implementation == nullptr) {
        return;
    }
    GuiParams wrapper(params);
    run_step(state, wrapper, "Gui", [&] { state->implementation->gui(wrapper); });
}

void plugin_on_shutdown(KavoPluginShutdownParams_s* params) {
    PluginInternalState* state = state_of(params);
    if (state == nullptr) {
        return;
    }
    std::unique_ptr<Plugin> implementation = std::move(state->implementation);
    if (implementation != nullptr) {
        ShutdownParams wrapper(params);
        run_step(state, wrapper, "Shutdown", [&] { implementation->shutdown(wrapper); });
    }
    implementation.reset();
    state->queue.close();
    delete state;
}

void plugin_on_message(KavoPluginPlaybackDataParams_s* params) {
    PluginInternalState* state = params != nullptr ? state_of(params) : nullptr;
    if (state == nullptr) {
        return;
    }
    if (params->size < 0) {
        log_record(LogLevel::error, kGlueTag, __FILE__, __LINE__,
                   "Data block with a negative length (" + std::to_string(params->size) + ") dropped");
        return;
    }
    std::vector<uint8_t> block(params->data, params->data + params->size);
    state->queue.tryPush(std::move(block));
}

} // namespace kavo_sdk
