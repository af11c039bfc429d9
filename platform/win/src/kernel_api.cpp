// The kernel-object calls: mutexes, file mappings, views and handles.
#include "file_mapping.h"
#include "handle_table.h"
#include "named_mutex.h"
#include "named_object.h"

#include <string>
#include "winrt/fileapi.h"

using winrt::MappingObject;
using winrt::MutexObject;

namespace {

// A null name and "" both become the empty string, which CreateFileMappingImpl takes as unnamed.
// The two overloads let the templates below serve narrow and wide callers alike.
std::string NameOf(LPCSTR name) {
    return name ? std::string(name) : std::string();
}
std::string NameOf(LPCWSTR name) {
    return name ? winrt::NarrowName(name) : std::string();
}

template <class Name> HANDLE CreateMutexImpl(BOOL initialOwner, Name name) {
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    auto mutex = MutexObject::Open(NameOf(name), true, initialOwner != FALSE, existed, error);
    if (!mutex) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE handle = winrt::AddHandle(std::move(mutex));
    // Set last, and on success too: a caller gets a valid handle either way and can tell an
    // existing mutex from a new one only by the last error.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// Mappings of files are read-only and unnamed.
HANDLE CreateFileMappingOfFile(HANDLE file, DWORD protect, uint64_t size, bool named) {
    int fd = WinRtFileDescriptor(file);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The page protection is in the low byte; the bits above it hold section flags and are ignored
    // here.
    if ((protect & 0xFF) != PAGE_READONLY || named) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    auto mapping = MappingObject::CreateForFile(fd, size, error);
    if (!mapping) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE handle = winrt::AddHandle(std::move(mapping));
    // Clears an older ERROR_ALREADY_EXISTS that the caller could otherwise take for the result of
    // this call.
    SetLastError(ERROR_SUCCESS);
    return handle;
}

template <class Name>
HANDLE CreateFileMappingImpl(HANDLE file, DWORD protect, DWORD sizeHigh, DWORD sizeLow, Name name) {
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4 GiB.
    uint64_t size = (static_cast<uint64_t>(sizeHigh) << 32) | sizeLow;
    // INVALID_HANDLE_VALUE asks for a mapping without a file; any other value, null included, is
    // taken as a file handle.
    if (file != INVALID_HANDLE_VALUE)
        return CreateFileMappingOfFile(file, protect, size, !NameOf(name).empty());
    // Every protection other than PAGE_READONLY counts as writable.
    bool writable = (protect & 0xFF) != PAGE_READONLY;
    auto mapping = MappingObject::Create(NameOf(name), size, writable, existed, error);
    if (!mapping) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE handle = winrt::AddHandle(std::move(mapping));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

} // namespace

HANDLE CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
    return CreateMutexImpl(initialOwner, name);
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCWSTR name) {
    return CreateMutexImpl(initialOwner, name);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) {
    // Opening needs a name to look for, so null and "" are refused here, whereas CreateMutexA
    // accepts them.
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Needed only to satisfy Open's parameters; the value is not used, as success already means
    // the mutex was there.
    bool existed = false;
    DWORD error = ERROR_SUCCESS;
    auto mutex = MutexObject::Open(name, false, false, existed, error);
    if (!mutex) {
        SetLastError(error);
        return nullptr;
    }
    return winrt::AddHandle(std::move(mutex));
}

BOOL ReleaseMutex(HANDLE handle) {
    // An unknown handle or one of another kind gives null here, with ERROR_INVALID_HANDLE already
    // set by FindHandleOf.
    auto mutex = winrt::FindHandleOf<MutexObject>(handle);
    return mutex && mutex->Release() ? TRUE : FALSE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // The shared pointer keeps the object alive during the wait even if another thread closes the
    // handle, and the table's lock is no longer held, so other handle calls go on. Objects that do
    // not override Wait fail with ERROR_INVALID_HANDLE.
    auto object = winrt::FindHandle(handle);
    return object ? object->Wait(milliseconds) : WAIT_FAILED;
}

HANDLE CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCSTR name) {
    return CreateFileMappingImpl(file, protect, sizeHigh, sizeLow, name);
}

HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                          LPCWSTR name) {
    return CreateFileMappingImpl(file, protect, sizeHigh, sizeLow, name);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = ERROR_SUCCESS;
    auto mapping = MappingObject::OpenExisting(name, error);
    if (!mapping) {
        SetLastError(error);
        return nullptr;
    }
    return winrt::AddHandle(std::move(mapping));
}

void* MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, size_t bytes) {
    auto mapping = winrt::FindHandleOf<MappingObject>(handle);
    if (!mapping)
        return nullptr;
    // The offset is joined from its halves like the size in CreateFileMappingImpl.
    return mapping->MapView(access, (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow, bytes);
}

BOOL UnmapViewOfFile(const void* address) {
    // A view is identified by its address alone, so no handle is needed to unmap it.
    return winrt::UnmapView(address) ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE handle) {
    // RemoveHandle reports a missing handle only by its result, so the error is set here. As
    // values are not reused, closing a handle twice ends here instead of closing a newer object.
    if (!winrt::RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
