// A library that needs another that is not where the loader looks: it cannot run, yet its
// resources can be read.
extern "C" int AltDepValue();
extern "C" int NeedsMissing() {
    return AltDepValue();
}
