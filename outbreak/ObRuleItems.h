// A rule's trigger and reaction items and the order in which the service calls them: PreInit,
// the state stream when asked for, Initialize, then data and polls; for a reaction PreDo, its
// stream, Do with the trigger's locked result, the save, and later Undo.
#pragma once
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include "ObBinding.h"
#include "ObMemoryStream.h"

// Runs one module call; false when the call faulted (its result is then 0).
using ObCallGuard = std::function<bool(const char* what, const std::function<DWORD()>& call, DWORD& result)>;

// The default: each call under the fault guard; a fault is handed to the log (may be empty).
ObCallGuard ObFaultGuard(std::function<void(const char* what, int signal, const std::string& dump)> log = {});

class ObItemBase {
  public:
    explicit ObItemBase(WORD language, std::string streamFile);
    virtual ~ObItemBase() = default;
    ObItemBase(const ObItemBase&) = delete;
    ObItemBase& operator=(const ObItemBase&) = delete;

    void SetGuard(ObCallGuard guard) { m_guard = std::move(guard); }
    // True once a call of the item faulted: the item is never called again.
    bool Faulted() const { return m_faulted; }
    ObMemoryStream& Host() { return m_host; }
    OutbreakModuleContext& Context() { return m_context; }
    OutbreakModuleCaps& Caps() { return m_caps; }

  protected:
    // The guarded call's result, 0 after a fault.
    DWORD Call(const char* what, const std::function<DWORD()>& call, bool* faulted = nullptr);

    ObLibrary m_library;
    ObMemoryStream m_host;
    OutbreakModuleContext m_context{};
    OutbreakModuleCaps m_caps{};
    ULONG_PTR m_resultCell = 0;
    std::string m_streamFile;
    ObCallGuard m_guard;
    // Read and set by the status dialog's thread too, which asks the trigger without the rule's lock.
    std::atomic<bool> m_faulted{false};
};

class ObTriggerItem : public ObItemBase {
  public:
    ObTriggerItem(WORD language, std::string streamFile) : ObItemBase(language, std::move(streamFile)) {}
    ~ObTriggerItem() override;

    bool Bind(const std::u16string& path, const ObTriggerNames& names);
    // PreInit, the stream when the module keeps state, Initialize; false leaves the trigger not ready.
    bool Start(const std::u16string& triggerName, const std::u16string& triggerData, DWORD savedUserData);
    bool Ready() const { return m_ready; }
    DWORD Instance() const { return m_instance; }

    // False when the call faulted.
    bool NewData(void* record, DWORD size);
    // True only for a result of exactly 1; the module's result item is kept for the reactions.
    bool IsTriggered();
    bool ResetData();
    DWORD ShowYourData(ShowYourDataRequest& request);
    // The value the module leaves for the next Initialize; the trigger is not ready afterwards.
    DWORD Uninitialize();

    DWORD ResultItem() const { return m_resultItem; }
    void* LockResult();
    void UnlockResult();
    void FreeResult();

  private:
    ObTriggerFunctions m_fn;
    bool m_ready = false;
    DWORD m_instance = 0;
    DWORD m_resultItem = 0;
    int m_resultLocks = 0;
};

class ObActionItem : public ObItemBase {
  public:
    ObActionItem(WORD language, std::string streamFile) : ObItemBase(language, std::move(streamFile)) {}

    bool Bind(const std::u16string& path, const ObActionNames& names);
    // PreDo and Do; nullopt when PreDo failed (nothing done), else Do's result.
    std::optional<DWORD> Perform(const std::u16string& actionData, ObTriggerItem* firstTrigger);
    // PreDo alone, with the trigger's result locked for it; false when it faulted.
    bool PreDo(ObTriggerItem* firstTrigger, DWORD& result);
    // The state stream (named `streamFile`) when PreDo asked for one, then Do with the trigger's
    // locked result and the save; false when Do faulted.
    bool Do(const std::u16string& actionData, ObTriggerItem* firstTrigger, const std::string& streamFile,
            DWORD& result);
    // Closes the state stream and deletes its file.
    void DropStream();
    bool HasUndo() const { return m_fn.undo != nullptr; }
    // Undo's result; nullopt when the module has no Undo.
    std::optional<DWORD> Undo(DWORD doResult);

  private:
    ObActionFunctions m_fn;
};
