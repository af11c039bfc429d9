// zbSVAgnt.so, the anti-spam console plug-in: the six exports on the frame, whose worker sets Notes
// up in the Domino program directory and runs each request on the anti-spam configuration database.
#include "consoleplugins/frame/StvDebugLog.h"
#include "consoleplugins/frame/StvExports.h"
#include "consoleplugins/zbsvagnt/ZBX_SV_Data.h"
#include "notesrt/init.h"
#include "winrt/dllentry.h"
#include "winrt/fileapi.h"
#include "winrt/registry.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The plug-in's debug log, which its instance holds.
StvDebugLog* Log();

// The program directory of the Domino server, from the product's key; empty when not set.
std::string DominoDirectory() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelvara Group\\Zembla for Lotus Domino", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return {};
    DWORD size = 0;
    DWORD type = 0;
    std::string path;
    if (RegQueryValueExA(key, "Domino Directory", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ && size > 0) {
        std::vector<char> dir(size + 1, 0);
        if (RegQueryValueExA(key, "Domino Directory", nullptr, &type, reinterpret_cast<BYTE*>(dir.data()),
                             &size) == ERROR_SUCCESS)
            path = dir.data();
    }
    RegCloseKey(key);
    if (!path.empty() && path.back() == '\\')
        path.pop_back();
    return path;
}

// The worker's configuration object: Notes once for the worker, a thread and the database per request.
class ZbWorker : public StvWorker {
  public:
    bool BeginThread() override {
        std::string dir = DominoDirectory();
        if (!dir.empty())
            SetCurrentDirectoryA(dir.c_str());
        STATUS status = NotesInitExtended(0, nullptr);
        if (status != NOERROR) {
            if (Log())
                Log()->Stamped("Error: Unable to initialise notes session, status = %li",
                               static_cast<long>(status));
            return false;
        }
        if (Log())
            Log()->Stamped("Notes session initialised");
        data_ = std::make_unique<ZBX_SV_Data>(Log());
        return true;
    }
    void Run(const StvRequest& request) override {
        if (data_->Initialise() == NOERROR) {
            switch (request.kind) {
            case StvRequestKind::Properties:
                data_->SetServerProperties(request.setProperty);
                break;
            case StvRequestKind::Policy:
                data_->GetServerPolicy(request.getPolicy);
                break;
            case StvRequestKind::Task:
                data_->GetTaskOptions(request.getTask, request.taskId);
                break;
            }
        }
        data_->Terminate();
    }
    void EndThread() override {
        data_.reset();
        if (Log())
            Log()->Stamped("Terminating notes session...");
        NotesTerm();
    }

  private:
    std::unique_ptr<ZBX_SV_Data> data_;
};

const StvFrameNames kNames = {kZbSoftwareId,
                              "zbsvagnt.dll",
                              "ZBXSTVMUTEX",
                              "$$ZBXSTVUNINSTALLEVENT$$",
                              "$$ZBXSTVGETPROPSEVENT$$",
                              "$$ZBXSTVENFORCEPOLICY$$",
                              "$$ZBXSTVENFORCETASK$$",
                              "$$ZBXSTVUNLOADWAIT$$"};

StvPluginInstance<ZbWorker> g_instance(kNames);

StvPluginFrame& Frame() {
    return g_instance.Frame();
}

StvDebugLog* Log() {
    return g_instance.Log();
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    return g_instance.DllMain(module, reason, "Zembla Domino Stv Agent Debug");
}
}

STV_DEFINE_EXPORTS(Frame())
