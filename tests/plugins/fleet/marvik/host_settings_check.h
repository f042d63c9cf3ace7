#pragma once
// The program's own global function table registered with marvik's SDK, so
// that its readers of received projects are judged by the host's check of
// settings text as in the program (the SDK keeps the first table registered
// in the process; no com channels behind it).

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"
#include "services/plugin_impl/global_functions.h"

namespace marvik::test {

inline bool offer_host_global_functions() {
    static KavoPluginGlobalFunctions_s table = [] {
        KavoPluginGlobalFunctions_s t{};
        Kavo::build_global_plugin_functions(&t, nullptr);
        return t;
    }();
    return kavo_sdk::start_logging(&table) || kavo_sdk::global_functions() == &table;
}

inline const bool kHostGlobalFunctionsOffered = offer_host_global_functions();

} // namespace marvik::test
