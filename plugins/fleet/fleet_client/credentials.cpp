/*
 * Builds the TLS client configuration from three DER files in a credentials folder. All files are
 * read and the key file's mode is checked before any OpenSSL object is made; then the trust
 * anchor, the client certificate and its key are installed, in that order. The first step to fail
 * ends the work, and its cause comes back as text in place of a context.
 */
#include "fleet_client/credentials.h"

#include <asio/ssl/context.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdint>

#include "kavo_plugin_sdk/named_file.h"

namespace fleet_client {

namespace {

// Reports the oldest entry of the thread's OpenSSL error queue and empties the rest, so that
// leftovers do not show up in a later message. With an empty queue the caller's text stands alone.
std::string openssl_error(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return what + ": " + buf;
}

// A certificate or key in DER: a few kilobytes; a larger file is no credential.
constexpr std::uint64_t kMaxCredentialFileBytes = 1u << 20;

// The file through the SDK's opener of named files: a regular file of at
// most kMaxCredentialFileBytes (a named pipe there would hold the client's
// thread); *opened the status of the file read.
bool read_file(const std::filesystem::path& path, std::string& out, std::string& error, struct stat* opened = nullptr) {
    std::string why;
    if (!kavo_sdk::read_named_file(path.string(), kMaxCredentialFileBytes, &out, opened, &why)) {
        error = "cannot read " + path.string() + ": " + why;
        return false;
    }
    return true;
}

} // namespace

std::filesystem::path default_credentials_folder() {
    const std::string data = kavo_sdk::user_data_home();
    if (data.empty())
        return {};
    return std::filesystem::path(data) / "kavo" / "fleet";
}

std::variant<std::shared_ptr<asio::ssl::context>, std::string> make_tls_context(const std::filesystem::path& folder) {
    if (folder.empty())
        return std::string("no credentials folder: no per-user data folder is known (neither XDG_DATA_HOME nor a "
                           "home folder)");
    std::string ca, cert, key, error;
    struct stat keyFile {};
    if (!read_file(folder / "ca.der", ca, error) || !read_file(folder / "client.der", cert, error) ||
        !read_file(folder / "client.key.der", key, error, &keyFile))
        return error;
    // The file whose bytes were read, not whatever the name leads to now.
    if ((keyFile.st_mode & 077) != 0) {
        // Any group or other permission bit refuses the key: 0600 & 077 is 0 and passes, 0640 &
        // 077 is 040 and does not. The key bytes are already in memory, so they are wiped before
        // the return.
        OPENSSL_cleanse(key.data(), key.size());
        return (folder / "client.key.der").string() + " is readable by other users (it must be owner-only)";
    }

    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    // Drops errors left by earlier OpenSSL calls on this thread, which openssl_error would
    // otherwise report as the cause of a failure below.
    ERR_clear_error();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return openssl_error("cannot restrict the protocol to TLS 1.3");

    const auto* p = reinterpret_cast<const unsigned char*>(ca.data());
    // d2i_X509 moves the pointer it is given past the bytes it parsed, hence the separate `p`, set
    // again for each file.
    X509* anchor = d2i_X509(nullptr, &p, static_cast<long>(ca.size()));
    if (!anchor)
        return openssl_error("invalid CA certificate " + (folder / "ca.der").string());
    const int added = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), anchor);
    // The store holds its own reference, so this one is released whether or not the add succeeded.
    // The client certificate and the key below follow the same pattern.
    X509_free(anchor);
    if (added != 1)
        return openssl_error("cannot add the CA certificate");

    p = reinterpret_cast<const unsigned char*>(cert.data());
    X509* client = d2i_X509(nullptr, &p, static_cast<long>(cert.size()));
    if (!client)
        return openssl_error("invalid client certificate " + (folder / "client.der").string());
    const int used = SSL_CTX_use_certificate(ctx, client);
    X509_free(client);
    if (used != 1)
        return openssl_error("cannot use the client certificate");

    p = reinterpret_cast<const unsigned char*>(key.data());
    // Detects the key's type and accepts both PKCS#8 and the traditional encodings. The raw bytes
    // are wiped right after parsing, before the result is tested, so success and failure are both
    // covered.
    EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size()));
    OPENSSL_cleanse(key.data(), key.size());
    if (!pkey)
        return openssl_error("invalid client private key " + (folder / "client.key.der").string());
    const int key_used = SSL_CTX_use_PrivateKey(ctx, pkey);
    EVP_PKEY_free(pkey);
    // The check compares the key with the certificate installed above, so the certificate has to
    // be set first. A mismatched pair is thus reported here instead of during a handshake.
    if (key_used != 1 || SSL_CTX_check_private_key(ctx) != 1)
        return openssl_error("the client private key does not belong to the client certificate");

    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

} // namespace fleet_client
