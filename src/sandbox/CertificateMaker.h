#pragma once

#include <string>

namespace pelmatic::sandbox {

// A certificate and its private key, both PEM.
struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

// What a certificate is made for. Times are seconds from now, so a negative notAfter makes one
// that has already expired.
struct CertificateRequest {
    std::string organisation;
    std::string commonName;
    // e.g. "IP:127.0.0.1,DNS:localhost"; ignored for an authority.
    std::string subjectAltName;
    long notBeforeSeconds = 0;
    long notAfterSeconds = 0;
    bool authority = false;
    // 0: a random serial number.
    long serial = 0;
};

// Makes a fresh P-256 key and a certificate for it, signed by issuer, or by itself when there is
// no issuer. Throws std::runtime_error when OpenSSL fails.
TlsIdentity makeIdentity(const CertificateRequest& request, const TlsIdentity* issuer = nullptr);

// Why an identity cannot serve, if it cannot.
enum class IdentityFault { None, NotPem, KeyMismatch, NotYetValid, Expiring };

// Whether identity parses, its key is the certificate's, and it is valid now and for
// minSecondsLeft more.
IdentityFault identityFault(const TlsIdentity& identity, long minSecondsLeft = 0);
// The fault in words, for a message.
std::string describe(IdentityFault fault);

}  // namespace pelmatic::sandbox
