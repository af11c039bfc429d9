// The calling interface of the archive library txarchiv: its entry points, the archive context and
// the entry record, shared by the library and every caller.
//
// Word size: the entry record's name field is pointer-sized (it holds an address), and the context
// carries the library's own state behind a pointer; both records keep fixed sizes checked below.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// ---- Records ----------------------------------------------------------------------------------
inline constexpr size_t TXARC_CONTEXT_SIZE = 1088;
inline constexpr uint32_t TXARC_CONTEXT_SIGNATURE = 0x43415854; // "TXAC" once opened

// Zero-filled by the caller before txArcOpenArch; the library's until txArcCloseArch.
struct TXARC_CONTEXT {
    uint32_t dwSignature;
    uint32_t dwReserved;
    void* pState;
    uint8_t abReserved[TXARC_CONTEXT_SIZE - 16];
};
static_assert(sizeof(TXARC_CONTEXT) == TXARC_CONTEXT_SIZE);

enum : uint32_t {
    TXARC_KIND_FILE = 1,
    TXARC_KIND_DIRECTORY = 2,
    TXARC_KIND_OTHER = 3, // a link, device or pipe: never extracted
};

// Filled by txArcOpenArch (cleared), txArcFindFirst and txArcFindNext.
struct TXARC_ENTRY {
    uint32_t dwIndex;    // position in the archive, from 0
    const char* pszName; // native text, "/" between directories, a trailing "/" for a directory;
                         // valid until the next find or the close
    uint32_t dwKind;     // TXARC_KIND_...
    uint32_t dwReserved;
    uint64_t qwSize; // bytes of the unpacked file when the archive tells, else 0
    uint64_t aqwReserved[4];
};
static_assert(sizeof(TXARC_ENTRY) == 64);
static_assert(offsetof(TXARC_ENTRY, pszName) == 8);

// ---- Results ----------------------------------------------------------------------------------
// txArcGetTypeInfo
enum : int {
    TXARC_TYPE_READABLE = 0,
    TXARC_TYPE_UNKNOWN = 1, // not an archive of a format this library reads
    TXARC_TYPE_NO_FILE = 2, // the file cannot be opened
};

// txArcFindFirst and txArcFindNext.  On TXARC_ERR_UNSAFE_NAME and TXARC_ERR_MEMBER_TYPE the entry
// still names the refused member, so that the caller can report it.
enum : int {
    TXARC_FOUND = 0,
    TXARC_END = 1,
    TXARC_ERR_CONTEXT = 2,     // the context is not an open archive
    TXARC_ERR_DAMAGED = 3,     // the archive cannot be read further
    TXARC_ERR_UNSAFE_NAME = 4, // absolute, drive-relative, empty, or with a ".." part
    TXARC_ERR_MEMBER_TYPE = 5, // a link, device or pipe
};

// ---- Entry points -----------------------------------------------------------------------------
// Paths are native texts and take either separator.
typedef int (*PFN_TXARCGETTYPEINFO)(const char* pszArchive);
// Non-zero when opened.
typedef int (*PFN_TXARCOPENARCH)(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszArchive);
typedef int (*PFN_TXARCCLOSEARCH)(TXARC_CONTEXT* pContext);
typedef int (*PFN_TXARCFINDFIRST)(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry);
typedef int (*PFN_TXARCFINDNEXT)(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry);
// Non-zero when the file entry was written to the target path (an existing file there is
// replaced, a link there is replaced and never followed); a failure leaves no partial file.
typedef int (*PFN_TXARCEXTRACT)(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszTarget);

// Present for callers that resolve them; this library does not write archives and has no work
// space of its own: each answers 0 (failure).
typedef int (*PFN_TXARCSETWORKSPACE)(const char* pszDirectory);
typedef int (*PFN_TXARCREPLACE)(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszSource);
typedef int (*PFN_TXARCDELETE)(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry);
typedef int (*PFN_TXARCEXTRACT2FILE)(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszTarget);

#define TXARC_API __attribute__((visibility("default")))

TXARC_API int txArcGetTypeInfo(const char* pszArchive);
TXARC_API int txArcOpenArch(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszArchive);
TXARC_API int txArcCloseArch(TXARC_CONTEXT* pContext);
TXARC_API int txArcFindFirst(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry);
TXARC_API int txArcFindNext(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry);
TXARC_API int txArcExtract(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszTarget);
TXARC_API int txArcSetWorkSpace(const char* pszDirectory);
TXARC_API int txArcReplace(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszSource);
TXARC_API int txArcDelete(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry);
TXARC_API int txArcExtract2File(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszTarget);
}
