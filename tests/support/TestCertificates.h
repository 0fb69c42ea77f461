#pragma once

#include <string>

#include "sandbox/CertificateMaker.h"

namespace pelmatic::test {

// A certificate and its private key, both PEM.
using TlsIdentity = sandbox::TlsIdentity;

// A certificate authority and server certificates made when a test process first asks, so that
// no key material lives in the source tree. The authority's certificate is written to a
// temporary file (for HttpOptions::caBundlePath), removed when the process ends.
class TestCertificates {
  public:
    static const TestCertificates& shared();

    // Signed by the authority, for 127.0.0.1 and localhost, valid now.
    const TlsIdentity& loopback() const { return loopback_; }
    // Signed by the authority, for 127.0.0.1 and localhost, but its validity ended yesterday.
    const TlsIdentity& expired() const { return expired_; }
    // Signed by the authority, valid now, but for another host name only.
    const TlsIdentity& wrongHost() const { return wrongHost_; }
    // For 127.0.0.1 and localhost, valid now, but signed by its own key rather than the
    // authority.
    const TlsIdentity& selfSigned() const { return selfSigned_; }

    const std::string& authorityPem() const { return authority_.certificatePem; }
    // Path of a PEM file holding the authority's certificate.
    const std::string& authorityFile() const { return authorityFile_; }

    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

  private:
    TestCertificates();

    TlsIdentity authority_;
    TlsIdentity loopback_;
    TlsIdentity expired_;
    TlsIdentity wrongHost_;
    TlsIdentity selfSigned_;
    std::string directory_;
    std::string authorityFile_;
};

}  // namespace pelmatic::test
