// The stand-in anti-virus engine loaded from its directory and scanning objects held in memory, as
// the benches call it directly (without a scanning session around it).
#pragma once
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include "txscan32.h"

namespace benchsupport {

// Serves the engine's I/O requests over one memory object.
struct MemoryObject {
    const std::string* data;
    size_t pos = 0;
    size_t found = 0;

    static uint32_t Callback(void* record, uint16_t message, uint32_t, uintptr_t param2) {
        auto* self = reinterpret_cast<MemoryObject*>(static_cast<AV_CALLBACKRECORD*>(record)->userValue);
        if (message == AVM_INFECTED)
            ++self->found;
        if (message != AVM_IO)
            return 0;
        auto& r = *reinterpret_cast<AV_IOREQUEST*>(param2);
        size_t size = self->data->size();
        switch (r.wCode) {
        case AVIO_OPEN:
            self->pos = 0;
            r.value = 1;
            break;
        case AVIO_SIZE:
            r.value = size;
            break;
        case AVIO_FULL_NAME:
            std::strcpy(reinterpret_cast<char*>(r.value), "C:\\scan\\dummy.com");
            r.value = 1;
            break;
        case AVIO_SEEK_SET:
            self->pos = r.value;
            r.value = 1;
            break;
        case AVIO_READ: {
            size_t n = self->pos < size ? std::min<size_t>(r.value, size - self->pos) : 0;
            std::memcpy(r.pBuffer, self->data->data() + self->pos, n);
            self->pos += n;
            r.value = n;
            break;
        }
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
    size_t Scan(const std::string& data, bool archives) {
        MemoryObject object{&data};
        AV_PARAM p[4] = {
            {AV_PARAM_SIZE, AVP_CALLBACK, 4, reinterpret_cast<uintptr_t>(&MemoryObject::Callback)},
            {AV_PARAM_SIZE, AVP_USER_VALUE, 8, reinterpret_cast<uintptr_t>(&object)},
            {AV_PARAM_SIZE, AVP_SCAN, 0, 0},
            {AV_PARAM_SIZE, AVP_SCAN_ARCHIVES, 0, 0}};
        AV_PARAMETERS header{AV_PARAMETERS_SIZE, static_cast<uint16_t>(archives ? 4 : 3), p};
        scan(handle, &header, nullptr);
        return object.found;
    }
    AV_SCANOBJECT_FN scan = nullptr;
    void* handle = nullptr;

  private:
    void* m_lib = nullptr;
};

} // namespace benchsupport
