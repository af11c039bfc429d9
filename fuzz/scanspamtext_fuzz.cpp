// Fuzzes the anti-spam scan text of a mail note: RFC822 header items, MIME parts and Message-ID items
// whose records and lengths come from the input.  The text must stay within its limit.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include "antispam/CVH_UT_ScanSpamText.h"
#include "notesrt/init.h"
#include "notesrt/nsfdb.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"

namespace {

DBHANDLE g_hDb = NULLHANDLE;
std::string g_strDataDir;

void RemoveInstance() {
    NotesTerm();
    std::error_code ignored;
    std::filesystem::remove_all(g_strDataDir, ignored);
}

} // namespace

// A data directory of its own with a mailbox, for the whole run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char szPattern[] = "/tmp/scanspamtext_fuzz_XXXXXX";
    if (mkdtemp(szPattern) == nullptr)
        abort();
    g_strDataDir = szPattern;
    const std::string strIni = g_strDataDir + "/notes.ini";
    FILE* pIni = std::fopen(strIni.c_str(), "w");
    if (pIni == nullptr)
        abort();
    std::fprintf(pIni, "Directory=%s\nServerName=CN=Srv1/O=Org1\n", g_strDataDir.c_str());
    std::fclose(pIni);
    std::string strArg = "=" + strIni;
    char szProgram[] = "fuzz";
    char* argv[] = {szProgram, strArg.data(), nullptr};
    if (NotesInitExtended(2, argv) != NOERROR ||
        NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE) != NOERROR ||
        NSFDbOpen("mail.box", &g_hDb) != NOERROR)
        abort();
    std::atexit(RemoveInstance);
    return 0;
}

// Input: the limit in KB (1 to 4), then items of a kind byte, a 16-bit length and that many bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const DWORD dwLimitKB = 1 + data[0] % 4;
    NOTEHANDLE hNote = NULLHANDLE;
    if (NSFNoteCreate(g_hDb, &hNote) != NOERROR)
        abort();
    static const struct {
        const char* pszName;
        WORD wType;
    } kKinds[] = {{"Subject", TYPE_RFC822_TEXT},
                  {"Body", TYPE_MIME_PART},
                  {"$MessageID", TYPE_TEXT},
                  {"SMTPOriginator", TYPE_TEXT},
                  {"X-KVG-Checker-Version", TYPE_RFC822_TEXT}};
    size_t nPos = 1;
    while (nPos + 3 <= size) {
        const auto& kind = kKinds[data[nPos] % (sizeof kKinds / sizeof kKinds[0])];
        size_t nLength = data[nPos + 1] | (data[nPos + 2] << 8);
        nPos += 3;
        if (nLength > size - nPos)
            nLength = size - nPos;
        NSFItemAppend(hNote, 0, kind.pszName, 0, kind.wType, data + nPos, static_cast<DWORD>(nLength));
        nPos += nLength;
    }
    char* pszText = nullptr;
    if (CVH_UT_ScanSpamText::BuildScanText(hNote, dwLimitKB, &pszText) == NOERROR) {
        if (pszText == nullptr || std::strlen(pszText) > dwLimitKB * 1024)
            abort();
        std::free(pszText);
    } else if (pszText != nullptr) {
        abort();
    }
    CVH_UT_ScanSpamText::IsScanCandidate(hNote, TRUE, 1);
    NSFNoteClose(hNote);
    return 0;
}
