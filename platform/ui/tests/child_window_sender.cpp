// Asks every window of a class whether it configures a computer, as a second instance does: the
// name as a global atom, message 0x4FF with the atom, one line per answer ("<class> <answer>").
// Arguments: root, class, name.
#include <cstdio>
#include <cwctype>
#include <string>

#include "plutf/utf.h"
#include "ui/window_api.h"
#include "winrt/atoms.h"
#include "winrt/kernel.h"

namespace {

struct Ask {
    std::u16string className;
    ATOM atom;
};

std::u16string Upper(std::u16string text) {
    for (char16_t& c : text)
        c = static_cast<char16_t>(std::towupper(c));
    return text;
}

BOOL Each(HWND window, LPARAM param) {
    auto* ask = reinterpret_cast<Ask*>(param);
    char16_t name[256] = {};
    int n = GetClassNameW(window, reinterpret_cast<LPWSTR>(name), 256);
    if (Upper(std::u16string(name, n)) != Upper(ask->className))
        return TRUE;
    LRESULT answer = SendMessageW(window, 0x4FF, ask->atom, 0);
    std::printf("%s %ld\n", plutf::Utf8FromUtf16(std::u16string(name, n)).c_str(), static_cast<long>(answer));
    return answer != 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    WinRtSetRoot(argv[1]);
    Ask ask{plutf::Utf16FromUtf8(argv[2]), 0};
    std::u16string name = plutf::Utf16FromUtf8(argv[3]);
    ask.atom = GlobalAddAtomW(reinterpret_cast<LPCWSTR>(name.c_str()));
    if (ask.atom == 0)
        return 3;
    BOOL all = EnumWindows(Each, reinterpret_cast<LPARAM>(&ask));
    GlobalDeleteAtom(ask.atom);
    std::printf("end %d\n", all ? 1 : 0);
    return 0;
}
