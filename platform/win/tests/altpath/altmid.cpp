// Needed by altmain.so; needs libaltdep.so, which lies beside it only.
extern "C" int AltDepValue();

extern "C" __attribute__((visibility("default"))) int AltMidValue() {
    return AltDepValue() + 2;
}
