// The "%f" text of a number in a buffer sized to the text.
#include "CVH_UT_NumberText.h"

#include <cstdio>
#include <vector>

CVH_UT_String VhNumberText(double dValue) {
    int iLength = std::snprintf(nullptr, 0, "%f", dValue);
    if (iLength < 0)
        return CVH_UT_String();
    std::vector<char> text(static_cast<size_t>(iLength) + 1);
    std::snprintf(text.data(), text.size(), "%f", dValue);
    return CVH_UT_String(text.data());
}
