// Helper program for the process list tests: a process with a name longer than the kernel keeps,
// that runs until its standard input ends.
#include <unistd.h>

int main() {
    char buffer[64];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
