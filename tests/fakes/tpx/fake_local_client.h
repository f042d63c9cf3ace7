#pragma once
// A local client program of the operator station for tests: connects to
// the plug-in's client-data server on 127.0.0.1, sends ClientTpxShared
// records as length-prefixed JSON and collects the ClientFeedbackMessages
// it receives (parsed with nlohmann json).

#include "fake_control_unit.h"

namespace tpx_fakes {

// The same framing both ways; only the role differs: a client never echoes.
class FakeLocalClient : public FakeControlUnit {
public:
    explicit FakeLocalClient(std::uint16_t port, std::chrono::milliseconds patience = std::chrono::milliseconds(5000))
        : FakeControlUnit(port, false, patience) {}
    void send_client_data(const std::string& json) { send_frame(json); }
    std::vector<ReceivedCommand> feedback(std::size_t n, std::chrono::milliseconds timeout) {
        return wait_commands(n, timeout);
    }
};

} // namespace tpx_fakes
