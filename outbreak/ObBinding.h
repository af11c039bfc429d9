// Binding a rule item's module: the library loaded with its own directory searched first for what
// it needs, each function found by its name in the ANSI code page.
#pragma once
#include <string>
#include "ObContract.h"
#include "winrt/libloader.h"

// A wide text (a file name, a log text) in UTF-8.
std::string ObUtf8(const std::u16string& text);

class ObLibrary {
  public:
    ObLibrary() = default;
    ~ObLibrary();
    ObLibrary(const ObLibrary&) = delete;
    ObLibrary& operator=(const ObLibrary&) = delete;

    bool Load(const std::u16string& path);
    // Null when the name does not resolve (or converts to more than 4096 bytes).
    FARPROC Resolve(const std::u16string& name) const;
    bool Loaded() const { return m_hModule != nullptr; }

  private:
    HMODULE m_hModule = nullptr;
};

struct ObTriggerNames {
    std::u16string preInit, initialize, newData, isTriggered, showYourData, uninitialize, resetData;
};
struct ObTriggerFunctions {
    ObTriggerPreInitFn preInit = nullptr;
    ObTriggerInitFn initialize = nullptr;
    ObTriggerNewDataFn newData = nullptr;
    ObTriggerCheckFn isTriggered = nullptr;
    ObTriggerShowFn showYourData = nullptr;
    ObTriggerUninitFn uninitialize = nullptr;
    ObTriggerResetFn resetData = nullptr;
};

struct ObActionNames {
    std::u16string dataVerify, action, preDo, undo; // undo may be empty
};
struct ObActionFunctions {
    ObActionTextFn dataVerify = nullptr;
    ObActionTextFn action = nullptr;
    ObActionPreDoFn preDo = nullptr;
    ObActionUndoFn undo = nullptr; // optional
};

struct ObNotifyNames {
    std::u16string dataVerify, notify;
};
struct ObNotifyFunctions {
    ObActionTextFn dataVerify = nullptr;
    ObActionTextFn notify = nullptr;
};

// Each binds every required name or fails (false, nothing kept).
bool ObBindTrigger(const ObLibrary& library, const ObTriggerNames& names, ObTriggerFunctions& out);
bool ObBindAction(const ObLibrary& library, const ObActionNames& names, ObActionFunctions& out);
bool ObBindNotify(const ObLibrary& library, const ObNotifyNames& names, ObNotifyFunctions& out);
