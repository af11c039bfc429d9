// Change notification: a change made by another process sets the waiting process's event, once;
// a change elsewhere or of a kind not asked for does not.
#include "registry_writer.h"
#include "testsupport/temp_dir.h"
#include "winrt/registry.h"
#include "winrt/synchapi.h"

#include <gtest/gtest.h>

namespace {

// Asks for registry change notifications and checks which changes set the event. The change mostly
// comes from a child process, run to its end by WriteInChild, so the news has to cross processes;
// the delete test makes it in this process. Tests arm first, then change, then look, because a
// notification covers only what happens after it was asked for. Signalled looks without waiting,
// so a finished change must be visible at once.
class RegistryNotifyTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WinRtSetRoot(root_.Path().c_str());
        // Creating Deep creates Watched above it as well, which is why the open that follows can
        // succeed.
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Watched\\Deep", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &deep_, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Watched", 0, KEY_READ, &watched_),
                  ERROR_SUCCESS);
        // Manual reset: a wait that succeeds leaves the event set, so it must be reset before the
        // next check.
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event_, nullptr);
    }
    void TearDown() override {
        CloseHandle(event_);
        RegCloseKey(watched_);
        RegCloseKey(deep_);
    }
    void WriteInChild(const char* key) {
        testsupport::ChildProcess writer = StartWriter(root_.Path(), key, "V", 1);
        ASSERT_EQ(writer.Wait(), 0);
    }
    bool Signalled() { return WaitForSingleObject(event_, 0) == WAIT_OBJECT_0; }

    testsupport::TempDir root_;
    HKEY watched_ = nullptr;
    HKEY deep_ = nullptr;
    HANDLE event_ = nullptr;
};

TEST_F(RegistryNotifyTest, ChildWritesSignalOnlyTheChangesAskedFor) {
    // Keys made by one row remain for the next, so each creating row uses a new name, New1 to
    // New4; a second write to an existing key would not be a name change. Without the subtree
    // flag, values count only in Watched itself and names only for its direct subkeys, so creating
    // Deep\New3 goes unnoticed while New2 is reported.
    const struct {
        BOOL subtree;
        DWORD filter;
        const char* written; // the key the child sets a value in (creating it when missing)
        bool signalled;
    } kCases[] = {
        {FALSE, REG_NOTIFY_CHANGE_LAST_SET, "SOFTWARE\\Talvex\\Watched", true},
        {FALSE, REG_NOTIFY_CHANGE_LAST_SET, "SOFTWARE\\Talvex\\Other", false},
        {FALSE, REG_NOTIFY_CHANGE_LAST_SET, "SOFTWARE\\Talvex\\Watched\\Deep", false},
        {TRUE, REG_NOTIFY_CHANGE_LAST_SET, "SOFTWARE\\Talvex\\Watched\\Deep", true},
        {FALSE, REG_NOTIFY_CHANGE_LAST_SET, "SOFTWARE\\Talvex\\Watched\\New1", false},
        {FALSE, REG_NOTIFY_CHANGE_NAME, "SOFTWARE\\Talvex\\Watched\\New2", true},
        {FALSE, REG_NOTIFY_CHANGE_NAME, "SOFTWARE\\Talvex\\Watched", false},
        {FALSE, REG_NOTIFY_CHANGE_NAME, "SOFTWARE\\Talvex\\Watched\\Deep\\New3", false},
        {TRUE, REG_NOTIFY_CHANGE_NAME, "SOFTWARE\\Talvex\\Watched\\Deep\\New4", true},
        {FALSE, REG_NOTIFY_CHANGE_ATTRIBUTES, "SOFTWARE\\Talvex\\Watched", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.written << " subtree " << c.subtree << " filter " << c.filter);
        // An event of its own: a notification that did not fire stays armed on it.
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // TRUE asks for an immediate return with the event set later; a synchronous call would
        // block here before the child could write.
        ASSERT_EQ(RegNotifyChangeKeyValue(watched_, c.subtree, c.filter, event, TRUE), ERROR_SUCCESS);
        // Neither the request itself nor the changes of earlier rows may set the new event.
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        WriteInChild(c.written);
        EXPECT_EQ(WaitForSingleObject(event, 0) == WAIT_OBJECT_0, c.signalled);
        CloseHandle(event);
    }
}

TEST_F(RegistryNotifyTest, OneChangeSignalsOnceUntilAskedAgain) {
    ASSERT_EQ(RegNotifyChangeKeyValue(watched_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE),
              ERROR_SUCCESS);
    WriteInChild("SOFTWARE\\Talvex\\Watched");
    // A blocking wait sees it too.
    EXPECT_EQ(WaitForSingleObject(event_, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(ResetEvent(event_));
    // The first change used up the request, so this write finds nothing armed.
    WriteInChild("SOFTWARE\\Talvex\\Watched");
    EXPECT_FALSE(Signalled());

    ASSERT_EQ(RegNotifyChangeKeyValue(watched_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE),
              ERROR_SUCCESS);
    // The write made while nothing was armed is not reported afterwards.
    EXPECT_FALSE(Signalled());
    WriteInChild("SOFTWARE\\Talvex\\Watched");
    EXPECT_TRUE(Signalled());
}

TEST_F(RegistryNotifyTest, DeletingTheWatchedKeySignals) {
    // Only value changes are asked for on Deep, yet the removal of the watched key itself must set
    // this event. For the parent the same deletion is a change of subkey names.
    ASSERT_EQ(RegNotifyChangeKeyValue(deep_, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event_, TRUE), ERROR_SUCCESS);
    HANDLE parentEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(RegNotifyChangeKeyValue(watched_, FALSE, REG_NOTIFY_CHANGE_NAME, parentEvent, TRUE),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Watched\\Deep"), ERROR_SUCCESS);
    EXPECT_TRUE(Signalled());
    EXPECT_EQ(WaitForSingleObject(parentEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(parentEvent);
}

TEST_F(RegistryNotifyTest, BadCallsAreRefused) {
    // Opened without KEY_NOTIFY, which KEY_READ includes, so the request is denied although the
    // key is valid.
    HKEY valuesOnly = nullptr;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Talvex\\Watched", 0, KEY_QUERY_VALUE, &valuesOnly),
        ERROR_SUCCESS);
    // Each row spoils one argument and leaves the others good, so the expected code can be traced
    // to it. A null event is a bad parameter, because an asynchronous request would have nothing
    // to set, while a value that is no handle gives ERROR_INVALID_HANDLE for key and event alike.
    const struct {
        HKEY key;
        DWORD filter;
        HANDLE event;
        LSTATUS expected;
    } kCases[] = {
        {valuesOnly, REG_NOTIFY_CHANGE_LAST_SET, event_, ERROR_ACCESS_DENIED},
        {watched_, 0, event_, ERROR_INVALID_PARAMETER},
        {watched_, 0x40, event_, ERROR_INVALID_PARAMETER},
        {watched_, REG_NOTIFY_CHANGE_LAST_SET, nullptr, ERROR_INVALID_PARAMETER},
        {watched_, REG_NOTIFY_CHANGE_LAST_SET, reinterpret_cast<HANDLE>(0x7777), ERROR_INVALID_HANDLE},
        {reinterpret_cast<HKEY>(0x7777), REG_NOTIFY_CHANGE_LAST_SET, event_, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(RegNotifyChangeKeyValue(c.key, FALSE, c.filter, c.event, TRUE), c.expected) << c.filter;
    RegCloseKey(valuesOnly);
}

} // namespace
