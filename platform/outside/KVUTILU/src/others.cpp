// The exports this build does not offer: each answers 0 with ERROR_NOT_SUPPORTED.
#include "kvutilu_names.h"
#include "winrt/kernel.h"
#include "winrt/winerror.h"

// Makes an exported C function of each name in KVUTILU_OTHERS; it accepts any arguments and reads
// none, so adding a name to that list is enough to define its stub.
#define KVUTILU_NOT_SUPPORTED(name)                                                                          \
    extern "C" __attribute__((visibility("default"))) int name(...) {                                        \
        SetLastError(ERROR_NOT_SUPPORTED);                                                                   \
        return 0;                                                                                            \
    }
KVUTILU_OTHERS(KVUTILU_NOT_SUPPORTED)
