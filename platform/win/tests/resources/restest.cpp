// The resource test library's code: loading it as a library runs this, loading it for its
// resources must not.
#include <cstdlib>

namespace {
struct MarkLoaded {
    MarkLoaded() { setenv("RESTEST_CODE_RAN", "1", 1); }
} markLoaded;
} // namespace

extern "C" int ResTestAnswer() {
    return 42;
}
