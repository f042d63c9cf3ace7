#pragma once
// TLS set-up of configurator connections: TLS 1.2/1.3 over TCP, both peers
// present a certificate issued by one authority (the only trust anchor; the
// system's store is never consulted), and the client checks the server's
// certificate for a fixed DNS name. Nothing is compiled in: the authority,
// certificate and key are PEM files named in kavo.conf.

#include <string>

#include "config/kavo_settings.h"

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

// make_tls_context (the asio context built from these files) is declared in
// configurator_tls_context.h, so that units which only pass file names around
// do not parse asio and OpenSSL.

} // namespace Kavo::configurator
