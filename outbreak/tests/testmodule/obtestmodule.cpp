// A module for the contract's tests: a trigger whose answers the test chooses by the function names
// it binds and by its trigger text, and a reaction that reports what reached it.
#include <unistd.h>
#include <cstring>
#include <string>
#include "outbreak/ObContract.h"

namespace {

DWORD g_newData = 0;
DWORD g_checkResult = 1;
std::string g_switchFile;

DWORD PreInitWith(OutbreakModuleContext* context, OutbreakModuleCaps* caps, DWORD keepState, DWORD result) {
    DWORD check = ObCheckCall(caps == nullptr, context);
    if (check != OB_RESULT_OK)
        return check;
    caps->keepState = keepState;
    caps->sizeA = 10;
    return result;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) DWORD T_PreInit(OutbreakModuleContext* c, OutbreakModuleCaps* caps) {
    return PreInitWith(c, caps, 1, 1);
}
__attribute__((visibility("default"))) DWORD T_PreInitMagic(OutbreakModuleContext* c,
                                                            OutbreakModuleCaps* caps) {
    return PreInitWith(c, caps, 1, OB_RESULT_BAD_MAGIC);
}
__attribute__((visibility("default"))) DWORD T_PreInitFails(OutbreakModuleContext* c,
                                                            OutbreakModuleCaps* caps) {
    return PreInitWith(c, caps, 1, 0);
}
__attribute__((visibility("default"))) DWORD T_PreInitNoState(OutbreakModuleContext* c,
                                                              OutbreakModuleCaps* caps) {
    return PreInitWith(c, caps, 0, 1);
}

// The trigger text is the answer IsTriggered gives.
__attribute__((visibility("default"))) DWORD T_Init(OutbreakModuleContext* c, LPCWSTR, LPCWSTR data, DWORD) {
    g_newData = 0;
    g_checkResult = data != nullptr ? static_cast<DWORD>(data[0] - u'0') : 1;
    return c != nullptr && c->host != nullptr ? 7 : 0;
}

__attribute__((visibility("default"))) DWORD T_NewData(OutbreakModuleContext*, DWORD, void*, DWORD) {
    return ++g_newData;
}

__attribute__((visibility("default"))) DWORD T_NewDataFaults(OutbreakModuleContext*, DWORD, void*, DWORD) {
    // An address in the unmapped first page: the processor's fault, not the sanitizer's report.
    volatile DWORD* nowhere = reinterpret_cast<volatile DWORD*>(static_cast<uintptr_t>(0x10));
    return *nowhere;
}

// Leaves a result item holding "found" and a text item, as a firing trigger does.
__attribute__((visibility("default"))) DWORD T_Check(OutbreakModuleContext* c, DWORD, DWORD* text) {
    DWORD item = c->host->Allocate(0, 40);
    if (void* p = c->host->LockPointer(item)) {
        std::memcpy(p, "found", 6);
        c->host->UnlockPointer(item);
    }
    *c->result = item;
    *text = c->host->Allocate(0, 4);
    return g_checkResult;
}

// The switch trigger fires while the file its trigger text names exists, so that a test chooses
// when a reaction's Do and Undo run.
__attribute__((visibility("default"))) DWORD T_InitSwitch(OutbreakModuleContext* c, LPCWSTR, LPCWSTR data,
                                                          DWORD) {
    g_switchFile.clear();
    for (const char16_t* p = data; p != nullptr && *p != 0; ++p)
        g_switchFile.push_back(static_cast<char>(*p));
    return c != nullptr && c->host != nullptr ? 8 : 0;
}
__attribute__((visibility("default"))) DWORD T_CheckSwitch(OutbreakModuleContext* c, DWORD instance,
                                                           DWORD* text) {
    T_Check(c, instance, text);
    return ::access(g_switchFile.c_str(), F_OK) == 0 ? 1 : 0;
}
// Answers 1 once as many records came as the trigger text says.
__attribute__((visibility("default"))) DWORD T_CheckRecords(OutbreakModuleContext* c, DWORD instance,
                                                            DWORD* text) {
    DWORD answer = g_checkResult;
    g_checkResult = g_newData >= answer ? 1 : 0;
    T_Check(c, instance, text);
    DWORD result = g_checkResult;
    g_checkResult = answer;
    return result;
}

__attribute__((visibility("default"))) DWORD T_Show(ShowYourDataRequest* r) {
    r->notFired = g_newData == 0;
    return 1;
}
__attribute__((visibility("default"))) DWORD T_ShowFaults(ShowYourDataRequest*) {
    volatile DWORD* nowhere = reinterpret_cast<volatile DWORD*>(static_cast<uintptr_t>(0x10));
    return *nowhere;
}
__attribute__((visibility("default"))) DWORD T_Uninit(OutbreakModuleContext*, DWORD instance, DWORD* out) {
    *out = instance * 6;
    return 1;
}
__attribute__((visibility("default"))) DWORD T_Reset(OutbreakModuleContext*, DWORD) {
    g_newData = 0;
    return 1;
}

__attribute__((visibility("default"))) DWORD A_Verify(OutbreakModuleContext*, LPCWSTR) {
    return 1;
}
__attribute__((visibility("default"))) DWORD A_PreDo(OutbreakModuleContext* c, OutbreakModuleCaps* caps) {
    return PreInitWith(c, caps, 1, 1);
}
// 5 when the test trigger's result reached it, 6 for a finding record, 3 when none did.
__attribute__((visibility("default"))) DWORD A_Do(OutbreakModuleContext* c, LPCWSTR) {
    auto* found = reinterpret_cast<const char*>(*c->result);
    if (found == nullptr)
        return 3;
    DWORD marker;
    std::memcpy(&marker, found + 32, 4);
    return std::strcmp(found, "found") == 0 ? 5 : marker == 0xFFFFFFFF ? 6 : 0;
}
__attribute__((visibility("default"))) DWORD A_Undo(OutbreakModuleContext*, DWORD doResult) {
    return doResult + 100;
}

// The same functions under the names obhost binds: the reactions "T" and "U", the trigger "Faulty",
// whose NewData faults, and the trigger "Switch".
#define OB_ALIAS(name, target) __attribute__((visibility("default"), alias(#target))) decltype(target) name;
OB_ALIAS(WizardF_Reaction_T_DataVerify, A_Verify)
OB_ALIAS(Service_Reaction_T_PreDo, A_PreDo)
OB_ALIAS(Service_Reaction_T_Do, A_Do)
OB_ALIAS(Service_Reaction_T_Undo, A_Undo)
OB_ALIAS(WizardF_Reaction_U_DataVerify, A_Verify)
OB_ALIAS(Service_Reaction_U_PreDo, A_PreDo)
OB_ALIAS(Service_Reaction_U_Do, A_Do)
OB_ALIAS(Service_Reaction_U_Undo, A_Undo)
OB_ALIAS(Service_Trigger_Faulty_PreInit, T_PreInit)
OB_ALIAS(Service_Trigger_Faulty_Initialize, T_Init)
OB_ALIAS(Service_Trigger_Faulty_NewData, T_NewDataFaults)
OB_ALIAS(Service_Trigger_Faulty_IsTriggered, T_Check)
OB_ALIAS(Service_Trigger_Faulty_ShowYourData, T_Show)
OB_ALIAS(Service_Trigger_Faulty_Uninitialize, T_Uninit)
OB_ALIAS(Service_Trigger_Faulty_ResetData, T_Reset)
OB_ALIAS(Service_Trigger_Switch_PreInit, T_PreInit)
OB_ALIAS(Service_Trigger_Switch_Initialize, T_InitSwitch)
OB_ALIAS(Service_Trigger_Switch_NewData, T_NewData)
OB_ALIAS(Service_Trigger_Switch_IsTriggered, T_CheckSwitch)
OB_ALIAS(Service_Trigger_Switch_ShowYourData, T_Show)
OB_ALIAS(Service_Trigger_Switch_Uninitialize, T_Uninit)
OB_ALIAS(Service_Trigger_Switch_ResetData, T_Reset)
}
