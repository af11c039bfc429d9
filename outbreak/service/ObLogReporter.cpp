/*
 * Opens a log client for the service and sends its numbered messages there. The constructor
 * creates the log context from the component name and the program version, then a logger on a
 * database path; Report turns an id and its inserts into a line. The destructor releases the
 * logger before the context it was created under.
 */
#include "outbreak/service/ObLogReporter.h"
#include <cstdio>
#include "logsink.h"
#include "outbreak/service/ObMessages.h"
#include "winrt/version.h"

namespace {

constexpr DWORD kErrorLevel = 1, kInformationLevel = 3;

std::u16string DirectoryOf(const std::u16string& path) {
    size_t last = path.find_last_of(u"\\/");
    return last == std::u16string::npos ? std::u16string() : path.substr(0, last);
}

} // namespace

std::u16string ObProductVersion(const std::u16string& programPath) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(programPath.c_str(), &handle);
    if (size == 0)
        return {};
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(programPath.c_str(), 0, size, block.data()))
        return {};
    void* data = nullptr;
    UINT length = 0;
    // The translation entry is two WORDs, language and code page, so fewer than 4 bytes cannot be
    // used.
    if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &data, &length) || length < 4)
        return {};
    const WORD* translation = static_cast<const WORD*>(data);
    char key[64];
    // Both are written as four hex digits: 0x0409 and 0x04b0 give
    // "\StringFileInfo\040904b0\ProductVersion".
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\ProductVersion", translation[0],
                  translation[1]);
    std::u16string wideKey(key, key + std::char_traits<char>::length(key));
    if (!VerQueryValueW(block.data(), wideKey.c_str(), &data, &length) || length == 0)
        return {};
    std::u16string version(static_cast<const char16_t*>(data));
    return version.substr(0, 128);
}

ObLogReporter::ObLogReporter(HMODULE language, const std::u16string& programPath) : m_language(language) {
    std::u16string component = ObMessageText(language, 957).substr(0, 50);
    // On failure the destination stays null, and Ok() reports false.
    if (!CreateLogContextW(component.c_str(), ObProductVersion(programPath).c_str()))
        return;
    WCHAR path[1024] = {};
    DWORD n = language != nullptr ? GetModuleFileNameW(language, path, 1024) : 0;
    // A result of 1024 means the path was cut off, so it is treated as no path and the program's
    // directory is used instead.
    std::u16string directory = DirectoryOf(std::u16string(path, n < 1024 ? n : 0));
    if (directory.empty())
        directory = DirectoryOf(programPath);
    // The log writer takes the name as it is: the separator of the directory's own kind.
    m_database =
        directory + (directory.find(u'/') != std::u16string::npos ? u"/" : u"\\") + u"OutbreakLog.mdb";
    m_destination = CreateAPipeLoggerW(u".", m_database.c_str());
}

ObLogReporter::~ObLogReporter() {
    if (m_destination != nullptr)
        DeletePipeLogger(m_destination);
    DeleteLogContext();
}

void ObLogReporter::Report(int id, bool error, const std::vector<std::u16string>& inserts) {
    std::u16string text = ObMessageText(m_language, id, inserts);
    LogExchW(error ? kErrorLevel : kInformationLevel, text.c_str(), u"");
}
