// A mail profile on a temporary instance and root, with a directory of people and a group.
#pragma once
#include "winmapi/mapi.h"

#include "notesrt/notesrt.h"
#include "testsupport/nsf_handles.h"
#include "testsupport/temp_dir.h"
#include "testsupport/temp_instance.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mapitest {

inline void SetText(HKEY key, const char* name, const std::string& value) {
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
}

// HKCU's default profile "Talvex" naming the instance; an empty store directory takes the default.
inline void WriteProfile(const std::string& notesIni, const std::string& storeDirectory,
                         const std::string& user = "CN=Quentin Admin/O=Org1") {
    // Can be called again within a test: existing keys are opened and their values overwritten. An
    // empty store directory leaves a StoreDirectory value from an earlier call in place.
    HKEY profiles = nullptr, profile = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, MAPI_PROFILES_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &profiles, nullptr),
              ERROR_SUCCESS);
    SetText(profiles, "DefaultProfile", "Talvex");
    ASSERT_EQ(RegCreateKeyExA(profiles, "Talvex", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &profile, nullptr),
              ERROR_SUCCESS);
    SetText(profile, "NotesIni", notesIni);
    SetText(profile, "UserName", user);
    if (!storeDirectory.empty())
        SetText(profile, "StoreDirectory", storeDirectory);
    RegCloseKey(profile);
    RegCloseKey(profiles);
}

inline void AddDirectoryEntry(DBHANDLE names, const char* form, const char* item,
                              const std::vector<std::string>& values) {
    NOTEHANDLE note = NULLHANDLE;
    ASSERT_EQ(NSFNoteCreate(names, &note), NOERROR);
    // MAXWORD as the length makes the call measure the zero-terminated text itself.
    NSFItemSetText(note, "Form", form, MAXWORD);
    for (size_t i = 0; i < values.size(); ++i) {
        if (i == 0)
            NSFItemCreateTextList(note, item, values[i].c_str(), MAXWORD);
        else
            NSFItemAppendTextList(note, item, values[i].c_str(), MAXWORD, FALSE);
    }
    ASSERT_EQ(NSFNoteUpdate(note, 0), NOERROR);
    NSFNoteClose(note);
}

// Alice Adams and Albert Ames (both begin "A"), Bob Brown, the group "Virus Lab".
inline void MakeDirectory() {
    ASSERT_EQ(NSFDbCreate("names.nsf", DBCLASS_NOTEFILE, FALSE), NOERROR);
    testsupport::ScopedDb names("names.nsf");
    AddDirectoryEntry(names.get(), "Person", "FullName", {"CN=Alice Adams/O=Org1", "Alice Adams"});
    AddDirectoryEntry(names.get(), "Person", "FullName", {"CN=Albert Ames/O=Org1", "Albert Ames"});
    // Has no short second name, unlike the two people above, so a lookup of Bob Brown has only the
    // full name to go by.
    AddDirectoryEntry(names.get(), "Person", "FullName", {"CN=Bob Brown/O=Org1"});
    AddDirectoryEntry(names.get(), "Group", "ListName", {"Virus Lab"});
}

class MapiFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteProfile(instance_.iniPath(), store_.Path());
        MakeDirectory();
        // SubmitMessage opens this database but does not create it, so it must exist before
        // anything is sent.
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, FALSE), NOERROR);
    }
    // Returns a null session on failure. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value, so callers test the pointer themselves.
    std::unique_ptr<winmapi::Session> Logon() {
        std::unique_ptr<winmapi::Session> session;
        EXPECT_EQ(
            winmapi::Session::Logon(0, nullptr, winmapi::MAPI_LOGON_UI | winmapi::MAPI_NO_MAIL, &session),
            S_OK);
        return session;
    }

    testsupport::WinInstance win_;
    testsupport::TempInstance instance_;
    testsupport::TempDir store_{"mapistore"};
};

} // namespace mapitest
