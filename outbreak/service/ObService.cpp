#include "outbreak/service/ObService.h"
#include <mutex>
#include "KVGShMem.h"
#include "outbreak/ObMemoryStream.h"
#include "outbreak/service/ObProductManager.h"
#include "outbreak/service/ObMessages.h"
#include "viewers/langchooser/langchooser.h"
#include "winrt/eventlog.h"
#include "winrt/kernel.h"
#include "winrt/resources.h"
#include "winrt/registry.h"
#include "winrt/synchapi.h"
#include "winrt/winnls.h"

namespace {

constexpr DWORD kSaveStatusControl = 128;
constexpr DWORD kMessageEventId = 0xC0000004u; // the one message of the program's table: "%1"
const char16_t* const kParameters = u"SYSTEM\\CurrentControlSet\\Services\\Pellix\\Parameters";
const char16_t* const kStatus = u"SYSTEM\\CurrentControlSet\\Services\\Pellix\\Status";
const char16_t* const kSharedKey = u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Pellix";

bool ReadDword(const char16_t* keyPath, const char16_t* name, DWORD* value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD type = 0, data = 0, size = sizeof data;
    bool ok =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) == ERROR_SUCCESS &&
        type == REG_DWORD;
    RegCloseKey(key);
    if (ok)
        *value = data;
    return ok;
}

bool WriteDword(const char16_t* keyPath, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
              ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

} // namespace

std::u16string ObProgramPath() {
    WCHAR path[1024] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, 1024);
    return std::u16string(path, n < 1024 ? n : 0);
}

ObService::ObService() : ObNtService("Pellix") {
    // Without a language library the service runs on without texts; nobody is there to see a box.
    langchooser::LoadLanguageResourceDll(&m_language, nullptr, u"OUTB",
                                         [](const std::string&, const std::string&) {});
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ObService::~ObService() {
    if (m_stop != nullptr)
        CloseHandle(m_stop);
    if (m_eventSource != nullptr)
        DeregisterEventSource(m_eventSource);
    if (m_language != nullptr)
        FreeLibrary(m_language);
}

void ObService::ReportEvent(int id, bool error) {
    if (m_eventSource == nullptr)
        m_eventSource = RegisterEventSourceA(nullptr, Name().c_str());
    if (m_eventSource == nullptr)
        return;
    std::u16string text = ObMessageText(m_language, id);
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(m_eventSource, error ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, kMessageEventId,
                 nullptr, 1, 0, strings, nullptr);
}

bool ObService::OnInit() {
    ObMemoryStream::ClearAllActionLocks();
    ReadDword(kParameters, u"Start", &m_start);
    ReadDword(kParameters, u"Inc", &m_inc);
    m_current = m_start;
    return true;
}

bool ObService::OnUserControl(DWORD code) {
    if (code != kSaveStatusControl)
        return false;
    Trace("Saving current status");
    Trace("Creating key: %s", "SYSTEM\\CurrentControlSet\\Services\\Pellix\\Status");
    Trace("Saving 'Current' as %ld", static_cast<long>(m_current));
    if (!WriteDword(kStatus, u"Current", m_current))
        Trace("Failed to create Status key (%lu)", static_cast<unsigned long>(GetLastError()));
    return true;
}

void ObService::OnStop() {
    if (m_stop != nullptr)
        SetEvent(m_stop);
}

void ObService::RequestStop() {
    StopRunning();
    OnStop();
}

void ObService::RunProducts(ObLogReporter& log) {
    ObRuleHost host;
    // The rules' workers, the main loop and this thread all write to one log.
    std::mutex logLock;
    host.log = [&log, &logLock](int id, bool error, const std::vector<std::u16string>& inserts) {
        std::lock_guard<std::mutex> hold(logLock);
        log.Report(id, error, inserts);
    };
    HMODULE language = m_language;
    host.text = [language](int id, const std::vector<std::u16string>& inserts) {
        return ObMessageText(language, id, inserts);
    };
    host.builtInName = ObMessageText(m_language, 999);
    host.timing = ObServiceTiming();
    host.bootId = CurrentBootId();
    host.desk = m_desk;
    // The key names of the rule file are RuleWiz's strings; it lies beside the program.
    std::u16string program = ObProgramPath();
    std::u16string wizard = program.substr(0, program.find_last_of(u'/') + 1) + u"RuleWiz";
    HMODULE keys = LoadLibraryExW(wizard.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    {
        ObProductManager manager(keys, GetUserDefaultUILanguage(), host);
        manager.StartFeed();
        manager.LoadCatalogue();
        manager.OnReload([this] { m_rules.RulesChanged(); });
        m_rules.Attach(&manager);
        manager.Start(m_stop);
        log.Report(964, false);
        while (Running() && WaitForSingleObject(m_stop, host.timing.feedWait) == WAIT_TIMEOUT) {
        }
        SetEvent(m_stop);
        m_rules.Detach();
        if (m_desk)
            m_desk->CloseAll();
        manager.Shutdown();
    }
    if (keys != nullptr)
        FreeLibrary(keys);
}

void ObService::Run() {
    ObLogReporter log(m_language, ObProgramPath());
    if (!log.Ok())
        return;
    DWORD started = 1;
    ReadDword(kSharedKey, u"SvcStarted", &started);
    WriteDword(kSharedKey, u"SvcStarted", 1);
    if (started != 0) {
        log.Report(1008, true);
        ObMemoryStream::ClearAllActionLocks();
    }
    if (m_stop == nullptr) {
        log.Report(997, true);
    } else if (Svc_Initialize() == 0) {
        // Another process takes this root's records.
        log.Report(960, true);
    } else {
        RunProducts(log);
        Svc_Uninitialize();
        log.Report(963, false);
    }
    WriteDword(kSharedKey, u"SvcStarted", 0);
}
