// The exports of KVEventU that this build offers: population and the client configuration.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "alerting/eventclient/src/block_text.h"
#include "alerting/eventclient/src/alert_message.h"
#include "alerting/eventclient/src/alternate_mode.h"
#include "alerting/eventclient/src/module_state.h"
#include "alerting/eventclient/src/client_config.h"
#include "alerting/eventclient/src/config_program.h"
#include "alerting/eventclient/src/definitions.h"
#include "alerting/eventclient/src/destination.h"
#include "alerting/eventclient/src/directory_lookup.h"
#include "alerting/eventclient/src/event_messages.h"
#include "alerting/eventclient/include/kveventu.h"
#include "alerting/eventclient/include/kvevtwin.h"
#include "alerting/eventclient/src/population.h"
#include "alerting/eventclient/src/sender.h"
#include "winrt/winuser.h"

// These entry points turn flat C arguments into calls on the kveventu modules and turn the results
// back into integer codes, terminated buffers and filled structures. Configuration calls read a
// record, change or show it, and write it back; sending calls pass event structures and the
// library context to SendEvent. Dialogs live in a second library, which is loaded on demand and
// reached by function name. Return codes differ between the functions: some give 1 for yes or
// success, others give 0 for success, so check the one at hand before reusing its result.
#define KVEVENTU_EXPORT extern "C" __attribute__((visibility("default")))

KVEVENTU_EXPORT int EVENT_PopulateEventStructures(int iAppType, const char16_t* pwszTaskName,
                                                  EventMessageInfo* pMessage, EventDetailInfo* pDetail,
                                                  EventExtraInfo* pExtra) {
    return kveventu::Populate(iAppType, pwszTaskName, pMessage, pDetail, pExtra, kveventu::LibraryContext());
}

KVEVENTU_EXPORT int EVENT_SetAppID(int iAppType) {
    return static_cast<int>(kveventu::SelectApp(iAppType));
}

// A record that can be read but is marked noValue counts as not configured, whereas the
// configurable queries below ask just whether the record can be read.
KVEVENTU_EXPORT int EVENT_HasEventClientBeenConfigured() {
    kveventu::AlertClientConfig config;
    return kveventu::ReadConfig(nullptr, config) && !config.noValue ? 1 : 0;
}

KVEVENTU_EXPORT int EVENT_IsRemoteEventClientConfigurable(const char16_t* pwszComputer) {
    kveventu::AlertClientConfig config;
    return kveventu::ReadConfig(pwszComputer, config) ? 1 : 0;
}

KVEVENTU_EXPORT int EVENT_IsEventClientConfigurable() {
    return EVENT_IsRemoteEventClientConfigurable(nullptr);
}

namespace {

void CopyOut(const std::u16string& text, char16_t* buffer, int size) {
    if (!buffer || size <= 0)
        return;
    // One place is kept for the terminator: "SERVER" into a buffer of 4 copies min(6, 3) = 3
    // characters, "SER", and puts the zero at index 3.
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    text.copy(buffer, n);
    buffer[n] = 0;
}

} // namespace

KVEVENTU_EXPORT int EVENT_GetEventMgrConfig(const char16_t* pwszComputer, int iAppType, char16_t* pwszTarget,
                                            char16_t* pwszLogicalName, int iSize, int* piFromDirectory,
                                            int* piUsePipe, int* piDefaultServer) {
    // Each output pointer is required, even for a caller that wants just the target; a null one
    // gives 0 before anything is written.
    if (!pwszTarget || !pwszLogicalName || !piFromDirectory || !piUsePipe || !piDefaultServer)
        return 0;
    // The outputs are cleared before the lookup, so a caller that ignores a 0 result finds empty
    // texts and zero flags instead of old contents.
    CopyOut(u"", pwszTarget, iSize);
    CopyOut(u"", pwszLogicalName, iSize);
    *piFromDirectory = *piUsePipe = *piDefaultServer = 0;
    kveventu::Destination destination;
    if (!kveventu::ResolveDestination(pwszComputer, iAppType, destination))
        return 0;
    CopyOut(destination.target, pwszTarget, iSize);
    CopyOut(destination.logicalName, pwszLogicalName, iSize);
    *piFromDirectory = destination.fromDirectory;
    *piUsePipe = destination.usePipe;
    *piDefaultServer = destination.defaultServer;
    return 1;
}

// Returns 0 on success and 1 on failure, the reverse of the yes/no queries above. The stored flags
// in alertType are spread over separate fields, which EVENT_ConfigureEventClient packs together
// again.
KVEVENTU_EXPORT int EVENT_GetEventClientConfig(EventClientSettings* pSettings) {
    kveventu::AlertClientConfig config;
    if (!pSettings || !kveventu::ReadConfig(nullptr, config))
        return 1;
    pSettings->dwUseDirectory = config.activeDirectory;
    // Bit 0 of alertType carries the user option; the transport and the off state are separate
    // flags in the same value.
    pSettings->dwUserOption = config.alertType & 1;
    pSettings->dwAlertingOff = (config.alertType & kveventu::kAlertingOff) ? 1 : 0;
    // The two fields have opposite senses: localConfig 0 is reported as locked 1, and a nonzero
    // localConfig as locked 0.
    pSettings->dwFolderLocked = config.localConfig == 0 ? 1 : 0;
    // The server flag wins if both transport flags are set. With neither set, dwTransport and the
    // texts keep what the caller put there, so the structure should be initialised before the
    // call.
    if (config.alertType & kveventu::kAlertServer) {
        pSettings->dwTransport = 0;
        kveventu::SetField(pSettings->wszTarget, config.serverPath);
        kveventu::SetField(pSettings->wszLogicalName, config.logicalName);
    } else if (config.alertType & kveventu::kAlertFolder) {
        pSettings->dwTransport = 1;
        kveventu::SetField(pSettings->wszTarget, config.centralizedPath);
    }
    return 0;
}

KVEVENTU_EXPORT int EVENT_ConfigureEventClient(const EventClientSettings* pSettings) {
    kveventu::AlertClientConfig config;
    // The stored record is read first because the settings cover just part of it; fields not
    // assigned below are written back as they were read. The version must be 1, and the getter
    // above does not fill it in.
    if (!pSettings || pSettings->dwVersion != 1 || !kveventu::ReadConfig(nullptr, config))
        return 1;
    config.localConfig = pSettings->dwFolderLocked == 0 ? 1 : 0;
    if (pSettings->dwAlertingOff) {
        // Switching alerting off replaces the whole value, so the user option and transport flags
        // are not carried over, while the stored server and folder paths stay in the record.
        config.alertType = kveventu::kAlertingOff;
    } else if (pSettings->dwTransport == 0) {
        config.alertType = (pSettings->dwUserOption ? 1 : 0) | kveventu::kAlertServer;
        config.serverPath = kveventu::FieldText(pSettings->wszTarget);
        config.logicalName = kveventu::FieldText(pSettings->wszLogicalName);
        config.activeDirectory = pSettings->dwUseDirectory;
    } else {
        // A nonzero transport means the folder. The server path and logical name are left as read,
        // so changing the transport does not erase them.
        config.alertType = (pSettings->dwUserOption ? 1 : 0) | kveventu::kAlertFolder;
        config.centralizedPath = kveventu::FieldText(pSettings->wszTarget);
    }
    return kveventu::WriteConfig(config) ? 0 : 1;
}

// The unnamed first and last parameters are accepted for the signature and have no effect; the
// values that EVENT_SendKVGMessage passes for them do not matter.
KVEVENTU_EXPORT int EVENT_SendKVGMessageEx(const char16_t*, int iAppType, int iEventId,
                                           EventMessageInfo* pMessage, EventDetailInfo* pDetail,
                                           EventExtraInfo* pExtra, int iAlwaysAlertOnly, int) {
    return kveventu::SendEvent(iAppType, iEventId, pMessage, pDetail, pExtra, iAlwaysAlertOnly != 0,
                               kveventu::LibraryContext());
}

KVEVENTU_EXPORT int EVENT_SendKVGMessage(int iAppType, int iEventId, EventMessageInfo* pMessage,
                                         EventDetailInfo* pDetail, EventExtraInfo* pExtra) {
    return EVENT_SendKVGMessageEx(nullptr, iAppType, iEventId, pMessage, pDetail, pExtra, 0, 1);
}

KVEVENTU_EXPORT int EVENT_SendKVGEventEx(const char16_t*, int iAppType, int iEventId,
                                         const char16_t* pwszText, int iAlwaysAlertOnly, int) {
    // This variant takes no structures from the caller: it fills in the module's own copies, which
    // keep their contents between calls, and sends those.
    kveventu::ModuleCopies& copies = kveventu::Copies();
    // The device text of a test alert lives for this send only.
    std::u16string device;
    if (iEventId == 2001) {
        // For event 2001 the text names the device, so the task name is fixed here; for other
        // events the same argument becomes the task name.
        kveventu::SetField(copies.detail.wszTaskName, u"Config");
        kveventu::SetField(copies.message.wszSoftwareVersion, u"4.7");
        device = pwszText ? pwszText : u"";
        // The structure borrows the pointer from the local string, so device must stay unchanged
        // and in scope until SendEvent has returned.
        copies.detail.pwszDevice = device.c_str();
    } else {
        kveventu::SetField(copies.detail.wszTaskName, pwszText ? pwszText : u"");
    }
    int result = kveventu::SendEvent(iAppType, iEventId, &copies.message, &copies.detail, &copies.extra,
                                     iAlwaysAlertOnly != 0, kveventu::LibraryContext());
    // The copies outlive this call but device does not; without this reset the next send would
    // find a dangling pointer.
    copies.detail.pwszDevice = nullptr;
    return result;
}

KVEVENTU_EXPORT int EVENT_SendKVGEvent(int iAppType, int iEventId, const char16_t* pwszText) {
    return EVENT_SendKVGEventEx(nullptr, iAppType, iEventId, pwszText, 0, 0);
}

namespace {

// Gives the text of an event without sending it. The caller's structures are working storage: the
// definition is read into them, Populate completes them, and the chosen description is then taken
// from the message structure.
int QueryText(int iAppType, int iEventId, EventMessageInfo* pMessage, EventDetailInfo* pDetail,
              EventExtraInfo* pExtra, char16_t* pwszOut, int iSize, bool shortText) {
    kveventu::PopulationContext context = kveventu::LibraryContext();
    kveventu::ReadDefinition(iEventId, pMessage, pDetail, context.languageCode, context.resources);
    int result = kveventu::Populate(iAppType, nullptr, pMessage, pDetail, pExtra, context);
    // A population failure is returned as Populate's own code, and the output buffer is left
    // untouched.
    if (result != kveventu::kPopulateOk)
        return result;
    // A null buffer or a size of 0 or less is allowed: the structures are still filled and the
    // result is 0, with no text copied.
    if (pwszOut && iSize > 0) {
        std::u16string text = shortText ? kveventu::FieldText(pMessage->wszShortDescript)
                                        : kveventu::FieldText(pMessage->wszLongDescript);
        size_t n = std::min(text.size(), static_cast<size_t>(iSize));
        text.copy(pwszOut, n);
        if (n < static_cast<size_t>(iSize))
            pwszOut[n] = 0;
    }
    return 0;
}

} // namespace

KVEVENTU_EXPORT int EVENT_QueryMessageText(int iAppType, int iEventId, EventMessageInfo* pMessage,
                                           EventDetailInfo* pDetail, EventExtraInfo* pExtra,
                                           char16_t* pwszOut, int iSize) {
    return QueryText(iAppType, iEventId, pMessage, pDetail, pExtra, pwszOut, iSize, false);
}

KVEVENTU_EXPORT int EVENT_QueryMessageTextShort(int iAppType, int iEventId, EventMessageInfo* pMessage,
                                                EventDetailInfo* pDetail, EventExtraInfo* pExtra,
                                                char16_t* pwszOut, int iSize) {
    return QueryText(iAppType, iEventId, pMessage, pDetail, pExtra, pwszOut, iSize, true);
}

// Both buffers must hold 260 characters, since no size is used: at most 259 are copied and the
// terminator follows. A missing buffer gives 5; other failures pass on the directory lookup's code
// and leave both buffers unchanged.
KVEVENTU_EXPORT int EVENT_GetDefaultPublishedAlv(char16_t* pwszLogicalName, char16_t* pwszServer, int) {
    if (!pwszLogicalName || !pwszServer)
        return 5;
    std::u16string server, name;
    int result = kveventu::DirectoryDefault(&server, &name);
    if (result == 0) {
        pwszLogicalName[name.copy(pwszLogicalName, 259)] = 0;
        pwszServer[server.copy(pwszServer, 259)] = 0;
    }
    return result;
}

namespace {

// The given name decides whether a server is named; the program gets it normalised.
bool ConfigServer(const char16_t* computer, std::u16string* server) {
    std::u16string name;
    // A name that cannot be normalised stops the call before server is assigned. An empty name or
    // "Local Computer" is handed on as the caller gave it, while another name goes on in its
    // normalised form.
    if (!kveventu::NormaliseComputer(computer, &name))
        return false;
    std::u16string given = computer ? computer : u"";
    *server = given.empty() || given == u"Local Computer" ? kveventu::ServerToConfigure(computer)
                                                          : kveventu::ServerToConfigure(name.c_str());
    return true;
}

} // namespace

namespace {

bool WriteRecord(const kveventu::AlertClientConfig* config) {
    return kveventu::WriteConfig(*config);
}

// kvEvtWin beside this library, loaded on the first dialog and kept: the toolkit it brings along
// must outlive every window it made.
FARPROC WindowsFunction(const char* name) {
    // The handle is kept for later dialogs. A failed load leaves it null, so the next request
    // tries again; callers must also expect null when the function name is not found.
    static HMODULE windows = nullptr;
    if (!windows) {
        // The directory recorded at load time ends in a separator, so the file name can be
        // appended directly and the library is taken from there, not from the search path.
        std::u16string path = kveventu::Library().directory + u"kvEvtWin.dll";
        windows = LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str()));
    }
    return windows ? GetProcAddress(windows, name) : nullptr;
}

} // namespace

// The record is read before the dialog library is loaded, so an unreadable configuration gives 1
// without loading it. The dialog edits this local copy and saves through WriteRecord; cancelling
// returns its 13 to the caller.
KVEVENTU_EXPORT int EVENT_ConfigureEventMgrClientRemote(const char16_t* pwszComputer, void* owner) {
    kveventu::AlertClientConfig config;
    if (!kveventu::ReadConfig(pwszComputer, config))
        return 1;
    auto dialog = reinterpret_cast<PFN_KvEvtWinClientDialog>(WindowsFunction(kKvEvtWinClientDialog));
    return dialog ? dialog(kveventu::Library().resources, &config, WriteRecord, owner) : 1;
}
namespace {

// Mode 1: a logical name among the servers the directory publishes; 11 when none is chosen.
int SelectPublished(char16_t* out, int size, int* mode) {
    std::vector<kveventu::PublishedServer> list;
    // A failed lookup, an empty list, a missing dialog and a cancelled one all give 11, so the
    // caller cannot tell them apart; out and mode are then not written here.
    if (kveventu::DirectoryPublished(&list) != 0 || list.empty())
        return 11;
    auto dialog = reinterpret_cast<PFN_KvEvtWinPublishedDialog>(WindowsFunction(kKvEvtWinPublishedDialog));
    kveventu::PublishedServer chosen;
    if (!dialog || dialog(kveventu::Library().resources, list.data(), static_cast<int>(list.size()), &chosen,
                          nullptr) != 0)
        return 11;
    // A size of 0 or less is tested before the subtraction, so size - 1 cannot turn into a huge
    // unsigned length. The choice still succeeds then, without a name being copied.
    size_t n = size > 0 ? std::min(chosen.logicalName.size(), static_cast<size_t>(size - 1)) : 0;
    if (size > 0) {
        chosen.logicalName.copy(out, n);
        out[n] = 0;
    }
    if (mode)
        *mode = 1;
    return 0;
}

} // namespace

KVEVENTU_EXPORT int EVENT_SelectAlvendDestination(char16_t* pwszOut, int iSize, int* piMode) {
    if (!pwszOut)
        return 5;
    // piMode is both input and output, so the request is read before it is cleared. It comes back
    // as 1 after a directory choice and as 0 for a browsed computer or a failure.
    const bool directory = piMode && *piMode == 1;
    if (piMode)
        *piMode = 0;
    if (directory)
        return SelectPublished(pwszOut, iSize, piMode);
    auto browse =
        reinterpret_cast<PFN_KvEvtWinBrowseForComputer>(WindowsFunction(kKvEvtWinBrowseForComputer));
    // The browser reports 1 for success, which is turned into this function's 0; cancelling gives
    // 1, unlike the 11 of the directory path.
    return browse && browse(nullptr, pwszOut, iSize) ? 0 : 1;
}
// Other products' messages are edited in the configuration program; the alerting product's own in
// the editor, on the alerting server of the computer's destination.
KVEVENTU_EXPORT int EVENT_ConfigureEventMessagesEx(const char16_t* pwszComputer, void* owner, int) {
    if (kveventu::CurrentApp() != 9) {
        std::u16string server;
        if (!ConfigServer(pwszComputer, &server))
            return 1;
        return kveventu::StartConfigProgram(server, true) ? 0 : 1;
    }
    // The local record comes first because its remoteConfig setting decides whether the editor may
    // open at all. A failed read gives 4; the later failures give 1.
    kveventu::AlertClientConfig local;
    if (!kveventu::ReadConfig(nullptr, local))
        return 4;
    kveventu::Destination destination;
    if (!local.remoteConfig || !kveventu::ResolveDestination(pwszComputer, 9, destination) ||
        destination.target.empty())
        return 1;
    std::u16string server = destination.target;
    // The leading backslashes are removed so that one bare name serves the comparison, the
    // registry connection and the dialog: "\\\\ALERT1" becomes "ALERT1", and the connection adds
    // them back.
    if (server.rfind(u"\\\\", 0) == 0)
        server.erase(0, 2);
    const bool here = kveventu::IsThisComputer(server.c_str());
    HKEY root = HKEY_LOCAL_MACHINE;
    if (!here && RegConnectRegistryW(reinterpret_cast<LPCWSTR>((u"\\\\" + server).c_str()),
                                     HKEY_LOCAL_MACHINE, &root) != ERROR_SUCCESS)
        return 1;
    // The path is worked out against the chosen root, so on a remote server it is looked up in
    // that machine's registry, with this library's language code.
    std::u16string path = kveventu::EventsPathOn(root, kveventu::Library().languageCode);
    auto dialog = reinterpret_cast<PFN_KvEvtWinMessagesDialog>(WindowsFunction(kKvEvtWinMessagesDialog));
    int result =
        dialog ? dialog(kveventu::Library().resources, root, path.c_str(), here ? u"" : server.c_str(), owner)
               : 1;
    // Just the connected key was opened here. The dialog has returned by now, so the key is no
    // longer in use; the predefined local root is not ours to close.
    if (!here)
        RegCloseKey(root);
    return result;
}
KVEVENTU_EXPORT int EVENT_ConfigureEventMessages(void* owner) {
    return EVENT_ConfigureEventMessagesEx(nullptr, owner, 0);
}
KVEVENTU_EXPORT int EVENT_ConfigureEventMgrClient(void* owner) {
    return EVENT_ConfigureEventMgrClientRemote(nullptr, owner);
}
KVEVENTU_EXPORT int EVENT_ConfigureEventMgrClientEx(const char16_t* pwszComputer, int, int) {
    std::u16string server;
    if (!ConfigServer(pwszComputer, &server))
        return 1;
    if (kveventu::StartConfigProgram(server, false))
        return 0;
    char code[32];
    // The error code is formatted before the resource texts are loaded, as those calls could
    // replace it. Error 5 reads ", GetLastError = 0x5"; eight hex digits make 27 characters, which
    // fit in 32 with the terminator.
    std::snprintf(code, sizeof code, ", GetLastError = 0x%X", static_cast<unsigned>(GetLastError()));
    HMODULE resources = kveventu::Library().resources;
    std::u16string text =
        kveventu::ResourceText(resources, 12) + std::u16string(code, code + std::strlen(code));
    std::u16string caption = kveventu::ResourceText(resources, 13);
    MessageBoxW(nullptr, reinterpret_cast<LPCWSTR>(text.c_str()), reinterpret_cast<LPCWSTR>(caption.c_str()),
                MB_OK | MB_ICONERROR);
    return 1;
}

KVEVENTU_EXPORT BOOL EVENT_SendAlertUsingAlv(const char16_t* pwszServer, int iPriority,
                                             const AlertEventRecord* pRecord) {
    // The message text becomes a string object below, which cannot be built from null; other
    // record texts may be null and appear as "<UNKNOWN>" in the block.
    if (!pRecord || !pRecord->szActualMessage)
        return FALSE;
    std::u16string message =
        kveventu::PipeMessage(nullptr, static_cast<DWORD>(iPriority), kveventu::RecordAlertBlock(*pRecord),
                              pRecord->szActualMessage);
    return kveventu::SendToPipe(pwszServer ? pwszServer : u"", message, kveventu::LibraryContext()) ? TRUE
                                                                                                    : FALSE;
}

KVEVENTU_EXPORT int EVENT_EVT_EnableAlternateRegistry(const char16_t* pwszUserPath, int iRestore, int iSave) {
    return kveventu::EnableAlternateRegistry(pwszUserPath, iRestore != 0, iSave != 0,
                                             kveventu::LanguageFolder(kveventu::Library().languageCode));
}
