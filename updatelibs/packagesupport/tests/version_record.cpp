// A library that carries only a version record: the program of an older product release, for the
// package library's version gates.
int vhx_version_record_holder() {
    return 0;
}
