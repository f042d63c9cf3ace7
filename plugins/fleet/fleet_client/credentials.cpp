#include "fleet_client/credentials.h"

#include <asio/ssl/context.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fleet_client {

namespace {

std::string openssl_error(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return what;
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return what + ": " + buf;
}

bool read_file(const std::filesystem::path& path, std::string& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

std::filesystem::path default_credentials_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"))
        base = std::filesystem::path(home) / ".local" / "share";
    return base / "kavo" / "fleet";
}

std::variant<std::shared_ptr<asio::ssl::context>, std::string> make_tls_context(const std::filesystem::path& folder) {
    std::string ca, cert, key, error;
    if (!read_file(folder / "ca.der", ca, error) || !read_file(folder / "client.der", cert, error) ||
        !read_file(folder / "client.key.der", key, error))
        return error;
    struct stat st {};
    if (::stat((folder / "client.key.der").c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        return (folder / "client.key.der").string() + " is readable by other users (it must be owner-only)";

    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context->native_handle();
    ERR_clear_error();
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
        return openssl_error("cannot restrict the protocol to TLS 1.3");

    const auto* p = reinterpret_cast<const unsigned char*>(ca.data());
    X509* anchor = d2i_X509(nullptr, &p, static_cast<long>(ca.size()));
    if (!anchor)
        return openssl_error("invalid CA certificate " + (folder / "ca.der").string());
    const int added = X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), anchor);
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
    EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key.size()));
    OPENSSL_cleanse(key.data(), key.size());
    if (!pkey)
        return openssl_error("invalid client private key " + (folder / "client.key.der").string());
    const int key_used = SSL_CTX_use_PrivateKey(ctx, pkey);
    EVP_PKEY_free(pkey);
    if (key_used != 1 || SSL_CTX_check_private_key(ctx) != 1)
        return openssl_error("the client private key does not belong to the client certificate");

    context->set_verify_mode(asio::ssl::verify_peer);
    return context;
}

} // namespace fleet_client
