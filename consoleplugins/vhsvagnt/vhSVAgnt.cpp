// vhSVAgnt.so, the anti-virus console plug-in: the six exports on the frame, whose worker sets Notes
// up in the Domino program directory and runs the configuration work.
#include "consoleplugins/frame/StvDebugLog.h"
#include "consoleplugins/frame/StvExports.h"
#include "consoleplugins/vhsvagnt/CVH_SV_Config.h"
#include "notesrt/init.h"
#include "winrt/dllentry.h"
#include "winrt/fileapi.h"
#include "winrt/registry.h"
#include "winrt/resources.h"

#include <string>
#include <vector>

namespace {

HINSTANCE g_module = nullptr;
// The plug-in's debug log, which its instance holds.
StvDebugLog* Log();

// Empty when the module handle isn't set yet or no string has this id.
std::string PluginString(unsigned id) {
    char text[257] = {0};
    int got = g_module ? LoadStringA(g_module, id, text, sizeof(text)) : 0;
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// BeginThread has to start Notes before Run can work with it, and EndThread shuts it down again.
class SvWorker : public StvWorker {
  public:
    bool BeginThread() override {
        HKEY key = nullptr;
        std::vector<char> dir(261, 0);
        // One byte less than the buffer, so the last byte stays 0 and ends a value stored without
        // its terminator.
        DWORD size = 260;
        DWORD type = 0;
        bool read = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvara Group\\Vorholt for Lotus Domino", 0,
                                  KEY_QUERY_VALUE, &key) == ERROR_SUCCESS &&
                    RegQueryValueExA(key, "Domino Directory", nullptr, &type,
                                     reinterpret_cast<BYTE*>(dir.data()), &size) == ERROR_SUCCESS &&
                    type == REG_SZ;
        // Closed whether or not the value could be read; key is still null when the open failed.
        if (key)
            RegCloseKey(key);
        if (!read)
            return false;
        std::string path(dir.data());
        // One trailing separator goes: "/opt/domino/" becomes "/opt/domino".
        if (!path.empty() && (path.back() == '\\' || path.back() == '/'))
            path.pop_back();
        // Notes finds the instance through NOTES_INI, as every Windows-side program does.
        return SetCurrentDirectoryA(path.c_str()) && NotesInitExtended(0, nullptr) == NOERROR;
    }
    void Run(const StvRequest& request) override {
        switch (request.kind) {
        case StvRequestKind::Properties:
            SvGetProperties(request, Log(), PluginString);
            break;
        case StvRequestKind::Policy:
            SvEnforcePolices(request, Log(), PluginString);
            break;
        case StvRequestKind::Task:
            SvEnforceTask(request, Log(), PluginString);
            break;
        }
    }
    void EndThread() override { NotesTerm(); }
};

// The names are taken by position, so their order has to follow StvFrameNames.
const StvFrameNames kNames = {kSvSoftwareId,
                              "vhsvagnt.dll",
                              "VHXSTVMUTEX",
                              "$$VHXSTVUNINSTALLEVENT$$",
                              "$$VHXSTVGETPROPSEVENT$$",
                              "$$VHXSTVENFORCEPOLICY$$",
                              "$$VHXSTVENFORCETASK$$",
                              "$$VHXSTVUNLOADWAIT$$"};

// Stands below kNames because the objects of a file are initialised from top to bottom.
StvPluginInstance<SvWorker> g_instance(kNames);

StvPluginFrame& Frame() {
    return g_instance.Frame();
}

// Defined down here because g_instance needs the complete SvWorker while SvWorker calls Log; the
// declaration further up breaks the circle.
StvDebugLog* Log() {
    return g_instance.Log();
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    // Kept before the frame gets the call, so PluginString can already load strings during it.
    if (reason == DLL_PROCESS_ATTACH)
        g_module = module;
    return g_instance.DllMain(module, reason, "Vorholt Domino Stv Agent Debug");
}
}

STV_DEFINE_EXPORTS(Frame())
