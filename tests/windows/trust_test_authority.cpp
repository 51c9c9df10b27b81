// Test set-up: trusts the fake service's test authority for the current user, by adding the
// PEM certificate named on the command line to the user's root store. Under wine the store
// lives in the prefix and no confirmation is asked; on Windows the same call shows a dialog,
// so this program is for the wine prefix of the tests only.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <wincrypt.h>
#include <windows.h>

namespace {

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: trust_test_authority <ca.pem>\n", stderr);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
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
    std::printf("trusted %s\n", argv[1]);
    return 0;
}
