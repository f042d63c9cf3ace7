/*
 * Provides placeholder services whose create() functions only mark the object valid, plus library
 * start and stop functions that touch no library. A default-constructed service stays invalid
 * until it is replaced by one from create().
 */
#include "engine/standins/engine_services_standin.h"

#include "utils/log.h"

namespace Kavo {

BandwidthModeStore BandwidthModeStore::New::create() {
    BandwidthModeStore store;
    store.valid_ = true;
    return store;
}

EntityMessages EntityMessages::New::create() {
    EntityMessages messages;
    messages.valid_ = true;
    return messages;
}

ExclusiveStartScheduler ExclusiveStartScheduler::New::create() {
    ExclusiveStartScheduler scheduler;
    scheduler.valid_ = true;
    return scheduler;
}

UndoHistory UndoHistory::New::create() {
    UndoHistory history;
    history.valid_ = true;
    return history;
}

bool init_libraries(bool headless) {
    KAVO_LOG_INFO("Library start-up stand-in: no media library initialised (headless %d)", headless ? 1 : 0);
    // Success is reported in both modes, so a caller's start-up goes on.
    return true;
}

void deinit_libraries(bool /*headless*/) {}

} // namespace Kavo
