// The zip writer's file objects over the Windows file calls: a named file to read, one to read and
// write, and a temporary file that disappears with its object.  Operations a class does not offer
// do nothing and return 0 or false.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include "winrt/fileapi.h"

namespace zipwright {

// Longest path a file object takes.
constexpr size_t kMaxPath = 359;

class FileObject {
  public:
    virtual ~FileObject() = default;

    virtual std::string Name() const { return {}; }
    virtual std::string FullPath() const { return {}; }
    virtual uint32_t Size() const { return 0; }
    // The last-write time as an MS-DOS date.
    virtual WORD Date() { return 0; }
    virtual bool Open() { return false; }
    virtual bool OpenReadWrite() { return false; }
    virtual bool Create() { return false; }
    virtual void Close() {}
    virtual uint32_t Read(void*, uint32_t) { return 0; }
    virtual uint32_t Write(const void*, uint32_t) { return 0; }
    virtual bool Seek(uint32_t) { return false; }
    virtual uint32_t Tell() const { return 0; }
    virtual bool Truncate(uint32_t) { return false; }
    virtual bool CopyTo(const std::string&) { return false; }
    virtual bool MarkForDeletion() { return false; }
    virtual bool Rename(const std::string&) { return false; }

    bool SeekFromCurrent(int32_t distance) { return Seek(Tell() + static_cast<uint32_t>(distance)); }
    bool SeekFromEnd(uint32_t distance) { return Seek(Size() - distance); }
    bool AtEnd() const { return Tell() >= Size(); }
    // Up to 3 characters after the last "." of the name; "" without one.
    std::string Extension() const;
    // Copy, then mark the source for deletion; the copy is removed again when that fails.
    bool MoveTo(const std::string& target);
};

class ReadFileObject : public FileObject {
  public:
    // The size is taken now, by opening the file once (0 when it cannot be opened).  A path longer
    // than kMaxPath makes an object that opens nothing.
    explicit ReadFileObject(const std::string& path);
    ~ReadFileObject() override;

    // The part of the path after its last separator (either one).
    std::string Name() const override;
    std::string FullPath() const override { return m_path; }
    uint32_t Size() const override { return m_size; }
    WORD Date() override;
    // Shared reading, sequential; a character device or pipe is refused.
    bool Open() override;
    void Close() override;
    uint32_t Read(void* buffer, uint32_t count) override;
    bool Seek(uint32_t position) override;
    uint32_t Tell() const override;
    bool CopyTo(const std::string& target) override;

  protected:
    bool IsOpen() const { return m_file != INVALID_HANDLE_VALUE; }

    std::string m_path;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    uint32_t m_size = 0;
};

class ReadWriteFileObject : public ReadFileObject {
  public:
    explicit ReadWriteFileObject(const std::string& path) : ReadFileObject(path) {}
    ~ReadWriteFileObject() override;

    uint32_t Size() const override { return m_deleting ? 0 : m_size; }
    bool OpenReadWrite() override;
    // Created or truncated, for reading and writing, size 0.
    bool Create() override;
    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t count) override;
    bool Truncate(uint32_t position) override;
    bool MarkForDeletion() override;
    bool Rename(const std::string& target) override;

  private:
    bool OpenForWriting(DWORD disposition);
    void SaveAndClearAttributes();

    DWORD m_attributes = INVALID_FILE_ATTRIBUTES;
    bool m_deleting = false;
};

// A file in the system's temporary directory, named uniquely from the prefix "WFV", created and
// opened for reading and writing when made, and deleted when destroyed.
class TempFileObject : public FileObject {
  public:
    TempFileObject();
    ~TempFileObject() override;

    bool Valid() const { return m_inner != nullptr; }
    std::string Name() const override { return m_inner ? m_inner->Name() : std::string(); }
    std::string FullPath() const override { return m_inner ? m_inner->FullPath() : std::string(); }
    uint32_t Size() const override { return m_inner ? m_inner->Size() : 0; }
    bool Open() override { return m_inner && m_inner->Open(); }
    void Close() override {
        if (m_inner)
            m_inner->Close();
    }
    uint32_t Read(void* buffer, uint32_t count) override {
        return m_inner ? m_inner->Read(buffer, count) : 0;
    }
    uint32_t Write(const void* buffer, uint32_t count) override {
        return m_inner ? m_inner->Write(buffer, count) : 0;
    }
    bool Seek(uint32_t position) override { return m_inner && m_inner->Seek(position); }
    uint32_t Tell() const override { return m_inner ? m_inner->Tell() : 0; }

  private:
    std::unique_ptr<ReadWriteFileObject> m_inner;
};

} // namespace zipwright
