/*
 * Turns the configurator's TLS settings into an asio context in two stages: one picks three PEM
 * paths and a server name, the other loads the files into a context for the given role. Every file
 * goes through one helper that opens, reads and applies it, so a failure can name the step and the
 * path. The first failure ends the set-up, and its text reaches the caller through the error
 * pointer.
 */
#include "services/configurator/configurator_tls_context.h"

#include <asio/ssl/host_name_verification.hpp>
#include <openssl/ssl.h>

#include "utils/named_file.h"
#include "utils/path.h"

namespace Kavo::configurator {
namespace {

// A configured path is used as it stands. The default is joined without adding a separator after
// the user data folder, so that folder's text has to end in one.
std::string or_default(const std::string& configured, const char* fileName) {
    if (!configured.empty()) {
        return configured;
    }
    return get_user_data_dir() + "configurator/" + fileName;
}

// A PEM file of a certificate authority (possibly a bundle), a certificate
// chain or a key is far below this.
constexpr u64 kMaxPemFileBytes = u64{1} << 20;

// Runs one set-up step on the bytes of the file a setting names (read
// through the opener of named files); a refusal names the step and the file.
template <typename Step>
bool step(const char* what, const char* setting, const std::string& path, std::string* error, Step&& run) {
    std::string why;
    FileRefusal refusal = FileRefusal::none;
    const NamedFile file = NamedFile::open(path, FileNaming{setting, kMaxPemFileBytes, ""}, &refusal, &why);
    std::string pem;
    // A file that opens but cannot be read through is refused here as well; if no reason was
    // given, the message falls back to the path.
    if (!file.isOpen() || !file.readAll(&pem)) {
        *error = refusal == FileRefusal::missing ? std::string(what) + ": no file " + path
                                                 : std::string(what) + ": " + setting + ": " +
                                                       (why.empty() ? path + " cannot be read" : why);
        return false;
    }
    asio::error_code ec;
    // The buffer only points into pem, so run has to finish with the bytes before this function
    // returns. An ec it leaves untouched counts as success.
    run(asio::buffer(pem), ec);
    if (ec) {
        *error = std::string(what) + " " + path + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

TlsFiles tls_files_from_settings(const Config::KavoSettings& settings, TlsRole role) {
    const bool server = role == TlsRole::server;
    TlsFiles files;
    files.caPath = or_default(settings.configurator_ca_path, "ca.pem");
    files.certificatePath = or_default(settings.configurator_certificate_path, server ? "server.pem" : "client.pem");
    files.keyPath = or_default(settings.configurator_key_path, server ? "server.key" : "client.key");
    // The name has no default: an empty one passes through here and is refused later, for the
    // client role only.
    files.serverName = settings.configurator_server_name;
    return files;
}

std::optional<asio::ssl::context> make_tls_context(const TlsFiles& files, TlsRole role, std::string* error) {
    const bool server = role == TlsRole::server;
    asio::ssl::context context(server ? asio::ssl::context::tls_server : asio::ssl::context::tls_client);
    // TLS 1.2 and 1.3 only.
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    context.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_compression);
    // The || chain stops at the first refusal, so no later step overwrites its error text.
    if (!step("Failed to add ca cert", "configurator_ca_path", files.caPath, error,
              [&](asio::const_buffer pem, asio::error_code& ec) { context.add_certificate_authority(pem, ec); }) ||
        !step("invalid key or certificate", "configurator_certificate_path", files.certificatePath, error,
              [&](asio::const_buffer pem, asio::error_code& ec) { context.use_certificate_chain(pem, ec); }) ||
        !step("invalid key or certificate", "configurator_key_path", files.keyPath, error,
              [&](asio::const_buffer pem, asio::error_code& ec) {
                  context.use_private_key(pem, asio::ssl::context::pem, ec);
              })) {
        return std::nullopt;
    }
    // Compares the key with the certificate's public key, so both must be loaded by now.
    if (SSL_CTX_check_private_key(context.native_handle()) != 1) {
        *error = "invalid key or certificate: " + files.keyPath + " does not match " + files.certificatePath;
        return std::nullopt;
    }
    // The peer must present a certificate of the authority; without one the
    // handshake fails on both sides.
    context.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
    if (!server) {
        if (files.serverName.empty()) {
            *error = "Domain error: no server name to check the server certificate against";
            return std::nullopt;
        }
        // Besides the chain check, the callback compares the name with the peer's own certificate,
        // not with those of its issuers.
        context.set_verify_callback(asio::ssl::host_name_verification(files.serverName));
    }
    return context;
}

} // namespace Kavo::configurator
