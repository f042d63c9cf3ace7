#pragma once
// Kavo::ConfiguratorStream: the configurator server as the realtime streamer
// sees it. While an operator's configurator client is connected, the
// streamer encodes its output at the size and bit rate the client asked for
// and hands every encoded frame to the server, which offers it to the
// client's connection (dropped there when 16 frames wait). Render thread.

#include "modules/realtime_output/realtime_video_zirodava.h"

namespace Kavo {

class ConfiguratorServer;

class ConfiguratorStream final : public StreamConfigurator {
public:
    // server: the engine's, which outlives the streamer (may be empty).
    explicit ConfiguratorStream(ConfiguratorServer* server) : server_(server) {}

    // The value latched for this frame.
    bool connected() const override;
    Request requestedConfiguration() const override;
    // The client's datagrams come over the stream's own link, whose
    // feedback regulates the stream: the regulator's factor applies. A
    // client on its TLS connection alone gets the bit rate it asked for.
    bool regulationEnabled() const override;
    void forwardFrame(const u8* data, i32 size, bool hevc) override;
    bool takeStartPointWanted() override;

private:
    ConfiguratorServer* server_;
};

} // namespace Kavo
