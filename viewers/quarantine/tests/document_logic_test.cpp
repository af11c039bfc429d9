// The default database from the machine's registry, and the names and types the export proposes.
#include "viewers/export/db_qsave.h"
#include "viewers/quarantine/default_database.h"
#include "viewers/quarantine/export_names.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"
#include <gtest/gtest.h>

namespace {

// Checks the parts of the document's work that need no open database: finding the default path in
// the registry, and proposing name, type and extension for an export. SetValue and
// ReadDefaultDatabase meet only through this key, so each registry test first sets up its own
// WinInstance.
const char* const kLogDbKey = "Software\\Kelvara Group\\Trisk\\Shared Components\\LogDB";

// A failed ASSERT leaves only this helper, not the test that called it.
void SetValue(DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kLogDbKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The size counts the terminating null, as the registry expects for string types.
    ASSERT_EQ(RegSetValueExA(key, "DefaultDatabase", 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>(data.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(DefaultDatabaseTest, ReadsTheStringValueOnly) {
    testsupport::WinInstance win;
    SetValue(REG_SZ, "/srv/log/kvglog.mdb");
    EXPECT_EQ(quardesk::ReadDefaultDatabase(), "/srv/log/kvglog.mdb");
    // Only the type matters here: a usable path stored as REG_EXPAND_SZ still reads as no path.
    SetValue(REG_EXPAND_SZ, "/srv/log/other.mdb");
    EXPECT_EQ(quardesk::ReadDefaultDatabase(), "");
}

TEST(DefaultDatabaseTest, AMissingKeyIsNoPathAndIsNotCreated) {
    testsupport::WinInstance win;
    EXPECT_EQ(quardesk::ReadDefaultDatabase(), "");
    HKEY key = nullptr;
    // Reading must leave the registry as it was, so the key is still missing afterwards.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kLogDbKey, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST(ExportNamesTest, ProposedNames) {
    // The proposal is the last part of the path without its final extension, so "KVG.Log.MDB"
    // gives "KVG.Log". An unnamed document becomes QTINE, and an empty folder adds no slash.
    struct Case {
        const char *pathName, *folder, *name;
    } cases[] = {
        {"", "/home/u/Documents", "/home/u/Documents/QTINE"},
        {"/srv/data/log.mdb", "/home/u/Documents", "/home/u/Documents/log"},
        {"C:\\Data\\KVG.Log.MDB", "", "KVG.Log"},
        {"/srv/data/noext", "", "noext"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quardesk::ProposedExportName(c.pathName, c.folder), c.name) << c.pathName;
    }
}

TEST(ExportNamesTest, TypeListOfTheFormats) {
    std::vector<std::unique_ptr<viewexport::SaveHelp>> formats;
    formats.push_back(std::make_unique<viewexport::DB_QSave>(""));
    formats.push_back(std::make_unique<viewexport::DB_QSave>("Database files (*.mdb)"));
    const auto types = quardesk::FileTypeList(formats);
    // The format with an empty text is left out of the list. The remaining entry keeps its place
    // in formats, 1, not its place in the list, 0, so the choice can be mapped back.
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0].filterText, "Database files (*.mdb)");
    EXPECT_EQ(types[0].pattern, "*.MDB");
    EXPECT_EQ(types[0].format, 1u);
    EXPECT_EQ(quardesk::DefaultExtension(formats), "MDB");
}

} // namespace
