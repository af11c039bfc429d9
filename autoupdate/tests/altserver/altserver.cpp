// A COM server for the registration test that works only when its dependency libaltdep.so, which
// lies beside it alone, was found: registering answers S_OK when the dependency gives its value.
#include <cstdint>

extern "C" int AltDepValue();

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
    return AltDepValue() == 40 ? 0 : 1;
}

extern "C" __attribute__((visibility("default"))) int32_t DllUnregisterServer() {
    return AltDepValue() == 40 ? 0 : 1;
}
