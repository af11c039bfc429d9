// Reading the items of the server anti-spam document: found by their exact names, and only values of
// the kind asked for, so that a field stored with another type counts as missing.
#pragma once
#include <vector>
#include "notesrt/global.h"

class CVH_CM_Config;
class CVH_UT_String;

namespace VHSpamSettingsItems {

// The item's text values in order; none when the item is missing or does not hold texts.
std::vector<const CVH_UT_String*> Texts(CVH_CM_Config& rDoc, const char* pszName);
// The first text value; null when there is none.
const CVH_UT_String* FirstText(CVH_CM_Config& rDoc, const char* pszName);
// TRUE with the first number value when the item holds numbers and that one is finite.
BOOL FirstNumber(CVH_CM_Config& rDoc, const char* pszName, double* pdValue);

} // namespace VHSpamSettingsItems
