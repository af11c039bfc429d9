// Sessions in progress, progress reports and the local file.
#include "UlkaSession.h"

#include <mutex>
#include <set>

namespace ulka {

namespace {

std::mutex g_mutex;
std::set<Session*>& InProgress() {
    static std::set<Session*> sessions;
    return sessions;
}

} // namespace

Session::Session(ULKA_PROGRESS progress) : m_progress(progress) {
    std::lock_guard lock(g_mutex);
    InProgress().insert(this);
}

Session::~Session() {
    std::lock_guard lock(g_mutex);
    InProgress().erase(this);
}

bool Session::StopAll() {
    std::lock_guard lock(g_mutex);
    for (Session* session : InProgress())
        session->Stop();
    return !InProgress().empty();
}

void Session::ReportBlock(const std::string& remotePath) {
    if (m_progress)
        m_progress(remotePath.c_str(), "", nullptr, static_cast<int>(m_estimate));
    if (m_estimate < 85)
        m_estimate += 0.08;
}

void Session::ReportDone(const std::string& remotePath) {
    if (m_progress)
        m_progress(remotePath.c_str(), "", nullptr, 100);
}

bool LocalFile::Create(const std::string& path) {
    Close();
    m_file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return m_file != INVALID_HANDLE_VALUE;
}

bool LocalFile::Write(const char* data, int count) {
    DWORD written = 0;
    return WriteFile(m_file, data, static_cast<DWORD>(count), &written, nullptr) &&
           written == static_cast<DWORD>(count);
}

void LocalFile::Close() {
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}

} // namespace ulka
