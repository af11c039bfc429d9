// A conversion descriptor of the C library's iconv, owned for the life of one object.
#pragma once
#include <iconv.h>
#include <string>
#include <string_view>

class CVH_UT_Iconv {
  public:
    CVH_UT_Iconv(const char* pszTo, const char* pszFrom) : m_cd(iconv_open(pszTo, pszFrom)) {}
    ~CVH_UT_Iconv() {
        if (IsOpen())
            iconv_close(m_cd);
    }
    CVH_UT_Iconv(const CVH_UT_Iconv&) = delete;
    CVH_UT_Iconv& operator=(const CVH_UT_Iconv&) = delete;

    bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    // Appends the converted bytes.  An input byte that does not convert (or a sequence cut off at the
    // end) is replaced by `replacement` and passed over; with an empty replacement it fails the call,
    // leaving the output as it was.
    bool Convert(const char* pIn, size_t uLength, std::string* pOut, std::string_view replacement = {});

  private:
    iconv_t m_cd;
};
