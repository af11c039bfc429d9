// A SHA-256 of content fed in pieces (an attachment's bytes as the store hands them out).
#pragma once
#include <cstddef>
#include "notesrt/global.h"

class CVH_UT_ContentHash {
  public:
    static constexpr size_t HASH_SIZE = 32;

    CVH_UT_ContentHash();
    ~CVH_UT_ContentHash();
    CVH_UT_ContentHash(const CVH_UT_ContentHash&) = delete;
    CVH_UT_ContentHash& operator=(const CVH_UT_ContentHash&) = delete;

    // FALSE once anything failed; Final then fails too.
    BOOL Update(const void* pData, size_t nLength);
    BOOL Final(BYTE (&Out)[HASH_SIZE]);

  private:
    struct evp_md_ctx_st* m_pContext;
    BOOL m_bGood;
};
