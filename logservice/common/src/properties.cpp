/*
 * Holds named values and collections of them, and moves them to and from an archive. CProperties
 * keeps a list of CGeneralProperty, each owning one implementation object: either a value held in
 * a VARIANT or a reference to a range in a file. When stored, the implementation's class name goes
 * out first through the shared header table, and Load uses it to choose which class to create.
 */
#include "logcommon/properties.h"

#include "logcommon/text.h"
#include "variant_archive.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace logcommon {

Variant::Variant(int32_t value) : Variant() {
    v_.vt = VT_I4;
    v_.lVal = value;
}

Variant::Variant(const std::string& text) : Variant() {
    std::u16string wide = WideFromUtf8(text);
    v_.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (v_.bstrVal == nullptr) {
        throw std::bad_alloc();
    }
    // The type is set only once the string exists, so a failed allocation never leaves a VT_BSTR
    // without its text.
    v_.vt = VT_BSTR;
}

Variant::Variant(const VARIANT& value) : Variant() {
    if (FAILED(VariantCopy(&v_, &value))) {
        throw std::bad_alloc();
    }
}

Variant& Variant::operator=(const Variant& other) {
    if (this != &other) {
        // Copying first means a failed copy throws before this object changes; the swap then hands
        // the old value to the temporary.
        Variant copy(other);
        std::swap(v_, copy.v_);
    }
    return *this;
}

// Clears the old value first, so a caller can fill the returned VARIANT without leaking what it
// held.
VARIANT* Variant::Put() {
    VariantClear(&v_);
    return &v_;
}

// Two values are the same when StoreVariant writes identical bytes for them.
bool SameValue(const VARIANT& a, const VARIANT& b) {
    ArchiveWriter x;
    ArchiveWriter y;
    StoreVariant(x, a);
    StoreVariant(y, b);
    return x.Bytes() == y.Bytes();
}

void CImplGenProperty::Store(ArchiveWriter& out) const {
    out.PutText(name_);
    StoreVariant(out, value_.Get());
}

void CImplGenProperty::Load(ArchiveReader& in) {
    name_ = in.GetText();
    LoadVariant(in, *value_.Put());
}

// Anything but an array counts as a flat 1000. An array counts element size times all its
// dimensions: 3 by 4 elements of 2 bytes give 24.
size_t CImplGenProperty::GetStorageSize() const {
    const VARIANT& v = value_.Get();
    if (!(v.vt & VT_ARRAY) || v.parray == nullptr) {
        return 1000;
    }
    size_t elements = 1;
    for (unsigned i = 0; i < v.parray->cDims; ++i) {
        elements *= v.parray->rgsabound[i].cElements;
    }
    return v.parray->cbElements * elements;
}

void CDataProperty::Store(ArchiveWriter& out) const {
    out.PutText(name_);
    out.PutText(fileName_);
    out.PutDword(offset_);
    out.PutDword(length_);
}

void CDataProperty::Load(ArchiveReader& in) {
    name_ = in.GetText();
    fileName_ = in.GetText();
    offset_ = in.GetDword();
    length_ = in.GetDword();
}

CGeneralProperty::CGeneralProperty(const std::string& name, int32_t value)
    : impl_(std::make_unique<CImplGenProperty>(name, Variant(value).Get())) {}

CGeneralProperty& CGeneralProperty::operator=(const CGeneralProperty& other) {
    if (this != &other) {
        // Clones the implementation, so two properties never share one.
        impl_ = other.impl_->Clone();
    }
    return *this;
}

CGeneralProperty& CGeneralProperty::operator=(const VARIANT& value) {
    // The result holds a plain value even if a file range was there before. The new object is
    // built before the old one is released, so its name can still be read here.
    impl_ = std::make_unique<CImplGenProperty>(impl_->GetName(), value);
    return *this;
}

void CGeneralProperty::Store(ArchiveWriter& out, ObjectHeaderWriter& headers) const {
    headers.Put(out, impl_->ClassName(), 1);
    impl_->Store(out);
}

void CGeneralProperty::Load(ArchiveReader& in, ObjectHeaderReader& headers) {
    uint16_t schema = 0;
    std::string className = headers.Get(in, schema);
    // Loads into a fresh object and takes it over only on success; a failed load leaves the
    // current property as it was.
    std::unique_ptr<BaseProperty> loaded;
    if (className == CImplGenProperty::kClassName) {
        loaded = std::make_unique<CImplGenProperty>();
    } else if (className == CDataProperty::kClassName) {
        loaded = std::make_unique<CDataProperty>();
    }
    if (!loaded || schema != 1) {
        in.Fail();
        return;
    }
    loaded->Load(in);
    if (in.Ok()) {
        impl_ = std::move(loaded);
    }
}

// Grows by an eighth of the size, held between 4 and 1024: an empty list reserves 4, 80 items add
// 10, and 10000 add 1024. Taking the property by value keeps it valid through the reallocation,
// even if it was copied from this list.
void CProperties::Append(CGeneralProperty property) {
    if (items_.size() == items_.capacity()) {
        size_t grow = std::clamp<size_t>(items_.size() / 8, 4, 1024);
        items_.reserve(items_.size() + grow);
    }
    items_.push_back(std::move(property));
}

// Replaces the first property of that name in place, keeping its index, or appends a new one.
// Returns the index either way.
int CProperties::SetValue(const std::string& name, const VARIANT& value) {
    int index = Find(name);
    if (index >= 0) {
        items_[static_cast<size_t>(index)] = value;
        return index;
    }
    Append(CGeneralProperty(name, value));
    return Count() - 1;
}

int CProperties::SetString(const std::string& name, const char* text) {
    return SetValue(name, Variant(std::string(text == nullptr ? "" : text)).Get());
}

// Does not look for an existing name, so duplicates can arise; Find then returns the earliest.
int CProperties::Add(const CGeneralProperty& property) {
    Append(property);
    return Count() - 1;
}

int CProperties::Find(const std::string& name) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].GetName() == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Adds a property with a default Variant when the name is missing. The reference is valid only
// until the list next reallocates or is cleared.
CGeneralProperty& CProperties::Get(const std::string& name) {
    int index = Find(name);
    if (index < 0) {
        index = SetValue(name, Variant().Get());
    }
    return items_[static_cast<size_t>(index)];
}

size_t CProperties::StorageSize() const {
    size_t total = 0;
    for (const CGeneralProperty& p : items_) {
        total += p.GetStorageSize();
    }
    return total;
}

void CProperties::Store(ArchiveWriter& out, ObjectHeaderWriter& headers) const {
    out.PutDword(static_cast<uint32_t>(items_.size()));
    for (const CGeneralProperty& p : items_) {
        p.Store(out, headers);
    }
}

void CProperties::Load(ArchiveReader& in, ObjectHeaderReader& headers) {
    uint32_t count = in.GetDword();
    items_.clear();
    // Every property takes at least its two-byte header: a count beyond that is no collection.
    if (!in.Ok() || count > in.Remaining() / 2) {
        in.Fail();
        return;
    }
    items_.resize(count);
    for (CGeneralProperty& p : items_) {
        p.Load(in, headers);
        if (!in.Ok()) {
            // One bad property discards the whole list, so no half-loaded collection remains.
            items_.clear();
            return;
        }
    }
}

} // namespace logcommon
