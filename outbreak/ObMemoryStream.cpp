// The host services over KVGShMem's memory streams, and action locks as registry values under
// one named mutex.
#include "ObMemoryStream.h"
#include <algorithm>
#include <cstring>
#include "winrt/kernel.h"
#include "winrt/registry.h"

namespace {

// Serves a module's memory calls from one open stream and keeps action locks as DWORD values in
// the registry. The memory calls pass through to the stream library and answer with the contract's
// failure values while no stream is open. Action locks need no stream: SetActionLock and
// ClearActionLock both go through WriteActionLock, which holds the named mutex only while it reads
// and changes the value. The lock itself is the stored 1, which stays until it is cleared.
constexpr WCHAR kLockKey[] =
    u"Software\\Kelvara Group\\Trisk\\Shared Components\\Pellix\\CurrentVersion\\ActionLocks";
constexpr WCHAR kLockMutex[] = u"KVG_OBACTION_MUTEX";
constexpr DWORD kLockWaitMs = 20000;

} // namespace

ObMemoryStream::~ObMemoryStream() {
    Close();
    if (m_hActionMutex != nullptr)
        CloseHandle(m_hActionMutex);
}

bool ObMemoryStream::Open(const std::string& file, DWORD sizeA, DWORD sizeB) {
    Close();
    m_hStream = MSTREAMC_Open(file.c_str(), sizeA, sizeB, nullptr);
    // The name is kept for SaveToFile and Close, which hand it back to the library.
    if (m_hStream != 0)
        m_strFile = file.substr(0, 260);
    return m_hStream != 0;
}

bool ObMemoryStream::SaveToFile() {
    return m_hStream != 0 && !m_strFile.empty() && MSTREAMC_SaveToFile(m_hStream, m_strFile.c_str()) != 0;
}

void ObMemoryStream::Close() {
    if (m_hStream != 0)
        MSTREAMC_Close(m_hStream, m_strFile.c_str());
    m_hStream = 0;
}

DWORD ObMemoryStream::Allocate(DWORD /*flags*/, DWORD size) {
    if (m_hStream == 0)
        return 0;
    MSITEM item = MSTREAMC_Allocate(&m_hStream, size);
    return item == MSTREAMC_NOITEM ? 0 : item;
}

void ObMemoryStream::Free(DWORD item) {
    if (m_hStream != 0)
        MSTREAMC_Free(m_hStream, item);
}

DWORD ObMemoryStream::PointerToHandle(const void* address) {
    auto at = reinterpret_cast<uintptr_t>(address);
    // A handle is the distance from the stream's base: with the base at 0x5000, address 0x5010
    // gives 0x10. The base itself, anything below it and distances beyond a DWORD give 0.
    if (m_hStream == 0 || address == nullptr || at <= m_hStream || at - m_hStream > 0xFFFFFFFFu)
        return 0;
    return static_cast<DWORD>(at - m_hStream);
}

void* ObMemoryStream::LockPointer(DWORD item) {
    return m_hStream != 0 ? MSTREAMC_LockPointer(m_hStream, item) : nullptr;
}

DWORD ObMemoryStream::ReAllocate(DWORD item, DWORD size, DWORD flags) {
    // The new item comes first, so a failed allocation returns 0 with the old item and its
    // contents intact.
    DWORD moved = Allocate(flags, size);
    if (moved == 0)
        return 0;
    LONG oldSize = GetSize(item);
    const void* from = oldSize >= 0 ? LockPointer(item) : nullptr;
    if (from != nullptr) {
        void* to = LockPointer(moved);
        // Copies the smaller size: shrinking 100 bytes to 40 keeps the first 40, and growing
        // copies only the old 100.
        std::memcpy(to, from, std::min<size_t>(static_cast<size_t>(oldSize), size));
        UnlockPointer(moved);
        UnlockPointer(item);
    }
    // The old handle ends here even when nothing could be copied; callers must go on with the
    // returned one.
    Free(item);
    return moved;
}

LONG ObMemoryStream::GetSize(DWORD item) {
    return m_hStream != 0 ? static_cast<LONG>(MSTREAMC_GetSizeOfItem(m_hStream, item)) : -1;
}

void ObMemoryStream::UnlockPointer(DWORD item) {
    if (m_hStream != 0)
        MSTREAMC_UnLockPointer(m_hStream, item);
}

const WCHAR* ObMemoryStream::ActionLockKey() {
    return kLockKey;
}

void ObMemoryStream::ClearAllActionLocks() {
    // Drops all locks at once, including any still held, and does so without the mutex.
    // WriteActionLock creates the key again when needed.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLockKey);
}

bool ObMemoryStream::TakeActionMutex() {
    if (m_hActionMutex == nullptr)
        m_hActionMutex = CreateMutexW(nullptr, FALSE, kLockMutex);
    if (m_hActionMutex == nullptr)
        return false;
    DWORD wait = WaitForSingleObject(m_hActionMutex, kLockWaitMs);
    // An abandoned mutex still passes to this thread, its last owner having ended without
    // releasing it. True therefore means owned, and the caller must release it on the same thread.
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

// Without the mutex or a name nothing is done, and the caller hears so: answering "held" then would
// let two reactions act on one resource at once.
DWORD ObMemoryStream::WriteActionLock(LPCWSTR name, DWORD value) {
    if (name == nullptr || *name == 0 || !TakeActionMutex())
        return 0;
    DWORD result = 0;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kLockKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        DWORD held = 0, type = 0, size = sizeof held;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&held), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD)
            held = 0;
        // Only taking a held lock is refused. Clearing writes 0 whatever was there, so clearing a
        // free lock also answers 1.
        bool refused = value == 1 && held == 1;
        if (!refused && RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                       sizeof value) == ERROR_SUCCESS)
            result = 1;
        RegCloseKey(key);
    }
    // Reached on registry failures too; otherwise other processes would wait the full 20 seconds
    // and fail.
    ReleaseMutex(m_hActionMutex);
    return result;
}

DWORD ObMemoryStream::SetActionLock(LPCWSTR name) {
    return WriteActionLock(name, 1);
}

DWORD ObMemoryStream::ClearActionLock(LPCWSTR name) {
    return WriteActionLock(name, 0);
}
