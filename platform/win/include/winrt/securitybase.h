// The user of the Windows side, account lookup and access tokens.  Every process of an instance runs
// as the instance's user, so a token is that user's and impersonating it changes nothing: the calls
// keep their contracts (valid handles, per-thread impersonation, RevertToSelf) without effect.
#pragma once
#include "winrt/kernel.h"
#include "winrt/wintypes.h"

#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008
#endif
#ifndef ERROR_BAD_NETPATH
#define ERROR_BAD_NETPATH 53
#endif
#ifndef ERROR_NONE_MAPPED
#define ERROR_NONE_MAPPED 1332
#endif
#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122
#endif

#define TOKEN_DUPLICATE 0x0002
#define TOKEN_IMPERSONATE 0x0004
#define TOKEN_QUERY 0x0008
#define TOKEN_ALL_ACCESS 0x000F01FF

typedef HANDLE* PHANDLE;
typedef void* PSID;

enum SECURITY_IMPERSONATION_LEVEL {
    SecurityAnonymous,
    SecurityIdentification,
    SecurityImpersonation,
    SecurityDelegation
};
enum SID_NAME_USE { SidTypeUser = 1, SidTypeGroup, SidTypeDomain, SidTypeAlias };

// The account name of the process's user (the password database's name of the effective user id,
// else USER).  *size is the buffer's size in characters and becomes the length with the terminator;
// a buffer too small gives FALSE with ERROR_INSUFFICIENT_BUFFER and *size the size needed.
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
BOOL GetUserNameA(LPSTR buffer, LPDWORD size);

// An account of this computer (a user of the password database; "DOMAIN\name" with this computer's
// name as the domain also).  The referenced domain is the computer's name, the SID
// S-1-5-21-0-0-<computer name hash>-<uid>, the use SidTypeUser.  A null system or this computer's
// name only; another: ERROR_BAD_NETPATH.  An unknown name: ERROR_NONE_MAPPED.  The two sizes work as
// in GetUserNameW, but give the length without the terminator for the domain on success; both too
// small give the two sizes needed.
BOOL LookupAccountNameW(LPCWSTR system, LPCWSTR account, PSID sid, LPDWORD sidSize, LPWSTR domain,
                        LPDWORD domainSize, SID_NAME_USE* use);

// Tokens of the process and of a thread.  A thread's own token exists only while it impersonates:
// OpenThreadToken otherwise gives FALSE with ERROR_NO_TOKEN.  Token handles close with CloseHandle.
BOOL OpenProcessToken(HANDLE process, DWORD access, PHANDLE token);
BOOL OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token);
BOOL DuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, PHANDLE duplicate);
// The calling thread impersonates the token's user until RevertToSelf.
BOOL ImpersonateLoggedOnUser(HANDLE token);
BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level);
BOOL RevertToSelf();
// TRUE while the calling thread impersonates.
BOOL TalvexThreadImpersonates();
