// Public keys in the Directory (names.nsf): the Person document of a name (view "($Users)", by
// FullName) or its Server document ("($Servers)", by ServerName) holds "PublicSigningKey" and
// "PublicEncryptionKey" as hexadecimal text.
#pragma once
#include "key_id.h"

namespace notesrt::keys {

inline constexpr const char* kSigningKeyItem = "PublicSigningKey";
inline constexpr const char* kEncryptionKeyItem = "PublicEncryptionKey";

// The one key of the name under the item; ERR_NO_PUBLIC_KEY when no document of the name has one or
// its documents give different keys.
STATUS LookupPublicKey(const std::string& canonicalName, const char* item, Key32* key);
// Writes the ID's public keys into every Directory document of its name; ERR_NOT_FOUND when it has none.
STATUS PublishPublicKeys(const Identity& identity);

} // namespace notesrt::keys
