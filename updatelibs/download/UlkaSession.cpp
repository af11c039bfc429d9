// Sessions in progress, progress reports and the local file.
#include "UlkaSession.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

namespace ulka {

namespace {

// The estimate climbs by 0.08 per 2048 bytes whatever the size of one receive.
constexpr double kStepPerByte = 0.08 / 2048;
// One receive and one write per this many bytes: 2048-byte calls spent most of a transfer in the
// system calls themselves.
constexpr int kReceiveBuffer = 256 * 1024;

// Guards the set of living sessions, through which StopAll reaches transfers it has no other
// handle on. Each use of the set must hold this lock.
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

// Leaving the set under the lock keeps StopAll from calling Stop on a session that is already
// gone.
Session::~Session() {
    std::lock_guard lock(g_mutex);
    InProgress().erase(this);
}

bool Session::StopAll() {
    std::lock_guard lock(g_mutex);
    for (Session* session : InProgress())
        session->Stop();
    // Tells whether a session existed to be stopped, not that its transfer has ended.
    return !InProgress().empty();
}

void Session::ReportReceived(const std::string& remotePath, int bytes) {
    if (m_progress)
        m_progress(remotePath.c_str(), "", nullptr, static_cast<int>(m_estimate));
    // A full receive of 262144 bytes adds 10.24. The cap leaves 100 to ReportDone alone.
    if (m_estimate < 85)
        m_estimate = std::min(85.0, m_estimate + kStepPerByte * bytes);
}

bool Session::ReceiveToFile(Socket* socket, LocalFile* file, const std::string& remotePath,
                            int receiveFailure, uint64_t* total) {
    *total = 0;
    auto buffer = std::make_unique<char[]>(kReceiveBuffer);
    int received = socket->Receive(buffer.get(), kReceiveBuffer);
    // No data at all counts as a failure, whereas a 0 from a later receive is the normal end.
    if (received <= 0) {
        Fail(receiveFailure);
        return false;
    }
    // A stop also leaves this loop and returns true, so the caller must test Stopped() itself, as
    // Fetch does.
    while (received > 0 && !Stopped()) {
        ReportReceived(remotePath, received);
        if (!file->Write(buffer.get(), received)) {
            Fail(kLocalFile);
            return false;
        }
        *total += static_cast<uint64_t>(received);
        received = socket->Receive(buffer.get(), kReceiveBuffer);
        if (received == SOCKET_ERROR && !Stopped()) {
            Fail(receiveFailure);
            return false;
        }
    }
    return true;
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
    // A write that succeeds with fewer bytes than asked is a failure too.
    return WriteFile(m_file, data, static_cast<DWORD>(count), &written, nullptr) &&
           written == static_cast<DWORD>(count);
}

void LocalFile::Close() {
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    // Resetting the handle makes a repeated Close harmless, which Create relies on.
    m_file = INVALID_HANDLE_VALUE;
}

} // namespace ulka
