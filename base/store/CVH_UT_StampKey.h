// The installation's secret key for scan stamps: 32 random bytes in a file of the data directory that
// only the server's user may read, made on first use; stamps are keyed MACs under it.
#pragma once
#include <cstddef>
#include "notesrt/global.h"
#include "codes/VH_Codes.h"

// The key file's name in the data directory.
#define VH_STAMP_KEY_FILE "talvex_stamp.key"

class CVH_UT_StampKey {
  public:
    static constexpr size_t KEY_SIZE = 32;
    static constexpr size_t MAC_SIZE = 32;

    // Loads the key, making it first when the file does not exist.  A file of another size, not a
    // plain file, or one that others may read or write is refused (GetStatus then VHERR_STAMP_KEY).
    CVH_UT_StampKey();
    ~CVH_UT_StampKey();
    CVH_UT_StampKey(const CVH_UT_StampKey&) = delete;
    CVH_UT_StampKey& operator=(const CVH_UT_StampKey&) = delete;

    STATUS GetStatus() const { return m_Status; }
    // HMAC-SHA-256 of the data under the key; VHERR_STAMP_KEY without a key.
    STATUS Mac(const void* pData, size_t nLength, BYTE (&Out)[MAC_SIZE]) const;

  private:
    STATUS Load();
    STATUS ReadFile(const char* pszPath, BOOL* pbMissing);
    STATUS MakeFile(const char* pszPath);

    BYTE m_Key[KEY_SIZE] = {};
    STATUS m_Status = VHERR_STAMP_KEY;
};
