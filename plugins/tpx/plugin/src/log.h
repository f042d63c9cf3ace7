#pragma once
// Log lines of the control link, tagged with their module path ("tpx",
// "tpx::vehicle::ecu", ...), passed to the host through the SDK logger with
// the source file and line of the call, like the host's own lines. Tests
// may watch them with a hook.
//
// The host writes every line under one process-wide lock, straight to its
// files: a line can wait there as long as the disk does. The plug-in's
// workers (the control thread, the control-unit writer, the ping responder,
// the operator's TCP thread) must keep their pace whatever the host's log
// does, so a worker's line is handed to the plug-in's own log thread without
// waiting (mark_log_worker_thread); lines of the host's calls are written
// where they are made.

#include <functional>
#include <string>

#include "kavo_plugin_sdk/call_site.h"

namespace Kavo {
class LogRateLimit;
}

namespace tpx {

enum class Level { trace, debug, info, warning, error };

void log(Level level, const char* tag, const std::string& message,
         kavo_sdk::CallSite where = kavo_sdk::CallSite::here());

// A line that outside input can repeat at will (one per connection, per
// dropped record): at most one per second per `limit` (a static at the call
// site), the next one saying how many were held back.
void log_limited(Kavo::LogRateLimit& limit, Level level, const char* tag, const std::string& message,
                 kavo_sdk::CallSite where = kavo_sdk::CallSite::here());

// Marks the calling thread as a worker: its lines go to the log thread
// through a bounded queue and never wait for the host's log. When the queue
// is full a line is dropped and counted; the next line written says how
// many were.
void mark_log_worker_thread();

// Waits until every line queued so far is written (the log thread keeps
// running). The roles call it once their workers have ended.
void flush_log();

// Every line also goes to `observer` (null removes it), from the thread that
// writes it to the host. For tests.
void set_log_observer(std::function<void(Level, const std::string& tag, const std::string& message)> observer);

} // namespace tpx
