#include "TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pelmatic::test {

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

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making a test certificate failed: ") + what);
}

// P-256 keys: made in microseconds, unlike RSA ones.
Key makeKey() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

struct Request {
    std::string commonName;
    std::string subjectAltName;  // empty for the authority
    long notBeforeSeconds;       // relative to now
    long notAfterSeconds;
    bool authority = false;
    long serial = 1;
};

void addExtension(X509* certificate, X509V3_CTX& context, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "X509V3_EXT_nconf_nid");
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    check(added == 1, "X509_add_ext");
}

// Signs with issuerKey as issuer (or itself when issuer is null).
Certificate makeCertificate(const Request& request, EVP_PKEY* key, X509* issuer,
                            EVP_PKEY* issuerKey) {
    Certificate certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    X509* c = certificate.get();
    check(X509_set_version(c, 2) == 1, "X509_set_version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(c), request.serial) == 1, "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(c), request.notBeforeSeconds) != nullptr,
          "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(c), request.notAfterSeconds) != nullptr, "notAfter");
    check(X509_set_pubkey(c, key) == 1, "X509_set_pubkey");
    X509_NAME* name = X509_get_subject_name(c);
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("Pelmatic tests"), -1,
                                     -1, 0) == 1,
          "O");
    check(X509_NAME_add_entry_by_txt(
              name, "CN", MBSTRING_ASC,
              reinterpret_cast<const unsigned char*>(request.commonName.c_str()), -1, -1, 0) == 1,
          "CN");
    check(X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name) == 1,
          "X509_set_issuer_name");

    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer ? issuer : c, c, nullptr, nullptr, 0);
    if (request.authority) {
        addExtension(c, context, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(c, context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(c, context, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(c, context, NID_key_usage, "critical,digitalSignature");
        addExtension(c, context, NID_ext_key_usage, "serverAuth");
        addExtension(c, context, NID_subject_alt_name, request.subjectAltName);
    }
    addExtension(c, context, NID_subject_key_identifier, "hash");
    if (issuer) addExtension(c, context, NID_authority_key_identifier, "keyid:always");

    check(X509_sign(c, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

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
    check(PEM_write_bio_PrivateKey(keyBio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    return {bioText(certificateBio.get()), bioText(keyBio.get())};
}

constexpr long day = 24 * 60 * 60;
const std::string loopbackNames = "IP:127.0.0.1,DNS:localhost";

}  // namespace

const TestCertificates& TestCertificates::shared() {
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() {
    const Key authorityKey = makeKey();
    const Certificate authority =
        makeCertificate({"Pelmatic test authority", "", -day, 30 * day, true, 1},
                        authorityKey.get(), nullptr, nullptr);
    authority_ = toPem(authority.get(), authorityKey.get());

    const auto issued = [&](const Request& request) {
        const Key key = makeKey();
        const Certificate certificate =
            makeCertificate(request, key.get(), authority.get(), authorityKey.get());
        return toPem(certificate.get(), key.get());
    };
    loopback_ = issued({"127.0.0.1", loopbackNames, -day, 30 * day, false, 2});
    expired_ = issued({"127.0.0.1", loopbackNames, -3 * day, -day, false, 3});
    wrongHost_ = issued({"wrong-host.pelmatic.example", "DNS:wrong-host.pelmatic.example", -day,
                         30 * day, false, 4});

    const Key selfKey = makeKey();
    const Certificate self = makeCertificate({"127.0.0.1", loopbackNames, -day, 30 * day, false, 5},
                                             selfKey.get(), nullptr, nullptr);
    selfSigned_ = toPem(self.get(), selfKey.get());

    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "pelmatic-certs-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    check(mkdtemp(buffer.data()) != nullptr, "mkdtemp");
    directory_ = buffer.data();
    authorityFile_ = directory_ + "/authority.pem";
    std::ofstream(authorityFile_, std::ios::binary) << authority_.certificatePem;
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace pelmatic::test
