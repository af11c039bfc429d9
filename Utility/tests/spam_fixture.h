// Shared helpers of the anti-spam mail tests: mail notes built item by item as the router stores
// Internet mail (RFC822 header items, MIME parts), and a walk over the items a note ends up with.
#pragma once
#include <filesystem>
#include <string>
#include <vector>
#include "nsf_fixture.h"
#include "testsupport/temp_dir.h"

namespace spamtest {

using nsftest::Bytes;
using nsftest::Raw;

// A directory of the stand-in engine for one test: links to the built engine and its rules, so that
// what the engine writes there (its log zbx.log) stays in the test's temporary directory.
class RealEngineDir {
  public:
    RealEngineDir() : m_dir("antispam") {
        const std::filesystem::path built = std::filesystem::path(TALVEX_BIN_DIR) / "antispam";
        std::filesystem::create_symlink(built / "libspamassassin.so", m_dir.Path("libspamassassin.so"));
        std::filesystem::create_directory_symlink(built / "Rules", m_dir.Path("Rules"));
    }
    // With the separator at the end, as the binding is given it.
    std::string EnginePath() const { return m_dir.Path() + "/"; }

  private:
    testsupport::TempDir m_dir;
};

// The payload of an RFC822 text item: descriptor, native part, name, delimiter, body.
inline Bytes HeaderItem(const std::string& strName, const std::string& strBody, DWORD dwFlags = 1,
                        const std::string& strNative = "native") {
    Bytes b = Raw(WORD(14)) + Raw(dwFlags) + Raw(WORD(strNative.size())) + Raw(WORD(strName.size()));
    b += Raw(WORD(2)) + Raw(WORD(strBody.size()));
    return b + strNative + strName + ": " + strBody;
}

// The payload of a MIME part: the record, then boundary, headers and body.
inline Bytes MimePartItem(DWORD dwFlags, const std::string& strBoundary, const std::string& strHeaders,
                          const std::string& strBody) {
    Bytes b = Raw(WORD(2)) + Raw(dwFlags) + Raw(BYTE(2)) + Raw(BYTE(0));
    b += Raw(WORD(strBoundary.size() + strHeaders.size() + strBody.size()));
    b += Raw(WORD(strBoundary.size())) + Raw(WORD(strHeaders.size())) + Raw(WORD(0)) + Raw(DWORD(0));
    return b + strBoundary + strHeaders + strBody;
}

// One item of a note as the walk finds it.
struct WalkedItem {
    std::string strName;
    WORD wType;
    WORD wFlags;
    Bytes value; // without the type word
};

inline std::vector<WalkedItem> Items(NOTEHANDLE hNote) {
    std::vector<WalkedItem> items;
    BLOCKID bidItem = NULLBLOCKID, bidValue = NULLBLOCKID;
    DWORD dwLength = 0;
    STATUS status = NSFItemInfo(hNote, nullptr, 0, &bidItem, nullptr, &bidValue, &dwLength);
    while (status == NOERROR) {
        char szName[256] = {};
        WORD wNameLength = 0, wFlags = 0, wType = 0;
        NSFItemQuery(hNote, bidItem, szName, sizeof szName, &wNameLength, &wFlags, &wType, nullptr, nullptr);
        const char* p = OSLockBlock(const char, bidValue);
        items.push_back({szName, wType, wFlags, Bytes(p + 2, dwLength - 2)});
        OSUnlockBlock(bidValue);
        status = NSFItemInfoNext(hNote, bidItem, nullptr, 0, &bidItem, nullptr, &bidValue, &dwLength);
    }
    return items;
}

} // namespace spamtest
