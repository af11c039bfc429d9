// One scanned note as the content rules read it: its subject, the body texts the content scan adds and
// the names of its attachments (file hotspots, MIME parts kept in attachments, uuencoded files, then
// file attachments that none of these shows).
#pragma once
#include <vector>
#include "notesrt/global.h"
#include "docscan/ctrules/CRule.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_Item;
class CVH_UT_Note;

class CVH_NS_ContentMsg : public CMessage {
  public:
    // Reads the names and the subject from the items the note has loaded; the note outlives the adapter.
    explicit CVH_NS_ContentMsg(CVH_UT_Note* pNote);
    ~CVH_NS_ContentMsg();
    CVH_NS_ContentMsg(const CVH_NS_ContentMsg&) = delete;
    CVH_NS_ContentMsg& operator=(const CVH_NS_ContentMsg&) = delete;

    // Attachment contents are never offered.
    CMessageStream* GetAttachmentStream(int iIndex) override;
    void ReleaseStream(CMessageStream* pStream) override;
    char* GetSubject() override;
    int GetBodyCount() override;
    char* GetBody(int iIndex) override;
    int GetAttachmentCount() override;
    char* GetAttachmentName(int iIndex) override;

    // Appends a lower-cased copy of the text; always 1.
    int AddBody(const CVH_UT_String& strText);
    // The subject becomes "<subject> <text>", or the text when there is none.
    void AppendToSubject(CVH_UT_String strText);
    // 1 with the file name when the part's body begins a uuencoded file; 0 leaves the name alone.
    int GetUuencodedName(CVH_UT_Item** ppParts, WORD wIndex, CVH_UT_String& strName);

  private:
    void AddName(const CVH_UT_String& strName);
    void ReadHotspotNames(std::vector<CVH_UT_String>* pShown);
    void ReadMimeNames();
    void ReadFileNames(const std::vector<CVH_UT_String>& shown);
    void ReadSubject();
    static BOOL Append(CVH_UT_String*** pppArray, DWORD dwCount, CVH_UT_String* pText);

    CVH_UT_Note* m_pNote;
    DWORD m_dwBodyCount = 0;
    WORD m_wNameCount = 0;
    char* m_pszSubject = nullptr;
    CVH_UT_String** m_ppBodies = nullptr;
    CVH_UT_String** m_ppNames = nullptr;
};
