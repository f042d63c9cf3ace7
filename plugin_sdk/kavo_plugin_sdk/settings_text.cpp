/*
 * Asks the host, through its global function table, to judge a settings text and returns the
 * verdict as a string.
 */
#include "kavo_plugin_sdk/settings_text.h"

#include "kavo_plugin_abi.h"
#include "kavo_plugin_sdk/kavo_log.h"

namespace kavo_sdk {

std::string settings_text_breach(std::string_view text) {
    const auto* table = static_cast<const KavoPluginGlobalFunctions_s*>(global_functions());
    if (table == nullptr || table->check_settings_text == nullptr) {
        return "the host judges no settings text";
    }
    char why[512] = {};
    if (table->check_settings_text(text.data(), text.size(), why, sizeof why) == 0) {
        return {};
    }
    // The fallback keeps a refusal from looking like the empty success result.
    return why[0] != '\0' ? std::string(why) : std::string("refused by the host");
}

} // namespace kavo_sdk
