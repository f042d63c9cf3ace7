#pragma once
// Record facade of the support modules (network link and transport,
// configurator, crash handling...), and the bridge that hands its records to
// the core logger of utils/log.h.
//
// A support module emits a record with a level, a target (its module path
// unless it says otherwise), its module path, file and line, and a message.
// Once the core logger runs, log::install() makes BridgeLogger the facade's
// logger; before that, records go straight to the core (standard error).

#include <optional>
#include <string_view>

#include "utils/types.h"

namespace Kavo::log {

enum class Level : i32 { error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

struct Metadata {
    Level level = Level::info;
    std::string_view target;
};

struct Record {
    Metadata metadata;
    std::optional<std::string_view> module_path;
    std::optional<std::string_view> file;
    std::optional<u32> line;
    std::string_view message; // already formatted
};

class Logger {
public:
    virtual ~Logger() = default;
    virtual bool enabled(const Metadata& metadata) const = 0;
    virtual void log(const Record& record) = 0;
};

// The facade's global logger: set once (false when one is set already).
bool set_logger(Logger* logger);
Logger* logger();
void set_max_level(Level level);
Level max_level();

// Hands records to Kavo::log_write_with_tag. Drops info, debug and trace
// records of the file-change notifier (targets under kNotifierRoot), which
// reports every event at those levels.
class BridgeLogger final : public Logger {
public:
    static constexpr std::string_view kNotifierRoot = "notify";
    bool enabled(const Metadata& metadata) const override;
    void log(const Record& record) override;
};

// Installs BridgeLogger (ignoring an already installed logger) and sets the
// maximum level to trace. Called at the end of Kavo::log_init.
void install();

// level: 0 trace .. 4 error. Trailing NULs of the tag are removed; a NUL
// inside file, tag or message is a broken invariant.
void write_line(i32 level, std::string_view file, u32 line, std::string_view tag, std::string_view message);

// Entry point of the support modules: printf-style message, module path as
// target and tag.
void emit(Level level, std::string_view module_path, const char* file, u32 line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

} // namespace Kavo::log

// KAVO_MODULE_LOG(warn, "net::link::receiver", "lost %d packets", n)
#define KAVO_MODULE_LOG(level, module_path, ...)                                                             \
    ::Kavo::log::emit(::Kavo::log::Level::level, (module_path), __FILE__, __LINE__, __VA_ARGS__)
