// MS-DOS dates and times of file times, in local time, for the file and stream functions.
#pragma once
#include "winrt/wintypes.h"

namespace txkrnl {

bool ToDosDateTime(const FILETIME& time, WORD* date, WORD* dosTime);
bool FromDosDateTime(WORD date, WORD dosTime, FILETIME* time);

} // namespace txkrnl
