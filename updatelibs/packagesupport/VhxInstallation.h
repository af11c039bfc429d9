// Where the signature-update package library finds the installation it serves: the product's
// registry key, the Notes data directory it names, and a Notes session on that directory that the
// library starts and ends around each of its calls.
#pragma once
#include <string>

namespace vhx {

// The first product key that opens, "" when none does; *pbFirst tells whether it is the first of
// the list (that one always counts as a partitioned installation).
std::string ProductKey(bool* pbFirst = nullptr);
// The Notes data directory the product key names ("PARTITION1" for a partitioned installation, else
// "Notes Data Directory"); "" when it is missing or empty.
std::string NotesDataDirectory();

// The coordination-mode flag: the first byte of "Partition Auto Update" under the product key's
// "Features"; false without it.
bool CoordinationMode();
// The number of registered server partitions (values "CLIENT1", "CLIENT2", ... of the partition
// client key, else "PARTITION1", ... of the older key), counted until the first one missing.
int RegisteredPartitions();

// A Notes session on the registered data directory, ended with the object.
class NotesSession {
  public:
    NotesSession() = default;
    NotesSession(const NotesSession&) = delete;
    NotesSession& operator=(const NotesSession&) = delete;
    ~NotesSession() { Stop(); }

    // Makes the data directory current and starts Notes on its notes.ini; false when the directory
    // is not registered or Notes does not start.  With notes.ini ServerKeyFilename set, KeyFileName
    // is saved (the server key file when it is empty) and set to the server key file, and Notes is
    // started again, so that it works with the server's ID.
    bool Start();
    // Sets KeyFileName back to the saved value, then ends Notes.
    void Stop();
    bool Started() const { return m_bStarted; }
    // The first of the two notes.ini variables that is set, "" when neither is.
    static std::string Variable(const char* pszFirst, const char* pszSecond);

  private:
    bool m_bStarted = false;
    bool m_bSavedKey = false;
    std::string m_strSavedKey;
};

// The product version in the version record of the configuration manager's program in the program
// directory ("nTalvexConfig", else the old "nVhxConfig"); "" when neither has one.
std::string ProgramProductVersion(const std::string& strProgramDirectory);

} // namespace vhx
