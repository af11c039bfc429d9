// The innermost library of the altered-search-path test: needed by libaltmid.so only.
extern "C" __attribute__((visibility("default"))) int AltDepValue() {
    return 40;
}
