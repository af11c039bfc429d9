// Menus, accelerator tables and dialog templates of a resource script, and the names of their flags,
// keys and styles.
#include <cctype>
#include "rc_parser.h"
#include "winrt/uitemplates.h"

namespace rescomp {

namespace {

using namespace winrt::ui;

// Checks the token's kind as well as its text, so a quoted "POPUP" is a text and not the keyword.
bool IsWordToken(const Token& t, const char* word) {
    return t.kind == Token::Word && t.text == word;
}

// MENUITEM "text", id [, flags...] | MENUITEM SEPARATOR | POPUP "text" [, flags] BEGIN ... END
bool MenuItems(Parser& p, std::vector<MenuItem>* items) {
    // A popup's body has the same form as the whole menu, so this calls itself for each POPUP.
    // Each call takes its own BEGIN and END, and items receives the entries in script order. On
    // false it may already hold some of them; the callers then give up the whole menu.
    if (!p.Begin()) {
        return false;
    }
    while (!p.AtEnd()) {
        Token t = p.Tokens().Next();
        MenuItem item;
        if (IsWordToken(t, "MENUITEM")) {
            // A separator is the MenuItem as constructed. The continue passes over the option
            // loop, so a comma after SEPARATOR is read as the next item and fails.
            if (IsWordToken(p.Tokens().Peek(), "SEPARATOR")) {
                p.Tokens().Next();
                items->push_back(item);
                continue;
            }
            std::string text;
            long id = 0;
            if (!p.Text(&text) || !p.Expect(",") || !p.Number(&id)) {
                return false;
            }
            item.text = Parser::Utf16(text);
            item.id = static_cast<uint16_t>(id);
        } else if (IsWordToken(t, "POPUP")) {
            std::string text;
            if (!p.Text(&text)) {
                return false;
            }
            item.text = Parser::Utf16(text);
            // Set before the options, which are ORed on; the test after them uses this flag to
            // decide whether a nested block follows.
            item.flags = MF_POPUP;
        } else {
            return p.Fail(t, "MENUITEM or POPUP expected");
        }
        // Options come in any order and each adds its bit: "Save", 100, GRAYED, CHECKED sets both
        // MF_GRAYED and MF_CHECKED. A repeated option changes nothing.
        while (p.Tokens().Peek().kind == Token::Punct && p.Tokens().Peek().text == ",") {
            p.Tokens().Next();
            static const std::pair<const char*, uint16_t> options[] = {
                {"GRAYED", MF_GRAYED},       {"INACTIVE", MF_DISABLED},
                {"CHECKED", MF_CHECKED},     {"MENUBARBREAK", MF_MENUBARBREAK},
                {"MENUBREAK", MF_MENUBREAK}, {"HELP", 0x4000}};
            Token option = p.Tokens().Next();
            bool known = false;
            for (const auto& [word, flag] : options) {
                if (IsWordToken(option, word)) {
                    item.flags |= flag;
                    known = true;
                }
            }
            if (!known) {
                return p.Fail(option, "a menu item option expected");
            }
        }
        // The nested items are read into item before it is moved to the list, so a popup enters
        // its parent complete.
        if ((item.flags & MF_POPUP) && !MenuItems(p, &item.items)) {
            return false;
        }
        if ((item.flags & MF_POPUP) && item.items.empty()) {
            return p.Fail(t, "a popup menu needs at least one item");
        }
        items->push_back(std::move(item));
    }
    // AtEnd only looked at the END. Left there, it would close the enclosing menu as well.
    p.Tokens().Next();
    return true;
}

// Builds the whole tree first and serializes it only when every item was good. The token for
// messages is taken before the options, so a duplicate found by Add is reported near the start of
// the statement and not past its END.
bool Menu(Parser& p, const Key& name) {
    Token at = p.Tokens().Peek();
    p.SkipOptions();
    std::vector<MenuItem> items;
    if (!MenuItems(p, &items)) {
        return false;
    }
    return p.Add(at, Key{true, 4, {}}, name, SerializeMenu(items));
}

// id TOOLBAR width, height BEGIN BUTTON command | SEPARATOR ... END; the pictures are the bitmap of
// the same id, one after the other.
bool Toolbar(Parser& p, const Key& name) {
    Token at = p.Tokens().Peek();
    ToolbarTemplate toolbar;
    long width = 0, height = 0;
    p.SkipOptions();
    if (!p.Number(&width) || !p.Expect(",") || !p.Number(&height)) {
        return false;
    }
    // Checked before the casts to 16 bits, where 65552 would become 16 and pass.
    if (width <= 0 || height <= 0 || width > 256 || height > 256) {
        return p.Fail(at, "a toolbar button is 1 to 256 pixels each way");
    }
    toolbar.width = static_cast<uint16_t>(width);
    toolbar.height = static_cast<uint16_t>(height);
    if (!p.Begin()) {
        return false;
    }
    while (!p.AtEnd()) {
        Token t = p.Tokens().Next();
        // AtEnd is false at the end of the script too, so a missing END is caught here and
        // reported at the start of the toolbar.
        if (t.kind == Token::End) {
            return p.Fail(at, "TOOLBAR without its END");
        }
        if (IsWordToken(t, "SEPARATOR")) {
            // 0 marks a gap, which is why a BUTTON with command 0 is refused below. BUTTON 100,
            // SEPARATOR, BUTTON 101 gives 100, 0, 101.
            toolbar.commands.push_back(0);
            continue;
        }
        long command = 0;
        // When Number fails it has already recorded its own message and Fail keeps the first, so
        // the text below shows only for a wrong word.
        if (!IsWordToken(t, "BUTTON") || !p.Number(&command)) {
            return p.Fail(t, "BUTTON with a command, or SEPARATOR, expected");
        }
        if (command <= 0 || command > 0xFFFF) {
            return p.Fail(t, "a toolbar command is 1 to 65535");
        }
        toolbar.commands.push_back(static_cast<uint16_t>(command));
    }
    p.Tokens().Next();
    return p.Add(at, Key{true, 241, {}}, name, SerializeToolbar(toolbar));
}

// "k", id [, VIRTKEY] [, SHIFT] [, CONTROL] [, ALT] [, NOINVERT]; "^C" is Ctrl+C; a number or VK_ name
// is a key code.
bool Accelerators(Parser& p, const Key& name) {
    Token at = p.Tokens().Peek();
    p.SkipOptions();
    if (!p.Begin()) {
        return false;
    }
    std::vector<Accelerator> table;
    while (!p.AtEnd()) {
        Accelerator a;
        Token key = p.Tokens().Peek();
        if (key.kind == Token::Text) {
            std::string text;
            // Cannot fail, as the token looked at is a text. Adjacent texts are joined, so "a" "b"
            // counts as two characters and is refused.
            p.Text(&text);
            // Sizes count UTF-8 bytes, so a character beyond ASCII takes two or more and is
            // refused. A ^ alone is one byte and means the key ^ itself.
            if (text.size() == 2 && text[0] == '^') {
                // A control character lies 64 below its capital letter: "^C" gives 67 - 64 = 3,
                // and toupper makes "^c" the same. The cast to unsigned char is needed because
                // toupper is undefined for negative values other than EOF.
                a.key = static_cast<uint16_t>(std::toupper(static_cast<unsigned char>(text[1])) - '@');
            } else if (text.size() == 1) {
                a.key = static_cast<unsigned char>(text[0]);
            } else {
                return p.Fail(key, "an accelerator key is one character or ^ and a letter");
            }
        } else {
            long code = 0;
            if (!p.Number(&code)) {
                return false;
            }
            // Stored as given, with no flag set: VK_F5 gives key 0x74, and the entry is marked as
            // a virtual key only when VIRTKEY follows.
            a.key = static_cast<uint16_t>(code);
        }
        long command = 0;
        if (!p.Expect(",") || !p.Number(&command)) {
            return false;
        }
        a.command = static_cast<uint16_t>(command);
        while (p.Tokens().Peek().kind == Token::Punct && p.Tokens().Peek().text == ",") {
            p.Tokens().Next();
            // ASCII has no bit of its own; it is listed so that the word is accepted.
            static const std::pair<const char*, uint16_t> options[] = {
                {"VIRTKEY", FVIRTKEY}, {"ASCII", 0},  {"SHIFT", FSHIFT},
                {"CONTROL", FCONTROL}, {"ALT", FALT}, {"NOINVERT", FNOINVERT}};
            Token option = p.Tokens().Next();
            bool known = false;
            for (const auto& [word, flag] : options) {
                if (IsWordToken(option, word)) {
                    a.flags |= flag;
                    known = true;
                }
            }
            if (!known) {
                return p.Fail(option, "an accelerator option expected");
            }
        }
        table.push_back(a);
    }
    p.Tokens().Next();
    // A table without entries is an error, though an empty toolbar or top-level menu is let
    // through.
    if (table.empty()) {
        return p.Fail(at, "an accelerator table needs at least one entry");
    }
    return p.Add(at, Key{true, 9, {}}, name, SerializeAccelerators(table));
}

// Reads x, y, width and height. A comma is asked for only from the second number on, so one before
// the first is the caller's to take. The control changes only after all four were read.
bool Rect(Parser& p, DialogControl* c) {
    long v[4] = {};
    for (int i = 0; i < 4; ++i) {
        if ((i > 0 && !p.Expect(",")) || !p.Number(&v[i])) {
            return false;
        }
    }
    // Signed, so a position left of or above the origin keeps its value: -5 stays -5.
    c->x = static_cast<int16_t>(v[0]);
    c->y = static_cast<int16_t>(v[1]);
    c->cx = static_cast<int16_t>(v[2]);
    c->cy = static_cast<int16_t>(v[3]);
    return true;
}

// The same bits as WS_CHILD, WS_VISIBLE, WS_TABSTOP and WS_BORDER in the names of AddUiKinds; the
// two places must agree.
constexpr uint32_t kChild = 0x40000000, kVisible = 0x10000000, kTabStop = 0x00010000, kBorder = 0x00800000;

// The statement kinds of controls: class, base style and whether a text comes first.
struct ControlKind {
    const char* word;
    uint16_t atom;
    // The starting style; one given in the statement is ORed onto it.
    uint32_t style;
    // False where the statement begins with the id, as in EDITTEXT 101, 7, 7, 80, 14.
    bool text;
};

// High bits are common window styles, low bits choose the variety within a class: DEFPUSHBUTTON is
// 0x40000000 | 0x10000000 | 0x00010000 | 0x1 = 0x50010001. Control takes the first match, so each
// word may stand here once.
const ControlKind kControls[] = {
    {"LTEXT", kStaticAtom, kChild | kVisible | 0x0, true},
    {"RTEXT", kStaticAtom, kChild | kVisible | 0x2, true},
    {"CTEXT", kStaticAtom, kChild | kVisible | 0x1, true},
    {"PUSHBUTTON", kButtonAtom, kChild | kVisible | kTabStop | 0x0, true},
    {"DEFPUSHBUTTON", kButtonAtom, kChild | kVisible | kTabStop | 0x1, true},
    {"CHECKBOX", kButtonAtom, kChild | kVisible | kTabStop | 0x2, true},
    {"AUTOCHECKBOX", kButtonAtom, kChild | kVisible | kTabStop | 0x3, true},
    {"RADIOBUTTON", kButtonAtom, kChild | kVisible | 0x4, true},
    {"AUTORADIOBUTTON", kButtonAtom, kChild | kVisible | 0x9, true},
    {"GROUPBOX", kButtonAtom, kChild | kVisible | 0x7, true},
    {"EDITTEXT", kEditAtom, kChild | kVisible | kTabStop | kBorder, false},
    {"LISTBOX", kListBoxAtom, kChild | kVisible | kBorder | 0x1, false},
    {"COMBOBOX", kComboBoxAtom, kChild | kVisible | 0x0, false},
    {"ICON", kStaticAtom, kChild | kVisible | 0x3, true},
};

// Reads one control whose first word the caller has already taken as t. CONTROL spells out class
// and style, while the other words get them from kControls. The DialogControl must be freshly
// made: fields the statement leaves out are not reset, and the class test below relies on
// classAtom starting at 0.
bool Control(Parser& p, const Token& t, DialogControl* c) {
    long id = 0;
    if (IsWordToken(t, "CONTROL")) {
        // CONTROL "text", id, class, style, x, y, cx, cy [, exstyle]
        std::string text, cls;
        long style = 0;
        Token textToken = p.Tokens().Peek();
        if (textToken.kind == Token::Text) {
            p.Text(&text);
            c->text = Parser::Utf16(text);
        } else {
            // A number in place of the text refers to a resource; textIsResource tells the
            // serializer's input apart, textId being used instead of text.
            long resource = 0;
            if (!p.Number(&resource)) {
                return false;
            }
            c->textIsResource = true;
            c->textId = static_cast<uint16_t>(resource);
        }
        if (!p.Expect(",") || !p.Number(&id) || !p.Expect(",")) {
            return false;
        }
        Token clsToken = p.Tokens().Peek();
        if (clsToken.kind == Token::Text) {
            p.Text(&cls);
            static const std::pair<const char*, uint16_t> atoms[] = {
                {"Button", kButtonAtom},   {"Edit", kEditAtom},           {"Static", kStaticAtom},
                {"ListBox", kListBoxAtom}, {"ScrollBar", kScrollBarAtom}, {"ComboBox", kComboBoxAtom}};
            // A class of this table is stored by its atom. Any other, such as "SysListView32",
            // leaves classAtom at 0 and is stored by name.
            for (const auto& [name, atom] : atoms) {
                if (cls == name) {
                    c->classAtom = atom;
                }
            }
            if (c->classAtom == 0) {
                c->className = Parser::Utf16(cls);
            }
        } else {
            return p.Fail(clsToken, "a control class name expected");
        }
        // CONTROL has its style before the rectangle, whereas the short statements have it last.
        if (!p.Expect(",") || !p.Number(&style) || !p.Expect(",") || !Rect(p, c)) {
            return false;
        }
        // Child and visible need not be written in the script: SS_BITMAP alone gives 0x5000000E.
        c->style = kChild | kVisible | static_cast<uint32_t>(style);
        // The extended style is optional, and a comma after the height is what announces it.
        if (p.Tokens().Peek().kind == Token::Punct && p.Tokens().Peek().text == ",") {
            p.Tokens().Next();
            long ex = 0;
            if (!p.Number(&ex)) {
                return false;
            }
            c->exStyle = static_cast<uint32_t>(ex);
        }
        // Keeps the low 16 bits, so IDC_STATIC, defined as -1, becomes 65535.
        c->id = static_cast<uint16_t>(id);
        return true;
    }
    for (const ControlKind& kind : kControls) {
        if (!IsWordToken(t, kind.word)) {
            continue;
        }
        c->classAtom = kind.atom;
        c->style = kind.style;
        if (kind.text) {
            // Of the kinds that begin with a text, ICON alone may give a number instead; for the
            // others a missing text is an error.
            if (IsWordToken(t, "ICON") && p.Tokens().Peek().kind != Token::Text) {
                long resource = 0;
                if (!p.Number(&resource)) {
                    return false;
                }
                c->textIsResource = true;
                c->textId = static_cast<uint16_t>(resource);
            } else {
                std::string text;
                if (!p.Text(&text)) {
                    return false;
                }
                c->text = Parser::Utf16(text);
            }
            if (!p.Expect(",")) {
                return false;
            }
        }
        if (!p.Number(&id) || !p.Expect(",") || !Rect(p, c)) {
            return false;
        }
        c->id = static_cast<uint16_t>(id);
        if (p.Tokens().Peek().kind == Token::Punct && p.Tokens().Peek().text == ",") {
            p.Tokens().Next();
            long style = 0;
            if (!p.Number(&style)) {
                return false;
            }
            // Added to the kind's own style: EDITTEXT with ES_AUTOHSCROLL goes from 0x50810000 to
            // 0x50810080.
            c->style |= static_cast<uint32_t>(style);
        }
        return true;
    }
    // A dialog without its END stops here too, since the End token matches no control word.
    return p.Fail(t, "a control statement expected");
}

// name DIALOG[EX] x, y, cx, cy  then STYLE, EXSTYLE, CAPTION, FONT lines, then BEGIN controls END.
bool Dialog(Parser& p, const Key& name) {
    Token at = p.Tokens().Peek();
    p.SkipOptions();
    DialogTemplate d;
    // Only a holder for the four numbers, because Rect writes into a DialogControl.
    DialogControl rect;
    if (!Rect(p, &rect)) {
        return false;
    }
    d.x = rect.x;
    d.y = rect.y;
    d.cx = rect.cx;
    d.cy = rect.cy;
    // Together 0x80C80000, used when the script has no STYLE line.
    d.style = 0x80000000u | 0x00C00000u | 0x00080000u; // popup, caption, system menu
    while (true) {
        // A reference from Peek, so every branch makes its tests first and does not read t again
        // once it has called Next.
        const Token& t = p.Tokens().Peek();
        long value = 0;
        if (IsWordToken(t, "STYLE")) {
            p.Tokens().Next();
            if (!p.Number(&value)) {
                return false;
            }
            // Replaces the default instead of adding to it, unlike a control's style, so a script
            // that gives STYLE has to name WS_CAPTION itself if it wants one.
            d.style = static_cast<uint32_t>(value);
        } else if (IsWordToken(t, "EXSTYLE")) {
            p.Tokens().Next();
            if (!p.Number(&value)) {
                return false;
            }
            d.exStyle = static_cast<uint32_t>(value);
        } else if (IsWordToken(t, "CAPTION")) {
            p.Tokens().Next();
            std::string caption;
            if (!p.Text(&caption)) {
                return false;
            }
            d.caption = Parser::Utf16(caption);
        } else if (IsWordToken(t, "FONT")) {
            p.Tokens().Next();
            std::string font;
            if (!p.Number(&value) || !p.Expect(",") || !p.Text(&font)) {
                return false;
            }
            // Stored before the loop below reuses value for the numbers it drops.
            d.pointSize = static_cast<uint16_t>(value);
            d.font = Parser::Utf16(font);
            // DIALOGEX fonts carry weight, italic and charset: read and dropped.
            while (p.Tokens().Peek().kind == Token::Punct && p.Tokens().Peek().text == ",") {
                p.Tokens().Next();
                p.Number(&value);
            }
        } else if (IsWordToken(t, "MENU") || IsWordToken(t, "CLASS")) {
            // Refused with a message, as skipping the line would silently produce a different
            // dialog.
            return p.Fail(t, "dialogs with their own menu or class are not supported");
        } else if (IsWordToken(t, "LANGUAGE") || IsWordToken(t, "CHARACTERISTICS") ||
                   IsWordToken(t, "VERSION")) {
            // Takes at least the word just seen, so the loop moves on. A LANGUAGE line changes the
            // language under which Add files this dialog.
            p.SkipOptions();
        } else {
            break;
        }
    }
    // Waits until all the lines are read, because a STYLE line after FONT would overwrite the
    // flag.
    if (!d.font.empty()) {
        d.style |= DS_SETFONT;
    }
    if (!p.Begin()) {
        return false;
    }
    while (!p.AtEnd()) {
        Token t = p.Tokens().Next();
        // A new one for each statement, so nothing carries over from the control before.
        DialogControl c;
        if (!Control(p, t, &c)) {
            return false;
        }
        d.controls.push_back(std::move(c));
    }
    p.Tokens().Next();
    return p.Add(at, Key{true, 5, {}}, name, SerializeDialog(d));
}

} // namespace

// Has to run before the script is parsed: Statement looks up a kind when it meets it and takes an
// unknown word as a type of the script's own with a file's data. DIALOG and DIALOGEX share one
// parser, so both accept the same lines.
void AddUiKinds(Parser& parser) {
    parser.AddKind("MENU", Menu);
    parser.AddKind("ACCELERATORS", Accelerators);
    parser.AddKind("TOOLBAR", Toolbar);
    parser.AddKind("DIALOG", Dialog);
    parser.AddKind("DIALOGEX", Dialog);
    // Operands for Number, which joins them as in WS_CHILD | WS_VISIBLE = 0x50000000. A #define of
    // the same name in the script goes first.
    const std::pair<const char*, long> names[] = {
        {"WS_POPUP", 0x80000000L},
        {"WS_CHILD", 0x40000000L},
        {"WS_VISIBLE", 0x10000000L},
        {"WS_DISABLED", 0x08000000L},
        {"WS_CAPTION", 0x00C00000L},
        {"WS_BORDER", 0x00800000L},
        {"WS_DLGFRAME", 0x00400000L},
        {"WS_VSCROLL", 0x00200000L},
        {"WS_HSCROLL", 0x00100000L},
        {"WS_SYSMENU", 0x00080000L},
        {"WS_THICKFRAME", 0x00040000L},
        {"WS_GROUP", 0x00020000L},
        {"WS_TABSTOP", 0x00010000L},
        {"WS_EX_CLIENTEDGE", 0x200L},
        {"WS_EX_CONTEXTHELP", 0x400L},
        {"WS_EX_STATICEDGE", 0x20000L},
        {"DS_MODALFRAME", 0x80L},
        {"DS_SETFONT", 0x40L},
        {"DS_CENTER", 0x800L},
        {"DS_3DLOOK", 0x4L},
        {"DS_CONTEXTHELP", 0x2000L},
        {"BS_PUSHBUTTON", 0x0L},
        {"BS_DEFPUSHBUTTON", 0x1L},
        {"BS_AUTOCHECKBOX", 0x3L},
        {"BS_GROUPBOX", 0x7L},
        {"ES_AUTOHSCROLL", 0x80L},
        {"ES_MULTILINE", 0x4L},
        {"ES_READONLY", 0x800L},
        {"SS_BITMAP", 0xEL},
        {"SS_ICON", 0x3L},
        {"SS_CENTERIMAGE", 0x200L},
        {"SS_SUNKEN", 0x1000L},
        {"LBS_NOTIFY", 0x1L},
        {"LBS_SORT", 0x2L},
        {"LBS_OWNERDRAWFIXED", 0x10L},
        {"LBS_HASSTRINGS", 0x40L},
        {"LBS_NOINTEGRALHEIGHT", 0x100L},
        {"LBS_EXTENDEDSEL", 0x800L},
        {"CBS_DROPDOWN", 0x2L},
        {"CBS_DROPDOWNLIST", 0x3L},
        {"CBS_SORT", 0x100L},
        {"LVS_REPORT", 0x1L},
        {"LVS_SINGLESEL", 0x4L},
        {"LVS_SHOWSELALWAYS", 0x8L},
        {"LVS_NOSORTHEADER", 0x8000L},
        {"LBS_USETABSTOPS", 0x80L},
        {"ES_NUMBER", 0x2000L},
        {"BS_AUTORADIOBUTTON", 0x9L},
        {"TVS_HASBUTTONS", 0x1L},
        {"TVS_HASLINES", 0x2L},
        {"TVS_LINESATROOT", 0x4L},
        {"TVS_SHOWSELALWAYS", 0x20L},
        {"TBS_AUTOTICKS", 0x1L},
        {"TBS_BOTH", 0x8L},
        {"TBS_NOTICKS", 0x10L},
        {"UDS_WRAP", 0x1L},
        {"UDS_SETBUDDYINT", 0x2L},
        {"UDS_ALIGNRIGHT", 0x4L},
        {"UDS_AUTOBUDDY", 0x10L},
        {"UDS_ARROWKEYS", 0x20L},
        {"UDS_NOTHOUSANDS", 0x80L},
        {"IDOK", 1},
        {"IDCANCEL", 2},
        {"IDC_STATIC", -1},
        {"VK_BACK", 0x08},
        {"VK_TAB", 0x09},
        {"VK_RETURN", 0x0D},
        {"VK_ESCAPE", 0x1B},
        {"VK_INSERT", 0x2D},
        {"VK_DELETE", 0x2E},
        {"VK_F1", 0x70},
        {"VK_F5", 0x74},
        {"VK_F6", 0x75},
    };
    for (const auto& [n, value] : names) {
        parser.AddName(n, value);
    }
}

} // namespace rescomp
