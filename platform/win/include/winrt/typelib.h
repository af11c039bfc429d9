// Type libraries.  No binary type library exists here: a library is registered by its attributes
// (as ITypeLib::GetLibAttr gives them), and its module answers names and calls itself.
#pragma once
#include "winrt/oleauto.h"

typedef DWORD LCID;
#define TYPE_E_REGISTRYACCESS ((HRESULT)0x8002801C)
enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };
struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};
// HKCR\TypeLib\{LIBID}\<major>.<minor> (hexadecimal, its help text as default value), with
// <lcid>\<win32|win64|...> naming the module, FLAGS and HELPDIR (the module's directory when
// helpDir is null).  E_INVALIDARG without attributes or module.
HRESULT RegisterTypeLib(const TLIBATTR* attributes, LPCOLESTR helpText, LPCOLESTR fullPath,
                        LPCOLESTR helpDir);
// Removes that version's keys, and the library's key once no version is left; TYPE_E_REGISTRYACCESS
// when the version is not registered.
HRESULT UnRegisterTypeLib(REFGUID libId, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
