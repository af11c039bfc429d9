// Outside text inside a selection formula's quotes.
#pragma once
#include "CVH_UT_String.h"

// The text with every quote and backslash escaped, so that it stays one formula text.
CVH_UT_String vhQuoteFormulaText(const CVH_UT_String& strText);
