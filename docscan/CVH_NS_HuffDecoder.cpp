// Rebuilding the code tree from the stream's table and decoding bit by bit, every read and node checked.
#include "CVH_NS_HuffDecoder.h"
#include <cstdint>
#include <cstring>
#include <new>
#include "CVH_NS_Internal.h"
#include "notesrt/osmem.h"

namespace {

// Decodes a Huffman stream into a new memory block. Decode locks the source and allocates the
// output, then DecodeAll reads the checksum, has BuildTree turn the table into nodes, and derives
// a lookup table for short codes. From there DecodeRun handles stretches of short codes and
// DecodeSymbol walks the tree for whatever the run stops at. Both share the input position, bit
// buffer and output position, so each must leave them exact for the other. A failed step makes
// Decode free the block and return NULLHANDLE.
constexpr WORD kNodeFlag = 0x8000;
constexpr int kEndSymbol = 256;
constexpr DWORD kMaxCodeNodes = 256; // a code is at most 256 bits long
// Four bytes are two entries, just enough to fill both branches of the root.
constexpr WORD kMinTable = 4;

BOOL IsNode(WORD wEntry) {
    return (wEntry & kNodeFlag) != 0 ? TRUE : FALSE;
}

// Node references are stored complemented: 0xFFFF is node 0 and 0xFFFE is node 1. With the flag
// bit set the result lies between 0 and 0x7FFF.
WORD NodeNumber(WORD wEntry) {
    return static_cast<WORD>(~wEntry);
}

} // namespace

CVH_NS_HuffDecoder::CVH_NS_HuffDecoder(const CVH_UT_String* pDumpDirectory)
    : m_pDumpDirectory(pDumpDirectory) {}

CVH_NS_HuffDecoder::~CVH_NS_HuffDecoder() {
    FreeNodes();
}

void CVH_NS_HuffDecoder::FreeNodes() {
    delete[] m_pNodes;
    m_pNodes = nullptr;
    delete[] m_pFast;
    m_pFast = nullptr;
}

int CVH_NS_HuffDecoder::ReadByte() {
    // Bounded by the source block alone: a stream may be longer than the object it holds.
    if (m_dwInputPosition >= m_dwInputEnd) {
        m_bEndOfInput = 1;
        return -1;
    }
    return m_pInput[m_dwInputPosition++];
}

// The low byte comes first: bytes 0x04 0x01 give 0x0104.
BOOL CVH_NS_HuffDecoder::ReadWord(WORD* pwValue) {
    int iLow = ReadByte();
    int iHigh = ReadByte();
    if (iLow < 0 || iHigh < 0)
        return FALSE;
    *pwValue = static_cast<WORD>(iLow | iHigh << 8);
    return TRUE;
}

BOOL CVH_NS_HuffDecoder::ReadDword(DWORD* pdwValue) {
    WORD wLow = 0;
    WORD wHigh = 0;
    if (!ReadWord(&wLow) || !ReadWord(&wHigh))
        return FALSE;
    *pdwValue = wLow | static_cast<DWORD>(wHigh) << 16;
    return TRUE;
}

// Hands out the top bit and shifts the rest up, so byte 0xA0 yields 1, 0, 1 and then zeros.
// Returns -1 once the input is used up.
int CVH_NS_HuffDecoder::ReadBit() {
    if (m_dwBitsLeft == 0) {
        int iByte = ReadByte();
        if (iByte < 0)
            return -1;
        m_bBitBuffer = static_cast<BYTE>(iByte);
        m_dwBitsLeft = 8;
    }
    int iBit = m_bBitBuffer >> 7;
    m_bBitBuffer = static_cast<BYTE>(m_bBitBuffer << 1);
    --m_dwBitsLeft;
    return iBit;
}

// Two passes are needed: the first stores the entries and finds the highest node number, which
// sizes the node array; the second links the nodes. The table must have an even byte count and be
// smaller than dwLimit, the output size, because it is parked in the output block.
BOOL CVH_NS_HuffDecoder::BuildTree(DWORD dwLimit) {
    WORD wTable = 0;
    if (!ReadWord(&wTable) || (wTable & 1) != 0 || wTable < kMinTable || wTable >= dwLimit)
        return FALSE;
    m_dwEntryCount = wTable / 2u;
    // The raw table goes into the output block, which is larger than the table.
    std::memset(m_pOutput, 0, wTable);
    WORD* pEntries = reinterpret_cast<WORD*>(m_pOutput);
    m_wHighestNode = 0;
    for (DWORD i = 0; i < m_dwEntryCount; ++i) {
        WORD wEntry = 0;
        if (!ReadWord(&wEntry))
            return FALSE;
        std::memcpy(pEntries + i, &wEntry, sizeof(WORD));
        if (IsNode(wEntry) && NodeNumber(wEntry) > m_wHighestNode)
            m_wHighestNode = NodeNumber(wEntry);
    }
    FreeNodes();
    // Nodes start zeroed, so one that no entry refers to stays invalid and is refused when the
    // cursor reaches it.
    m_pNodes = new (std::nothrow) Node[static_cast<size_t>(m_wHighestNode) + 1]();
    if (m_pNodes == nullptr)
        return FALSE;
    m_root = Node{};
    m_root.bValid = 1;
    // Entries fill the root, then node 0, node 1 and so on, the 1 branch before the 0 branch.
    // Entries 0xFFFF, 0x0041, 0x0100, 0x0042 give code 0 for byte 0x41, 10 for 0x42 and 11 for the
    // end symbol.
    Node* pCursor = &m_root;
    DWORD dwNext = 0; // the node the cursor moves to once it is full
    for (DWORD i = 0; i < m_dwEntryCount; ++i) {
        WORD wEntry = 0;
        std::memcpy(&wEntry, pEntries + i, sizeof(WORD));
        if (pCursor->bFilled == 2) {
            if (dwNext > m_wHighestNode)
                return FALSE; // entries left after the last node
            pCursor = &m_pNodes[dwNext++];
        }
        if (!pCursor->bValid)
            return FALSE;
        if (pCursor->bFilled == 0)
            pCursor->wOne = wEntry;
        else
            pCursor->wZero = wEntry;
        ++pCursor->bFilled;
        if (IsNode(wEntry)) {
            Node& rChild = m_pNodes[NodeNumber(wEntry)];
            // One reference per node keeps the structure a tree: no shared branches and no loops.
            if (rChild.bValid)
                return FALSE; // referred to twice
            rChild.bValid = 1;
        }
    }
    return TRUE;
}

int CVH_NS_HuffDecoder::DecodeSymbol() {
    const Node* pNode = &m_root;
    for (DWORD dwInner = 0;;) {
        // A table that ended early leaves nodes with fewer than two branches; they are refused
        // here, when a code reaches them.
        if (!pNode->bValid || pNode->bFilled != 2 || m_bEndOfInput)
            return -1;
        int iBit = ReadBit();
        if (iBit < 0)
            return -1;
        WORD wChild = iBit != 0 ? pNode->wOne : pNode->wZero;
        if (!IsNode(wChild))
            return wChild;
        WORD wNode = NodeNumber(wChild);
        if (wNode > m_wHighestNode || ++dwInner >= kMaxCodeNodes)
            return -1;
        pNode = &m_pNodes[wNode];
    }
}

// Indexes the table by the next 11 bits. A shorter code fills each index it is a prefix of: a
// one-bit code 0 takes entries 0 to 1023 with length 1. Entries left at length 0 send the decoder
// to the walk.
void CVH_NS_HuffDecoder::BuildFastTable() {
    m_pFast = new (std::nothrow) FastEntry[1u << kFastBits]();
    if (m_pFast == nullptr)
        return; // the walk alone is as right, only slower
    for (DWORD dwCode = 0; dwCode < 1u << kFastBits; ++dwCode) {
        const Node* pNode = &m_root;
        for (DWORD dwBit = 0; dwBit < kFastBits; ++dwBit) {
            if (!pNode->bValid || pNode->bFilled != 2)
                break;
            WORD wChild = (dwCode >> (kFastBits - 1 - dwBit)) & 1 ? pNode->wOne : pNode->wZero;
            if (!IsNode(wChild)) {
                m_pFast[dwCode] = FastEntry{wChild, static_cast<WORD>(dwBit + 1)};
                break;
            }
            if (NodeNumber(wChild) > m_wHighestNode)
                break;
            pNode = &m_pNodes[NodeNumber(wChild)];
        }
    }
}

void CVH_NS_HuffDecoder::DecodeRun(DWORD* pdwSum) {
    // Whole symbols of the table while eight input bytes can be loaded at the bit position; stops
    // before anything the walk must decide (a longer or rejected code, the end symbol, a full output).
    if (m_pFast == nullptr || m_dwInputEnd - m_dwInputPosition < 8)
        return;
    // The absolute position of the next unused bit: with 5 bytes read and 3 bits left it is 37,
    // which is bit 5 of byte 4.
    uint64_t ullBit = static_cast<uint64_t>(m_dwInputPosition) * 8 - m_dwBitsLeft;
    const uint64_t ullLastLoad = static_cast<uint64_t>(m_dwInputEnd - 8) * 8;
    DWORD dwOut = m_dwOutputPosition;
    DWORD dwSum = *pdwSum;
    while (ullBit <= ullLastLoad && dwOut < m_dwLength) {
        uint64_t ullWord = 0;
        std::memcpy(&ullWord, m_pInput + ullBit / 8, sizeof ullWord);
        // The byte swap puts the first input byte on top and the shift drops its used bits. At
        // least 57 valid bits remain, more than the 11 the lookup takes.
        ullWord = __builtin_bswap64(ullWord) << (ullBit % 8);
        const FastEntry& rEntry = m_pFast[ullWord >> (64 - kFastBits)];
        if (rEntry.wBits == 0 || rEntry.wSymbol == kEndSymbol)
            break;
        BYTE bByte = static_cast<BYTE>(rEntry.wSymbol & 0xFF);
        m_pOutput[dwOut++] = bByte;
        dwSum += bByte;
        ullBit += rEntry.wBits;
    }
    m_dwOutputPosition = dwOut;
    *pdwSum = dwSum;
    // Turns the bit position back into the state ReadBit expects: 37 reloads byte 4, shifts it by
    // 5, leaves 3 bits and sets the input position to 5.
    m_dwInputPosition = static_cast<DWORD>(ullBit / 8);
    m_bBitBuffer = 0;
    m_dwBitsLeft = 0;
    if (ullBit % 8 != 0) {
        m_bBitBuffer = static_cast<BYTE>(m_pInput[m_dwInputPosition++] << (ullBit % 8));
        m_dwBitsLeft = 8 - ullBit % 8;
    }
}

BOOL CVH_NS_HuffDecoder::DecodeAll() {
    if (!ReadDword(&m_dwChecksum) || !BuildTree(m_dwLength))
        return FALSE;
    ResetBits();
    BuildFastTable();
    DWORD dwSum = 0;
    for (;;) {
        DecodeRun(&dwSum);
        int iSymbol = DecodeSymbol();
        if (iSymbol < 0)
            return FALSE;
        // The end symbol is tested before the space check, so an output that is exactly full can
        // still end properly.
        if (iSymbol == kEndSymbol)
            break;
        if (m_dwOutputPosition >= m_dwLength)
            return FALSE;
        BYTE bByte = static_cast<BYTE>(iSymbol & 0xFF);
        m_pOutput[m_dwOutputPosition++] = bByte;
        dwSum += bByte;
    }
    if (dwSum != m_dwChecksum)
        return FALSE;
    // What the table left in the block after an early end is not the object's.
    std::memset(m_pOutput + m_dwOutputPosition, 0, m_dwLength - m_dwOutputPosition);
    return TRUE;
}

MEMHANDLE CVH_NS_HuffDecoder::Decode(MEMHANDLE hSource, DWORD dwDeclared, CVH_UT_String strName) {
    if (hSource == NULLHANDLE || dwDeclared == 0)
        return NULLHANDLE;
    DWORD dwSourceSize = 0;
    if (OSMemGetSize(hSource, &dwSourceSize) != NOERROR)
        return NULLHANDLE;
    m_pInput = OSLock(const BYTE, hSource);
    if (m_pInput == nullptr)
        return NULLHANDLE;
    m_dwInputEnd = dwSourceSize;
    m_dwLength = dwDeclared;
    m_dwInputPosition = 0;
    m_dwOutputPosition = 0;
    m_bEndOfInput = 0;
    BOOL bDecoded = FALSE;
    if (OSMemAlloc(0, dwDeclared, &m_hOutput) == NOERROR && m_hOutput != NULLHANDLE) {
        m_pOutput = OSLock(BYTE, m_hOutput);
        bDecoded = m_pOutput != nullptr && DecodeAll();
    }
    // The dump reads the output through its locked pointer, so it comes before the unlock; it also
    // runs when decoding failed.
    DumpToDebugFile(strName);
    OSUnlock(hSource);
    m_pInput = nullptr;
    FreeNodes();
    // The handle moves to a local and the members are cleared, so the decoder keeps no hold on a
    // block that now belongs to the caller.
    MEMHANDLE hOutput = m_hOutput;
    if (m_pOutput != nullptr)
        OSUnlock(hOutput);
    m_pOutput = nullptr;
    m_hOutput = NULLHANDLE;
    if (!bDecoded && hOutput != NULLHANDLE) {
        OSMemFree(hOutput);
        hOutput = NULLHANDLE;
    }
    return hOutput;
}

void CVH_NS_HuffDecoder::DumpToDebugFile(CVH_UT_String strName) {
    if (m_pOutput == nullptr)
        return;
    WriteMemoryDump(m_pDumpDirectory, strName, m_pOutput, m_dwLength);
}
