/*
 * Turns the bytes of a patch into a Patch and back. Reading checks size, magic and CRC first, then
 * steps a Cursor through the body, checking each name before its data is copied; the caller's
 * Patch is set only once the whole body has passed. Writing appends the same fields in the same
 * order and seals them with the CRC. The writer checks nothing, so it can produce bytes that the
 * reader refuses, such as a patch with no files.
 */
#include "patch_format.h"

#include <cstring>
#include <set>
#include <zlib.h>

#include "patchwell.h"

namespace patchwell {

namespace {

// 8 + 4 + 2 = 14 bytes; with the CRC, the smallest size that gets past the first check is 18.
constexpr size_t kHeaderSize = sizeof PATCHWELL_MAGIC + 4 + 2;
constexpr size_t kCrcSize = 4;

// A bounded view of bytes owned by the caller. Take hands out pointers into them, so they must
// outlive its results.
class Cursor {
  public:
    Cursor(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nLeft(nSize) {}
    bool Take(size_t n, const uint8_t** ppOut) {
        // Compares with what is left instead of adding to a position, so a length near 4 GB cannot
        // wrap around. A refused Take moves nothing.
        if (n > m_nLeft)
            return false;
        *ppOut = m_pData;
        m_pData += n;
        m_nLeft -= n;
        return true;
    }
    bool Number(size_t nBytes, uint32_t* pValue) {
        const uint8_t* p = nullptr;
        if (!Take(nBytes, &p))
            return false;
        *pValue = 0;
        // Goes from the last byte to the first because numbers are little-endian: D6 10 00 00
        // gives 0x10D6, which is 4310. More than 4 bytes would not fit the result.
        for (size_t i = nBytes; i-- > 0;)
            *pValue = *pValue << 8 | p[i];
        return true;
    }
    size_t Left() const { return m_nLeft; }

  private:
    const uint8_t* m_pData;
    size_t m_nLeft;
};

// Lowest byte first. Bits beyond nBytes are dropped, so a count of 65536 written in 2 bytes would
// read back as 0.
void PutNumber(std::string* pOut, uint32_t value, size_t nBytes) {
    for (size_t i = 0; i < nBytes; ++i)
        pOut->push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}

// Folds ASCII letters only, which is enough because IsPatchFileName has let no others through.
std::string Lower(std::string text) {
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// Returns false so that a check can report and leave in one statement; UpdateApply passes no error
// text.
bool Fail(std::string* pstrError, const char* pszReason) {
    if (pstrError != nullptr)
        *pstrError = pszReason;
    return false;
}

} // namespace

// Without separators or a leading dot, a name such as "../scan.dat" or "sub/scan.dat" is refused,
// so a patch's file lands directly in the output directory.
bool IsPatchFileName(const std::string& strName) {
    if (strName.empty() || strName.size() > PATCHWELL_MAX_NAME || strName[0] == '.')
        return false;
    for (char ch : strName) {
        const bool bAllowed = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                              (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
        if (!bAllowed)
            return false;
    }
    return true;
}

bool ReadPatch(const uint8_t* pData, size_t nSize, Patch* pPatch, std::string* pstrError) {
    // The lower bound is why the magic, the CRC, the base version and the count below are read
    // without checking for enough bytes.
    if (nSize < kHeaderSize + kCrcSize || nSize > PATCHWELL_MAX_PATCH_BYTES)
        return Fail(pstrError, "size out of range");
    if (std::memcmp(pData, PATCHWELL_MAGIC, sizeof PATCHWELL_MAGIC) != 0)
        return Fail(pstrError, "not a patch");
    const size_t nBody = nSize - kCrcSize;
    uint32_t crc = 0;
    Cursor tail(pData + nBody, kCrcSize);
    tail.Number(kCrcSize, &crc);
    if (static_cast<uint32_t>(crc32(0, pData, static_cast<uInt>(nBody))) != crc)
        return Fail(pstrError, "CRC differs");

    // Ends at nBody, so no length in the file can reach into the CRC.
    Cursor cursor(pData + sizeof PATCHWELL_MAGIC, nBody - sizeof PATCHWELL_MAGIC);
    Patch patch;
    uint32_t count = 0;
    cursor.Number(4, &patch.baseVersion);
    cursor.Number(2, &count);
    if (count == 0 || count > PATCHWELL_MAX_FILES)
        return Fail(pstrError, "file count out of range");
    std::set<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameLength = 0, dataLength = 0;
        const uint8_t* pName = nullptr;
        const uint8_t* pFileData = nullptr;
        // A name length of 0 gets through here and is refused by IsPatchFileName.
        if (!cursor.Number(1, &nameLength) || !cursor.Take(nameLength, &pName))
            return Fail(pstrError, "name cut short");
        PatchFile file;
        file.name.assign(reinterpret_cast<const char*>(pName), nameLength);
        if (!IsPatchFileName(file.name))
            return Fail(pstrError, "bad file name");
        // Compared in lower case, so "scan.dat" and "SCAN.DAT" collide; the stored name keeps its
        // spelling.
        if (!names.insert(Lower(file.name)).second)
            return Fail(pstrError, "file named twice");
        if (!cursor.Number(4, &dataLength) || !cursor.Take(dataLength, &pFileData))
            return Fail(pstrError, "data cut short");
        file.data.assign(reinterpret_cast<const char*>(pFileData), dataLength);
        patch.files.push_back(std::move(file));
    }
    if (cursor.Left() != 0)
        return Fail(pstrError, "bytes after the last file");
    *pPatch = std::move(patch);
    return true;
}

std::string WritePatch(const Patch& patch) {
    std::string out(PATCHWELL_MAGIC, sizeof PATCHWELL_MAGIC);
    PutNumber(&out, patch.baseVersion, 4);
    PutNumber(&out, static_cast<uint32_t>(patch.files.size()), 2);
    for (const PatchFile& file : patch.files) {
        PutNumber(&out, static_cast<uint32_t>(file.name.size()), 1);
        out += file.name;
        PutNumber(&out, static_cast<uint32_t>(file.data.size()), 4);
        out += file.data;
    }
    // The CRC is computed before PutNumber appends it, so it covers exactly the bytes in front of
    // it.
    PutNumber(&out,
              static_cast<uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()))),
              4);
    return out;
}

} // namespace patchwell
