/*
 * Passes the streamer's queries and encoded frames straight on to the configurator server. Only
 * connected() allows for a missing server; the other methods dereference the pointer unchecked, so
 * they may be called only after it returned true.
 */
#include "kavo_zirodava/configurator_stream.h"

#include "services/configurator_server/configurator_server.h"

namespace Kavo {

bool ConfiguratorStream::connected() const {
    return server_ != nullptr && *server_ && server_->isConnected();
}

StreamConfigurator::Request ConfiguratorStream::requestedConfiguration() const {
    ConfiguratorConfig config;
    server_->getConfig(&config);
    return {config.width, config.height, config.bitrate_mbps};
}

bool ConfiguratorStream::regulationEnabled() const {
    return server_->isLinkActive();
}

void ConfiguratorStream::forwardFrame(const u8* data, i32 size, bool hevc) {
    server_->sendVideoFrame(data, size, hevc);
}

bool ConfiguratorStream::takeStartPointWanted() {
    return server_->takeStartPointWanted();
}

} // namespace Kavo
