#pragma once
// The control link plug-in's identity and its factory (the SDK's entry glue
// calls it at init).

#include "kavo_plugin_sdk/kavo_plugin.h"

#include <memory>

namespace tpx {

inline constexpr const char* PLUGIN_UUID = "2de7c4c4-8cb6-48f1-a59d-bc3007d9df22";
inline constexpr const char* PLUGIN_NAME = "Kavo Control Pipeline";

std::unique_ptr<kavo_sdk::Plugin> create_plugin(kavo_sdk::InitParams& params);

} // namespace tpx
