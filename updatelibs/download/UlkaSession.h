// What the FTP session and the proxy session share: the progress callback and its estimate, the
// stop flag (the session's socket set), the last internal code, the local file being written, and
// the process-wide list of sessions in progress that ULKA_StopDownload reaches.
#pragma once
#include <cstdint>
#include <string>
#include "UlkaLib.h"
#include "UlkaSocket.h"
#include "winrt/fileapi.h"

namespace ulka {

// Internal codes of a session.
enum Code : int {
    kOther = 0,
    kOtherFailure = 1,
    kNoFile = 101,
    kNoConnection = 102,
    kLocalFile = 103,
    kProxyUnknown = 201,
    kProxyUnreachable = 202,
    kProxyAuth = 203,
    kStopped = 204,
};

class LocalFile;

class Session {
  public:
    explicit Session(ULKA_PROGRESS progress);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sets the stop flag and shuts down every socket of the session.
    void Stop() { m_sockets.StopAll(); }
    bool Stopped() const { return m_sockets.Stopped(); }
    int LastCode() const { return m_lastCode; }

    // Stops every session in progress; false when there is none.
    static bool StopAll();

  protected:
    void Fail(int code) { m_lastCode = code; }

    // Progress for received bytes, and the final 100.
    void ReportReceived(const std::string& remotePath, int bytes);
    void ReportDone(const std::string& remotePath);

    // Receives the socket's stream to its end (or a stop) into file, reporting progress as it goes;
    // *total counts the bytes written.  A failed write fails with kLocalFile, anything else that
    // ends the stream early with receiveFailure.
    bool ReceiveToFile(Socket* socket, LocalFile* file, const std::string& remotePath, int receiveFailure,
                       uint64_t* total);

    SocketSet m_sockets;
    int m_lastCode = 0;

  private:
    ULKA_PROGRESS m_progress;
    double m_estimate = 0;
};

// The local file of a transfer, created or truncated for binary writing.
class LocalFile {
  public:
    bool Create(const std::string& path);
    bool Write(const char* data, int count);
    void Close();
    ~LocalFile() { Close(); }

  private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
};

} // namespace ulka
