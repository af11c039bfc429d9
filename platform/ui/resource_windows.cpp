// Dialogs, menus and accelerators from resources.
#include "ui/resource_windows.h"
#include "ui/com_controls.h"
#include "winrt/resources.h"
#include "winrt/uitemplates.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QShortcut>
#include <QTreeWidget>
#include <algorithm>

namespace talvexui {

namespace {

using namespace winrt::ui;

QString Q(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// The outputs are written only once the resource is found. One that is found but cannot be locked
// returns false with `*size` already set, so callers must go by the result and not by the outputs.
bool FindBytes(HMODULE module, unsigned id, LPCWSTR type, const void** data, size_t* size) {
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) {
        return false;
    }
    *data = LockResource(LoadResource(module, found));
    *size = SizeofResource(module, found);
    return *data != nullptr;
}

// Dialog units: a quarter of the font's average character width across, an eighth of its height down.
struct Units {
    double x, y;
    // Adding 0.5 before the cast rounds non-negative values to the nearest pixel: with x = 6.0, 7
    // units are 10.5 and become 11. Position and size are rounded separately, so the right edges
    // of two controls can differ by a pixel.
    int X(int v) const { return static_cast<int>(v * x / 4.0 + 0.5); }
    int Y(int v) const { return static_cast<int>(v * y / 8.0 + 0.5); }
};

// The average is taken over the 52 upper and lower case letters and kept as a fraction. Rounding
// it here would multiply the error across wide controls.
Units UnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return {metrics.horizontalAdvance(letters) / 52.0, static_cast<double>(metrics.height())};
}

// A label shows its mnemonic's letter plainly ("&&" is one ampersand).
QString WithoutMnemonic(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        // "&File" becomes "File" and "A && B" becomes "A & B": the character after an ampersand is
        // copied without being looked at. A lone ampersand at the very end has nothing to skip to
        // and stays in the text.
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// Makes the widget for one template entry as a child of `dialog`, choosing by class atom first and
// by class name after that. Only a COM control can yield null. Position, size and pictures are
// left to BuildDialog, which knows the units and the module.
QWidget* MakeControl(const DialogControl& c, QWidget* dialog) {
    const QString text = Q(c.text);
    // The same four bits are read differently by class: for a button they choose the widget, for a
    // static text its alignment.
    const uint32_t kind = c.style & 0xF;
    QWidget* w = nullptr;
    if (c.classAtom == kButtonAtom) {
        if (kind == 2 || kind == 3) {
            w = new QCheckBox(text, dialog);
        } else if (kind == 4 || kind == 9) {
            w = new QRadioButton(text, dialog);
        } else if (kind == 7) {
            w = new QGroupBox(text, dialog);
        } else {
            auto* button = new QPushButton(text, dialog);
            button->setDefault(kind == 1);
            // Qt makes push buttons in a dialog auto-default unless told otherwise, and then Enter
            // presses whichever of them has the focus. Switching it off leaves Enter to the button
            // of kind 1.
            button->setAutoDefault(kind == 1);
            // BuildDialog also fills plain widgets, which have nothing to accept or reject. There
            // the cast gives null, and buttons 1 and 2 stay unconnected for the caller to handle.
            auto* modal = qobject_cast<QDialog*>(dialog);
            if (modal != nullptr && c.id == 1) {
                QObject::connect(button, &QPushButton::clicked, modal, &QDialog::accept);
            } else if (modal != nullptr && c.id == 2) {
                QObject::connect(button, &QPushButton::clicked, modal, &QDialog::reject);
            }
            w = button;
        }
    } else if (c.classAtom == kEditAtom) {
        w = new QLineEdit(text, dialog);
    } else if (c.classAtom == kListBoxAtom) {
        w = new QListWidget(dialog);
    } else if (c.classAtom == kComboBoxAtom) {
        w = new QComboBox(dialog);
    } else if (c.classAtom == kStaticAtom && (c.style & 0x1F) == 0x10) {
        // An etched horizontal line.
        auto* line = new QFrame(dialog);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        w = line;
    } else if (c.classAtom == kStaticAtom) {
        auto* label = new QLabel(dialog);
        // A label whose text is a resource id stays empty here; BuildDialog sets its pixmap once
        // the label has its size.
        if (!c.textIsResource) {
            label->setText(WithoutMnemonic(text));
            label->setAlignment((kind == 2   ? Qt::AlignRight
                                 : kind == 1 ? Qt::AlignHCenter
                                             : Qt::AlignLeft) |
                                Qt::AlignTop);
            // Left, centred and right texts wrap at word ends as the template's statics do.
            label->setWordWrap(kind <= 2);
        }
        w = label;
    } else if (c.className == u"SysListView32") {
        auto* list = new QTreeWidget(dialog);
        list->setRootIsDecorated(false);
        list->setUniformRowHeights(true);
        w = list;
    } else if (c.className == u"SysTreeView32") {
        auto* tree = new QTreeWidget(dialog);
        tree->setHeaderHidden(true);
        w = tree;
    } else if (c.className == u"msctls_trackbar32") {
        auto* slider = new QSlider(Qt::Horizontal, dialog);
        if (!(c.style & 0x10)) { // TBS_NOTICKS
            slider->setTickPosition((c.style & 0x8) ? QSlider::TicksBothSides : QSlider::TicksBelow);
            slider->setTickInterval(1);
        }
        slider->setPageStep(1);
        w = slider;
    } else if (c.className == u"msctls_updown32") {
        // Two arrows; up raises the value as the system's control does.
        auto* arrows = new QScrollBar(Qt::Vertical, dialog);
        arrows->setInvertedAppearance(true);
        arrows->setInvertedControls(true);
        w = arrows;
    } else if (IsComControlClass(c.className)) {
        w = MakeComControl(c.className, c.data, dialog);
        if (w == nullptr) {
            return nullptr;
        }
    } else {
        // A class not handled above still gets a bare widget, so its id and its place in the
        // dialog are kept and the caller can find it and fill it.
        w = new QWidget(dialog);
    }
    // This name is the key that Control() searches for, so it must stay the plain decimal id. When
    // several controls share an id, that search returns just one of them.
    w->setObjectName(QString::number(c.id));
    return w;
}

// Adds the items in order, descending into popups. Each submenu is created as a child of the menu
// above it, which lets CommandActions reach nested actions from the top.
void AddItems(QMenu* menu, const std::vector<MenuItem>& items, const CommandHandler& onCommand) {
    for (const MenuItem& item : items) {
        if (item.flags & MF_POPUP) {
            QMenu* sub = menu->addMenu(Q(item.text));
            AddItems(sub, item.items, onCommand);
        } else if (item.Separator()) {
            menu->addSeparator();
        } else {
            QAction* action = menu->addAction(Q(item.text));
            action->setObjectName(QString::number(item.id));
            action->setData(item.id);
            // Qt has a single disabled state, so either flag is enough to switch the action off.
            action->setEnabled(!(item.flags & (MF_GRAYED | MF_DISABLED)));
            const int id = item.id;
            // The handler and the id are captured by value, because `onCommand` and `item` are
            // references that may be gone when the user clicks. With the menu as context, the
            // connection ends when the menu is destroyed.
            QObject::connect(action, &QAction::triggered, menu, [onCommand, id] {
                if (onCommand) {
                    onCommand(id);
                }
            });
        }
    }
}

int QtKey(uint16_t key) {
    switch (key) {
    case 0x08:
        return Qt::Key_Backspace;
    case 0x09:
        return Qt::Key_Tab;
    case 0x0D:
        return Qt::Key_Return;
    case 0x1B:
        return Qt::Key_Escape;
    case 0x2D:
        return Qt::Key_Insert;
    case 0x2E:
        return Qt::Key_Delete;
    default:
        // Function keys are consecutive in both numberings, so the offset carries over: 0x74 is 4
        // past 0x70 and gives Qt::Key_F1 + 4, which is F5.
        if (key >= 0x70 && key <= 0x7B) {
            return Qt::Key_F1 + (key - 0x70);
        }
        return key; // letters and digits are their own codes
    }
}

} // namespace

QString LoadText(HMODULE module, unsigned id) {
    LPWSTR text = nullptr;
    // With a buffer size of 0, LoadStringW copies nothing and instead stores in `text` a pointer
    // to the string inside the resource. That string need not end in a null, so the returned
    // length must bound the copy.
    int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    return n > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text), n) : QString();
}

bool BuildDialog(HMODULE module, unsigned id, QWidget* into) {
    const void* data = nullptr;
    size_t size = 0;
    DialogTemplate t;
    // Lookup and parsing come before the first change, so a missing or unreadable template leaves
    // the widget untouched.
    if (!FindBytes(module, id, RT_DIALOG, &data, &size) || !ParseDialog(data, size, &t)) {
        return false;
    }
    into->setObjectName(QString::number(id));
    into->setWindowTitle(Q(t.caption));
    QFont font = into->font();
    if (t.style & DS_SETFONT) {
        // The text is set one point larger than the template asks, 8 becoming 9, and a size of 0
        // keeps the widget's own. Only the size is taken over; the typeface stays that of the
        // widget.
        font.setPointSize(t.pointSize > 0 ? t.pointSize + 1 : font.pointSize());
        into->setFont(font);
    }
    // Measured after the size change, since all positions and sizes below scale with this font.
    const Units units = UnitsOf(font);
    for (const DialogControl& c : t.controls) {
        QWidget* w = MakeControl(c, into);
        // The controls made so far remain children of `into`, and its name, caption and font are
        // already changed. After this failure the widget is only fit to be discarded, as
        // LoadDialog does.
        if (w == nullptr) {
            return false;
        }
        int height = units.Y(c.cy);
        // A combo box's height in a template includes its drop-down list.
        if (c.classAtom == kComboBoxAtom) {
            // With a font 16 pixels high, a template height of 60 units is 120 pixels; a combo box
            // whose hint is 25 pixels gets 25.
            height = std::min(height, w->sizeHint().height());
        }
        // The geometry has to be set before the picture is loaded, because a picture of kind 0x3
        // is scaled to the label's size.
        w->setGeometry(units.X(c.x), units.Y(c.y), units.X(c.cx), height);
        // A template's icon or bitmap control shows that picture of the module.
        if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && c.textIsResource) {
            const uint32_t kind = c.style & 0x1F;
            QPixmap picture = kind == 0xE ? LoadBitmap(module, c.textId) : LoadIconPixmap(module, c.textId);
            if (!picture.isNull() && kind == 0x3)
                picture = picture.scaled(w->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
            label->setPixmap(picture);
        }
    }
    into->setFixedSize(units.X(t.cx), units.Y(t.cy));
    return true;
}

std::unique_ptr<QDialog> LoadDialog(HMODULE module, unsigned id, QWidget* parent) {
    auto dialog = std::make_unique<QDialog>(parent);
    // On failure the local pointer still owns the dialog and deletes it with its controls. On
    // success the caller owns it although it may also have a Qt parent, so it must be destroyed or
    // released before that parent goes.
    return BuildDialog(module, id, dialog.get()) ? std::move(dialog) : nullptr;
}

bool LoadMenuBar(HMODULE module, unsigned id, QMenuBar* bar, const CommandHandler& onCommand) {
    const void* data = nullptr;
    size_t size = 0;
    std::vector<MenuItem> items;
    if (!FindBytes(module, id, RT_MENU, &data, &size) || !ParseMenu(data, size, &items)) {
        return false;
    }
    for (const MenuItem& item : items) {
        QMenu* menu = bar->addMenu(Q(item.text));
        AddItems(menu, item.items, onCommand);
    }
    return true;
}

QMenu* LoadPopup(HMODULE module, unsigned id, int index, QWidget* parent, const CommandHandler& onCommand) {
    const void* data = nullptr;
    size_t size = 0;
    std::vector<MenuItem> items;
    // The index can only be checked once the menu is parsed, so the order of these conditions
    // matters. It counts top-level items from 0.
    if (!FindBytes(module, id, RT_MENU, &data, &size) || !ParseMenu(data, size, &items) || index < 0 ||
        index >= static_cast<int>(items.size())) {
        return nullptr;
    }
    auto* menu = new QMenu(Q(items[index].text), parent);
    AddItems(menu, items[index].items, onCommand);
    return menu;
}

QList<QAction*> CommandActions(QWidget* menus, int id) {
    // The search goes through all nested menus. A command that appears in two menus gives both
    // actions, so they can be enabled or checked together; an unknown id gives an empty list.
    return menus->findChildren<QAction*>(QString::number(id));
}

bool LoadAccelerators(HMODULE module, unsigned id, QWidget* window, const CommandHandler& onCommand) {
    const void* data = nullptr;
    size_t size = 0;
    std::vector<Accelerator> table;
    if (!FindBytes(module, id, RT_ACCELERATOR, &data, &size) || !ParseAccelerators(data, size, &table)) {
        return false;
    }
    for (const Accelerator& a : table) {
        // Modifiers are combined into the key code: 0x53 with FCONTROL becomes Qt::CTRL |
        // Qt::Key_S, which is Ctrl+S.
        int key = QtKey(a.key);
        if (a.flags & FCONTROL) {
            key |= Qt::CTRL;
        }
        if (a.flags & FSHIFT) {
            key |= Qt::SHIFT;
        }
        if (a.flags & FALT) {
            key |= Qt::ALT;
        }
        // The window owns the shortcuts. If two enabled ones in it have the same keys, Qt reports
        // the press as ambiguous and `activated` is not emitted, so neither command runs.
        auto* shortcut = new QShortcut(QKeySequence(key), window);
        shortcut->setObjectName(QString::number(a.command));
        // Copied out because `a` refers into the local table, which is gone once this function
        // returns.
        const int command = a.command;
        QObject::connect(shortcut, &QShortcut::activated, window, [onCommand, command] {
            if (onCommand) {
                onCommand(command);
            }
        });
    }
    return true;
}

namespace {

QPixmap LoadPicture(HMODULE module, unsigned id, LPCWSTR type) {
    const void* data = nullptr;
    size_t size = 0;
    QPixmap pixmap;
    if (FindBytes(module, id, type, &data, &size))
        pixmap.loadFromData(static_cast<const uchar*>(data), static_cast<uint>(size));
    return pixmap;
}

} // namespace

QPixmap LoadBitmap(HMODULE module, unsigned id) {
    return LoadPicture(module, id, RT_BITMAP);
}

QPixmap LoadIconPixmap(HMODULE module, unsigned id) {
    return LoadPicture(module, id, RT_ICON);
}

} // namespace talvexui
