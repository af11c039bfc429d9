/*
 * Exports the about box and the version texts as C functions, each in a narrow and a wide form.
 * The display calls all end in KVGCOMN_DisplayKVGAboutExA: the wide ones convert their texts
 * first, and the short ones pass null for what they do not take. That function settles the texts,
 * builds the dialog and runs it until it is closed. The version functions differ only in the entry
 * they name.
 */
#include "viewers/aboutbox/kvgcomn.h"
#include "viewers/aboutbox/about_dialog.h"
#include "viewers/aboutbox/version_entry.h"
#include "winrt/stringapiset.h"
#include <QApplication>
#include <string>
#include <vector>

namespace {

// The box's dialog and strings live in this library, not in the program that calls it, so its own
// module handle is needed.
HMODULE Self() {
    return GetModuleHandleA("KVGComn.dll");
}

std::string Narrow(LPCWSTR text) {
    if (text == nullptr || text[0] == 0)
        return std::string();
    // The first call only measures. A length of -1 includes the closing zero, so "ab" gives 3 and
    // the second call ends the buffer properly.
    const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::vector<char> buffer(size, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, buffer.data(), size, nullptr, nullptr);
    return buffer.data();
}

} // namespace

extern "C" {

void KVGCOMN_DisplayKVGAboutExA(HWND parent, LPCSTR name, LPCSTR version, LPCSTR copyright, LPCSTR freeText,
                                LPCSTR, LPCSTR notice, LPCSTR address, void* bitmap) {
    if (qApp == nullptr)
        return; // no windows in this process
    // The unnamed parameter between freeText and notice is ignored, but callers still have to pass
    // it to keep the later ones in place.
    const aboutbox::AboutArguments args =
        aboutbox::Arguments(name, version, copyright, freeText, notice, address);
    HMODULE resources = Self();
    // Despite their types, `bitmap` must point to a QPixmap and `parent` to a QWidget, or be null;
    // other handles would be misread by these casts.
    auto dialog =
        aboutbox::MakeAboutDialog(resources, aboutbox::Content(resources, args), args.address,
                                  static_cast<const QPixmap*>(bitmap), reinterpret_cast<QWidget*>(parent));
    if (dialog)
        dialog->exec();
}

void KVGCOMN_DisplayKVGAboutExW(HWND parent, LPCWSTR name, LPCWSTR version, LPCWSTR copyright,
                                LPCWSTR freeText, LPCWSTR unused, LPCWSTR notice, LPCWSTR address,
                                void* bitmap) {
    // The array keeps the converted texts alive while the narrow function uses their pointers,
    // which is until the box closes. A null text becomes empty here, and the narrow function
    // treats the two alike.
    const std::string texts[] = {Narrow(name),   Narrow(version), Narrow(copyright), Narrow(freeText),
                                 Narrow(unused), Narrow(notice),  Narrow(address)};
    KVGCOMN_DisplayKVGAboutExA(parent, texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                               texts[4].c_str(), texts[5].c_str(), texts[6].c_str(), bitmap);
}

void KVGCOMN_DisplayKVGAboutA(HWND parent, LPCSTR name, LPCSTR version, LPCSTR address) {
    KVGCOMN_DisplayKVGAboutExA(parent, name, version, nullptr, nullptr, nullptr, nullptr, address, nullptr);
}

void KVGCOMN_DisplayKVGAboutW(HWND parent, LPCWSTR name, LPCWSTR version, LPCWSTR address) {
    KVGCOMN_DisplayKVGAboutExW(parent, name, version, nullptr, nullptr, nullptr, nullptr, address, nullptr);
}

BOOL KVGCOMN_GetProductVersionA(HMODULE module, LPSTR buffer, UINT capacity) {
    return aboutbox::ReadVersionEntry(module, "ProductVersion", buffer, capacity);
}
BOOL KVGCOMN_GetProductDescriptionA(HMODULE module, LPSTR buffer, UINT capacity) {
    return aboutbox::ReadVersionEntry(module, "FileDescription", buffer, capacity);
}
BOOL KVGCOMN_GetProductCopyrightA(HMODULE module, LPSTR buffer, UINT capacity) {
    return aboutbox::ReadVersionEntry(module, "LegalCopyright", buffer, capacity);
}
BOOL KVGCOMN_GetProductVersionW(HMODULE module, LPWSTR buffer, UINT capacity) {
    return aboutbox::ReadVersionEntryW(module, "ProductVersion", buffer, capacity);
}
BOOL KVGCOMN_GetProductDescriptionW(HMODULE module, LPWSTR buffer, UINT capacity) {
    return aboutbox::ReadVersionEntryW(module, "FileDescription", buffer, capacity);
}
BOOL KVGCOMN_GetProductCopyrightW(HMODULE module, LPWSTR buffer, UINT capacity) {
    return aboutbox::ReadVersionEntryW(module, "LegalCopyright", buffer, capacity);
}

} // extern "C"
