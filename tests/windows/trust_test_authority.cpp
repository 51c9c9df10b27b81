// Test set-up: trusts the fake service's test authority for the current user, by adding the
// PEM certificate named on the command line to the user's root store, and then checks that
// the service's certificate (the second argument) chains to it for the name "localhost".
// Under wine the store lives in the prefix and no confirmation is asked; on Windows the same
// call shows a dialog, so this program is for the wine prefix of the tests only.
// wincrypt.h needs the types of windows.h, so the order stays.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string read_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<BYTE> pem_to_der(const std::string& pem)
{
    DWORD size = 0;
    const auto length = static_cast<DWORD>(pem.size());
    if (!CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
        return {};
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.data(), length, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr)) {
        return {};
    }
    der.resize(size);
    return der;
}

// The checks an HTTPS connection to the service makes: the chain's trust status and the SSL
// policy for the name. A failure here would otherwise show only as a failed secure connection.
bool server_certificate_is_trusted(const std::vector<BYTE>& der)
{
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    if (certificate == nullptr) {
        std::fprintf(stderr, "trust_test_authority: unreadable server certificate: error %lu\n",
                     GetLastError());
        return false;
    }
    CERT_CHAIN_PARA chain_parameters{};
    chain_parameters.cbSize = sizeof chain_parameters;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    bool trusted = false;
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &chain_parameters, 0,
                                 nullptr, &chain)) {
        std::fprintf(stderr,
                     "trust_test_authority: no chain for the server certificate: error %lu\n",
                     GetLastError());
    } else {
        wchar_t server_name[] = L"localhost";
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof ssl;
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = server_name;
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof policy;
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof status;
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
            std::fprintf(stderr, "trust_test_authority: the SSL policy check failed: error %lu\n",
                         GetLastError());
        } else if (status.dwError != 0) {
            std::fprintf(stderr,
                         "trust_test_authority: the server certificate is not trusted for "
                         "localhost: policy error 0x%08lx, chain trust status 0x%08lx\n",
                         status.dwError, chain->TrustStatus.dwErrorStatus);
        } else {
            trusted = true;
        }
        CertFreeCertificateChain(chain);
    }
    CertFreeCertificateContext(certificate);
    return trusted;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: trust_test_authority <ca.pem> <server.pem>\n", stderr);
        return 2;
    }
    const std::string pem = read_file(argv[1]);
    if (pem.empty()) {
        std::fprintf(stderr,
                     "trust_test_authority: cannot read %s (build the Linux ci preset first: "
                     "it makes the test authority)\n",
                     argv[1]);
        return 1;
    }
    const std::vector<BYTE> der = pem_to_der(pem);
    if (der.empty()) {
        std::fprintf(stderr, "trust_test_authority: %s holds no PEM certificate\n", argv[1]);
        return 1;
    }
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
    if (store == nullptr) {
        std::fprintf(stderr, "trust_test_authority: cannot open the root store: error %lu\n",
                     GetLastError());
        return 1;
    }
    const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        std::fprintf(stderr, "trust_test_authority: cannot add the certificate: error %lu\n",
                     error);
        return 1;
    }
    const std::vector<BYTE> server = pem_to_der(read_file(argv[2]));
    if (server.empty()) {
        std::fprintf(stderr, "trust_test_authority: %s holds no PEM certificate\n", argv[2]);
        return 1;
    }
    if (!server_certificate_is_trusted(server)) {
        return 1;
    }
    std::printf("trusted %s\n", argv[1]);
    return 0;
}
