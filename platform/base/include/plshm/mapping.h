// One mapped range of a shared segment; unmapped when the object goes.
#pragma once
#include <cstddef>

namespace plshm {

class Mapping {
  public:
    Mapping() = default;
    Mapping(void* address, size_t length) : address_(address), length_(length) {}
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&& other) noexcept;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping();

    void* data() const { return address_; }
    size_t size() const { return length_; }
    explicit operator bool() const { return address_ != nullptr; }
    template <class T> T* as() const { return static_cast<T*>(address_); }

  private:
    void* address_ = nullptr;
    size_t length_ = 0;
};

} // namespace plshm
