// Opening named objects and checking what kind they are.
#include "named_object.h"

#include "root.h"

#include <cerrno>

namespace winrt {
namespace {

// Opens or creates a named segment, checks that it holds the expected kind of object, and converts
// wide names to UTF-8. A creator fills in the header inside a callback and keeps that mapping; an
// opener maps the header afterwards. Both then pass the same check of magic and kind. Failures
// come back as an empty result with a Windows error code, translated here from errno values.
DWORD FromErrno(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
    case ENOSPC:
    case EFBIG:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

} // namespace

NamedObject OpenNamedObject(const std::string& name, ObjectKind kind, uint64_t fileSize, bool mayCreate,
                            const std::function<bool(ObjectHeader*)>& initialise, DWORD& error) {
    NamedObject result;
    std::string dir = ObjectDirectory();
    if (dir.empty()) {
        error = ERROR_ACCESS_DENIED;
        return result;
    }
    plshm::SegmentRequest request;
    request.dir = dir;
    request.name = name;
    request.size = fileSize;
    request.disposition = mayCreate ? plshm::Disposition::CreateOrOpen : plshm::Disposition::OpenExisting;
    // The creator initialises through the mapping it keeps: a mutex locked here is locked at its
    // final address, which is what the thread's list of robust mutexes records.
    request.initialise = [&](plshm::Segment& segment) {
        // This callback's own error variable; the outer e is declared later and receives the
        // result of the open.
        int e = 0;
        result.header = segment.Map(0, kHeaderPage, true, e);
        if (!result.header)
            return false;
        auto* header = result.header.as<ObjectHeader>();
        header->kind = static_cast<uint32_t>(kind);
        if (initialise && !initialise(header))
            return false;
        // Written last, so a header whose set-up failed halfway never carries the magic and
        // doesn't pass the check below.
        header->magic = kObjectMagic;
        return true;
    };
    int e = 0;
    result.segment = plshm::Segment::Open(request, e);
    if (!result.segment) {
        // The callback may have mapped the header before the open failed; clearing it keeps the
        // failed result empty.
        result.header = plshm::Mapping();
        // ECANCELED is singled out because FromErrno would turn it into ERROR_INVALID_PARAMETER.
        error = e == ECANCELED ? ERROR_NOT_ENOUGH_MEMORY : FromErrno(e);
        return result;
    }
    result.created = result.segment->created();
    // The header is already set for a creator. For an opener the size is tested first, since
    // touching a mapped page beyond the end of a file raises SIGBUS.
    if (!result.header && result.segment->FileSize() >= kHeaderPage)
        result.header = result.segment->Map(0, kHeaderPage, true, e);
    auto* header = result.header ? result.header.as<ObjectHeader>() : nullptr;
    // A file that is too short or can't be mapped leaves header null and ends in the same error as
    // a wrong kind.
    if (!header || header->magic != kObjectMagic || header->kind != static_cast<uint32_t>(kind)) {
        // The name belongs to an object of another kind.
        result = NamedObject();
        error = ERROR_INVALID_HANDLE;
    }
    return result;
}

// The name must be non-null and end in a zero unit.
std::string NarrowName(const WCHAR* name) {
    std::string out;
    for (size_t i = 0; name[i]; ++i) {
        uint32_t c = name[i];
        // Looking one unit ahead stays within the string, as the current unit is not the
        // terminator. The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0
        // 9F 98 80. A surrogate without its partner falls through to the three-byte form, so D800
        // becomes ED A0 80.
        if (c >= 0xD800 && c <= 0xDBFF && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // For "é" (0xE9) the top bits give C3 and the low six give A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace winrt
