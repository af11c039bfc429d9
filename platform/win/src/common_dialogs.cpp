// The colour and font dialogs and the beep go to the handlers the window layer installs.
#include "winrt/commdlg.h"

namespace {
// Passes the colour dialog, the font dialog and the beep to three process-wide handlers, which
// start null and are replaced together by one setter call. A dialog without a handler, or with a
// structure of the wrong size, returns FALSE; the beep returns TRUE either way.
WinRtColorDialogHandler colorHandler = nullptr;
WinRtFontDialogHandler fontHandler = nullptr;
WinRtBeepHandler beepHandler = nullptr;
} // namespace

void WinRtSetCommonDialogHandlers(WinRtColorDialogHandler color, WinRtFontDialogHandler font,
                                  WinRtBeepHandler beep) {
    colorHandler = color;
    fontHandler = font;
    beepHandler = beep;
}

BOOL ChooseColorW(CHOOSECOLORW* choice) {
    if (!choice || choice->lStructSize != sizeof(CHOOSECOLORW) || !colorHandler)
        return FALSE;
    return colorHandler(choice);
}

BOOL ChooseFontW(CHOOSEFONTW* choice) {
    if (!choice || choice->lStructSize != sizeof(CHOOSEFONTW) || !choice->lpLogFont || !fontHandler)
        return FALSE;
    // The bounds matter only under CF_LIMITSIZE; equal ones pass, so 10 to 10 permits a single
    // size.
    if ((choice->Flags & CF_LIMITSIZE) && choice->nSizeMin > choice->nSizeMax)
        return FALSE;
    return fontHandler(choice);
}

BOOL MessageBeep(UINT type) {
    if (beepHandler)
        beepHandler(type);
    return TRUE;
}
