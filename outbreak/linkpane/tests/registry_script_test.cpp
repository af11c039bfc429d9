// Registry scripts applied on a temporary root: the keys and values they name with the module path
// filled in, ForceRemove's cleared tree, and scripts that do not parse writing nothing.
#include <gtest/gtest.h>
#include "outbreak/linkpane/LpRegistryScript.h"
#include "outbreak/linkpane/LpServer.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace {

std::string Value(const std::string& key, const char* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return "(none)";
    char buffer[512] = {};
    DWORD size = sizeof buffer - 1, type = 0;
    LONG rc = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    return rc == ERROR_SUCCESS ? buffer : "(no value)";
}

TEST(RegistryScriptTest, WritesTheKeysWithTheModulePath) {
    testsupport::WinInstance win;
    ASSERT_EQ(LpApplyRegistryScript("HKCR { Old.Key = s 'x' { Stale = s 'gone' } }", "/lib/A.so"), S_OK);
    const char* script = R"(HKCR
{
    Demo.Class.1 = s 'Demo Class'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
    NoRemove CLSID
    {
        {22222222-2222-3333-4444-555555555555} = s 'By class id'
        ForceRemove Old.Key = s 'It''s new'
        {
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            'TypeLib' = s '{9EB606F7-8068-11D3-9934-0000E8D86C37}'
            Programmable
        }
    }
})";
    ASSERT_EQ(LpApplyRegistryScript(script, "/lib/Demo.so"), S_OK);
    EXPECT_EQ(Value("Demo.Class.1"), "Demo Class");
    EXPECT_EQ(Value("Demo.Class.1\\CLSID"), "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(Value("CLSID\\{22222222-2222-3333-4444-555555555555}"), "By class id");
    EXPECT_EQ(Value("CLSID\\Old.Key"), "It's new");
    EXPECT_EQ(Value("CLSID\\Old.Key\\InprocServer32"), "/lib/Demo.so");
    EXPECT_EQ(Value("CLSID\\Old.Key\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Value("CLSID\\Old.Key\\TypeLib"), "{9EB606F7-8068-11D3-9934-0000E8D86C37}");
    EXPECT_EQ(Value("CLSID\\Old.Key\\Programmable"), "(no value)");
    // The first script's Old.Key lies at the root, not under CLSID: ForceRemove cleared only its own.
    EXPECT_EQ(Value("Old.Key\\Stale"), "gone");
}

TEST(RegistryScriptTest, ScriptsThatDoNotParseWriteNothing) {
    testsupport::WinInstance win;
    const char* bad[] = {
        "",
        "HKLM { A = s 'x' }",
        "HKCR { Written = s 'x' { B = s 'y' }", // a brace left open
        "HKCR { Written = s 'x' } trailing",    // text after the root's block
        "HKCR { Written = s 'x' C = d '1' }",   // a value type other than s
        "HKCR { Written = s 'unclosed }",       // a quote left open
        "HKCR { Written { val = s 'x' } }",     // a named value without its name
    };
    for (const char* script : bad) {
        EXPECT_EQ(LpApplyRegistryScript(script, "/lib/A.so"), E_INVALIDARG) << script;
        EXPECT_EQ(Value("Written"), "(none)") << script;
    }
}

} // namespace
