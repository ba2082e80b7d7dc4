// Trusts the test authority (a DER file) in the machine's root store of the tests' own wine prefix
// (tests/windows.sh runs it once, before the tests: a process reads the store when it starts).
#include <windows.h>
// After windows.h.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarsel-trust-root <authority.der>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    bool ok =
        store && !der.empty() &&
        ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                           static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (store) ::CertCloseStore(store, 0);
    if (!ok) std::fprintf(stderr, "tarsel-trust-root: cannot add %s (error %lu)\n", argv[1], ::GetLastError());
    return ok ? 0 : 1;
}
