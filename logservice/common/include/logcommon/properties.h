// Named values that queries, parameters and rows carry between the log server and the writer, in
// an ordered collection with an archive form.  A property is a plain value (a VARIANT) or a run of
// bytes in a quarantine extent file that the writer reads itself.
#pragma once
#include "logcommon/archive.h"
#include "logcommon/object_header.h"
#include "winrt/oleauto.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace logcommon {

// A VARIANT owned by value.
class Variant {
  public:
    Variant() { VariantInit(&v_); }
    explicit Variant(int32_t value);
    explicit Variant(const std::string& text); // a BSTR
    explicit Variant(const VARIANT& value);
    Variant(const Variant& other) : Variant(other.v_) {}
    Variant& operator=(const Variant& other);
    ~Variant() { VariantClear(&v_); }

    const VARIANT& Get() const { return v_; }
    VARIANT* Put(); // cleared, for a callee to fill

  private:
    VARIANT v_;
};

bool SameValue(const VARIANT& a, const VARIANT& b);

class BaseProperty {
  public:
    virtual ~BaseProperty() = default;
    virtual const char* ClassName() const = 0;
    // Stores or loads the body after the object header.
    virtual void Store(ArchiveWriter& out) const = 0;
    virtual void Load(ArchiveReader& in) = 0;
    virtual size_t GetStorageSize() const = 0;
    virtual const std::string& GetName() const = 0;
    virtual std::unique_ptr<BaseProperty> Clone() const = 0;
    virtual std::unique_ptr<BaseProperty> CreateNew() const = 0;
    virtual const VARIANT& GetValue() const = 0;
};

class CImplGenProperty : public BaseProperty {
  public:
    static constexpr const char* kClassName = "CImplGenProperty";
    CImplGenProperty() = default;
    CImplGenProperty(std::string name, const VARIANT& value) : name_(std::move(name)), value_(value) {}

    const char* ClassName() const override { return kClassName; }
    void Store(ArchiveWriter& out) const override;
    void Load(ArchiveReader& in) override;
    // 1000 for a single value, element size times elements for an array.
    size_t GetStorageSize() const override;
    const std::string& GetName() const override { return name_; }
    std::unique_ptr<BaseProperty> Clone() const override { return std::make_unique<CImplGenProperty>(*this); }
    std::unique_ptr<BaseProperty> CreateNew() const override { return std::make_unique<CImplGenProperty>(); }
    const VARIANT& GetValue() const override { return value_.Get(); }

  private:
    std::string name_;
    Variant value_;
};

class CDataProperty : public BaseProperty {
  public:
    static constexpr const char* kClassName = "CDataProperty";
    CDataProperty() = default;
    CDataProperty(std::string name, std::string fileName, uint32_t offset, uint32_t length)
        : name_(std::move(name)), fileName_(std::move(fileName)), offset_(offset), length_(length) {}

    const char* ClassName() const override { return kClassName; }
    void Store(ArchiveWriter& out) const override;
    void Load(ArchiveReader& in) override;
    size_t GetStorageSize() const override { return 4 * fileName_.size() + 24; }
    const std::string& GetName() const override { return name_; }
    std::unique_ptr<BaseProperty> Clone() const override { return std::make_unique<CDataProperty>(*this); }
    std::unique_ptr<BaseProperty> CreateNew() const override { return std::make_unique<CDataProperty>(); }
    // A placeholder: the 32-bit integer 0.
    const VARIANT& GetValue() const override { return placeholder_.Get(); }

    const std::string& FileName() const { return fileName_; }
    uint32_t Offset() const { return offset_; }
    uint32_t Length() const { return length_; }

  private:
    std::string name_;
    std::string fileName_;
    uint32_t offset_ = 0;
    uint32_t length_ = 0;
    Variant placeholder_{int32_t{0}};
};

// The value a collection holds: one property of either class.
class CGeneralProperty {
  public:
    CGeneralProperty() : impl_(std::make_unique<CImplGenProperty>()) {}
    CGeneralProperty(const std::string& name, const VARIANT& value)
        : impl_(std::make_unique<CImplGenProperty>(name, value)) {}
    CGeneralProperty(const std::string& name, int32_t value);
    explicit CGeneralProperty(const BaseProperty& property) : impl_(property.Clone()) {}
    CGeneralProperty(const CGeneralProperty& other) : impl_(other.impl_->Clone()) {}
    CGeneralProperty& operator=(const CGeneralProperty& other);
    // Keeps the name; the value becomes a plain one.
    CGeneralProperty& operator=(const VARIANT& value);

    Variant GetValue() const { return Variant(impl_->GetValue()); }
    const std::string& GetName() const { return impl_->GetName(); }
    size_t GetStorageSize() const { return impl_->GetStorageSize(); }
    const BaseProperty& Impl() const { return *impl_; }

    void Store(ArchiveWriter& out, ObjectHeaderWriter& headers) const;
    // Fails the reader on a class that is no property.
    void Load(ArchiveReader& in, ObjectHeaderReader& headers);

  private:
    std::unique_ptr<BaseProperty> impl_;
};

class CProperties {
  public:
    int SetValue(const std::string& name, const VARIANT& value);
    int SetString(const std::string& name, const char* text);
    int Add(const CGeneralProperty& property);
    int Find(const std::string& name) const; // -1 when absent; case matters
    CGeneralProperty& Get(const std::string& name);
    CGeneralProperty& At(int index) { return items_.at(static_cast<size_t>(index)); }
    const CGeneralProperty& At(int index) const { return items_.at(static_cast<size_t>(index)); }
    int Count() const { return static_cast<int>(items_.size()); }
    void RemoveAll() { items_.clear(); }
    size_t StorageSize() const;

    void Store(ArchiveWriter& out, ObjectHeaderWriter& headers) const;
    void Load(ArchiveReader& in, ObjectHeaderReader& headers);

  private:
    void Append(CGeneralProperty property);
    std::vector<CGeneralProperty> items_;
};

} // namespace logcommon
