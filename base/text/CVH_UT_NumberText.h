// The "%f" text of a number, whatever its size.
#pragma once
#include "CVH_UT_String.h"

// Six decimals, every digit of the integral part kept (1e300 is 301 digits before the point).
CVH_UT_String VhNumberText(double dValue);
