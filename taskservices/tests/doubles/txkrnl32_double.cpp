// A double of the file and disk library: the archive binding loads it first and calls nothing.
extern "C" __attribute__((visibility("default"))) int txKrnlDoubleLoaded(void) {
    return 1;
}
