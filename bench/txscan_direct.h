// The stand-in anti-virus engine loaded from its directory and scanning objects held in memory or
// read from a file, as the benches call it directly (without a scanning session around it).
#pragma once
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include "txscan32.h"

namespace benchsupport {

// Bytes as lower-case hexadecimal digits, as the reference scanner's signature lines take them.
inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char ch : bytes) {
        hex += digits[ch >> 4];
        hex += digits[ch & 15];
    }
    return hex;
}

// Serves the engine's I/O requests over one object, a memory buffer or an open file, and counts the
// findings and not-scanned reports.
struct ScanObject {
    const std::string* data = nullptr; // or
    int fd = -1;
    uint64_t pos = 0;
    size_t found = 0;
    size_t notScanned = 0;

    uint64_t Size() const {
        struct stat st {};
        return data != nullptr ? data->size() : fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
    size_t Read(void* buffer, size_t want) {
        uint64_t size = Size();
        size_t n = pos < size ? static_cast<size_t>(std::min<uint64_t>(want, size - pos)) : 0;
        if (data != nullptr) {
            std::memcpy(buffer, data->data() + pos, n);
        } else {
            ssize_t got = pread(fd, buffer, n, static_cast<off_t>(pos));
            n = got > 0 ? static_cast<size_t>(got) : 0;
        }
        pos += n;
        return n;
    }

    static uint32_t Callback(void* record, uint16_t message, uint32_t, uintptr_t param2) {
        auto* self = reinterpret_cast<ScanObject*>(static_cast<AV_CALLBACKRECORD*>(record)->userValue);
        if (message == AVM_INFECTED)
            ++self->found;
        if (message == AVM_NOT_SCANNED)
            ++self->notScanned;
        if (message != AVM_IO)
            return 0;
        auto& r = *reinterpret_cast<AV_IOREQUEST*>(param2);
        switch (r.wCode) {
        case AVIO_OPEN:
            self->pos = 0;
            r.value = 1;
            break;
        case AVIO_SIZE:
            r.value = static_cast<uintptr_t>(self->Size());
            break;
        case AVIO_FULL_NAME:
            std::strcpy(reinterpret_cast<char*>(r.value), "C:\\scan\\dummy.com");
            r.value = 1;
            break;
        case AVIO_SEEK_SET:
            self->pos = r.value;
            r.value = 1;
            break;
        case AVIO_READ:
            r.value = self->Read(r.pBuffer, r.value);
            break;
        default:
            r.value = 0;
        }
        return 0;
    }
};

class Engine {
  public:
    explicit Engine(const std::string& dir) {
        m_lib = dlopen((dir + "/txscan32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_lib == nullptr)
            return;
        auto init = reinterpret_cast<AV_INITIALISE_FN>(dlsym(m_lib, "_AVInitialise"));
        scan = reinterpret_cast<AV_SCANOBJECT_FN>(dlsym(m_lib, "_AVScanObject"));
        AV_PARAM p{AV_PARAM_SIZE, AVP_ENGINE_DIR, static_cast<uint32_t>(dir.size()),
                   reinterpret_cast<uintptr_t>(dir.data())};
        AV_PARAMETERS header{AV_PARAMETERS_SIZE, 1, &p};
        EngineInitResult result{};
        result.wSize = ENGINE_INIT_RESULT_SIZE;
        if (init(&header, &result) == AVERR_OK)
            handle = reinterpret_cast<void*>(static_cast<uintptr_t>(result.dwHandle));
    }
    // The findings in an object held in memory.
    size_t Scan(const std::string& data, bool archives) {
        ScanObject object;
        object.data = &data;
        Run(object, archives);
        return object.found;
    }
    // An object read from an open file, with its archives opened.
    ScanObject ScanFile(int fd) {
        ScanObject object;
        object.fd = fd;
        Run(object, true);
        return object;
    }
    AV_SCANOBJECT_FN scan = nullptr;
    void* handle = nullptr;

  private:
    void Run(ScanObject& object, bool archives) {
        AV_PARAM p[4] = {{AV_PARAM_SIZE, AVP_CALLBACK, 4, reinterpret_cast<uintptr_t>(&ScanObject::Callback)},
                         {AV_PARAM_SIZE, AVP_USER_VALUE, 8, reinterpret_cast<uintptr_t>(&object)},
                         {AV_PARAM_SIZE, AVP_SCAN, 0, 0},
                         {AV_PARAM_SIZE, AVP_SCAN_ARCHIVES, 0, 0}};
        AV_PARAMETERS header{AV_PARAMETERS_SIZE, static_cast<uint16_t>(archives ? 4 : 3), p};
        scan(handle, &header, nullptr);
    }
    void* m_lib = nullptr;
};

} // namespace benchsupport
