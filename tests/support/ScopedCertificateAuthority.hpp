#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vantely::testing {

/// Names a test authority in SSL_CERT_FILE, where OpenSSL's default paths
/// (and so every TLS client of the process) find it, for as long as it lives.
class ScopedCertificateAuthority {
public:
    explicit ScopedCertificateAuthority(const std::string& file) {
        if (const char* previous = std::getenv("SSL_CERT_FILE")) previous_ = previous;
        setenv("SSL_CERT_FILE", file.c_str(), 1);
    }
    ~ScopedCertificateAuthority() {
        if (previous_) setenv("SSL_CERT_FILE", previous_->c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
    }
    ScopedCertificateAuthority(const ScopedCertificateAuthority&) = delete;
    ScopedCertificateAuthority& operator=(const ScopedCertificateAuthority&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace vantely::testing
