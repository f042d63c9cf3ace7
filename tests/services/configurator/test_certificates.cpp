/*
 * Builds throwaway X.509 certificates with OpenSSL and writes them as PEM files for TLS tests. An
 * authority signs itself on construction and keeps its key and certificate in memory, and issuing
 * then signs new leaf certificates with that pair. Both paths run in the same order: key,
 * certificate body, extensions, signature, files. Serial numbers come from one counter shared by
 * all authorities in the process.
 */
#include "services/configurator/test_certificates.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Kavo::test {
namespace {

EVP_PKEY* make_key() {
    EVP_PKEY* key = EVP_EC_gen("P-384");
    if (key == nullptr) {
        throw std::runtime_error("EC key generation failed");
    }
    return key;
}

// The certificate must already hold its public key, because the value "hash" is computed from the
// subject's key through this context.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        throw std::runtime_error("bad extension");
    }
    // Position -1 appends. The certificate stores its own copy, so the extension is freed here.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, const std::string& commonName, X509* issuer, long notBeforeDays,
                long notAfterDays, long serial) {
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    // Both offsets are whole days from now: -1 and 30 give a certificate valid from yesterday for
    // another 30 days, while a negative end gives an expired one.
    X509_time_adj_ex(X509_getm_notBefore(cert), static_cast<int>(notBeforeDays), 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert), static_cast<int>(notAfterDays), 0, nullptr);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // Without an issuer the certificate names itself. The name is copied, so the common name has
    // to be added first.
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
    return cert;
}

void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    if (cert != nullptr) {
        PEM_write_X509(f, cert);
    }
    if (key != nullptr) {
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    std::fclose(f);
}

long g_serial = 1;

} // namespace

TestAuthority::TestAuthority(const std::string& folder, const std::string& name) : folder_(folder) {
    EVP_PKEY* key = make_key();
    X509* cert = make_cert(key, name + " test authority", nullptr, -1, 30, g_serial++);
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the extensions; one added later would not
    // verify.
    X509_sign(cert, key, EVP_sha384());
    caPath_ = folder + "/" + name + "-ca.pem";
    write_pem(caPath_, cert, nullptr);
    key_ = key;
    cert_ = cert;
}

// Copying is deleted in the class, so each pointer is freed once.
TestAuthority::~TestAuthority() {
    X509_free(static_cast<X509*>(cert_));
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

configurator::TlsFiles TestAuthority::issue(const std::string& file, const CertificateSpec& spec,
                                            const std::string& serverName) const {
    auto* caCert = static_cast<X509*>(cert_);
    auto* caKey = static_cast<EVP_PKEY*>(key_);
    EVP_PKEY* key = make_key();
    X509* cert = make_cert(key, spec.commonName, caCert, spec.notBeforeDays, spec.notAfterDays, g_serial++);
    add_extension(cert, caCert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, caCert, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, caCert, NID_ext_key_usage, "serverAuth,clientAuth");
    if (!spec.dnsName.empty()) {
        add_extension(cert, caCert, NID_subject_alt_name, ("DNS:" + spec.dnsName).c_str());
    }
    // Signed with the authority's key, not the new one, so it verifies against the file in caPath.
    X509_sign(cert, caKey, EVP_sha384());
    configurator::TlsFiles files;
    files.caPath = caPath_;
    files.certificatePath = folder_ + "/" + file + ".pem";
    files.keyPath = folder_ + "/" + file + ".key";
    files.serverName = serverName;
    write_pem(files.certificatePath, cert, nullptr);
    write_pem(files.keyPath, nullptr, key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return files;
}

} // namespace Kavo::test
