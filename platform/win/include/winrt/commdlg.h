// The colour and font dialogs and the message beep.  winrt has no windows of its own: the window
// layer installs the handlers that show them (platform/ui common_dialogs.h); without a handler the
// dialogs are cancelled and the beep is silent.
#pragma once
#include "winrt/libloader.h"
#include "winrt/wingdi.h"
#include "winrt/winuser.h"

#define CC_RGBINIT 0x00000001
#define CC_FULLOPEN 0x00000002

#define CF_SCREENFONTS 0x00000001
#define CF_INITTOLOGFONTSTRUCT 0x00000040
#define CF_EFFECTS 0x00000100
#define CF_LIMITSIZE 0x00002000
#define CF_FORCEFONTEXIST 0x00010000

struct CHOOSECOLORW {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;     // in: the start colour with CC_RGBINIT; out: the choice
    COLORREF* lpCustColors; // 16 colours, kept by the caller
    DWORD Flags;
    LPARAM lCustData;
    void* lpfnHook;
    LPCWSTR lpTemplateName;
};

struct CHOOSEFONTW {
    DWORD lStructSize;
    HWND hwndOwner;
    void* hDC;
    LOGFONTW* lpLogFont; // out: the choice; in only with CF_INITTOLOGFONTSTRUCT
    int iPointSize;      // out: tenths of a point
    DWORD Flags;
    COLORREF rgbColors;
    LPARAM lCustData;
    void* lpfnHook;
    LPCWSTR lpTemplateName;
    HINSTANCE hInstance;
    LPWSTR lpszStyle;
    WORD nFontType;
    int nSizeMin; // with CF_LIMITSIZE
    int nSizeMax;
};

// TRUE when the user chose; FALSE when cancelled or the structure is unusable.
BOOL ChooseColorW(CHOOSECOLORW* choice);
BOOL ChooseFontW(CHOOSEFONTW* choice);
#define MB_BEEP_SIMPLE 0xFFFFFFFF
BOOL MessageBeep(UINT type);

typedef BOOL (*WinRtColorDialogHandler)(CHOOSECOLORW* choice);
typedef BOOL (*WinRtFontDialogHandler)(CHOOSEFONTW* choice);
typedef void (*WinRtBeepHandler)(UINT type);
void WinRtSetCommonDialogHandlers(WinRtColorDialogHandler color, WinRtFontDialogHandler font,
                                  WinRtBeepHandler beep);
