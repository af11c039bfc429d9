// A log database made by the schema library, for the tests that write through the writer's own
// database code in this process.
#pragma once
#include "winrt/libloader.h"

#include <gtest/gtest.h>

#include <string>

inline void CreateLogDatabase(const std::string& path) {
    HMODULE schema = LoadLibraryA((std::string(TALVEX_BIN_DIR) + "/KVGDB_INS.so").c_str());
    ASSERT_NE(schema, nullptr);
    auto create = reinterpret_cast<BOOL (*)(const WCHAR*)>(GetProcAddress(schema, "DoCreateDatabase"));
    const std::u16string wide(path.begin(), path.end());
    ASSERT_TRUE(create(wide.c_str()));
    FreeLibrary(schema);
}
