// The decoder of Huffman-compressed attachment objects read straight from the database: a checksum, the
// code table in reading order, then the code bits, most significant first, up to the end symbol 256.
// Any inconsistency gives up (the caller then extracts the attachment to disk through the runtime).
#pragma once
#include "base/text/CVH_UT_String.h"
#include "notesrt/global.h"

class CVH_NS_HuffDecoder {
  public:
    // pDumpDirectory: the debug dump's directory (notes.ini TALVEX_DEBUG_MEM_FILE_LOCATION), or null.
    explicit CVH_NS_HuffDecoder(const CVH_UT_String* pDumpDirectory = nullptr);
    virtual ~CVH_NS_HuffDecoder();
    CVH_NS_HuffDecoder(const CVH_NS_HuffDecoder&) = delete;
    CVH_NS_HuffDecoder& operator=(const CVH_NS_HuffDecoder&) = delete;

    // A new memory block of dwDeclared bytes holding the decoded object (zero after an early end), or
    // NULLHANDLE.  The source block stays the caller's; the name only names the debug dump.
    MEMHANDLE Decode(MEMHANDLE hSource, DWORD dwDeclared, CVH_UT_String strName);
    // The debug dump of the first m_dwLength bytes of the output; nothing without an output.
    void DumpToDebugFile(CVH_UT_String strName);
    // For an object that needs no decoding: the dump then covers these bytes.
    void SetOutput(BYTE* pOutput, DWORD dwLength) {
        m_pOutput = pOutput;
        m_dwLength = dwLength;
    }

  private:
    struct Node { // 6 bytes, as the table walk reads them
        BYTE bValid;
        BYTE bFilled;
        WORD wOne;
        WORD wZero;
    };
    static_assert(sizeof(Node) == 6);
    // A code of the first kFastBits bits after the root: its symbol and length, or length 0 when the
    // bit-by-bit walk must decide (longer codes, and every node it would reject).
    struct FastEntry {
        WORD wSymbol;
        WORD wBits;
    };
    static constexpr DWORD kFastBits = 11;

    int ReadByte();
    BOOL ReadWord(WORD* pwValue);
    BOOL ReadDword(DWORD* pdwValue);
    int ReadBit();
    void ResetBits() {
        m_bBitBuffer = 0;
        m_dwBitsLeft = 0;
    }
    BOOL BuildTree(DWORD dwLimit);
    int DecodeSymbol();
    void BuildFastTable();
    // Decodes what the fast table alone decides, adding the bytes to the sum.
    void DecodeRun(DWORD* pdwSum);
    BOOL DecodeAll();
    void FreeNodes();

    Node m_root{};
    WORD m_wHighestNode = 0;
    Node* m_pNodes = nullptr;
    FastEntry* m_pFast = nullptr;
    BYTE m_bBitBuffer = 0;
    DWORD m_dwBitsLeft = 0;
    const BYTE* m_pInput = nullptr;
    BYTE* m_pOutput = nullptr;
    MEMHANDLE m_hOutput = NULLHANDLE;
    DWORD m_dwEntryCount = 0;
    DWORD m_dwChecksum = 0;
    DWORD m_bEndOfInput = 0;
    DWORD m_dwInputPosition = 0;
    DWORD m_dwLength = 0;
    DWORD m_dwOutputPosition = 0;
    DWORD m_dwInputEnd = 0; // the source block's size: reads stop there
    const CVH_UT_String* m_pDumpDirectory;
};
