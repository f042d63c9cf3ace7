#pragma once
// The entry glue of a plug-in library: the two exports, registration as a
// global entity, and the callback trampolines that run the implementation and
// contain its failures.
//
// A library writes, once, in one source file:
//     KAVO_PLUGIN_ENTRY("4a1e...", "Display Name", create_my_plugin, "my_plugin")
// where create_my_plugin(kavo_sdk::InitParams&) returns std::unique_ptr<kavo_sdk::Plugin>.
//
// Fatal errors (kavo_sdk::fatal) are exceptions of one type that take their
// backtrace when raised and log it; the trampoline of the running callback
// contains them: the instance is marked crashed (set_has_crashed), "Panic
// occurred in <name> <Step>" is logged, and update, draw and gui do nothing
// any more. Shutdown still runs the implementation's shutdown.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/gui_params.h"
#include "kavo_plugin_sdk/params.h"

namespace kavo_sdk {

class FatalError : public std::runtime_error {
public:
    FatalError(const std::string& text, std::string backtrace)
        : std::runtime_error(text), backtrace_(std::move(backtrace)) {}
    const std::string& backtrace() const { return backtrace_; }

private:
    std::string backtrace_;
};

// Raises a fatal error: captures the backtrace, logs the text with its source
// location and "backtrace <frames>" (error level, the library's module tag),
// then throws FatalError.
[[noreturn]] void fatal(const std::string& text, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual void update(UpdateParams& params) = 0;
    virtual void draw(DrawParams&) {}
    virtual bool hasDraw() const { return false; }
    virtual void gui(GuiParams&) {}
    virtual void shutdown(ShutdownParams&) {}
};

using PluginFactory = std::unique_ptr<Plugin> (*)(InitParams& params);

// Bounded queue of recorded data blocks handed to the instance (128 blocks).
class MessageQueue {
public:
    static constexpr size_t capacity = 128;
    // False (block dropped) when full or closed; never waits.
    bool tryPush(std::vector<uint8_t> block);
    bool tryPop(std::vector<uint8_t>* block);
    void close();

private:
    std::mutex mutex_; // guards blocks_ and closed_
    std::deque<std::vector<uint8_t>> blocks_;
    bool closed_ = false;
};

struct PluginInternalState {
    MessageQueue queue;
    std::unique_ptr<Plugin> implementation;
    std::string displayName;
    bool crashed = false;
};

// What the glue knows of the library (set at registration).
struct PluginIdentity {
    const char* uuid = "";
    const char* name = "";
    const char* module = "";
    PluginFactory factory = nullptr;
};

// Registration and the trampolines (used by KAVO_PLUGIN_ENTRY).
void register_plugin(const KavoPluginRegisterFunctions_s* functions, const KavoPluginGlobalFunctions_s* global,
                     const PluginIdentity& identity);
void plugin_on_init(KavoPluginInitParams_s* params);
void plugin_on_update(KavoPluginUpdateParams_s* params);
void plugin_on_draw(KavoPluginDrawParams_s* params);
void plugin_on_gui(KavoPluginGuiParams_s* params);
void plugin_on_shutdown(KavoPluginShutdownParams_s* params);
void plugin_on_message(KavoPluginPlaybackDataParams_s* params);

// The library's module name (log tag of the fatal-error lines).
const char* module_name();

} // namespace kavo_sdk

#define KAVO_PLUGIN_ENTRY(UUID, NAME, FACTORY, MODULE)                                                          \
    extern "C" __attribute__((visibility("default"))) int32_t kavo_plugin_version(void) {                   \
        return KAVO_PLUGIN_INTERFACE_VERSION;                                                                \
    }                                                                                                        \
    extern "C" __attribute__((visibility("default"))) void kavo_plugin_register(                            \
        const KavoPluginRegisterFunctions_s* functions, const KavoPluginGlobalFunctions_s* global) {         \
        ::kavo_sdk::register_plugin(functions, global, ::kavo_sdk::PluginIdentity{UUID, NAME, MODULE, FACTORY}); \
    }
