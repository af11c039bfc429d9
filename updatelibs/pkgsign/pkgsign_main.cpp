// pkgsign keygen [--rsa BITS] <private.pem> <public.pem>
// pkgsign sign <private.pem> <package>...
// pkgsign verify <public.pem> <package> [<signature>]
#include <cstdio>
#include <cstdlib>
#include <string>
#include "pkgsign.h"

namespace {

// Returns 2 for a wrong command line, which scripts can tell from the 1 of a failed operation.
int Usage() {
    std::fprintf(stderr, "usage: pkgsign keygen [--rsa BITS] <private.pem> <public.pem>\n"
                         "       pkgsign sign <private.pem> <package>...\n"
                         "       pkgsign verify <public.pem> <package> [<signature>]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string command = argv[1];
    std::string error;
    if (command == "keygen") {
        int next = 2;
        pkgsign::KeyKind kind = pkgsign::KeyKind::Ed25519;
        int bits = 0;
        // Moves next to the first path. With "--rsa 3072 a.pem b.pem" argc is 6 and next is 4,
        // which meets the count check below.
        if (argc > 3 && std::string(argv[2]) == "--rsa") {
            kind = pkgsign::KeyKind::Rsa;
            bits = std::atoi(argv[3]);
            next = 4;
        }
        if (argc != next + 2)
            return Usage();
        if (!pkgsign::MakeKeyPair(kind, bits, argv[next], argv[next + 1], &error)) {
            std::fprintf(stderr, "pkgsign: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "sign" && argc >= 4) {
        // Stops at the first failure; packages before it keep their new signature files.
        for (int i = 3; i < argc; ++i) {
            if (!pkgsign::SignFile(argv[2], argv[i], &error)) {
                std::fprintf(stderr, "pkgsign: %s: %s\n", argv[i], error.c_str());
                return 1;
            }
        }
        return 0;
    }
    if (command == "verify" && (argc == 4 || argc == 5)) {
        // c_str() gives both branches a pointer type. The temporary path lives until signature has
        // copied the text.
        const std::filesystem::path signature = argc == 5 ? argv[4] : pkgsign::SignaturePath(argv[3]).c_str();
        const pkgsign::Verdict verdict = pkgsign::VerifyFile(argv[2], argv[3], signature);
        std::printf("%s: %s\n", argv[3], pkgsign::VerdictText(verdict));
        // Any verdict but Good exits with 1, and the reason goes to standard output.
        return verdict == pkgsign::Verdict::Good ? 0 : 1;
    }
    // A known command with the wrong number of arguments also ends here, except keygen, which
    // checks its own count.
    return Usage();
}
