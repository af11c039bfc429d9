// The registry of the Windows side: keys and typed values in one SQLite file under the Windows-side
// root, shared by every process of the instance.  Key and value names match without regard to
// case; the W calls store and return wide texts as UTF-16LE bytes exactly as given, the A calls
// convert texts between UTF-8 and UTF-16.  Results are system error codes (ERROR_SUCCESS ...).
#pragma once
#include "winrt/winerror.h"
#include "winrt/wintypes.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;

// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes: one user, so no per-user overlay.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)
#define HKEY_PERFORMANCE_DATA ((HKEY)(ULONG_PTR)0x80000004u)
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)0x80000005u)

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_OPTION_VOLATILE 0x00000001
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x00020019
#define KEY_WRITE 0x00020006
#define KEY_EXECUTE 0x00020019
#define KEY_ALL_ACCESS 0x000F003F

// Sub-key paths separate keys with backslashes ('/' is an ordinary character of a key name).
// A handle permits what its access mask names: a value set through a KEY_READ handle gives
// ERROR_ACCESS_DENIED.  A handle whose key another process deleted gives ERROR_KEY_DELETED.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Creates the missing keys of the path; the disposition tells whether the last one was new.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                        SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// HKEY_LOCAL_MACHINE or HKEY_USERS of a computer (null, empty, "." or this computer's name: this
// one; another: the root <root>/computers/<NAME> names).  The handle is closed with RegCloseKey.
// An unknown computer: ERROR_BAD_NETPATH; any other key: ERROR_INVALID_HANDLE.
LSTATUS RegConnectRegistryW(LPCWSTR machine, HKEY key, PHKEY result);
LSTATUS RegConnectRegistryA(LPCSTR machine, HKEY key, PHKEY result);

// A null or empty name is the key's default value.  Without a data buffer *size receives the size;
// a buffer that is too small gives ERROR_MORE_DATA with the size needed in *size.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
// Texts are stored with exactly the bytes given: a REG_SZ written without its terminator is read
// back without it.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);

// Sub-keys come in name order without regard to case, values in the order they were first set.
// *nameLength: the buffer's size in characters on entry, the name's length without terminator on
// return.  Past the last item: ERROR_NO_MORE_ITEMS; a name that does not fit: ERROR_MORE_DATA.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                      LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWriteTime);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD size);

// The narrow form: the name in UTF-8, *nameLength counted in bytes.
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                      LPBYTE data, LPDWORD size);

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
#define REG_NOTIFY_CHANGE_NAME 0x00000001
#define REG_NOTIFY_CHANGE_ATTRIBUTES 0x00000002
#define REG_NOTIFY_CHANGE_LAST_SET 0x00000004
#define REG_NOTIFY_CHANGE_SECURITY 0x00000008
#define REG_NOTIFY_THREAD_AGNOSTIC 0x10000000

// Sets event once at the first change after the call, by any process, to key (or, with
// watchSubtree, any key below it): NAME a sub-key created or deleted, LAST_SET a value set or
// deleted; deleting the key itself counts for both.  Attribute and security changes are not
// recorded.  The change shows when the event is looked at (a wait, even one of 0 ms), so the
// event must be waited on in this process.  The key needs KEY_NOTIFY; synchronous (asynchronous
// FALSE) waits for the change and ignores event.
LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL watchSubtree, DWORD filter, HANDLE event, BOOL asynchronous);

// A key that still has sub-keys is not deleted (ERROR_ACCESS_DENIED); its values go with it.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// Marks the key read-only for a user (null or empty: this process's user), or clears the mark.  The
// mark covers every key below it and is kept in the registry file, for every process: the key
// opened or created with a write right gives ERROR_ACCESS_DENIED (with MAXIMUM_ALLOWED, a handle
// without write rights), no key is created below it and it is not deleted; reads work as before.
LSTATUS WinRtSetRegKeyReadOnly(HKEY key, LPCSTR user, BOOL readOnly);
