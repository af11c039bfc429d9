// ID files: the name of a person or server with its private signing and encryption keys.  An ID file
// is the only place a private key is stored; it must belong to the process's user and be readable and
// writable by that user alone.
#pragma once
#include "key_crypto.h"
#include "notesrt/global.h"
#include <string>

namespace notesrt::keys {

struct Identity {
    Identity() = default;
    ~Identity();
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;

    std::string name; // canonical
    Key32 signingPrivate{}, signingPublic{};
    Key32 sealingPrivate{}, sealingPublic{};
};

// The native path of an ID file: absolute, or relative to the data directory.  NULL or "" names the
// ID in use: notes.ini KeyFilename, "server.id" when it is not set.
std::string IdFilePath(const char* idFile);
STATUS CreateIdFile(const std::string& path, const std::string& canonicalName);
STATUS ReadIdFile(const std::string& path, Identity* identity);

} // namespace notesrt::keys
