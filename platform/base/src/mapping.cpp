// RAII for mmap'ed ranges.
#include "plshm/mapping.h"

#include <sys/mman.h>
#include <utility>

namespace plshm {

// The source ends up null, so its destructor skips munmap and the range is unmapped once.
Mapping::Mapping(Mapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
    // A self-move would otherwise unmap the range and then keep its dead address.
    if (this != &other) {
        if (address_)
            ::munmap(address_, length_);
        address_ = std::exchange(other.address_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

Mapping::~Mapping() {
    if (address_)
        ::munmap(address_, length_);
}

} // namespace plshm
