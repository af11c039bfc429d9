// Conversion through the C library's iconv with a replacement for bytes that do not convert.
#include "CVH_UT_Iconv.h"

#include <cerrno>

// Appends to pOut and, on failure, cuts it back to its earlier length, so the caller never keeps
// half a conversion.
bool CVH_UT_Iconv::Convert(const char* pIn, size_t uLength, std::string* pOut, std::string_view replacement) {
    if (!IsOpen() || pOut == nullptr)
        return false;
    const size_t uStart = pOut->size();
    // Drops any shift state left in the descriptor by an earlier conversion.
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    char* pSource = const_cast<char*>(pIn);
    size_t uLeft = uLength;
    char chunk[1024];
    while (uLeft > 0) {
        char* pTarget = chunk;
        size_t uRoom = sizeof(chunk);
        size_t rc = iconv(m_cd, &pSource, &uLeft, &pTarget, &uRoom);
        pOut->append(chunk, static_cast<size_t>(pTarget - chunk));
        // E2BIG only means that the chunk is full; its content is already appended, so the loop
        // goes on with an empty one.
        if (rc != static_cast<size_t>(-1) || errno == E2BIG)
            continue;
        // An invalid or cut-off sequence costs one byte per replacement, then conversion resumes
        // at the next byte.
        if ((errno == EILSEQ || errno == EINVAL) && !replacement.empty()) {
            pOut->append(replacement);
            ++pSource;
            --uLeft;
            continue;
        }
        pOut->resize(uStart);
        return false;
    }
    // A stateful encoding returns to its initial state at the end.
    for (;;) {
        char* pTarget = chunk;
        size_t uRoom = sizeof(chunk);
        size_t rc = iconv(m_cd, nullptr, nullptr, &pTarget, &uRoom);
        pOut->append(chunk, static_cast<size_t>(pTarget - chunk));
        if (rc != static_cast<size_t>(-1))
            return true;
        if (errno != E2BIG) {
            pOut->resize(uStart);
            return false;
        }
    }
}
