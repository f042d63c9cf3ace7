#pragma once
// The asio TLS context of a configurator connection, kept apart from
// configurator_tls.h: only the units that open connections need asio/ssl and
// the OpenSSL headers it pulls in.

#include <optional>
#include <string>

#include <asio/ssl/context.hpp>

#include "services/configurator/configurator_tls.h"

namespace Kavo::configurator {

// A context that verifies the peer against caPath alone (a missing or
// unverifiable peer certificate ends the handshake) and presents this side's
// certificate. On failure *error says which file and why.
std::optional<asio::ssl::context> make_tls_context(const TlsFiles& files, TlsRole role, std::string* error);

} // namespace Kavo::configurator
