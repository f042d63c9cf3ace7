// Host functions of the neural network area: plug-ins edit the networks of
// the open project (its inference settings, in place), trigger runs and read
// output tensors through the inference service.
#include <algorithm>
#include <cstring>

#include "entity/plugin_entity/plugin_call_context.h"
#include "entity/plugin_entity/plugin_entity.h"
#include "services/plugin_manager/plugin_neural_networks.h"

namespace Kavo {
namespace {

using Config::NeuralNetworkSettings;

// Calls check their arguments first and the service second, then either edit
// neural_network_settings in place or pass runs and tensor reads to PluginNeuralNetworks. A
// network is named by its 16 uuid bytes, which find() turns into a record; with_network() wraps
// that lookup for simple edits. Results are KAVO_NN_ codes, and an argument error is reported
// before KAVO_NN_NOT_AVAILABLE. Records filled for the plug-in point into the strings of the
// settings, so they are valid only until those settings change.
PluginNeuralNetworks* service() {
    PluginManager* manager = plugin_call().manager;
    return manager != nullptr ? manager->host().neuralNetworks() : nullptr;
}

// The caller must have ruled out null and must supply 16 bytes; the array size in the parameter is
// not enforced.
Uuid uuid_of(const uint8_t bytes[16]) {
    Uuid uuid;
    std::memcpy(uuid.bytes, bytes, 16);
    return uuid;
}

// The pointer leads into the settings vector, so adding or removing a network makes it invalid.
// Use it at once and do not keep it.
NeuralNetworkSettings* find(PluginNeuralNetworks& nn, const uint8_t bytes[16]) {
    auto& list = nn.settings().neural_network_settings;
    const Uuid uuid = uuid_of(bytes);
    auto it = std::find_if(list.begin(), list.end(), [&](const NeuralNetworkSettings& n) { return n.uuid == uuid; });
    return it != list.end() ? &*it : nullptr;
}

int32_t add_neural_network(uint8_t outUuid[16]) {
    PluginNeuralNetworks* nn = service();
    if (outUuid == nullptr) {
        return KAVO_NN_NO_UUID;
    }
    if (nn == nullptr) {
        return KAVO_NN_NOT_AVAILABLE;
    }
    // The default record already carries its uuid, which is copied out as the plug-in's only
    // handle to the network. Its path and inputs are set by later calls.
    NeuralNetworkSettings& added = nn->settings().neural_network_settings.emplace_back();
    std::memcpy(outUuid, added.uuid.bytes, 16);
    return KAVO_NN_OK;
}

int32_t remove_neural_network(const uint8_t uuid[16]) {
    PluginNeuralNetworks* nn = service();
    if (uuid == nullptr) {
        return KAVO_NN_NO_UUID;
    }
    if (nn == nullptr) {
        return KAVO_NN_NOT_AVAILABLE;
    }
    const Uuid id = uuid_of(uuid);
    // Removes every record with this uuid, whereas find() stops at the first. Pointers that the
    // plug-in got for this or later networks are no longer valid afterwards.
    const size_t removed =
        std::erase_if(nn->settings().neural_network_settings, [&](const NeuralNetworkSettings& n) { return n.uuid == id; });
    return removed == 0 ? KAVO_NN_NOT_FOUND : KAVO_NN_OK;
}

// Runs edit on the first network with the uuid.
template <typename Edit> int32_t with_network(const uint8_t uuid[16], Edit edit) {
    // The service is fetched first, but a null uuid is reported before a missing service. edit
    // also receives the service, and its return value becomes the result.
    PluginNeuralNetworks* nn = service();
    if (uuid == nullptr) {
        return KAVO_NN_NO_UUID;
    }
    if (nn == nullptr) {
        return KAVO_NN_NOT_AVAILABLE;
    }
    NeuralNetworkSettings* network = find(*nn, uuid);
    return network != nullptr ? edit(*network, *nn) : KAVO_NN_NOT_FOUND;
}

int32_t set_neural_network_path(const uint8_t uuid[16], const char* path) {
    // A null uuid is let through so that with_network() reports it: with both pointers null the
    // result is KAVO_NN_NO_UUID. The lambda therefore never sees a null path.
    if (uuid != nullptr && path == nullptr) {
        return KAVO_NN_NO_PATH;
    }
    return with_network(uuid, [&](NeuralNetworkSettings& n, PluginNeuralNetworks&) -> int32_t {
        n.network_path = path;
        return KAVO_NN_OK;
    });
}

int32_t set_neural_network_input(const uint8_t uuid[16], const char* inputName, const char* entity,
                                 int32_t streamIndex) {
    PluginNeuralNetworks* nn = service();
    if (uuid == nullptr) {
        return KAVO_NN_NO_UUID;
    }
    if (inputName == nullptr) {
        return KAVO_NN_NO_NAME;
    }
    if (entity == nullptr) {
        return KAVO_NN_NO_STREAM;
    }
    if (nn == nullptr) {
        return KAVO_NN_NOT_AVAILABLE;
    }
    Uuid capture;
    // The stream is resolved before the network is looked up, so an unknown stream is reported
    // even if the network is unknown too, and nothing has been edited by then.
    if (!nn->captureUuid(entity, streamIndex, &capture)) {
        return KAVO_NN_NO_STREAM;
    }
    NeuralNetworkSettings* network = find(*nn, uuid);
    if (network == nullptr) {
        return KAVO_NN_NOT_FOUND;
    }
    // An input that already has this name is pointed at the new stream, so repeated calls do not
    // pile up entries; only a new name is appended.
    for (Config::NeuralNetworkInput& input : network->inputs) {
        if (input.input_name == inputName) {
            input.video_stream_uuid = capture;
            return KAVO_NN_OK;
        }
    }
    Config::NeuralNetworkInput input;
    input.input_name = inputName;
    input.video_stream_uuid = capture;
    network->inputs.push_back(std::move(input));
    return KAVO_NN_OK;
}

int32_t neural_network_tensor(const uint8_t uuid[16], const char* tensorName, KavoPluginTensor_s* out) {
    PluginNeuralNetworks* nn = service();
    if (uuid == nullptr) {
        return KAVO_NN_NO_UUID;
    }
    if (tensorName == nullptr) {
        return KAVO_NN_NO_NAME;
    }
    if (out == nullptr) {
        return KAVO_NN_NO_OUTPUT;
    }
    // Goes straight to the service without find(), so the answer for an unknown uuid is the
    // service's own.
    return nn != nullptr ? nn->tensor(uuid_of(uuid), tensorName, out) : KAVO_NN_NOT_AVAILABLE;
}

int32_t trigger_neural_network(const uint8_t uuid[16], int32_t* outRun) {
    PluginNeuralNetworks* nn = service();
    if (uuid == nullptr) {
        return KAVO_NN_NO_UUID;
    }
    if (nn == nullptr) {
        return KAVO_NN_NOT_AVAILABLE;
    }
    // Starts at 0 because *outRun is written even when the trigger fails. outRun is optional and
    // may be null.
    i32 run = 0;
    const i32 result = nn->trigger(uuid_of(uuid), &run);
    if (outRun != nullptr) {
        *outRun = run;
    }
    return result;
}

void fill_plugin_neural_network(const NeuralNetworkSettings& n, KavoPluginNeuralNetwork_s* out) {
    std::memcpy(out->uuid, n.uuid.bytes, 16);
    // Lends the settings' own characters. Setting a new path or removing the network can leave
    // this pointer dangling, so a plug-in that needs the text longer must copy it.
    out->network_path = n.network_path.c_str();
    out->manually_trigger = n.manually_trigger;
    // The plug-in record takes 8 inputs: a network with 10 reports the first 8 and an input_count
    // of 8. Elements beyond the count are not written.
    const size_t count = std::min<size_t>(8, n.inputs.size());
    for (size_t i = 0; i < count; ++i) {
        out->inputs[i].input_name = n.inputs[i].input_name.c_str();
        std::memcpy(out->inputs[i].video_stream_uuid, n.inputs[i].video_stream_uuid.bytes, 16);
    }
    out->input_count = static_cast<uint16_t>(count);
}

int32_t get_neural_network(const uint8_t uuid[16], KavoPluginNeuralNetwork_s* out) {
    // As with the path, a null uuid takes precedence, and the lambda runs only when out is not
    // null.
    if (uuid != nullptr && out == nullptr) {
        return KAVO_NN_NO_OUTPUT_RECORD;
    }
    const int32_t result = with_network(uuid, [&](NeuralNetworkSettings& n, PluginNeuralNetworks&) -> int32_t {
        fill_plugin_neural_network(n, out);
        return KAVO_NN_OK;
    });
    // A uuid that matches no network comes back as KAVO_NN_NO_UUID here, so callers cannot tell it
    // from a null uuid.
    return result == KAVO_NN_NOT_FOUND ? KAVO_NN_NO_UUID : result;
}

int32_t list_neural_networks(KavoPluginNeuralNetworkList_s* out) {
    PluginNeuralNetworks* nn = service();
    if (out == nullptr) {
        return KAVO_NN_NO_LIST;
    }
    if (nn == nullptr) {
        return KAVO_NN_NOT_AVAILABLE;
    }
    const auto& list = nn->settings().neural_network_settings;
    // The list stops at 32 networks: with 40 in the project, count is 32 and the last 8 are left
    // out without an error code.
    const size_t count = std::min<size_t>(32, list.size());
    for (size_t i = 0; i < count; ++i) {
        fill_plugin_neural_network(list[i], &out->networks[i]);
    }
    out->count = static_cast<int32_t>(count);
    return KAVO_NN_OK;
}

// The core number is stored as given, without a range test.
int32_t set_neural_network_dla_core(const uint8_t uuid[16], int32_t core) {
    return with_network(uuid, [&](NeuralNetworkSettings& n, PluginNeuralNetworks&) -> int32_t {
        n.dla_core = core;
        return KAVO_NN_OK;
    });
}

} // namespace

void fill_neural_network_functions(KavoPluginUpdateParams_s& r) {
    r.add_neural_network = add_neural_network;
    r.remove_neural_network = remove_neural_network;
    r.set_neural_network_path = set_neural_network_path;
    r.set_neural_network_input = set_neural_network_input;
    r.neural_network_tensor = neural_network_tensor;
    r.trigger_neural_network = trigger_neural_network;
    r.get_neural_network = get_neural_network;
    r.list_neural_networks = list_neural_networks;
    r.set_neural_network_dla_core = set_neural_network_dla_core;
}

} // namespace Kavo
