// The module contract: binding, the call sequences of a trigger and a reaction, the host services'
// memory with and without a stream, and the action locks.
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "outbreak/ObContract.h"
#include "outbreak/ObRuleItems.h"
#include "testsupport/temp_dir.h"
#include "winrt/registry.h"

namespace {

// The real file name, ending in ".so"; the binding test cuts those three characters off to build
// the Windows name.
const std::u16string kModule = TALVEX_TEST_BIN_DIR_U u"/obmodules/obtestmodule.so";

// The names are given by position, in the order of the structure's fields. Tests that need another
// function overwrite one field of the result.
ObTriggerNames Names(const char16_t* preInit = u"T_PreInit") {
    return {preInit, u"T_Init", u"T_NewData", u"T_Check", u"T_Show", u"T_Uninit", u"T_Reset"};
}

class ContractTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so the directory lasts beyond the suite's last test; the registry root set from
        // it must stay valid for all of them.
        static testsupport::TempDir root("obcontract");
        ::setenv("TALVEX_WINROOT", root.Path().c_str(), 1);
    }
    // A new directory for each test, so that no stream file is carried from one to the next.
    testsupport::TempDir dir_{"obstate"};
};

TEST_F(ContractTest, AMissingArgumentIsToldBeforeABadMagic) {
    OutbreakModuleContext good{};
    good.magic = OB_CONTEXT_MAGIC;
    OutbreakModuleContext bad{};
    bad.magic = 0x12345678;
    // The flag reports a missing argument and wins over the wrong magic. A null context counts as
    // missing too, since there is no magic to read.
    EXPECT_EQ(ObCheckCall(true, &bad), OB_RESULT_MISSING_ARGUMENT);
    EXPECT_EQ(ObCheckCall(false, nullptr), OB_RESULT_MISSING_ARGUMENT);
    EXPECT_EQ(ObCheckCall(false, &bad), OB_RESULT_BAD_MAGIC);
    EXPECT_EQ(ObCheckCall(false, &good), OB_RESULT_OK);
}

TEST_F(ContractTest, BindingNeedsEveryRequiredNameAndNotUndo) {
    {
        ObTriggerItem trigger(1033, dir_ / "t.stm");
        ObTriggerNames names = Names();
        // The other names are good, so one unresolved name alone makes Bind fail.
        names.resetData = u"T_NoSuchFunction";
        EXPECT_FALSE(trigger.Bind(kModule, names));
    }
    {
        ObTriggerItem trigger(1033, dir_ / "t.stm");
        EXPECT_FALSE(trigger.Bind(u"/no/such/dir/obtestmodule.dll", Names()));
    }
    ObActionItem withoutUndo(1033, dir_ / "a.stm");
    // An empty undo name is accepted. Undo then answers no value at all, which a caller can tell
    // from a result of 0.
    EXPECT_TRUE(withoutUndo.Bind(kModule, {u"A_Verify", u"A_Do", u"A_PreDo", u""}));
    EXPECT_FALSE(withoutUndo.HasUndo());
    EXPECT_EQ(withoutUndo.Undo(0), std::nullopt);
    ObActionItem withoutDo(1033, dir_ / "a.stm");
    EXPECT_FALSE(withoutDo.Bind(kModule, {u"A_Verify", u"A_Missing", u"A_PreDo", u"A_Undo"}));
    // The Windows name of the library binds the same module.
    ObTriggerItem byWindowsName(1033, dir_ / "t.stm");
    // Replaces ".so" with ".DLL", giving obtestmodule.DLL; binding has to map that back to the
    // library on disk.
    std::u16string dll = kModule.substr(0, kModule.size() - 3) + u".DLL";
    EXPECT_TRUE(byWindowsName.Bind(dll, Names()));
}

TEST_F(ContractTest, OnlyAPreInitOfZeroLeavesTheTriggerNotReady) {
    struct Case {
        const char16_t* preInit;
        bool ready;
    } cases[] = {{u"T_PreInit", true}, {u"T_PreInitMagic", true}, {u"T_PreInitFails", false}};
    for (const Case& c : cases) {
        ObTriggerItem trigger(1033, dir_ / "t.stm");
        ASSERT_TRUE(trigger.Bind(kModule, Names(c.preInit)));
        EXPECT_EQ(trigger.Start(u"IdAtt", u"1", 0), c.ready) << std::string(c.preInit, c.preInit + 14);
        // PreInit is called once in all three cases, so a failed one is not retried.
        EXPECT_EQ(trigger.Caps().called, 1u);
        // A trigger that is not ready refuses data; a ready one takes even a null record of length
        // 0.
        EXPECT_EQ(trigger.NewData(nullptr, 0), c.ready);
        EXPECT_EQ(trigger.Host().IsOpen(), c.ready) << "the stream opens after a good PreInit only";
    }
}

TEST_F(ContractTest, OnlyAnIsTriggeredOfOneFiresAndItsResultReachesDoLocked) {
    // The answer is handed to Start and comes back from the module's check. "2" is there because a
    // plain test for non-zero would wrongly fire on it.
    for (const char16_t* answer : {u"2", u"0", u"1"}) {
        ObTriggerItem trigger(1033, dir_ / "t.stm");
        ASSERT_TRUE(trigger.Bind(kModule, Names()));
        ASSERT_TRUE(trigger.Start(u"IdAtt", answer, 0));
        EXPECT_EQ(trigger.Instance(), 7u);
        EXPECT_EQ(trigger.IsTriggered(), answer[0] == u'1');
        // A result item exists whether or not the trigger fired.
        ASSERT_NE(trigger.ResultItem(), 0u);
        ObActionItem action(1033, dir_ / "a.stm");
        ASSERT_TRUE(action.Bind(kModule, {u"A_Verify", u"A_Do", u"A_PreDo", u"A_Undo"}));
        // The module answers 5 when the trigger's result reaches it and 3 when there is no
        // trigger, so the number shows what Do was given.
        EXPECT_EQ(action.Perform(u"data", &trigger), std::optional<DWORD>(5));
        EXPECT_EQ(action.Perform(u"data", nullptr), std::optional<DWORD>(3));
        EXPECT_EQ(action.Undo(5), std::optional<DWORD>(105));
        EXPECT_EQ(trigger.Uninitialize(), 42u);
        // The result is unlocked again after Do, so the item can be freed.
        DWORD item = trigger.ResultItem();
        trigger.FreeResult();
        // The id was copied before FreeResult so it can still be asked about; a size of -1 means
        // there is no such item.
        EXPECT_EQ(trigger.Host().GetSize(item), -1);
    }
}

TEST_F(ContractTest, AFaultInACallFailsItAndTheItemIsNotCalledAgain) {
    ObTriggerItem trigger(1033, dir_ / "t.stm");
    std::vector<std::string> logged;
    // Records the call's name and the signal, and adds " no dump" only when the dump is empty.
    trigger.SetGuard(ObFaultGuard([&](const char* what, int signal, const std::string& dump) {
        logged.push_back(std::string(what) + " " + std::to_string(signal) + (dump.empty() ? " no dump" : ""));
    }));
    ObTriggerNames names = Names();
    names.newData = u"T_NewDataFaults";
    ASSERT_TRUE(trigger.Bind(kModule, names));
    ASSERT_TRUE(trigger.Start(u"IdAtt", u"1", 0));
    char record[88] = {};
    EXPECT_FALSE(trigger.NewData(record, sizeof record));
    EXPECT_TRUE(trigger.Faulted());
    // With the answer "1" a real call would fire, so false shows that the module was not asked.
    EXPECT_FALSE(trigger.IsTriggered()) << "not called again";
    EXPECT_EQ(trigger.ResultItem(), 0u);
    // Signal 11 is the segmentation fault. The missing " no dump" suffix shows that a dump came
    // with it, and the single entry that the refused call logged nothing.
    EXPECT_EQ(logged, std::vector<std::string>{"NewData 11"});
}

TEST_F(ContractTest, WithoutAStreamEveryMemoryCallAnswersZero) {
    ObTriggerItem trigger(1033, dir_ / "t.stm");
    // This PreInit lets Start succeed without a stream, so the memory calls below have nothing to
    // work on.
    ASSERT_TRUE(trigger.Bind(kModule, Names(u"T_PreInitNoState")));
    ASSERT_TRUE(trigger.Start(u"IdAtt", u"1", 0));
    ObMemoryStream& host = trigger.Host();
    EXPECT_FALSE(host.IsOpen());
    EXPECT_EQ(host.Allocate(0, 16), 0u);
    EXPECT_EQ(host.PointerToHandle(&host), 0u);
    // 32 is only a number in the place of a handle; no allocation has succeeded here.
    EXPECT_EQ(host.LockPointer(32), nullptr);
    EXPECT_EQ(host.ReAllocate(32, 16, 0), 0u);
    EXPECT_EQ(host.GetSize(32), -1);
    host.Free(32);
    host.UnlockPointer(32);
    EXPECT_TRUE(trigger.IsTriggered()) << "the module's host still answers";
    EXPECT_EQ(trigger.ResultItem(), 0u);
}

TEST_F(ContractTest, ReAllocateCopiesTheSmallerSizeAndHandlesAreOffsets) {
    ObMemoryStream host;
    ASSERT_TRUE(host.Open("", 0, 0));
    DWORD item = host.Allocate(0, 8);
    std::memcpy(host.LockPointer(item), "abcdefgh", 8);
    void* address = host.LockPointer(item);
    // PointerToHandle reverses LockPointer. Null and the stream's own handle are not item
    // addresses and give 0.
    EXPECT_EQ(host.PointerToHandle(address), item);
    EXPECT_EQ(host.PointerToHandle(nullptr), 0u);
    EXPECT_EQ(host.PointerToHandle(reinterpret_cast<void*>(host.Handle())), 0u);
    // The item was locked twice above, so it is unlocked twice before it is reallocated.
    host.UnlockPointer(item);
    host.UnlockPointer(item);
    // From 8 bytes to 3, the smaller size is copied: "abc" survives. The item gets a new handle,
    // so the old one must not be used again.
    DWORD smaller = host.ReAllocate(item, 3, 0);
    ASSERT_NE(smaller, 0u);
    EXPECT_EQ(host.GetSize(smaller), 3);
    EXPECT_EQ(std::string(static_cast<const char*>(host.LockPointer(smaller)), 3), "abc");
    EXPECT_EQ(host.GetSize(item), -1) << "the old item is freed";
    // A size close to the 32-bit limit cannot be met. The call answers 0, and the caller still
    // owns the old item.
    EXPECT_EQ(host.ReAllocate(smaller, 0xFFFFFFF0u, 0), 0u);
    EXPECT_EQ(host.GetSize(smaller), 3) << "a failed ReAllocate keeps the old item";
}

TEST_F(ContractTest, AnActionLockIsHeldOnceAndANameOrMutexMissingTakesNothing) {
    ObMemoryStream first, second;
    // Locks go by name across stream objects: the second object is refused what the first holds,
    // until the first clears it.
    EXPECT_EQ(first.SetActionLock(u"BlockAll"), 1u);
    EXPECT_EQ(second.SetActionLock(u"BlockAll"), 0u) << "held by the first rule";
    EXPECT_EQ(second.SetActionLock(u"FAMDAM"), 1u) << "another resource";
    EXPECT_EQ(first.ClearActionLock(u"BlockAll"), 1u);
    EXPECT_EQ(second.SetActionLock(u"BlockAll"), 1u);
    // The cast gives both list elements one type; nullptr and u"" could not be deduced together.
    for (LPCWSTR name : {static_cast<LPCWSTR>(nullptr), u""}) {
        EXPECT_EQ(first.SetActionLock(name), 0u);
        EXPECT_EQ(first.ClearActionLock(name), 0u);
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, ObMemoryStream::ActionLockKey(), 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // Starts at 7 so that a query which wrote nothing cannot pass for the expected 1. The second
    // object still holds FAMDAM here.
    DWORD value = 7, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, u"FAMDAM", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    RegCloseKey(key);
    // Needs no object and ignores who holds a lock, so the first can now take FAMDAM from the
    // second.
    ObMemoryStream::ClearAllActionLocks();
    EXPECT_EQ(first.SetActionLock(u"FAMDAM"), 1u) << "the start of the service frees every lock";
}

} // namespace
