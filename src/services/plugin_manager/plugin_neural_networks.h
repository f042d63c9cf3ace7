#pragma once
// Kavo::PluginNeuralNetworks: what the neural network functions of plug-ins
// work on: the open project's inference settings (edited in place), the
// inference service that runs them and the capture uuid of an entity's
// stream. The engine implements it; tests use fakes. Render thread.

#include <string>

#include "config/project_settings.h"
#include "kavo_plugin_abi.h"
#include "utils/uuid.h"

namespace Kavo {

class PluginNeuralNetworks {
public:
    virtual ~PluginNeuralNetworks() = default;
    virtual Config::InferenceSettings& settings() = 0;
    // The service's result codes (0 success, 2 unusable tensor, 3 no service,
    // 9 no such network or tensor, 10 and 11 the network cannot be served).
    virtual i32 tensor(const Uuid& network, const char* name, KavoPluginTensor_s* out) = 0;
    virtual i32 trigger(const Uuid& network, i32* run) = 0;
    // The uuid of the capture serving the stream of the entity the selector
    // names; false without such an entity or capture.
    virtual bool captureUuid(const std::string& selector, i32 streamIndex, Uuid* out) = 0;
};

} // namespace Kavo
