// Conversion of stored records between canonical (packed little-endian) and host form, field by field,
// so that the records read alike on hosts of either byte order.
#include "notesrt/ods.h"
#include "notesrt/nstatus.h"
#include <cstring>
#include <string_view>

namespace {

// The fields of a record as a string of widths: '1' a byte, '2' a WORD, '4' a DWORD.
struct Layout {
    // The value callers pass in to name a record; Find matches it exactly.
    WORD type;
    std::string_view fields;
};

// These two have no row in kLayouts, so the ODS calls do not know them by themselves. They serve
// the last size assertion, which holds TIMEDATE to 8 bytes and UNID to 16.
constexpr std::string_view kTime = "44";
constexpr std::string_view kUnid = "4444";

// Sizes of the layouts, checked against the records at compile time.
constexpr size_t SizeOf(std::string_view fields) {
    // Each digit is its own width, so "24" gives 2 + 4 = 6. Only '1', '2' and '4' may appear: the
    // converters move a single byte for any other width, while Convert would still step by the
    // digit.
    size_t size = 0;
    for (char c : fields) {
        size += static_cast<size_t>(c - '0');
    }
    return size;
}

// The DWORD sits at offset 2, so the record matches its struct only while that struct is packed.
constexpr std::string_view kObjectDescriptor = "24";
// Adjacent literals join into one string, so the line breaks only group fields and do not affect
// conversion. Here the groups add up to 6 + 10 + 4 + 8 + 8 = 36 bytes.
constexpr std::string_view kFileObject = "24"
                                         "22222"
                                         "4"
                                         "44"
                                         "44";
// The runs of '1' are copied byte for byte and keep their order on every host.
constexpr std::string_view kOleObjInfo = "22"
                                         "2222"
                                         "1111111111111111"
                                         "22"
                                         "4"
                                         "111111111111";
constexpr std::string_view kMimePart = "2"
                                       "4"
                                       "11"
                                       "2222"
                                       "4";
constexpr std::string_view kRfc822 = "2"
                                     "4"
                                     "2222";
// Two single bytes, not one WORD: written as "2" they would change places on a big-endian host.
constexpr std::string_view kParagraph = "11";
constexpr std::string_view kPabDefinition = "22"
                                            "222222";
constexpr std::string_view kPabReference = "11"
                                           "2";
constexpr std::string_view kText = "22"
                                   "4"
                                   "2";
constexpr std::string_view kLink = "22"
                                   "22"
                                   "44"
                                   "4444"
                                   "4444";
constexpr std::string_view kOleBegin = "22"
                                       "2"
                                       "4"
                                       "2222";
constexpr std::string_view kHotspotBegin = "22"
                                           "2"
                                           "4"
                                           "2";
constexpr std::string_view kAction = "22"
                                     "222"
                                     "4"
                                     "22"
                                     "4";
constexpr std::string_view kActionFormula = "22"
                                            "4"
                                            "2";
constexpr std::string_view kActionScript = "22"
                                           "4"
                                           "4";
constexpr std::string_view kField = "22"
                                    "22222";

// These assertions catch a missing field or padding in a struct, but not a wrong order: "24" and
// "42" both add up to 6. The order of the digits has to be checked against the struct by hand.
static_assert(SizeOf(kOleBegin) == sizeof(CDOLEBEGIN));
static_assert(SizeOf(kHotspotBegin) == sizeof(CDHOTSPOTBEGIN));
static_assert(SizeOf(kAction) == sizeof(CDACTION));
static_assert(SizeOf(kActionFormula) == sizeof(CDACTIONFORMULA));
static_assert(SizeOf(kActionScript) == sizeof(CDACTIONLOTUSSCRIPT));
static_assert(SizeOf(kField) == sizeof(CDFIELD));
static_assert(SizeOf(kObjectDescriptor) == sizeof(OBJECT_DESCRIPTOR));
static_assert(SizeOf(kFileObject) == sizeof(FILEOBJECT));
static_assert(SizeOf(kOleObjInfo) == sizeof(CDOLEOBJ_INFO));
static_assert(SizeOf(kMimePart) == sizeof(MIME_PART));
static_assert(SizeOf(kRfc822) == sizeof(RFC822ITEMDESC));
static_assert(SizeOf(kParagraph) == sizeof(CDPARAGRAPH));
static_assert(SizeOf(kPabDefinition) == sizeof(CDPABDEFINITION));
static_assert(SizeOf(kPabReference) == sizeof(CDPABREFERENCE));
static_assert(SizeOf(kText) == sizeof(CDTEXT));
static_assert(SizeOf(kLink) == sizeof(CDLINK));
static_assert(SizeOf(kTime) == sizeof(TIMEDATE) && SizeOf(kUnid) == sizeof(UNID));

// The one place where a record type is tied to its layout. A new record needs a width string, a
// size assertion and a row here; without the row ODSLength gives 0 and the read and write calls
// give ERR_BAD_PARAM.
constexpr Layout kLayouts[] = {
    {_OBJECT_DESCRIPTOR, kObjectDescriptor},
    {_FILEOBJECT, kFileObject},
    {_CDOLEOBJ_INFO, kOleObjInfo},
    {_MIME_PART, kMimePart},
    {_RFC822ITEMDESC, kRfc822},
    {_CDPARAGRAPH, kParagraph},
    {_CDPABDEFINITION, kPabDefinition},
    {_CDPABREFERENCE, kPabReference},
    {_CDTEXT, kText},
    {_CDLINK, kLink},
    {_CDOLEBEGIN, kOleBegin},
    {_CDHOTSPOTBEGIN, kHotspotBegin},
    {_CDACTION, kAction},
    {_CDACTIONFORMULA, kActionFormula},
    {_CDACTIONLOTUSSCRIPT, kActionScript},
    {_CDFIELD, kField},
};

// A linear search of a short table. The result points into static data, so it stays valid and is
// not to be freed; null means the type has no layout.
const Layout* Find(WORD type) {
    for (const Layout& layout : kLayouts) {
        if (layout.type == type) {
            return &layout;
        }
    }
    return nullptr;
}

// Host value of a field from canonical bytes, and back; a byte needs no conversion.
void ToHost(const unsigned char* in, unsigned char* out, int width) {
    if (width == 2) {
        // Built by shifts from the low byte up, so the host's own order plays no part: bytes 34 12
        // give 0x1234. The memcpy lets out be unaligned, as fields of packed records may be.
        WORD v = static_cast<WORD>(in[0] | (in[1] << 8));
        std::memcpy(out, &v, sizeof v);
    } else if (width == 4) {
        // Each byte is widened to DWORD before its shift; as a plain int, a top byte of 0x80 or
        // more would be shifted into the sign bit.
        DWORD v = static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 |
                  static_cast<DWORD>(in[2]) << 16 | static_cast<DWORD>(in[3]) << 24;
        std::memcpy(out, &v, sizeof v);
    } else {
        *out = *in;
    }
}

// The inverse of ToHost: 0x1234 is stored as 34 12. The whole value is loaded before the first
// byte is written, so in and out may be the same address.
void ToCanonical(const unsigned char* in, unsigned char* out, int width) {
    if (width == 2) {
        WORD v;
        std::memcpy(&v, in, sizeof v);
        out[0] = static_cast<unsigned char>(v & 0xFF);
        out[1] = static_cast<unsigned char>(v >> 8);
    } else if (width == 4) {
        DWORD v;
        std::memcpy(&v, in, sizeof v);
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<unsigned char>(v >> (8 * i));
        }
    } else {
        *out = *in;
    }
}

using Converter = void (*)(const unsigned char*, unsigned char*, int);

// Both sides advance by the same width, because host and canonical records have the same size and
// differ only in byte order. Records lie back to back with no gap, and 0 iterations converts
// nothing.
void Convert(const Layout& layout, const unsigned char* in, unsigned char* out, WORD iterations,
             Converter f) {
    for (WORD i = 0; i < iterations; ++i) {
        for (char c : layout.fields) {
            int width = c - '0';
            f(in, out, width);
            in += width;
            out += width;
        }
    }
}

} // namespace

// The stored size of one record, without any data that follows its fixed fields. 0 can only mean
// an unknown type, since every layout in the table has at least two bytes.
WORD ODSLength(WORD type) {
    const Layout* layout = Find(type);
    return layout != nullptr ? static_cast<WORD>(SizeOf(layout->fields)) : 0;
}

// Moves *ppSrc past what was read, so that calls can follow one another through a buffer: two
// _CDPARAGRAPH records move it by 4. No buffer size is passed, so the caller must have iterations
// times ODSLength(type) bytes at both addresses.
STATUS ODSReadMemory(void** ppSrc, WORD type, void* pDest, WORD iterations) {
    const Layout* layout = Find(type);
    // Checked before anything is converted, so an error leaves the destination and the caller's
    // pointer as they were.
    if (layout == nullptr || ppSrc == nullptr || *ppSrc == nullptr || pDest == nullptr) {
        return ERR_BAD_PARAM;
    }
    auto* src = static_cast<unsigned char*>(*ppSrc);
    Convert(*layout, src, static_cast<unsigned char*>(pDest), iterations, ToHost);
    *ppSrc = src + SizeOf(layout->fields) * iterations;
    return NOERROR;
}

// The counterpart of ODSReadMemory, with the same demands on both buffers. Only the destination
// pointer moves; pSrc is passed by value, so a caller writing several records advances it itself.
STATUS ODSWriteMemory(void** ppDest, WORD type, const void* pSrc, WORD iterations) {
    const Layout* layout = Find(type);
    if (layout == nullptr || ppDest == nullptr || *ppDest == nullptr || pSrc == nullptr) {
        return ERR_BAD_PARAM;
    }
    auto* dest = static_cast<unsigned char*>(*ppDest);
    Convert(*layout, static_cast<const unsigned char*>(pSrc), dest, iterations, ToCanonical);
    *ppDest = dest + SizeOf(layout->fields) * iterations;
    return NOERROR;
}
