// The layouts of menu, accelerator, dialog and toolbar resources (types RT_MENU, RT_ACCELERATOR,
// RT_DIALOG, RT_TOOLBAR), as the resource compiler writes them and the window layer reads them.  All
// little-endian, texts UTF-16 with a terminating zero.
//   Menu: WORD 0, WORD 0, then items; an item is WORD flags, WORD id (not for a popup), text; a
//   popup (MF_POPUP) is followed by its own items; MF_END marks the last item of each level.
//   Accelerators: per entry WORD flags (FVIRTKEY, FSHIFT, FCONTROL, FALT; 0x80 on the last), WORD
//   key, WORD command, WORD 0.
//   Dialog: DWORD style, DWORD exStyle, WORD controls, short x, y, cx, cy, WORD 0 (menu), WORD 0
//   (class), caption; with DS_SETFONT WORD point size and the font's name.  Each control, aligned to
//   4 bytes from the start: DWORD style, DWORD exStyle, short x, y, cx, cy, WORD id, the class
//   (0xFFFF and an atom, or a name), the text (0xFFFF and a resource number, or a text), WORD size
//   of the init data and the data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winrt::ui {

constexpr uint16_t MF_GRAYED = 0x0001, MF_DISABLED = 0x0002, MF_CHECKED = 0x0008, MF_POPUP = 0x0010,
                   MF_MENUBARBREAK = 0x0020, MF_MENUBREAK = 0x0040, MF_END = 0x0080, MF_SEPARATOR = 0x0800;
constexpr uint16_t FVIRTKEY = 0x01, FNOINVERT = 0x02, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10;
constexpr uint32_t DS_SETFONT = 0x40;
// Atoms of the standard control classes.
constexpr uint16_t kButtonAtom = 0x80, kEditAtom = 0x81, kStaticAtom = 0x82, kListBoxAtom = 0x83,
                   kScrollBarAtom = 0x84, kComboBoxAtom = 0x85;

struct MenuItem {
    uint16_t flags = 0; // MF_END is the layout's, set when written and cleared when read
    uint16_t id = 0;
    std::u16string text;
    std::vector<MenuItem> items; // of a popup
    bool Separator() const { return !(flags & MF_POPUP) && id == 0 && text.empty(); }
};

struct Accelerator {
    uint16_t flags = 0;
    uint16_t key = 0;
    uint16_t command = 0;
};

struct DialogControl {
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint16_t id = 0;
    uint16_t classAtom = 0; // 0: className names the class
    std::u16string className;
    bool textIsResource = false; // the text is resource number textId (an icon or bitmap)
    uint16_t textId = 0;
    std::u16string text;
    std::vector<uint8_t> data;
};

struct DialogTemplate {
    uint32_t style = 0, exStyle = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    std::u16string caption;
    uint16_t pointSize = 0; // with DS_SETFONT
    std::u16string font;
    std::vector<DialogControl> controls;
};

// A toolbar resource (RT_TOOLBAR): the size of each button's picture in the bitmap of the same id,
// and the command of each button, 0 for a separator (which has no picture).
struct ToolbarTemplate {
    uint16_t width = 16, height = 15;
    std::vector<uint16_t> commands;
};

std::vector<uint8_t> SerializeMenu(const std::vector<MenuItem>& items);
std::vector<uint8_t> SerializeToolbar(const ToolbarTemplate& toolbar);
std::vector<uint8_t> SerializeAccelerators(const std::vector<Accelerator>& table);
std::vector<uint8_t> SerializeDialog(const DialogTemplate& dialog);
// The parsers read within the given bounds; false when the bytes are no such resource.
bool ParseMenu(const void* data, size_t size, std::vector<MenuItem>* items);
bool ParseAccelerators(const void* data, size_t size, std::vector<Accelerator>* table);
bool ParseDialog(const void* data, size_t size, DialogTemplate* dialog);
bool ParseToolbar(const void* data, size_t size, ToolbarTemplate* toolbar);

} // namespace winrt::ui
