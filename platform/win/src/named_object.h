// Named kernel objects in shared segments: one namespace for mutexes and mappings, as on the
// original platform, so a name in use by one kind cannot be opened as the other.
#pragma once
#include "plshm/segment.h"
#include "winrt/kernel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace winrt {

enum class ObjectKind : uint32_t { Mutex = 1, Mapping = 2, Event = 3 };

// First bytes of every object's segment.
struct ObjectHeader {
    uint32_t magic;
    uint32_t kind;
    uint64_t size; // mappings: the size of the data, which starts at kHeaderPage
    uint8_t reserved[48];
};
static_assert(sizeof(ObjectHeader) == 64);

constexpr uint32_t kObjectMagic = 0x4F4B5257;
constexpr size_t kHeaderPage = 4096;

struct NamedObject {
    std::unique_ptr<plshm::Segment> segment;
    plshm::Mapping header; // the first page, writable
    bool created = false;
};

// Creates or opens the object called name.  A creator gets fileSize zero-filled bytes and runs
// initialise on the header page (mapped where the object keeps it) before any other process can
// see the object.  On failure the
// result is empty and error holds the last-error code.
NamedObject OpenNamedObject(const std::string& name, ObjectKind kind, uint64_t fileSize, bool mayCreate,
                            const std::function<bool(ObjectHeader*)>& initialise, DWORD& error);

// UTF-16 name to the UTF-8 that names the object; lone surrogates are kept as their 3-byte forms so
// that different names stay different.
std::string NarrowName(const WCHAR* name);

} // namespace winrt
