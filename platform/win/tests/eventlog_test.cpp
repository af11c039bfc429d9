// FormatMessage over a library's message table and the system texts; the event log written by
// one process and read by another, in its record layout and through tools/eventlog.
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "winrt/eventlog.h"
#include "winrt/formatmessage.h"
#include "winrt/registry.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

const std::string kTestLib = std::string(TALVEX_TEST_BIN_DIR) + "/TestLib.so";
// The top two bits are the severity, 01 for information and 11 for error, and the low 16 bits hold
// the code. They are part of the message's id in the table.
constexpr DWORD kStarted = 0x40000000u | 1000, kFailed = 0xC0000000u | 1001;

// Returns the text, or "error N" when FormatMessageA gives 0. With the ARGUMENT_ARRAY flag the
// last parameter is read as an array of pointer-sized values, which is why the vector's data can
// be passed as a va_list pointer.
std::string Format(DWORD flags, LPCVOID source, DWORD id, std::vector<const char*> args = {}) {
    char buffer[512];
    DWORD n = FormatMessageA(flags | FORMAT_MESSAGE_ARGUMENT_ARRAY, source, id, 0, buffer, sizeof buffer,
                             reinterpret_cast<va_list*>(args.data()));
    return n ? std::string(buffer, n) : "error " + std::to_string(GetLastError());
}

TEST(FormatMessageTest, TextsComeFromTheModulesTableTheSystemOrTheString) {
    HMODULE lib = LoadLibraryA("testlib.dll");
    ASSERT_NE(lib, nullptr);
    // Where the message prints a number, the slot holds the number itself, as with the 7 cast to a
    // pointer. With MAX_WIDTH_MASK the final line break becomes a blank while the inner one stays.
    // With both sources given, 1067 is not in the library and comes from the system. 0x80070005 is
    // an HRESULT wrapping error 5, so it gets that text. In the string case %% gives one percent
    // sign and %0 ends the text, dropping the rest; %2 without arguments is error 87.
    struct Case {
        DWORD flags;
        LPCVOID source;
        DWORD id;
        std::vector<const char*> args;
        std::string expected;
    } cases[] = {
        {FORMAT_MESSAGE_FROM_HMODULE,
         lib,
         kStarted,
         {"Talvex Log"},
         "The Talvex Log service started successfully.\r\n"},
        {FORMAT_MESSAGE_FROM_HMODULE,
         lib,
         kFailed,
         {reinterpret_cast<const char*>(7), "8", "gone"},
         "Record 7 of 8 failed:\r\ngone\r\n"},
        {FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
         lib,
         kStarted,
         {},
         "The %1 service started successfully.\r\n"},
        {FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_MAX_WIDTH_MASK,
         lib,
         kFailed,
         {reinterpret_cast<const char*>(1), "2", "x"},
         "Record 1 of 2 failed:\r\nx "},
        {FORMAT_MESSAGE_FROM_HMODULE, lib, 1000, {"x"}, "error 317"}, // the severity bits count
        {FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM,
         lib,
         1067,
         {},
         "The process terminated unexpectedly.\r\n"},
        {FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x80070005u, {}, "Access is denied.\r\n"},
        {FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x12345, {}, "error 317"},
        {FORMAT_MESSAGE_FROM_STRING, "%1 %% %2!s!%0 dropped", 0, {"a", "b"}, "a % b"},
        {FORMAT_MESSAGE_FROM_STRING, "%2", 0, {}, "error 87"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(Format(c.flags, c.source, c.id, c.args), c.expected);
    }
    // "Access is denied." with its line break is 19 characters and cannot fit in 8.
    char small[8];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, small, sizeof small, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // With ALLOCATE_BUFFER the buffer parameter is really the address of this pointer. The call
    // allocates the text, and the caller frees it with LocalFree.
    WCHAR* allocated = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 109, 0,
                             reinterpret_cast<LPWSTR>(&allocated), 0, nullptr);
    ASSERT_NE(allocated, nullptr);
    EXPECT_EQ(std::u16string(allocated, n), u"The pipe has been ended.\r\n");
    LocalFree(allocated);
    FreeLibrary(lib);
}

// Each test gets a new root, so its log and registry start empty and record numbers begin at 1.
class EventLogTest : public ::testing::Test {
  protected:
    void SetUp() override { WinRtSetRoot(root_.Path().c_str()); }
    testsupport::TempDir root_;
};

TEST_F(EventLogTest, RecordsOfAnotherProcessReadInTheirLayout) {
    testsupport::ChildProcess writer([] {
        HANDLE source = RegisterEventSourceA(nullptr, "KVGLogService");
        const char* strings[] = {"Talvex Log", "second"};
        // The first record passes a count of 1 and so takes only the first string; the second
        // takes both strings and 3 bytes of data. The child's exit code is the only way its
        // failure reaches the test.
        bool ok =
            source &&
            ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, kStarted, nullptr, 1, 0, strings, nullptr) &&
            ReportEventA(source, EVENTLOG_ERROR_TYPE, 2, kFailed, nullptr, 2, 3, strings, (void*)"abc");
        return ok && DeregisterEventSource(source) ? 0 : 1;
    });
    // Waiting here makes sure both records are written before the log is opened.
    ASSERT_EQ(writer.Wait(), 0);
    HANDLE log = OpenEventLogA(nullptr, "KVGLogService");
    ASSERT_NE(log, nullptr);
    DWORD count = 0, oldest = 0;
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
    ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(oldest, 1u);
    std::vector<uint8_t> buffer(1024);
    DWORD read = 0, needed = 0;
    const DWORD backwards = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ;
    // 60 bytes cannot hold the record. The failed read reports the size in needed and does not
    // move the position, so the next read still returns record 2, the newest.
    EXPECT_FALSE(ReadEventLogA(log, backwards, 0, buffer.data(), 60, &read, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(needed, 60u);
    ASSERT_TRUE(ReadEventLogA(log, backwards, 0, buffer.data(), needed, &read, &needed));
    auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data());
    // The buffer was given exactly the needed size, so one record fills the whole read.
    EXPECT_EQ(read, record->Length);
    EXPECT_EQ(record->Reserved, 0x654C664Cu);
    EXPECT_EQ(record->RecordNumber, 2u);
    EXPECT_EQ(record->EventID, kFailed);
    EXPECT_EQ(record->EventType, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(record->EventCategory, 2);
    EXPECT_EQ(record->NumStrings, 2);
    const char* base = reinterpret_cast<const char*>(record);
    EXPECT_STREQ(base + sizeof(EVENTLOGRECORD), "KVGLogService");
    EXPECT_STREQ(base + record->StringOffset, "Talvex Log");
    // "Talvex Log" takes 10 characters and a null, so the second string starts 11 bytes on.
    EXPECT_STREQ(base + record->StringOffset + 11, "second");
    EXPECT_EQ(std::string(base + record->DataOffset, record->DataLength), "abc");
    // The record's length is repeated in its last 4 bytes, which lets a reader going backwards
    // find where a record starts.
    uint32_t trailing;
    std::memcpy(&trailing, base + record->Length - 4, 4);
    EXPECT_EQ(trailing, record->Length);
    ASSERT_TRUE(ReadEventLogA(log, backwards, 0, buffer.data(), 1024, &read, &needed));
    EXPECT_EQ(reinterpret_cast<const EVENTLOGRECORD*>(buffer.data())->RecordNumber, 1u);
    // Record 1 was the last one in this direction, so a further read reports the end of the log.
    EXPECT_FALSE(ReadEventLogA(log, backwards, 0, buffer.data(), 1024, &read, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    // Seek: the wide form from record 2.
    ASSERT_TRUE(ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 2, buffer.data(), 1024, &read,
                              &needed));
    record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data());
    // StringOffset counts bytes even in the wide form, so it is added to the byte pointer before
    // the cast.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data() + record->StringOffset)),
              u"Talvex Log");
    EXPECT_TRUE(CloseEventLog(log));

    // The log of another computer is refused, not quietly replaced by the local one.
    EXPECT_EQ(RegisterEventSourceA("\\\\otherhost", "KVGLogService"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

TEST_F(EventLogTest, ToolPrintsRecordsWithTheTextsOfTheirSource) {
    HKEY key = nullptr;
    // The tool looks up a source's message library under this key, whose last part must equal the
    // name given to RegisterEventSourceA.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                              "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\KVGLogService", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a registry string includes its null, hence the + 1.
    ASSERT_EQ(RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ,
                             reinterpret_cast<const BYTE*>(kTestLib.c_str()),
                             static_cast<DWORD>(kTestLib.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    HANDLE source = RegisterEventSourceA(nullptr, "KVGLogService");
    const char* strings[] = {"Talvex Log"};
    ASSERT_TRUE(
        ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, kStarted, nullptr, 1, 0, strings, nullptr));
    // The library has no message 77, so this record makes the tool fall back to its general
    // description, followed by the record's strings.
    ASSERT_TRUE(
        ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 0x80000000u | 77, nullptr, 1, 0, strings, nullptr));
    DeregisterEventSource(source);
    // The tool is a separate program, so it is told the root on its command line.
    testsupport::ChildProcess tool(std::string(TALVEX_BIN_DIR) + "/eventlog", {"--root", root_.Path()});
    std::string first = tool.ReadLine(), second = tool.ReadLine();
    // The tool prints 1000, the low 16 bits of kStarted, without the severity.
    EXPECT_NE(first.find(" Information KVGLogService 1000 0: The Talvex Log service started successfully."),
              std::string::npos)
        << first;
    EXPECT_NE(
        second.find(
            " Warning KVGLogService 77 0: The description for Event ID ( 77 ) in Source ( KVGLogService ) "
            "cannot be found. Talvex Log"),
        std::string::npos)
        << second;
    EXPECT_EQ(tool.Wait(), 0);
}

} // namespace
