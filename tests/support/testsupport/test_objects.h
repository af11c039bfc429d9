// What the engine's tests and the scanning tests scan: the standard test file and our own test
// signatures, each assembled at run time so that no file of the sources carries it whole.
#pragma once
#include <string>

namespace testsupport {

inline std::string TestFile() {
    return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EIC") + "AR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}
// A signature the engine can repair by removing it.
inline std::string CleanableVirus() {
    return std::string("TALVEX-TEST-VIRUS-") + "CLEANABLE-7731";
}
// A signature the engine cannot repair.
inline std::string PlainVirus() {
    return std::string("TALVEX-TEST-VIRUS-") + "PLAIN-4412";
}

// A signature the engine takes its time over (about 90 s, or until the scan is told to stop).
inline std::string SlowMarker() {
    return std::string("TALVEX-TEST-") + "SLOW-9905";
}

} // namespace testsupport
