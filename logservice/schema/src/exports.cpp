// The exports of KVGDB_INS.  No exception leaves them.
#include "database_steps.h"
#include "install_name.h"
#include "wide.h"

#include "logcommon/timing.h"
#include "winrt/kernel.h"
#include "winrt/msiquery.h"
#include "winrt/objbase.h"

#include <chrono>
#include <thread>

#define KVGDB_EXPORT extern "C" [[gnu::visibility("default")]]

namespace {

bool FitsPath(const WCHAR* path) {
    return path != nullptr && std::char_traits<char16_t>::length(path) < kvgdb::kMaxPath;
}

} // namespace

KVGDB_EXPORT BOOL DoCreateDatabase(const WCHAR* path) {
    try {
        return FitsPath(path) &&
               kvgdb::CreateLogDatabase(kvgdb::Utf8FromWide(path), kvgdb::DefaultDatabase::kWhenUnset);
    } catch (...) {
        return FALSE;
    }
}

KVGDB_EXPORT BOOL DoCheckDatabase(const WCHAR* path) {
    try {
        return FitsPath(path) && kvgdb::CheckLogDatabase(kvgdb::Utf8FromWide(path));
    } catch (...) {
        return FALSE;
    }
}

// The installer's custom action: success only when the path then holds a database of this schema,
// made now or before.
KVGDB_EXPORT UINT CreateDatabase(MSIHANDLE installation) {
    try {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(logcommon::ScaledWait(logcommon::kCreateDatabaseWaitMs)));
        std::optional<std::u16string> name = kvgdb::ReadInstallProperty(installation, u"DBINSTALLNAME");
        if (name) {
            name = kvgdb::ExpandInstallName(installation, *name);
        }
        if (!name || !FitsPath(name->c_str())) {
            return ERROR_INSTALL_FAILURE;
        }
        std::string path = kvgdb::Utf8FromWide(name->c_str());
        kvgdb::CreateLogDatabase(path, kvgdb::DefaultDatabase::kAlways);
        return kvgdb::CheckLogDatabase(path) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}

// Registration makes and checks a test database in the Windows-side root; the database the
// service writes to stays as it is.
KVGDB_EXPORT HRESULT DllRegisterServer() {
    try {
        std::string path = std::string(WinRtGetRoot()) + "/logtest.mdb";
        kvgdb::CreateLogDatabase(path, kvgdb::DefaultDatabase::kLeave);
        return kvgdb::CheckLogDatabase(path) ? S_OK : E_FAIL;
    } catch (...) {
        return E_FAIL;
    }
}
