/*
 * Makes a throwaway authority and four server identities that differ in signer, dates or host
 * name, so that a TLS test can provoke one kind of refusal at a time. The first call of shared()
 * builds them all; the authority comes first because it signs three of the others.
 */
#include "TestCertificates.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace pelmatic::test {

namespace {

using sandbox::CertificateRequest;
using sandbox::makeIdentity;

constexpr long day = 24 * 60 * 60;
const std::string organisation = "Pelmatic tests";
const std::string loopbackNames = "IP:127.0.0.1,DNS:localhost";

CertificateRequest server(std::string commonName, std::string names, long from, long to,
                          long serial) {
    return {organisation, std::move(commonName), std::move(names), from, to, false, serial};
}

}  // namespace

const TestCertificates& TestCertificates::shared() {
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() {
    authority_ =
        makeIdentity({organisation, "Pelmatic test authority", "", -day, 30 * day, true, 1});
    loopback_ = makeIdentity(server("127.0.0.1", loopbackNames, -day, 30 * day, 2), &authority_);
    // The window runs from three days ago to one day ago; name and signer are as for loopback_, so
    // only the dates are wrong.
    expired_ = makeIdentity(server("127.0.0.1", loopbackNames, -3 * day, -day, 3), &authority_);
    wrongHost_ = makeIdentity(
        server("wrong-host.pelmatic.example", "DNS:wrong-host.pelmatic.example", -day, 30 * day, 4),
        &authority_);
    selfSigned_ = makeIdentity(server("127.0.0.1", loopbackNames, -day, 30 * day, 5));

    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "pelmatic-certs-XXXXXX").string();
    // mkdtemp() writes the final name over the X's, so it needs a writable buffer ending in NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("making a test certificate folder failed");
    directory_ = buffer.data();
    authorityFile_ = directory_ + "/authority.pem";
    // The temporary stream is closed at the end of this statement, so the file is written out
    // before its path can be asked for.
    std::ofstream(authorityFile_, std::ios::binary) << authority_.certificatePem;
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    // The error_code overload reports a failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace pelmatic::test
