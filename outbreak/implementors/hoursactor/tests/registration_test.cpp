// Both implementor libraries registered on a temporary root: their keys with the module path, the
// shared ProgIDs that the last registration owns, and creation by class id.
#include <gtest/gtest.h>
#include "outbreak/linkpane/LpImplementor.h"
#include "outbreak/linkpane/LpServer.h"
#include "testsupport/win_instance.h"
#include "winrt/registry.h"

namespace {

// Reads one value below HKEY_CLASSES_ROOT, the key's default value when name is null. A key that
// can't be opened gives an empty string, which is how the test recognises a class that is no
// longer registered.
std::string Default(const std::string& key, const char* name = nullptr) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
        return {};
    char buffer[512] = {};
    // One byte is held back from the size, so the zero-filled buffer stays terminated even when a
    // value fills the rest of it.
    DWORD size = sizeof buffer - 1, type = 0;
    RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(k);
    return buffer;
}

TEST(ImplementorRegistrationTest, RegisteredAndCreatedByClassId) {
    testsupport::WinInstance win;
    std::string bin = TALVEX_BIN_DIR_TEXT;
    const std::string mail = "{C5212337-6E84-45C6-92B0-F0C3C03028FC}";
    const std::string hours = "{7015BD7C-C0C3-40AB-8A47-0AAC3F750581}";
    ASSERT_TRUE(win.RegisterServer(bin + "/MailActor.so"));
    // Checked before the second library registers, because that registration moves this shared key
    // to the other class id.
    EXPECT_EQ(Default("LinkPane.Implementor\\CLSID"), mail);
    ASSERT_TRUE(win.RegisterServer(bin + "/HoursActor.so"));
    EXPECT_EQ(Default("CLSID\\" + mail + "\\InprocServer32"), bin + "/MailActor.so");
    EXPECT_EQ(Default("CLSID\\" + hours + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(Default("CLSID\\" + hours + "\\TypeLib"), "{9EB606F7-8068-11D3-9934-0000E8D86C37}");
    EXPECT_EQ(Default("LinkPane.Implementor\\CLSID"), hours); // the last registration wins
    EXPECT_EQ(Default("LinkPane.Implementor.1\\CLSID"), "{5220F164-854B-11D3-993B-0000E8D86C37}");

    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // These ids have some lower-case digits where the registry keys above are upper case; parsing
    // to a binary CLSID makes the difference irrelevant to creation.
    for (const char16_t* id :
         {u"{C5212337-6E84-45c6-92B0-F0C3C03028FC}", u"{7015BD7C-C0C3-40ab-8A47-0AAC3F750581}"}) {
        CLSID clsid;
        ASSERT_EQ(CLSIDFromString(id, &clsid), S_OK);
        IImplementor* object = nullptr;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, 0x17, IID_IImplementor, reinterpret_cast<void**>(&object)),
                  S_OK);
        EXPECT_EQ(object->Initialize(), S_OK);
        VARIANT v;
        VariantInit(&v);
        // No ProcessMessage has run on this object, so there is no edited value yet and the
        // variant must stay empty.
        object->GetVariant(&v);
        EXPECT_EQ(v.vt, VT_EMPTY);
        object->Release();
    }
    CoUninitialize();

    // Taking MailActor away leaves the ProgIDs that HoursActor owns.
    ASSERT_TRUE(win.RegisterServer(bin + "/MailActor.so", true));
    // The removed key reads as an empty string, while the shared ProgID still names the other
    // class.
    EXPECT_EQ(Default("CLSID\\" + mail + "\\InprocServer32"), "");
    EXPECT_EQ(Default("LinkPane.Implementor\\CLSID"), hours);
}

} // namespace
