// The library the altered-search-path test loads: its dependencies lie beside it only.
extern "C" int AltMidValue();

extern "C" __attribute__((visibility("default"))) int AltMainValue() {
    return AltMidValue() * 10;
}
