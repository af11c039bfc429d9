// Writing and reading menu, accelerator and dialog resources.
#include "winrt/uitemplates.h"

namespace winrt::ui {

namespace {

// Appends little-endian values to a growing byte buffer. Reader is its counterpart, so a change to
// a layout here needs the same change there.
class Writer {
  public:
    void Word(uint16_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    void Dword(uint32_t v) {
        Word(static_cast<uint16_t>(v));
        Word(static_cast<uint16_t>(v >> 16));
    }
    // Writes the UTF-16 units and a closing zero. The text must hold no zero itself, since
    // Reader::Text ends at the first one.
    void Text(const std::u16string& s) {
        for (char16_t c : s) {
            Word(c);
        }
        Word(0);
    }
    // Pads with zeros to a multiple of four counted from the start of the buffer, so a template
    // has to begin at offset 0 of its Writer.
    void Align4() {
        while (out.size() % 4) {
            out.push_back(0);
        }
    }
    std::vector<uint8_t> out;
};

// Walks a byte range it does not own, which must outlive it. Reads check the remaining size first
// and return false when the data is too short, so parsers can chain them with || and stop at the
// first failure.
class Reader {
  public:
    Reader(const void* data, size_t size) : p_(static_cast<const uint8_t*>(data)), size_(size) {}
    bool Word(uint16_t* v) {
        if (at_ + 2 > size_) {
            return false;
        }
        *v = static_cast<uint16_t>(p_[at_] | (p_[at_ + 1] << 8));
        at_ += 2;
        return true;
    }
    bool Short(int16_t* v) {
        uint16_t w = 0;
        if (!Word(&w)) {
            return false;
        }
        *v = static_cast<int16_t>(w);
        return true;
    }
    bool Dword(uint32_t* v) {
        uint16_t lo = 0, hi = 0;
        // A failure on the high half leaves the position after the low half. Parsers give up on
        // the first false, so nothing reads on from there.
        if (!Word(&lo) || !Word(&hi)) {
            return false;
        }
        *v = lo | (static_cast<uint32_t>(hi) << 16);
        return true;
    }
    bool Text(std::u16string* s) {
        s->clear();
        for (uint16_t c = 0;;) {
            if (!Word(&c)) {
                return false;
            }
            if (c == 0) {
                return true;
            }
            s->push_back(static_cast<char16_t>(c));
        }
    }
    // 0xFFFF and a number, or a text.
    bool NumberOrText(bool* isNumber, uint16_t* number, std::u16string* text) {
        uint16_t first = 0;
        if (at_ + 2 > size_) {
            return false;
        }
        // Looks at the first word without moving past it. If it is not 0xFFFF it is the first
        // character of the text, and Text below has to read it again.
        first = static_cast<uint16_t>(p_[at_] | (p_[at_ + 1] << 8));
        *isNumber = first == 0xFFFF;
        if (*isNumber) {
            at_ += 2;
            return Word(number);
        }
        // Number is left untouched on this path, and text is left untouched on the other; the
        // caller has to go by isNumber.
        return Text(text);
    }
    bool Bytes(size_t n, std::vector<uint8_t>* out) {
        if (at_ + n > size_) {
            return false;
        }
        out->assign(p_ + at_, p_ + at_ + n);
        at_ += n;
        return true;
    }
    // May move past the end when the data stops short of a boundary: position 5 of 5 becomes 8.
    // The size checks in the reads then fail, and AtEnd tests with >= for the same reason.
    void Align4() { at_ = (at_ + 3) & ~size_t(3); }
    bool AtEnd() const { return at_ >= size_; }

  private:
    const uint8_t* p_;
    size_t size_;
    size_t at_ = 0;
};

// Writes one menu level in order, with a submenu's items directly after its own text. No count is
// stored; the end of a level is known by MF_END on its last item.
void WriteItems(Writer& w, const std::vector<MenuItem>& items) {
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& item = items[i];
        // MF_END follows from the position in the list, so a stray one in the caller's flags is
        // removed and cannot cut the level short.
        uint16_t flags = static_cast<uint16_t>((item.flags & ~MF_END) | (i + 1 == items.size() ? MF_END : 0));
        if (!item.items.empty()) {
            flags |= MF_POPUP;
        }
        w.Word(flags);
        // A popup has no id in this layout, and ReadItems skips the field under the same
        // condition.
        if (!(flags & MF_POPUP)) {
            w.Word(item.id);
        }
        w.Text(item.text);
        if (flags & MF_POPUP) {
            WriteItems(w, item.items);
        }
    }
}

bool ReadItems(Reader& r, std::vector<MenuItem>* items, int depth) {
    // The depth starts at 0, so 17 nested levels are accepted. The limit keeps malformed data from
    // driving the recursion through the stack.
    if (depth > 16) {
        return false;
    }
    while (true) {
        MenuItem item;
        if (!r.Word(&item.flags)) {
            return false;
        }
        // Remembered before the flag is cleared, because a last item that is a popup still has its
        // submenu to read before this level may return. Callers get flags without MF_END, as it
        // describes the layout and not the item.
        const bool last = item.flags & MF_END;
        item.flags &= ~MF_END;
        if (!(item.flags & MF_POPUP) && !r.Word(&item.id)) {
            return false;
        }
        if (!r.Text(&item.text)) {
            return false;
        }
        // The nested call returns after the submenu's own last item, leaving the reader at the
        // next item of this level.
        if ((item.flags & MF_POPUP) && !ReadItems(r, &item.items, depth + 1)) {
            return false;
        }
        items->push_back(std::move(item));
        if (last) {
            return true;
        }
    }
}

} // namespace

std::vector<uint8_t> SerializeMenu(const std::vector<MenuItem>& items) {
    Writer w;
    // The version and the offset to the first item. ParseMenu accepts nothing but zero for both.
    w.Word(0);
    w.Word(0);
    WriteItems(w, items);
    return w.out;
}

bool ParseMenu(const void* data, size_t size, std::vector<MenuItem>* items) {
    Reader r(data, size);
    uint16_t version = 0, offset = 0;
    items->clear();
    if (!r.Word(&version) || !r.Word(&offset) || version != 0 || offset != 0) {
        return false;
    }
    // A header with nothing after it is an empty menu, which is what SerializeMenu writes for an
    // empty list. Without the AtEnd test ReadItems would fail for want of a last item.
    return r.AtEnd() || ReadItems(r, items, 0);
}

std::vector<uint8_t> SerializeAccelerators(const std::vector<Accelerator>& table) {
    Writer w;
    for (size_t i = 0; i < table.size(); ++i) {
        // Bit 0x80 marks the last entry and is set by position, so the caller's own copy of that
        // bit is masked out.
        w.Word(static_cast<uint16_t>((table[i].flags & 0x7F) | (i + 1 == table.size() ? 0x80 : 0)));
        w.Word(table[i].key);
        w.Word(table[i].command);
        // Fills the entry up to four words, eight bytes, which ParseAccelerators reads and drops.
        w.Word(0);
    }
    return w.out;
}

bool ParseAccelerators(const void* data, size_t size, std::vector<Accelerator>* table) {
    Reader r(data, size);
    table->clear();
    // Success comes from meeting the entry marked last, and bytes after it are ignored. Running
    // out of data first is a failure, which includes empty data.
    while (!r.AtEnd()) {
        Accelerator a;
        uint16_t pad = 0;
        if (!r.Word(&a.flags) || !r.Word(&a.key) || !r.Word(&a.command) || !r.Word(&pad)) {
            return false;
        }
        const bool last = a.flags & 0x80;
        a.flags &= 0x7F;
        table->push_back(a);
        if (last) {
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> SerializeToolbar(const ToolbarTemplate& toolbar) {
    Writer w;
    w.Word(1); // the layout's version
    w.Word(toolbar.width);
    w.Word(toolbar.height);
    w.Word(static_cast<uint16_t>(toolbar.commands.size()));
    for (uint16_t command : toolbar.commands)
        w.Word(command);
    return w.out;
}

bool ParseToolbar(const void* data, size_t size, ToolbarTemplate* toolbar) {
    Reader r(data, size);
    uint16_t version = 0, count = 0;
    // The version is tested before the other fields are read, as their layout depends on it. A
    // toolbar with a zero width or height is refused.
    if (!r.Word(&version) || version != 1 || !r.Word(&toolbar->width) || !r.Word(&toolbar->height) ||
        !r.Word(&count) || toolbar->width == 0 || toolbar->height == 0)
        return false;
    // The count is 16 bits wide, so this allocates at most 65535 entries even when the data behind
    // it is missing.
    toolbar->commands.assign(count, 0);
    for (uint16_t& command : toolbar->commands) {
        if (!r.Word(&command))
            return false;
    }
    // Unlike the menu and dialog parsers, this one demands that the data end exactly after the
    // last command.
    return r.AtEnd();
}

std::vector<uint8_t> SerializeDialog(const DialogTemplate& d) {
    Writer w;
    w.Dword(d.style);
    w.Dword(d.exStyle);
    w.Word(static_cast<uint16_t>(d.controls.size()));
    for (int16_t v : {d.x, d.y, d.cx, d.cy}) {
        w.Word(static_cast<uint16_t>(v));
    }
    // The places of the menu and the window class. Both are written as zero, meaning none, and
    // ParseDialog refuses other values.
    w.Word(0);
    w.Word(0);
    w.Text(d.caption);
    // The font fields exist only under this style bit. ParseDialog tests the same bit, so the
    // style has to match what is written.
    if (d.style & DS_SETFONT) {
        w.Word(d.pointSize);
        w.Text(d.font);
    }
    for (const DialogControl& c : d.controls) {
        // Controls start on a four-byte boundary, and the variable-length texts and data before
        // them can end anywhere.
        w.Align4();
        w.Dword(c.style);
        w.Dword(c.exStyle);
        for (int16_t v : {c.x, c.y, c.cx, c.cy}) {
            w.Word(static_cast<uint16_t>(v));
        }
        w.Word(c.id);
        // A class atom of zero means the class is given by name. 0xFFFF in place of the first
        // character tells the reader that a number follows.
        if (c.classAtom != 0) {
            w.Word(0xFFFF);
            w.Word(c.classAtom);
        } else {
            w.Text(c.className);
        }
        if (c.textIsResource) {
            w.Word(0xFFFF);
            w.Word(c.textId);
        } else {
            w.Text(c.text);
        }
        w.Word(static_cast<uint16_t>(c.data.size()));
        w.out.insert(w.out.end(), c.data.begin(), c.data.end());
    }
    return w.out;
}

// Clears the template first and fills it as it reads, so after a failure it can hold the part read
// so far and should not be used.
bool ParseDialog(const void* data, size_t size, DialogTemplate* d) {
    Reader r(data, size);
    *d = DialogTemplate();
    uint16_t count = 0, menu = 0, cls = 0;
    if (!r.Dword(&d->style) || !r.Dword(&d->exStyle) || !r.Word(&count) || !r.Short(&d->x) ||
        !r.Short(&d->y) || !r.Short(&d->cx) || !r.Short(&d->cy) || !r.Word(&menu) || !r.Word(&cls) ||
        menu != 0 || cls != 0 || !r.Text(&d->caption)) {
        return false;
    }
    if ((d->style & DS_SETFONT) && (!r.Word(&d->pointSize) || !r.Text(&d->font))) {
        return false;
    }
    for (uint16_t i = 0; i < count; ++i) {
        DialogControl c;
        // Must match the alignment in SerializeDialog, including the one before the first control,
        // or the fields that follow are read from the wrong place.
        r.Align4();
        bool atom = false;
        uint16_t dataSize = 0;
        if (!r.Dword(&c.style) || !r.Dword(&c.exStyle) || !r.Short(&c.x) || !r.Short(&c.y) ||
            !r.Short(&c.cx) || !r.Short(&c.cy) || !r.Word(&c.id) ||
            !r.NumberOrText(&atom, &c.classAtom, &c.className) ||
            !r.NumberOrText(&c.textIsResource, &c.textId, &c.text) || !r.Word(&dataSize) ||
            !r.Bytes(dataSize, &c.data)) {
            return false;
        }
        // NumberOrText does not write the number for a named class, so it is set to zero here, the
        // value by which SerializeDialog knows to write the name.
        if (!atom) {
            c.classAtom = 0;
        }
        d->controls.push_back(std::move(c));
    }
    return true;
}

} // namespace winrt::ui
