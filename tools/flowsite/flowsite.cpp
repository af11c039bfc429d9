// flowsite: writes the files of an update site.
//   flowsite keygen <dir> [bits]              private.pem, public.key, fingerprint; prints the key hash
//   flowsite keyhash <public.key>             prints the key hash
//   flowsite sign <private.pem> <file>        writes <file>.sig
//   flowsite encipher <private.pem> <plain> <out> [content-key-hex]
//   flowsite archive <private.pem> <out.zip> <manifest.ini> [item ...]
//                                             signs the manifest and zips it, its signature and the items
//   flowsite zip <out.zip> <file ...>         zips the files as they are
// The key's size decides the scheme: up to 1088 bits the old one, else SHA-256 signatures.
#include <iostream>
#include <openssl/rand.h>

#include "streamupdate/src/local_files.h"
#include "streamupdate/src/signatures.h"
#include "site_signing.h"

namespace {

int Usage() {
    std::cerr
        << "usage: flowsite keygen <dir> [bits] | keyhash <public.key> | sign <private.pem> <file> |\n"
           "       encipher <private.pem> <plain> <out> [content-key-hex] |\n"
           "       archive <private.pem> <out.zip> <manifest.ini> [item ...] | zip <out.zip> <file ...>\n";
    return 2;
}

flowupd::Bytes Read(const std::string& path) {
    auto data = flowupd::ReadWholeFile(path);
    if (!data)
        throw std::runtime_error("cannot read " + path);
    return *data;
}

void Write(const std::string& path, const flowupd::Bytes& data) {
    if (!flowupd::ReplaceFile(path, data))
        throw std::runtime_error("cannot write " + path);
}

flowupd::Bytes FromHex(const std::string& text) {
    flowupd::Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage();
    try {
        const std::string& command = args[0];
        if (command == "keygen" && args.size() >= 2) {
            std::cout << flowsite::MakeKeyPair(args[1], args.size() > 2 ? std::stoi(args[2]) : 2048) << "\n";
        } else if (command == "keyhash" && args.size() == 2) {
            std::cout << flowupd::KeyHashText(Read(args[1])) << "\n";
        } else if (command == "sign" && args.size() == 3) {
            flowsite::Signer signer(args[1]);
            Write(args[2] + ".sig", signer.SignDetached(Read(args[2])));
        } else if (command == "encipher" && (args.size() == 4 || args.size() == 5)) {
            flowsite::Signer signer(args[1]);
            flowupd::Bytes contentKey(20);
            if (args.size() == 5)
                contentKey = FromHex(args[4]);
            else
                RAND_bytes(contentKey.data(), 20);
            Write(args[3], signer.Encipher(Read(args[2]), contentKey));
        } else if (command == "archive" && args.size() >= 4) {
            flowsite::Signer signer(args[1]);
            Write(args[3] + ".sig", signer.SignDetached(Read(args[3])));
            std::vector<std::string> files{args[3], args[3] + ".sig"};
            files.insert(files.end(), args.begin() + 4, args.end());
            if (!flowsite::WriteZip(args[2], files, ""))
                throw std::runtime_error("cannot write " + args[2]);
        } else if (command == "zip" && args.size() >= 3) {
            if (!flowsite::WriteZip(args[1], std::vector<std::string>(args.begin() + 2, args.end()), ""))
                throw std::runtime_error("cannot write " + args[1]);
        } else {
            return Usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "flowsite: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
