// Process-lifetime singletons of the Windows side: created on first use and never destroyed, so
// that calls made while the process exits still find them.  When this code is linked into a
// library that is unloaded, the leak checker can no longer see the pointer; it is told the object
// is kept on purpose.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define WINRT_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WINRT_LSAN 1
#endif
#endif
#ifdef WINRT_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace winrt {

template <typename T> T* KeepForever(T* object) {
#ifdef WINRT_LSAN
    __lsan_ignore_object(object);
#endif
    return object;
}

} // namespace winrt
