/*
 * Turns the plug-in manager's video source types into the records the capture back-end works with.
 * Both lookups pass what the manager finds, null included, to one helper that builds a record on
 * first request and returns the same one afterwards. Crash questions go to the host, and settings
 * GUIs run through the shared widget helper.
 */
#include "entity/plugin_entity/plugin_capture_sources.h"

#include "entity/plugin_entity/plugin_call_context.h"
#include "utils/checked_cast.h"
#include "services/plugin_manager/plugin_manager.h"

namespace Kavo {

RegisteredVideoCapture* PluginCaptureSources::registration(const VideoCaptureType* type) {
    if (type == nullptr) {
        return nullptr;
    }
    // Indexing adds an empty slot on first use. The map owns the record through a pointer, so
    // addresses handed out survive later insertions, and a reload as generation 3 gets its own
    // record beside that of generation 2.
    std::unique_ptr<RegisteredVideoCapture>& held = registrations_[{type->uuid, type->generation}];
    if (!held) {
        // The descriptor's callbacks take the capture records of the plug-in capture back-end.
        held = std::make_unique<RegisteredVideoCapture>();
        held->id = type->uuid;
        held->name = type->name;
        held->init = reinterpret_cast<KavoVideoCaptureInitFn>(type->init);
        held->shutdown = reinterpret_cast<KavoVideoCaptureShutdownFn>(type->shutdown);
        held->update = reinterpret_cast<KavoVideoCaptureUpdateFn>(type->update);
        held->gui = reinterpret_cast<KavoVideoCaptureGuiFn>(type->gui);
        held->generation = KAVO_CAST(i32, type->generation);
    }
    return held.get();
}

RegisteredVideoCapture* PluginCaptureSources::findVideoCaptureById(const std::string& id) {
    return registration(manager_.findCurrentVideoCapture(id));
}

RegisteredVideoCapture* PluginCaptureSources::findVideoCapture(const std::string& id, i32 generation) {
    // Refused before the cast, which would turn -1 into 4294967295.
    if (generation < 0) {
        return nullptr;
    }
    return registration(manager_.findVideoCapture(id, static_cast<u32>(generation)));
}

bool PluginCaptureSources::showPluginCrashDialog(const std::string& name, const char* callback) {
    const std::string caption = "Plugin \"" + name + "\" has crashed (-)";
    const std::string text = "Plugin \"" + name + "\" has crashed in " + (callback != nullptr ? callback : "?") +
                             ".\n\nCause: -\n\nClose application?\n(Strongly recommended)";
    return manager_.host().askCloseAfterPluginCrash(caption, text);
}

void PluginCaptureSources::runSourceGui(const std::string& name, KavoVideoCaptureGuiParams_s* record,
                                        const std::function<void()>& call) {
    // Without a record there is no place for the widget functions, so the callback runs without
    // them.
    if (record == nullptr) {
        call();
        return;
    }
    run_source_gui_with_widgets(*record, call, name);
}

} // namespace Kavo
