/*
 * Turns the words of a store-package command into an AU_PACKAGE_COMMAND. The first word selects
 * the platform, and the word count and keywords then decide between an engine and a signature
 * package. Version length, file extension and path length are checked before the result is copied
 * out, so *pCommand is unchanged on any failure.
 */
#include "autoupdate/Include/CVH_AU_PackageCommand.h"

#include "autoupdate/Include/CVH_AU_Defs.h"
#include "base/diag/CVH_UT_MsgString.h"
#include "codes/VH_Codes.h"

namespace {

struct PlatformKeyword {
    WORD wMessage;
    WORD wPlatform;
};
// Pairs a keyword's message number with its platform. No entry uses platform 0, which PlatformOf
// returns for an unknown word.
constexpr PlatformKeyword kPlatforms[] = {{0x377A, 1}, {0x377E, 2}, {0x377B, 3}, {0x377C, 4}, {0x377D, 5}};

CVH_UT_String Upper(const CVH_UT_String& strWord) {
    CVH_UT_String strCopy(strWord);
    strCopy.MakeUpper();
    return strCopy;
}

// The keyword texts are compared only when they are not empty: an empty text never matches.
bool IsKeyword(CVH_UT_MsgString* pMessages, const CVH_UT_String& strWord, WORD wMessage) {
    const CVH_UT_String strKeyword = pMessages->GetMessage(wMessage);
    // Only the typed word is put in upper case, so the message text must itself be in upper case
    // to match.
    return !strKeyword.IsEmpty() && Upper(strWord) == strKeyword;
}

WORD PlatformOf(CVH_UT_MsgString* pMessages, const CVH_UT_String& strWord) {
    for (const PlatformKeyword& keyword : kPlatforms)
        if (IsKeyword(pMessages, strWord, keyword.wMessage))
            return keyword.wPlatform;
    return 0;
}

// The last dot counts: "a.zip" gives ".ZIP" and fits platform 1, "a.tar" fits the other platforms,
// and "a.tar.gz" fits none.
bool ExtensionFits(const CVH_UT_String& strFile, WORD wPlatform) {
    const int iDot = strFile.ReverseFind(CVH_UT_String("."));
    if (iDot < 0)
        return false;
    const CVH_UT_String strExtension = Upper(strFile.Mid(static_cast<UINT>(iDot)));
    return strExtension == CVH_UT_String(wPlatform == 1 ? ".ZIP" : ".TAR");
}

} // namespace

STATUS AU_ParsePackageCommand(CVH_UT_MsgString* pMessages, const CVH_UT_String* pWords, WORD wMaxWords,
                              AU_PACKAGE_COMMAND* pCommand) {
    if (pMessages == nullptr || pWords == nullptr || pCommand == nullptr)
        return VHERR_AU_INVALID_ARGUMENT;
    WORD wCount = 0;
    // The words end at the first empty one. A surplus word is noticed only when wMaxWords leaves
    // room to count it.
    while (wCount < wMaxWords && !pWords[wCount].IsEmpty())
        ++wCount;
    const WORD wPlatform = wCount > 0 ? PlatformOf(pMessages, pWords[0]) : 0;
    if (wPlatform == 0)
        return VHERR_AU_BAD_COMMAND;
    AU_PACKAGE_COMMAND command;
    command.wPlatform = wPlatform;
    // An engine command has five words: platform, the two keywords in either order, version and
    // file. Platform 2 is refused here, while the four-word signature form below takes only
    // platforms 1 and 2.
    if (wCount == 5 && wPlatform != 2 &&
        ((IsKeyword(pMessages, pWords[1], VHMSG_AU_KEY_ENGINE) &&
          IsKeyword(pMessages, pWords[2], VHMSG_AU_KEY_VERSION)) ||
         (IsKeyword(pMessages, pWords[1], VHMSG_AU_KEY_VERSION) &&
          IsKeyword(pMessages, pWords[2], VHMSG_AU_KEY_ENGINE)))) {
        command.wKind = AU_JOB_STORE_ENGINE_PACKAGE;
        command.strVersion = pWords[3];
        command.strFile = pWords[4];
    } else if (wCount == 4 && (wPlatform == 1 || wPlatform == 2) &&
               IsKeyword(pMessages, pWords[1], VHMSG_AU_KEY_VERSION)) {
        command.wKind = AU_JOB_STORE_SIGNATURE_PACKAGE;
        command.strVersion = pWords[2];
        command.strFile = pWords[3];
    } else {
        return VHERR_AU_BAD_COMMAND;
    }
    if (command.strVersion.GetLength() != AU_JOB_VERSION_CHARS || !ExtensionFits(command.strFile, wPlatform))
        return VHERR_AU_BAD_COMMAND;
    // The request holds 256 characters of path and its terminating 0.
    if (command.strFile.GetLength() > AU_JOB_PATH_MAX_CHARS)
        return VHERR_AU_BAD_COMMAND;
    *pCommand = command;
    return NOERROR;
}
