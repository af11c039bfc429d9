// DAO exceptions.
#include "dao/errors.h"
#include <cstring>

namespace dao {

// Builds, copies and throws the exception that carries a DAO error code and its description; each
// exception owns its own CDaoErrorInfo, so copying one duplicates the info instead of sharing it.
CDaoException::CDaoException(long code, std::string description)
    : m_pErrorInfo(std::make_unique<CDaoErrorInfo>()) {
    m_pErrorInfo->m_lErrorCode = code;
    m_pErrorInfo->m_strDescription = std::move(description);
}

CDaoException::CDaoException(const CDaoException& other)
    : std::exception(other), m_pErrorInfo(std::make_unique<CDaoErrorInfo>(*other.m_pErrorInfo)),
      m_scode(other.m_scode) {}

CDaoException& CDaoException::operator=(const CDaoException& other) {
    if (this != &other) {
        *m_pErrorInfo = *other.m_pErrorInfo;
        m_scode = other.m_scode;
    }
    return *this;
}

int CDaoException::GetErrorMessage(char* buffer, unsigned max) const {
    if (buffer == nullptr || max == 0) {
        return 0;
    }
    const std::string& text = m_pErrorInfo->m_strDescription;
    // One byte is kept for the terminator: with max 4, "Syntax" is cut to "Syn" and the result is
    // still 1.
    size_t n = std::min<size_t>(text.size(), max - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return text.empty() ? 0 : 1;
}

void ThrowDao(long code, const std::string& description) {
    throw CDaoException(code, description);
}

} // namespace dao
