// KVGComn's exports: the suite's about box and readers of version entries.  A window handle of
// this process is its QWidget; the bitmap handle is a QPixmap of the caller (null: the library's).
#pragma once
#include "winrt/libloader.h"
#include "winrt/winuser.h"

extern "C" {
void KVGCOMN_DisplayKVGAboutExA(HWND parent, LPCSTR name, LPCSTR version, LPCSTR copyright, LPCSTR freeText,
                                LPCSTR unused, LPCSTR notice, LPCSTR address, void* bitmap);
void KVGCOMN_DisplayKVGAboutExW(HWND parent, LPCWSTR name, LPCWSTR version, LPCWSTR copyright,
                                LPCWSTR freeText, LPCWSTR unused, LPCWSTR notice, LPCWSTR address,
                                void* bitmap);
void KVGCOMN_DisplayKVGAboutA(HWND parent, LPCSTR name, LPCSTR version, LPCSTR address);
void KVGCOMN_DisplayKVGAboutW(HWND parent, LPCWSTR name, LPCWSTR version, LPCWSTR address);
BOOL KVGCOMN_GetProductVersionA(HMODULE module, LPSTR buffer, UINT capacity);
BOOL KVGCOMN_GetProductDescriptionA(HMODULE module, LPSTR buffer, UINT capacity);
BOOL KVGCOMN_GetProductCopyrightA(HMODULE module, LPSTR buffer, UINT capacity);
BOOL KVGCOMN_GetProductVersionW(HMODULE module, LPWSTR buffer, UINT capacity);
BOOL KVGCOMN_GetProductDescriptionW(HMODULE module, LPWSTR buffer, UINT capacity);
BOOL KVGCOMN_GetProductCopyrightW(HMODULE module, LPWSTR buffer, UINT capacity);
}

typedef void (*KvgAboutExA)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR, void*);
typedef void (*KvgAboutExW)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, void*);
typedef BOOL (*KvgVersionA)(HMODULE, LPSTR, UINT);
typedef BOOL (*KvgVersionW)(HMODULE, LPWSTR, UINT);
