// The wide string's storage: construction, assignment, reservation, the buffers it hands out and its
// native form.
#include "CVH_UT_String.h"
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include "CVH_UT_StringInternal.h"

namespace vh_string_detail {

// Keeps a wide text in m_pText and derives a narrow copy from it on demand in m_pNarrow.
// Constructors, assignments and appends go through Reserve, which alone allocates or grows the
// wide buffer; its capacity counts the terminator, so it must exceed the length. GetBuffer and
// GetNativeBuffer lock the string while a caller writes, and the matching release call recomputes
// the length and unlocks. The narrow copy is not updated when the text changes; GetNative converts
// afresh on each call. The two empty constants stand in for a missing buffer and must never be
// freed or written.
const WCHAR kEmptyWide[1] = {0};
const char kEmptyNarrow[1] = {0};

// Zero-filled, so a fresh buffer already reads as an empty, terminated text.
void* Allocate(size_t size) {
    void* p = std::calloc(size, 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

// On failure the old block is still valid, and since the exception comes before the caller's
// assignment, the string keeps its buffer.
void* Reallocate(void* p, size_t size) {
    void* q = std::realloc(p, size);
    if (q == nullptr)
        throw std::bad_alloc();
    return q;
}

size_t WideLength(const WCHAR* pwsz) {
    if (pwsz == nullptr)
        return 0;
    size_t n = 0;
    while (pwsz[n] != 0)
        ++n;
    return n;
}

// Returns the difference of the first units that differ, with null taken as empty. A prefix sorts
// first: "ab" against "abc" gives 0 - 99 = -99.
int WideCompare(const WCHAR* pwszLeft, const WCHAR* pwszRight) {
    if (pwszLeft == nullptr)
        pwszLeft = kEmptyWide;
    if (pwszRight == nullptr)
        pwszRight = kEmptyWide;
    while (*pwszLeft != 0 && *pwszLeft == *pwszRight) {
        ++pwszLeft;
        ++pwszRight;
    }
    return int(*pwszLeft) - int(*pwszRight);
}

} // namespace vh_string_detail

using namespace vh_string_detail;

namespace {

// Largest character count a string may hold: its byte sizes stay within a DWORD.
constexpr DWORD kMaxChars = 0x07FFFFF0;

// Tells whether a source text lies in the buffer that Reserve may move or free; the end is
// exclusive.
bool PointsInto(const WCHAR* p, const WCHAR* pBuffer, DWORD dwCapacity) {
    return p != nullptr && pBuffer != nullptr && p >= pBuffer && p < pBuffer + dwCapacity;
}

} // namespace

CVH_String::CVH_String() {
    Init(0, 256);
}

CVH_String::CVH_String(UINT uMin, UINT uStep) {
    Init(uMin, uStep);
    if (uMin != 0)
        Reserve(uMin);
}

CVH_String::CVH_String(const WCHAR* pwszText, UINT uMin, UINT uStep) {
    Init(uMin, uStep);
    if (pwszText == nullptr) {
        if (uMin != 0)
            Reserve(uMin);
        return;
    }
    size_t length = WideLength(pwszText);
    // Even a length of 0 allocates here, so the terminator below has a place; only a null text
    // leaves the string without a buffer.
    Reserve(static_cast<UINT>(length > uMin ? length : uMin));
    std::memcpy(m_pText, pwszText, length * sizeof(WCHAR));
    m_dwLength = static_cast<DWORD>(length);
    m_pText[m_dwLength] = 0;
}

CVH_String::CVH_String(const char* pszText, UINT uMin, UINT uStep) {
    Init(uMin, uStep);
    if (pszText == nullptr) {
        if (uMin != 0)
            Reserve(uMin);
        return;
    }
    // First pass counts, second pass writes. The reserved capacity is above the length, so the
    // second pass has room for everything and the terminator.
    size_t length = NativeToWide(nullptr, pszText, 0);
    if (length == static_cast<size_t>(-1))
        length = 0;
    Reserve(static_cast<UINT>(length > uMin ? length : uMin));
    if (length != 0)
        NativeToWide(m_pText, pszText, m_dwCapacity);
    m_dwLength = static_cast<DWORD>(length);
    m_pText[m_dwLength] = 0;
}

// Copies the text alone: the lock, the narrow buffer and the other string's growth settings are
// not taken over.
CVH_String::CVH_String(const CVH_String& rOther, UINT uMin, UINT uStep) {
    Init(uMin, uStep);
    if (rOther.m_pText == nullptr) {
        if (uMin != 0)
            Reserve(uMin);
        return;
    }
    Reserve(rOther.m_dwLength > uMin ? rOther.m_dwLength : uMin);
    std::memcpy(m_pText, rOther.m_pText, rOther.m_dwLength * sizeof(WCHAR));
    m_dwLength = rOther.m_dwLength;
    m_pText[m_dwLength] = 0;
}

CVH_String::CVH_String(const CVH_Char& rChar, UINT uMin, UINT uStep) {
    Init(uMin, uStep);
    Reserve(uMin > 1 ? uMin : 1);
    m_pText[0] = rChar;
    // A 0 character makes an empty text, since it would end the string anyway. Reserving at least
    // 1 gives two places, so index 1 exists.
    m_dwLength = rChar == 0 ? 0 : 1;
    m_pText[1] = 0;
}

CVH_String::CVH_String(CVH_String&& rOther) noexcept
    : m_pText(rOther.m_pText), m_pNarrow(rOther.m_pNarrow), m_dwLength(rOther.m_dwLength),
      m_dwCapacity(rOther.m_dwCapacity), m_dwGrowStep(rOther.m_dwGrowStep),
      m_dwMinCapacity(rOther.m_dwMinCapacity), m_dwNarrowSize(rOther.m_dwNarrowSize),
      m_bLocked(rOther.m_bLocked), m_bKeepNarrow(rOther.m_bKeepNarrow) {
    // The source must lose its pointers, or both destructors would free the same blocks. It is
    // left empty, unlocked and usable.
    rOther.m_pText = nullptr;
    rOther.m_pNarrow = nullptr;
    rOther.m_dwLength = rOther.m_dwCapacity = rOther.m_dwNarrowSize = 0;
    rOther.m_bLocked = FALSE;
}

CVH_String::~CVH_String() {
    std::free(m_pText);
    std::free(m_pNarrow);
}

void CVH_String::Init(UINT uMin, UINT uStep) {
    // Reserve divides by the step, so 0 becomes 1. This must run before the first Reserve.
    m_dwGrowStep = uStep == 0 ? 1 : uStep;
    m_dwMinCapacity = uMin;
}

CVH_String& CVH_String::operator=(const CVH_String& rOther) {
    if (this == &rOther)
        return *this;
    if (rOther.m_dwLength == 0 || rOther.m_pText == nullptr) {
        Empty();
        return *this;
    }
    Assign(rOther.m_pText, rOther.m_dwLength);
    return *this;
}

// Takes over buffers and lock state, but the target keeps its own grow step, minimum capacity and
// keep-narrow setting.
CVH_String& CVH_String::operator=(CVH_String&& rOther) noexcept {
    if (this == &rOther)
        return *this;
    std::free(m_pText);
    std::free(m_pNarrow);
    m_pText = rOther.m_pText;
    m_pNarrow = rOther.m_pNarrow;
    m_dwLength = rOther.m_dwLength;
    m_dwCapacity = rOther.m_dwCapacity;
    m_dwNarrowSize = rOther.m_dwNarrowSize;
    m_bLocked = rOther.m_bLocked;
    rOther.m_pText = nullptr;
    rOther.m_pNarrow = nullptr;
    rOther.m_dwLength = rOther.m_dwCapacity = rOther.m_dwNarrowSize = 0;
    rOther.m_bLocked = FALSE;
    return *this;
}

CVH_String& CVH_String::operator=(const WCHAR* pwszText) {
    if (pwszText == nullptr) {
        Empty();
        return *this;
    }
    Assign(pwszText, static_cast<UINT>(WideLength(pwszText)));
    return *this;
}

CVH_String& CVH_String::operator=(const char* pszText) {
    if (pszText == nullptr) {
        Empty();
        return *this;
    }
    AssignNative(pszText);
    return *this;
}

CVH_String& CVH_String::operator+=(const CVH_String& rOther) {
    if (rOther.m_pText != nullptr && rOther.m_dwLength != 0)
        Append(rOther.m_pText, rOther.m_dwLength);
    return *this;
}

CVH_String& CVH_String::operator+=(const char* pszText) {
    if (pszText == nullptr)
        return *this;
    // Converting into a separate string first means an invalid text comes out empty and leaves
    // this one unchanged.
    CVH_String converted;
    converted.AssignNative(pszText);
    if (converted.m_dwLength != 0)
        Append(converted.m_pText, converted.m_dwLength);
    return *this;
}

void CVH_String::Assign(const WCHAR* pwszText, UINT uLength) {
    if (PointsInto(pwszText, m_pText, m_dwCapacity)) {
        // A text out of this string's own buffer: the reservation may move it.
        std::vector<WCHAR> copy(pwszText, pwszText + uLength);
        Assign(copy.data(), uLength);
        return;
    }
    Reserve(uLength);
    std::memcpy(m_pText, pwszText, size_t(uLength) * sizeof(WCHAR));
    m_dwLength = uLength;
    m_pText[m_dwLength] = 0;
}

// Only the wide buffer is touched, so pszText may be this string's own narrow buffer.
void CVH_String::AssignNative(const char* pszText) {
    size_t length = NativeToWide(nullptr, pszText, 0);
    if (length == static_cast<size_t>(-1) || length > kMaxChars)
        length = 0;
    Reserve(static_cast<UINT>(length));
    if (length != 0)
        NativeToWide(m_pText, pszText, m_dwCapacity);
    m_dwLength = static_cast<DWORD>(length);
    m_pText[m_dwLength] = 0;
}

void CVH_String::Append(const WCHAR* pwszText, UINT uLength) {
    // Covers appending a string to itself: growing could free the block that pwszText points into,
    // so the source is copied first.
    if (PointsInto(pwszText, m_pText, m_dwCapacity)) {
        std::vector<WCHAR> copy(pwszText, pwszText + uLength);
        Append(copy.data(), uLength);
        return;
    }
    Reserve(m_dwLength + uLength);
    std::memcpy(m_pText + m_dwLength, pwszText, size_t(uLength) * sizeof(WCHAR));
    m_dwLength += uLength;
    m_pText[m_dwLength] = 0;
}

// The first allocation is exact, or the minimum capacity if that is larger; later ones round up to
// a multiple of the grow step. With step 256, a count of 10 asks for 256 places and 255 asks for
// 512. Pointers to the text may become invalid.
void CVH_String::Reserve(UINT uCount) {
    if (uCount >= kMaxChars)
        throw std::bad_alloc();
    if (m_pText == nullptr) {
        DWORD capacity = uCount + 1 > m_dwMinCapacity ? uCount + 1 : m_dwMinCapacity;
        m_pText = static_cast<WCHAR*>(Allocate(size_t(capacity) * sizeof(WCHAR)));
        m_dwCapacity = capacity;
        return;
    }
    unsigned long long wanted = ((unsigned long long)(uCount + 1) / m_dwGrowStep + 1) * m_dwGrowStep;
    if (wanted < m_dwMinCapacity)
        wanted = m_dwMinCapacity;
    // The rounded size is compared, not the count: a buffer of 11 places grows to 256 even for a
    // request of 5.
    if (wanted <= m_dwCapacity)
        return;
    if (wanted > kMaxChars)
        throw std::bad_alloc();
    m_pText = static_cast<WCHAR*>(Reallocate(m_pText, size_t(wanted) * sizeof(WCHAR)));
    // realloc leaves the added part undefined; clearing it keeps it like a fresh allocation.
    std::memset(m_pText + m_dwCapacity, 0, size_t(wanted - m_dwCapacity) * sizeof(WCHAR));
    m_dwCapacity = static_cast<DWORD>(wanted);
}

CVH_String::operator const WCHAR*() const {
    if (m_bLocked)
        return nullptr;
    return GetWide();
}

const WCHAR* CVH_String::GetWide() const {
    return m_pText != nullptr ? m_pText : kEmptyWide;
}

// Needs a text buffer, which an empty string may not have.
CVH_Char CVH_String::GetAt(UINT uIndex) const {
    return CVH_Char(m_pText[uIndex]);
}

void CVH_String::SetAt(UINT uIndex, const CVH_Char& rChar) {
    // The length is not recomputed, so storing 0 in the middle does not shorten the text as
    // GetLength reports it.
    m_pText[uIndex] = rChar;
}

// Growth settings and the lock flag stay as they are. With the capacity at 0, the next Reserve
// starts again with a first allocation.
void CVH_String::Empty() {
    std::free(m_pText);
    std::free(m_pNarrow);
    m_pText = nullptr;
    m_pNarrow = nullptr;
    m_dwLength = 0;
    m_dwCapacity = 0;
    m_dwNarrowSize = 0;
}

void CVH_String::FreeExtra() {
    // Shrinks even below the minimum capacity, which applies again at the next Reserve.
    if (m_pText != nullptr && m_dwCapacity != m_dwLength + 1) {
        m_pText = static_cast<WCHAR*>(Reallocate(m_pText, size_t(m_dwLength + 1) * sizeof(WCHAR)));
        m_dwCapacity = m_dwLength + 1;
    }
    FreeNarrow();
}

void CVH_String::FreeNarrow() {
    std::free(m_pNarrow);
    m_pNarrow = nullptr;
    m_dwNarrowSize = 0;
}

// Unless the buffer is kept and large enough, the old one is freed, so pointers from an earlier
// GetNative become invalid. Old contents are not carried over, and a reused buffer is not cleared.
char* CVH_String::PrepareNarrow(DWORD dwSize) {
    if (m_pNarrow != nullptr && m_bKeepNarrow && m_dwNarrowSize >= dwSize)
        return m_pNarrow;
    FreeNarrow();
    m_pNarrow = static_cast<char*>(Allocate(dwSize));
    m_dwNarrowSize = dwSize;
    return m_pNarrow;
}

// The present text stays in the buffer for the writer to extend. Each successful call needs a
// ReleaseBuffer, since the lock makes further buffer requests return null.
WCHAR* CVH_String::GetBuffer(UINT uCount) {
    if (m_bLocked)
        return nullptr;
    m_bLocked = TRUE;
    Reserve(uCount);
    return m_pText;
}

void CVH_String::ReleaseBuffer() {
    if (!m_bLocked)
        return;
    // The buffer can be gone here if Empty was called while the string was locked.
    if (m_pText != nullptr) {
        // The writer may have left no terminator: the last character always is one.
        m_pText[m_dwCapacity - 1] = 0;
        m_dwLength = static_cast<DWORD>(WideLength(m_pText));
    } else {
        m_dwLength = 0;
    }
    m_bLocked = FALSE;
}

const char* CVH_String::GetNative() {
    if (m_bLocked)
        return nullptr;
    if (m_pText == nullptr)
        return kEmptyNarrow;
    // The counting pass fails on an unpaired surrogate, yet the buffer still needs a size. For
    // "A", D800, "B" the loop counts 1 + 1 + 1 = 3, and the conversion then stops after "A", which
    // is the text returned.
    size_t count = WideToNative(nullptr, m_pText, 0);
    if (count == static_cast<size_t>(-1)) {
        // Count character by character; one that does not convert takes a byte.
        count = 0;
        for (DWORD i = 0; i < m_dwLength; ++i) {
            WCHAR unit[3] = {m_pText[i], 0, 0};
            if (i + 1 < m_dwLength && m_pText[i] >= 0xD800 && m_pText[i] <= 0xDBFF &&
                m_pText[i + 1] >= 0xDC00 && m_pText[i + 1] <= 0xDFFF)
                unit[1] = m_pText[++i];
            size_t n = WideToNative(nullptr, unit, 0);
            count += n == static_cast<size_t>(-1) ? 1 : n;
        }
    }
    // The extra bytes leave room for the terminator after the converted text.
    DWORD needed = static_cast<DWORD>(count + NativeMaxCharBytes());
    char* pNarrow = PrepareNarrow(needed);
    size_t written = WideToNative(pNarrow, m_pText, needed);
    if (written != static_cast<size_t>(-1))
        pNarrow[written] = 0;
    pNarrow[needed - 1] = 0;
    return pNarrow;
}

char* CVH_String::GetNativeBuffer(UINT uCount) {
    if (m_bLocked)
        return nullptr;
    m_bLocked = TRUE;
    Reserve(uCount);
    // Sized for the whole capacity and not just the present text. A new string asked for 10
    // characters has capacity 11, giving 12 * 3 = 36 bytes when the factor is 3.
    DWORD size = static_cast<DWORD>((m_dwCapacity + 1) * NativeMaxCharBytes());
    char* pNarrow = PrepareNarrow(size);
    // A text that fails to convert is handed out empty, not cut at the bad character as GetNative
    // does.
    if (WideToNative(pNarrow, m_pText, size) == static_cast<size_t>(-1))
        pNarrow[0] = 0;
    pNarrow[size - 1] = 0;
    return pNarrow;
}

void CVH_String::ReleaseNativeBuffer() {
    if (!m_bLocked)
        return;
    if (m_pNarrow != nullptr) {
        // Bounds the scan that follows, in case the writer left no terminator.
        m_pNarrow[m_dwNarrowSize - 1] = 0;
        // Only the Japanese mode repairs invalid bytes; in other modes a single invalid sequence
        // makes the whole text empty.
        SetFromNativeText(m_pNarrow, GetLanguageMode() == VH_LANGUAGE_JAPANESE);
    } else {
        SetFromNativeText(nullptr, FALSE);
    }
    // Must follow the conversion, which reads from this buffer.
    if (!m_bKeepNarrow)
        FreeNarrow();
    m_bLocked = FALSE;
}

void CVH_String::SetFromNativeText(char* pszNative, BOOL bSanitise) {
    // Repairs before counting, because the count fails on the first invalid sequence. The caller's
    // buffer is changed in place.
    if (pszNative != nullptr && bSanitise)
        SanitiseNativeText(pszNative);
    size_t length = pszNative != nullptr ? NativeToWide(nullptr, pszNative, 0) : 0;
    if (length == static_cast<size_t>(-1) || length >= kMaxChars)
        length = 0;
    Reserve(static_cast<UINT>(length));
    if (length != 0)
        NativeToWide(m_pText, pszNative, m_dwCapacity);
    m_dwLength = static_cast<DWORD>(length);
    m_pText[m_dwLength] = 0;
}
