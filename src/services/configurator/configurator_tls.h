#pragma once
// TLS set-up of configurator connections: TLS 1.2/1.3 over TCP, both peers
// present a certificate issued by one authority (the only trust anchor; the
// system's store is never consulted), and the client checks the server's
// certificate for a fixed DNS name. Nothing is compiled in: the authority,
// certificate and key are PEM files named in kavo.conf.

#include <string>

#include <asio/ssl/context.hpp>

#include "config/kavo_settings.h"
#include <optional>

namespace Kavo::configurator {

struct TlsFiles {
    std::string caPath;          // the authority's certificate
    std::string certificatePath; // this side's certificate (chain)
    std::string keyPath;         // this side's private key
    std::string serverName;      // the name the server certificate carries
};

enum class TlsRole { server, client };

// The files kavo.conf names, or the role's defaults in the per-user data
// folder's "configurator" folder for settings left empty.
TlsFiles tls_files_from_settings(const Config::KavoSettings& settings, TlsRole role);

// A context that verifies the peer against caPath alone (a missing or
// unverifiable peer certificate ends the handshake) and presents this side's
// certificate. On failure *error says which file and why.
std::optional<asio::ssl::context> make_tls_context(const TlsFiles& files, TlsRole role, std::string* error);

} // namespace Kavo::configurator
