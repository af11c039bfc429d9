// A second agent process for the frame tests: loads the probe plug-in and asks for its properties;
// its callback signals "<name>.in" and holds the request until "<name>.go" is set.  Exit 0 when
// the call returned TRUE and both properties carried this process's id.
#include "stv_plugin.h"
#include "winrt/synchapi.h"

#include <cstring>
#include <string>

namespace {

std::string g_name;
int g_seen = 0;

BOOL Hold(const char*, const char*, const char* name, const void* value, DWORD, DWORD size) {
    if (std::string(static_cast<const char*>(value), size) != "child")
        return TRUE;
    ++g_seen;
    if (std::strcmp(name, "first") == 0) {
        HANDLE in = OpenEventA(EVENT_MODIFY_STATE, FALSE, (g_name + ".in").c_str());
        HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, (g_name + ".go").c_str());
        SetEvent(in);
        WaitForSingleObject(go, 60000);
        CloseHandle(in);
        CloseHandle(go);
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    g_name = argv[1];
    stvtest::SetRequestWait(60000);
    stvtest::Plugin plugin;
    if (!plugin.getProperties)
        return 3;
    BOOL ok = plugin.getProperties("child", Hold);
    return ok && g_seen == 2 ? 0 : 1;
}
