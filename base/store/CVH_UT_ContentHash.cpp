// SHA-256 through the crypto library's digest interface.
#include "CVH_UT_ContentHash.h"

#include <openssl/evp.h>

namespace {

// Fetched once: looking the digest up by name for every hash cost as much as hashing a small file.
// Given back when the library is unloaded (a hook library is), not left behind.
struct FetchedDigest {
    EVP_MD* pFetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    ~FetchedDigest() { EVP_MD_free(pFetched); }
};

const EVP_MD* Sha256() {
    static const FetchedDigest digest;
    return digest.pFetched != nullptr ? digest.pFetched : EVP_sha256();
}

} // namespace

CVH_UT_ContentHash::CVH_UT_ContentHash() : m_pContext(EVP_MD_CTX_new()), m_bGood(FALSE) {
    m_bGood = m_pContext != nullptr && EVP_DigestInit_ex(m_pContext, Sha256(), nullptr) == 1;
}

CVH_UT_ContentHash::~CVH_UT_ContentHash() {
    EVP_MD_CTX_free(m_pContext);
}

BOOL CVH_UT_ContentHash::Update(const void* pData, size_t nLength) {
    if (m_bGood && nLength != 0)
        m_bGood = EVP_DigestUpdate(m_pContext, pData, nLength) == 1;
    return m_bGood;
}

BOOL CVH_UT_ContentHash::Final(BYTE (&Out)[HASH_SIZE]) {
    unsigned int uLength = 0;
    if (m_bGood)
        m_bGood = EVP_DigestFinal_ex(m_pContext, Out, &uLength) == 1 && uLength == HASH_SIZE;
    return m_bGood;
}
