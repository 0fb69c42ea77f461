/*
 * Creates X.509 certificates with fresh elliptic-curve keys and checks whether an existing pair
 * can be used. Identities travel as PEM text: an issuer is parsed back from PEM, the new
 * certificate is filled in field by field, signed last and written out as PEM again. OpenSSL
 * objects are mostly held in owning pointers, so an exception part-way releases them. Creation
 * throws on failure, whereas the usability check reports a fault value.
 */
#include "sandbox/CertificateMaker.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace pelmatic::sandbox {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Turns OpenSSL's return codes into exceptions. Callers compare first, because success is 1 for
// some calls, non-null or positive for others.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making a certificate failed: ") + what);
}

// P-256 keys: made in microseconds, unlike RSA ones.
Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// The memory BIO reads the string in place without copying it, so pem must outlive the BIO.
Bio readBio(const std::string& pem) {
    return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Gives null, not an exception, when the text does not parse; callers test for that.
Certificate readCertificate(const std::string& pem) {
    const Bio bio = readBio(pem);
    return Certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Key readKey(const std::string& pem) {
    const Bio bio = readBio(pem);
    return Key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// The context supplies the subject and issuer certificates that values such as "hash" and
// "keyid:always" are computed from.
void addExtension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "X509V3_EXT_nconf_nid");
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so this one is freed, and before the check so that a throw does
    // not leak it.
    X509_EXTENSION_free(extension);
    check(added == 1, "X509_add_ext");
}

void addNameEntry(X509_NAME* name, const char* field, const std::string& value) {
    // An empty value leaves the entry out of the name altogether.
    if (value.empty()) return;
    check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                     0) == 1,
          field);
}

void setSerial(X509* certificate, long serial) {
    // This is the certificate's own serial, changed in place and not to be freed here.
    ASN1_INTEGER* number = X509_get_serialNumber(certificate);
    if (serial != 0) {
        check(ASN1_INTEGER_set(number, serial) == 1, "serial");
        return;
    }
    // A random positive 63-bit serial, so that an authority made again never repeats one.
    unsigned char bytes[8];
    check(RAND_bytes(bytes, sizeof bytes) == 1, "RAND_bytes");
    // Clearing the top bit keeps the number within 63 bits: a first byte of 0xC3 becomes 0x43.
    bytes[0] &= 0x7f;
    BIGNUM* value = BN_bin2bn(bytes, sizeof bytes, nullptr);
    check(value != nullptr && BN_to_ASN1_INTEGER(value, number) != nullptr, "serial");
    BN_free(value);
}

// The data belongs to the BIO and has no terminating zero, so it is copied by length.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

TlsIdentity toPem(X509* certificate, EVP_PKEY* key) {
    Bio certificateBio(BIO_new(BIO_s_mem()));
    Bio keyBio(BIO_new(BIO_s_mem()));
    check(certificateBio && keyBio, "BIO_new");
    check(PEM_write_bio_X509(certificateBio.get(), certificate) == 1, "PEM_write_bio_X509");
    // With no cipher and no passphrase given, the private key is written unencrypted.
    check(PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return {bioText(certificateBio.get()), bioText(keyBio.get())};
}

}  // namespace

// The order matters: the public key and subject name go in before the steps that derive from them,
// and the signature comes after everything it covers.
TlsIdentity makeIdentity(const CertificateRequest& request, const TlsIdentity* issuer) {
    Certificate issuerCertificate;
    Key issuerKey;
    if (issuer) {
        issuerCertificate = readCertificate(issuer->certificatePem);
        issuerKey = readKey(issuer->privateKeyPem);
        check(issuerCertificate && issuerKey, "the issuer does not read back");
    }
    const Key key = makeKey();
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    X509* c = certificate.get();
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    check(X509_set_version(c, 2) == 1, "X509_set_version");
    setSerial(c, request.serial);
    // Offsets are added to the current time: -3600 makes the certificate valid from an hour ago.
    check(X509_gmtime_adj(X509_getm_notBefore(c), request.notBeforeSeconds) != nullptr,
          "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(c), request.notAfterSeconds) != nullptr, "notAfter");
    check(X509_set_pubkey(c, key.get()) == 1, "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(c);
    addNameEntry(name, "O", request.organisation);
    addNameEntry(name, "CN", request.commonName);
    // Without an issuer the certificate names its own subject, so the name entries must already be
    // in place.
    check(X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuerCertificate.get()) : name) ==
              1,
          "X509_set_issuer_name");

    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer ? issuerCertificate.get() : c, c, nullptr, nullptr, 0);
    if (request.authority) {
        // A path length of 0 lets this authority sign end certificates but no further authorities
        // below it.
        addExtension(c, context, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(c, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(c, context, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c, context, NID_key_usage, "critical,digitalSignature");
        addExtension(c, context, NID_ext_key_usage, "serverAuth");
        addExtension(c, context, NID_subject_alt_name, request.subjectAltName);
    }
    // Hashes the public key set above. On an authority this is also the identifier that
    // certificates it issues refer to.
    addExtension(c, context, NID_subject_key_identifier, "hash");
    // Copies the issuer's subject key identifier and fails if the issuer has none; authorities
    // made here carry one.
    if (issuer) addExtension(c, context, NID_authority_key_identifier, "keyid:always");

    // X509_sign returns the signature's size, hence the test for a positive value instead of 1.
    check(X509_sign(c, issuer ? issuerKey.get() : key.get(), EVP_sha256()) > 0, "X509_sign");
    return toPem(c, key.get());
}

// Reports the first fault found. Parsing comes first because the later checks need both objects.
IdentityFault identityFault(const TlsIdentity& identity, long minSecondsLeft) {
    const Certificate certificate = readCertificate(identity.certificatePem);
    const Key key = readKey(identity.privateKeyPem);
    if (!certificate || !key) return IdentityFault::NotPem;
    if (X509_check_private_key(certificate.get(), key.get()) != 1)
        return IdentityFault::KeyMismatch;
    // The comparison is negative when notBefore has been reached; 0 signals an unreadable time,
    // which is treated as a fault too.
    if (X509_cmp_current_time(X509_get0_notBefore(certificate.get())) >= 0)
        return IdentityFault::NotYetValid;
    // With minSecondsLeft at 3600, a certificate that ends in 1800 seconds is already reported as
    // expiring.
    time_t horizon = time(nullptr) + minSecondsLeft;
    if (X509_cmp_time(X509_get0_notAfter(certificate.get()), &horizon) <= 0)
        return IdentityFault::Expiring;
    return IdentityFault::None;
}

std::string describe(IdentityFault fault) {
    switch (fault) {
        case IdentityFault::None:
            return "usable";
        case IdentityFault::NotPem:
            return "the certificate or the key is not PEM";
        case IdentityFault::KeyMismatch:
            return "the key does not belong to the certificate";
        case IdentityFault::NotYetValid:
            return "the certificate is not valid yet";
        case IdentityFault::Expiring:
            return "the certificate has expired or is about to";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

}  // namespace pelmatic::sandbox
