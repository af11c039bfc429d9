// The language resources are preferred in.
#include "winrt/resources.h"
#include "winrt/winnls.h"

// The user interface language of the process's locale.
LANGID WinRtResourceLanguage() {
    return GetUserDefaultUILanguage();
}
