// The language resources are preferred in.
#include "winrt/resources.h"

// English (United States) until the process's locale names the user interface language.
LANGID WinRtResourceLanguage() {
    return MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT);
}
