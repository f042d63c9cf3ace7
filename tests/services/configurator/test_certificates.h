#pragma once
// Certificates for configurator tests, made fresh by each test: ECDSA P-384
// keys, an authority, and server or client certificates it issues (or an
// expired one, or one from another authority). Files are PEM in a folder.

#include <string>

#include "services/configurator/configurator_tls.h"

namespace Kavo::test {

struct CertificateSpec {
    std::string commonName;
    std::string dnsName;     // subject alternative name; empty: none
    long notBeforeDays = -1; // relative to now
    long notAfterDays = 30;
};

class TestAuthority {
public:
    // Writes <folder>/<name>-ca.pem.
    TestAuthority(const std::string& folder, const std::string& name);
    ~TestAuthority();
    TestAuthority(const TestAuthority&) = delete;
    TestAuthority& operator=(const TestAuthority&) = delete;

    const std::string& caPath() const { return caPath_; }
    // Issues a certificate; writes <folder>/<file>.pem and <file>.key and
    // returns TLS files trusting this authority.
    configurator::TlsFiles issue(const std::string& file, const CertificateSpec& spec,
                                 const std::string& serverName = "kavo-configurator.test") const;

private:
    std::string folder_;
    std::string caPath_;
    void* key_ = nullptr;  // EVP_PKEY
    void* cert_ = nullptr; // X509
};

} // namespace Kavo::test
