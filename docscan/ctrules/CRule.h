// The content-filter rule library: one rule per CRule object, matched against a message that the
// caller presents through CMessage (subject, bodies, attachment names) and CMessageStream (contents).
#pragma once
#include <cstddef>
#include <cstdint>

#define CTRULES_EXPORT __attribute__((visibility("default")))

// One attachment's contents as the rule library reads them.
class CTRULES_EXPORT CMessageStream {
  public:
    CMessageStream() = default;
    CMessageStream(const CMessageStream&) = default;
    CMessageStream& operator=(const CMessageStream&) = default;

    // Slot 0: the size of the contents in bytes (not used by the library).
    virtual uint32_t GetSize() = 0;
    // Slot 1: up to dwSize * dwCount bytes into the buffer; the number of bytes read.
    virtual uint32_t Read(void* pBuffer, uint32_t dwSize, uint32_t dwCount) = 0;
    // Slot 2: moves to an absolute byte position; non-zero on success.
    virtual int Seek(uint32_t dwPosition) = 0;
    // Slot 3: non-zero once the last byte has been read.
    virtual int Eof() = 0;
    // Slot 4: ends the reading (not used by the library).
    virtual void Close() = 0;

  protected:
    // Streams are given back through CMessage::ReleaseStream, never deleted by the library.
    ~CMessageStream() = default;
};

// A message as the rule library reads it; the caller implements it.
class CTRULES_EXPORT CMessage {
  public:
    CMessage() = default;
    CMessage(const CMessage& rOther) : m_iReserved(rOther.m_iReserved) {}
    CMessage& operator=(const CMessage& rOther) {
        m_iReserved = rOther.m_iReserved;
        return *this;
    }

    virtual CMessageStream* GetAttachmentStream(int iIndex) = 0;
    virtual void ReleaseStream(CMessageStream* pStream) = 0;
    virtual char* GetSubject() = 0;
    virtual int GetBodyCount() = 0;
    virtual char* GetBody(int iIndex) = 0;
    virtual int GetAttachmentCount() = 0;
    virtual char* GetAttachmentName(int iIndex) = 0;

  protected:
    // A message is the caller's own object (the adapter lives on its owner's stack).
    ~CMessage() = default;

  private:
    int32_t m_iReserved = 0; // carried over by copies; no one reads it
};

// The name buffer that CheckMessage fills: it writes at most CRULE_NAME_MAX bytes and a terminator.
inline constexpr size_t CRULE_NAME_BUFFER = 512;
inline constexpr size_t CRULE_NAME_MAX = CRULE_NAME_BUFFER - 1;
inline constexpr size_t CRULE_TEXT_BUFFER = 64;

// Search flags of SetRule and GetRule.
inline constexpr unsigned short CRULE_SEARCH_SUBJECT = 0x1;
inline constexpr unsigned short CRULE_SEARCH_BODIES = 0x2;
inline constexpr unsigned short CRULE_SEARCH_NAMES = 0x4;

class CTRULES_EXPORT CRule {
  public:
    static CRule* NewRule();
    static void DeleteRule(CRule* pRule);

    CRule();
    CRule(const CRule& rOther);
    CRule& operator=(const CRule& rOther);

    // The rule's storage belongs to the caller; these do nothing here.
    virtual int LoadRule();
    virtual int SaveRule();
    virtual ~CRule();

    // 0: whole words; non-zero: anywhere.
    void Initialise(int iMode);
    void SetRule(const char* pszPhrase1, const char* pszPhrase2, int iProximity, int iBothPhrases,
                 unsigned short wFlags, int iBlock, int iNotify);
    // Both phrase buffers hold CRULE_TEXT_BUFFER bytes.
    void GetRule(char* pszPhrase1, char* pszPhrase2, int& rProximity, int& rBothPhrases,
                 unsigned short& rFlags, int& rBlock, int& rNotify) const;
    void SetDescription(const char* pszDescription);
    char* GetDescription();
    int BlockMessage() const { return m_iBlock; }
    int NotifySender() const { return m_iNotify; }
    void SetActive(int iActive) { m_iActive = iActive; }
    int IsActive() const { return m_iActive; }

    // 1 when the message breaks the rule.  A hit on an attachment name copies that name into pszName
    // (when given), cut to CRULE_NAME_MAX bytes at a character boundary.
    int CheckMessage(CMessage* pMessage, char* pszName);

  private:
    // 1-based offset of the phrase's first match in the stream's contents; 0 when none.
    uint32_t FindStringInFile(const char* pszPhrase, CMessageStream* pStream);
    // Phrase 1 (and phrase 2 where wanted) in one text: subject or body.
    int CheckText(const char* pszText) const;
    int CheckNames(CMessage* pMessage, char* pszName) const;
    int CheckStreams(CMessage* pMessage);

    int m_iActive;
    char m_szDescription[CRULE_TEXT_BUFFER];
    char m_szPhrase1[CRULE_TEXT_BUFFER];
    char m_szPhrase2[CRULE_TEXT_BUFFER];
    int m_iProximity;
    int m_iBothPhrases;
    int m_iSearchSubject;
    int m_iSearchBodies;
    int m_iSearchNames;
    int m_iBlock;
    int m_iNotify;
    int m_iMatchMode;
};

// The phrase matcher of every search: ASCII letters without regard to case, white space in the phrase
// standing for any run of white space, "=" and ">" in the text.  A match from *pStart to *pEnd
// (exclusive) gives 1; none 0.
CTRULES_EXPORT int CRuleFindPhrase(int iMode, const char* pszText, const char* pszPhrase, size_t* pStart,
                                   size_t* pEnd);

// Copies a name into a CRULE_NAME_BUFFER buffer: at most CRULE_NAME_MAX bytes, never ending inside a
// multi-byte character, and the terminator.
CTRULES_EXPORT void CRuleCopyName(char* pszBuffer, const char* pszName);
