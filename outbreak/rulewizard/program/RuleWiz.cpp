// The rule wizard.  Its windows are not built yet; the program file already carries the rule
// file's key names for the readers that load it as a resource library.
#include <cstdio>

int main() {
    std::fprintf(stderr, "RuleWiz: the rule wizard's windows are not available in this build\n");
    return 1;
}
