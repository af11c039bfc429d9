// Checks of the archives the decomposition library unpacks, which it takes what it can from without a
// word when they are cut or damaged: each one's structure is walked to its end and its checksums
// are verified, so that a partial reading is reported as not scanned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace txscan {

// The library's type name and the archive's bytes: 0 when whole (or not one of these), else the
// not-scanned reason (truncated, corrupt).
uint16_t ContainerReason(const char* type, const uint8_t* data, size_t size);

// A member as the archive's headers declare it, with the CRC-32 of its data.
struct ExpectedMember {
    std::string name;
    uint64_t size;
    uint32_t crc;
};

// The members of the archives whose members the library hands over unchecked (arj), so that each is
// checked against its CRC-32; empty for other types.
std::vector<ExpectedMember> CheckedMembers(const char* type, const uint8_t* data, size_t size);

} // namespace txscan
