// File objects of the zip writer.
#include "FileObject.h"

#include "winrt/timeapi.h"

namespace zipwright {

// Gives the zip writer files to read, files to write and temporary files, all on Win32 handles. A
// reader notes its path and size when built and gets its handle only from a later open; the
// reading and writing kind shares that path, handle and size and keeps the size up to date as it
// writes. Deletion is only marked at first and carried out by the destructor, and both moving and
// temporary files rest on that. An empty path stands for an unusable object, which the opening and
// copying calls refuse.
std::string FileObject::Extension() const {
    std::string name = Name();
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1, 3);
}

// Copies first and then marks the source, so a ReadWriteFileObject's source disappears only when
// the object is destroyed. If the source cannot be marked, the copy is removed again and the move
// fails.
bool FileObject::MoveTo(const std::string& target) {
    if (!CopyTo(target))
        return false;
    if (MarkForDeletion())
        return true;
    DeleteFileA(target.c_str());
    return false;
}

ReadFileObject::ReadFileObject(const std::string& path)
    : m_path(path.size() <= kMaxPath ? path : std::string()) {
    if (m_path.empty())
        return;
    // This handle only serves to read the size. It allows other writers, unlike the one in Open,
    // so the size can be known for a file that Open cannot get.
    HANDLE file = CreateFileA(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD size = GetFileSize(file, nullptr);
        m_size = size == INVALID_FILE_SIZE ? 0 : size;
        CloseHandle(file);
    }
}

ReadFileObject::~ReadFileObject() {
    Close();
}

std::string ReadFileObject::Name() const {
    size_t slash = m_path.find_last_of("\\/");
    return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

WORD ReadFileObject::Date() {
    // Opens the file only if it was closed, and closes only what it opened itself, so a caller's
    // open handle stays as it was. If a step fails the date is 0.
    bool opened = !IsOpen() && Open();
    FILETIME written{}, local{};
    WORD date = 0, time = 0;
    if (IsOpen() && GetFileTime(m_file, nullptr, nullptr, &written) &&
        FileTimeToLocalFileTime(&written, &local))
        FileTimeToDosDateTime(&local, &date, &time);
    if (opened)
        Close();
    return date;
}

bool ReadFileObject::Open() {
    if (m_path.empty())
        return false;
    // Drops a handle still held from before, so opening again starts at position 0 and leaks
    // nothing.
    Close();
    m_file = CreateFileA(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return false;
    // Turns away pipes, consoles and other things that open by path but are not disk files.
    if (GetFileType(m_file) != FILE_TYPE_DISK) {
        Close();
        return false;
    }
    return true;
}

void ReadFileObject::Close() {
    if (IsOpen())
        CloseHandle(m_file);
    // Resetting the handle makes a second Close harmless, which matters because derived and base
    // destructors both call it.
    m_file = INVALID_HANDLE_VALUE;
}

// A result of 0 can mean the end of the file, a closed file or a failed read.
uint32_t ReadFileObject::Read(void* buffer, uint32_t count) {
    DWORD read = 0;
    if (!IsOpen() || !ReadFile(m_file, buffer, count, &read, nullptr))
        return 0;
    return read;
}

bool ReadFileObject::Seek(uint32_t position) {
    // The position just after the last byte is allowed; anything beyond it is not.
    if (!IsOpen() || position > Size())
        return false;
    return SetFilePointer(m_file, static_cast<LONG>(position), nullptr, FILE_BEGIN) == position;
}

uint32_t ReadFileObject::Tell() const {
    if (!IsOpen())
        return 0;
    DWORD position = SetFilePointer(m_file, 0, nullptr, FILE_CURRENT);
    return position == INVALID_SET_FILE_POINTER ? 0 : position;
}

bool ReadFileObject::CopyTo(const std::string& target) {
    return !m_path.empty() && CopyFileA(m_path.c_str(), target.c_str(), FALSE);
}

ReadWriteFileObject::~ReadWriteFileObject() {
    // The handle must go first: it was opened without delete sharing, so the file could not be
    // deleted while it is open.
    Close();
    if (m_deleting)
        DeleteFileA(m_path.c_str());
}

// A read-only file cannot be opened for writing, so the attributes are set to normal and the old
// ones kept for Truncate to put back. The invalid value means there was no file to read them from.
void ReadWriteFileObject::SaveAndClearAttributes() {
    m_attributes = GetFileAttributesA(m_path.c_str());
    if (m_attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesA(m_path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

bool ReadWriteFileObject::OpenForWriting(DWORD disposition) {
    if (m_path.empty())
        return false;
    Close();
    SaveAndClearAttributes();
    m_file = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!IsOpen())
        return false;
    // Read again from the handle because CREATE_ALWAYS empties an existing file, while
    // OPEN_EXISTING keeps its length.
    DWORD size = GetFileSize(m_file, nullptr);
    m_size = size == INVALID_FILE_SIZE ? 0 : size;
    return true;
}

bool ReadWriteFileObject::OpenReadWrite() {
    return OpenForWriting(OPEN_EXISTING);
}

bool ReadWriteFileObject::Create() {
    return OpenForWriting(CREATE_ALWAYS);
}

uint32_t ReadWriteFileObject::Read(void* buffer, uint32_t count) {
    // Once marked for deletion the object yields no more data, even if its handle is still open.
    return m_deleting ? 0 : ReadFileObject::Read(buffer, count);
}

uint32_t ReadWriteFileObject::Write(const void* buffer, uint32_t count) {
    DWORD written = 0;
    if (!IsOpen() || !WriteFile(m_file, buffer, count, &written, nullptr))
        return 0;
    // The size grows only when a write ends past it: with 100 bytes, ten written at 20 leave 100,
    // ten written at 95 make it 105.
    uint32_t position = Tell();
    if (position > m_size)
        m_size = position;
    return written;
}

bool ReadWriteFileObject::Truncate(uint32_t position) {
    // SetEndOfFile cuts at the current position, so the seek has to come first.
    if (!IsOpen() || SetFilePointer(m_file, static_cast<LONG>(position), nullptr, FILE_BEGIN) != position ||
        !SetEndOfFile(m_file))
        return false;
    m_size = position;
    Close();
    if (m_attributes != INVALID_FILE_ATTRIBUTES)
        SetFileAttributesA(m_path.c_str(), m_attributes);
    m_file = CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return IsOpen();
}

bool ReadWriteFileObject::MarkForDeletion() {
    if (m_path.empty())
        return false;
    m_deleting = true;
    return true;
}

bool ReadWriteFileObject::Rename(const std::string& target) {
    if (m_path.empty() || target.size() > kMaxPath)
        return false;
    Close();
    if (!MoveFileExA(m_path.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
        return false;
    // Changed only after the move succeeded, so reopening and a later deletion use the name the
    // file really has. After a failed move the old path stays and the file is left closed.
    m_path = target;
    return Open();
}

TempFileObject::TempFileObject() {
    char dir[MAX_PATH + 1], name[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof dir, dir);
    // A length as large as the buffer or larger means the path did not fit. On this return m_inner
    // stays null.
    if (length == 0 || length >= sizeof dir || GetTempFileNameA(dir, "WFV", 0, name) == 0)
        return;
    auto inner = std::make_unique<ReadWriteFileObject>(name);
    if (!inner->Create()) {
        // GetTempFileNameA with 0 has already created the file, so it is removed when it cannot be
        // opened.
        DeleteFileA(name);
        return;
    }
    m_inner = std::move(inner);
}

TempFileObject::~TempFileObject() {
    if (m_inner) {
        // Only marks the file; it is deleted when m_inner is destroyed after this body.
        m_inner->MarkForDeletion();
        m_inner->Close();
    }
}

} // namespace zipwright
