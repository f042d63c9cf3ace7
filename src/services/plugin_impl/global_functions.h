#pragma once
// The global function table handed to every plug-in library: logging, small
// geometry and com channels from any thread. Slots this host does not offer
// stay null.

#include "kavo_plugin_abi.h"

namespace Kavo {

class ComChannelManagerThreadedApi;

// Zero-fills table and stores the functions; comChannels (may be null: the
// com channel functions then do nothing, waits time out) is kept process-wide.
void build_global_plugin_functions(KavoPluginGlobalFunctions_s* table, ComChannelManagerThreadedApi* comChannels);

} // namespace Kavo
