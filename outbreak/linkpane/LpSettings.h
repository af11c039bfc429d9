// What a link control keeps and persists.
#pragma once
#include "LpLinkSyntax.h"
#include "winrt/wingdi.h"

#include <vector>

struct LpSettings {
    DWORD cx = 0; // extent in HIMETRIC
    DWORD cy = 0;
    LONG createOnStartup = 0;
    LONG valueOk = 1;
    LONG valueCancel = 0;
    COLORREF linkColor = 0;
    std::vector<LpPair> pairs;
    std::vector<LpText> classIds; // the class id of the pair at the same position
    LpText text;
    LOGFONTW font{};
};
