// A small shared library that the loader and version tests load as "testlib.DLL".
namespace {
int loads = 0;
struct CountLoad {
    CountLoad() { ++loads; }
} countLoad;
} // namespace

extern "C" int TestLibAdd(int a, int b) {
    return a + b;
}

// How many times this copy of the library was initialised: 1 unless it was unloaded and loaded.
extern "C" int TestLibLoads() {
    return loads;
}
