#pragma once
// The fleet client's TLS credentials: three DER files in the per-user data
// folder's "kavo/fleet" folder, one set per install (never built into the
// plug-in):
//   ca.der          the one trust anchor (X.509 DER)
//   client.der      the client certificate presented to the server
//   client.key.der  its private key (PKCS#8 or traditional DER), owner-only
// The TLS configuration offers TLS 1.3 only.

#include <filesystem>
#include <memory>
#include <string>
#include <variant>

// Declared only: the plug-in's units that look up the folder need neither
// asio's TLS nor OpenSSL; the client thread's sources include both.
namespace asio::ssl {
class context;
} // namespace asio::ssl

namespace fleet_client {

// "<per-user data folder>/kavo/fleet", the program's data folder
// (kavo_sdk::user_data_home); empty when no data folder is known.
std::filesystem::path default_credentials_folder();

// The TLS client configuration from the folder's files (each read through the
// SDK's opener of named files, the key's owner-only mode checked on the file
// read), or the cause of failure; an empty folder (none known) is refused.
std::variant<std::shared_ptr<asio::ssl::context>, std::string> make_tls_context(const std::filesystem::path& folder);

} // namespace fleet_client
