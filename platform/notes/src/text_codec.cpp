// Character readers and writers for LMBCS, UTF-8 and UTF-16LE.
#include "text_codec.h"

#include <string_view>
#include "plutf/utf.h"

namespace notesrt::codec {
namespace {

// Converts text between LMBCS, UTF-8 and UTF-16 by way of Char, which holds one UTF-16 unit or a
// surrogate pair. A reader decodes the next character and moves its position, and a writer encodes
// it and hands all its bytes to a ByteSink in one call, so a full buffer never receives half a
// character. Translate joins a reader and a writer until the input ends or the sink refuses. The
// whole-text functions use a growing sink or collect the units themselves.
bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLow(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

Char Single(char16_t u) {
    return Char{{u, 0}, 1};
}

// A lead byte of LMBCS that starts a group rather than standing for itself.
bool IsGroupLead(unsigned char b) {
    return b >= 0x14 && b <= 0x16;
}

} // namespace

// Decodes the unit at pos_ without moving it, which lets Next look ahead. The caller must make
// sure that pos_ is below n_, since the first byte is read unchecked.
bool LmbcsReader::NextUnit(char16_t& u, size_t& length) const {
    const unsigned char* p = p_ + pos_;
    size_t left = n_ - pos_;
    unsigned char b = p[0];
    if (b < 0x80 && !IsGroupLead(b)) {
        u = b;
        length = 1;
        return true;
    }
    if (b >= 0x80) {
        u = kReplacement;
        length = 1;
        return true;
    }
    size_t need = b == 0x14 ? 3 : 2;
    for (size_t i = 1; i < need; ++i) {
        if (i >= left) {
            return false; // cut off by the end of the input
        }
        if (p[i] == 0) {
            // A NUL cannot be part of a group: the lead alone is invalid and the NUL stays a NUL.
            u = kReplacement;
            length = 1;
            return true;
        }
    }
    length = need;
    // The groups leave out a zero byte: 0x16 0xE9 is U+00E9, 0x15 0x30 is U+3000, and 0x14 0xD8
    // 0x3D is U+D83D.
    if (b == 0x14) {
        u = char16_t(p[1] << 8 | p[2]);
    } else if (b == 0x15) {
        u = char16_t(p[1] << 8);
    } else {
        u = p[1];
    }
    return true;
}

bool LmbcsReader::Next(Char& c) {
    if (pos_ >= n_) {
        return false;
    }
    char16_t u;
    size_t length;
    if (!NextUnit(u, length)) {
        // Moving to the end makes later calls return false too, instead of meeting the same cut
        // group again.
        pos_ = n_;
        return false;
    }
    pos_ += length;
    c = Single(u);
    if (IsHigh(u) && pos_ < n_) {
        char16_t low;
        size_t lowLength;
        // The position moves only when the second unit completes the pair. Otherwise the high
        // surrogate is returned alone and the unit is decoded again by the next call.
        if (NextUnit(low, lowLength) && IsLow(low)) {
            pos_ += lowLength;
            c.unit[1] = low;
            c.count = 2;
        }
    }
    return true;
}

bool Utf8Reader::Next(Char& c) {
    if (pos_ >= n_) {
        return false;
    }
    char32_t cp;
    size_t illFormed = 0;
    size_t n = plutf::DecodeUtf8(std::string_view(reinterpret_cast<const char*>(p_) + pos_, n_ - pos_), &cp,
                                 &illFormed);
    if (n == 0) {
        // An ill-formed or cut-off sequence is one replacement character.
        c = Single(kReplacement);
        // The reader advances by the length the decoder reports for the bad bytes; it has to be
        // above zero for a loop over Next to end.
        pos_ += illFormed;
        return true;
    }
    pos_ += n;
    if (cp >= 0x10000) {
        // For U+1F600 the remainder is 0xF600: its upper bits 0x3D give D83D and its lower ten
        // bits 0x200 give DE00.
        cp -= 0x10000;
        c = Char{{char16_t(0xD800 + (cp >> 10)), char16_t(0xDC00 + (cp & 0x3FF))}, 2};
    } else {
        c = Single(char16_t(cp));
    }
    return true;
}

bool Utf16Reader::Next(Char& c) {
    if (pos_ >= n_) {
        return false;
    }
    // Positions count 16-bit units here, not bytes.
    char16_t u = Unit(pos_++);
    c = Single(u);
    if (IsHigh(u) && pos_ < n_ && IsLow(Unit(pos_))) {
        c.unit[1] = Unit(pos_++);
        c.count = 2;
    }
    return true;
}

bool ByteSink::Write(const unsigned char* bytes, size_t n) {
    if (grow_) {
        grow_->append(reinterpret_cast<const char*>(bytes), n);
        return true;
    }
    // length_ never exceeds capacity_, so the subtraction cannot wrap. The bytes are written whole
    // or not at all, and no terminator is added.
    if (n > capacity_ - length_) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        out_[length_++] = char(bytes[i]);
    }
    return true;
}

// The inverse of NextUnit. No group contains a zero byte, so a NUL in the output stands for U+0000
// alone. The lead values themselves are escaped: U+0014 becomes 0x16 0x14.
size_t EncodeLmbcsUnit(char16_t u, unsigned char out[3]) {
    if (u < 0x80 && !IsGroupLead((unsigned char)u)) {
        out[0] = (unsigned char)u;
        return 1;
    }
    unsigned char hi = u >> 8, lo = u & 0xFF;
    if (hi == 0) {
        out[0] = 0x16;
        out[1] = lo;
        return 2;
    }
    if (lo == 0) {
        out[0] = 0x15;
        out[1] = hi;
        return 2;
    }
    out[0] = 0x14;
    out[1] = hi;
    out[2] = lo;
    return 3;
}

bool LmbcsWriter::Put(const Char& c) {
    // Room for two units of three bytes.
    unsigned char bytes[6];
    size_t n = 0;
    for (int i = 0; i < c.count; ++i) {
        n += EncodeLmbcsUnit(c.unit[i], bytes + n);
    }
    return sink_.Write(bytes, n);
}

bool Utf8Writer::Put(const Char& c) {
    char32_t cp = c.unit[0];
    if (c.count == 2) {
        // Joins the pair again: D83D and DE00 give 0x10000 + 0xF400 + 0x200, which is 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (c.unit[1] - 0xDC00);
    } else if (IsHigh(c.unit[0]) || IsLow(c.unit[0])) {
        cp = kReplacement;
    }
    unsigned char bytes[4];
    size_t n = plutf::EncodeUtf8(cp, bytes);
    return sink_.Write(bytes, n);
}

bool Utf16Writer::Put(const Char& c) {
    unsigned char bytes[4];
    for (int i = 0; i < c.count; ++i) {
        // The low byte goes first whatever the byte order of the machine.
        bytes[2 * i] = c.unit[i] & 0xFF;
        bytes[2 * i + 1] = c.unit[i] >> 8;
    }
    return sink_.Write(bytes, size_t(c.count) * 2);
}

std::string LmbcsFromNative(std::string_view native) {
    std::string out;
    ByteSink sink(&out);
    Utf8Reader reader(native.data(), native.size());
    LmbcsWriter writer(sink);
    Translate(reader, writer);
    return out;
}

std::string NativeFromLmbcs(std::string_view lmbcs) {
    std::string out;
    ByteSink sink(&out);
    LmbcsReader reader(lmbcs.data(), lmbcs.size());
    Utf8Writer writer(sink);
    Translate(reader, writer);
    return out;
}

std::u16string Utf16FromLmbcs(std::string_view lmbcs) {
    std::u16string out;
    LmbcsReader reader(lmbcs.data(), lmbcs.size());
    Char c;
    while (reader.Next(c)) {
        out.append(c.unit, c.unit + c.count);
    }
    return out;
}

std::string LmbcsFromUtf16(std::u16string_view text) {
    std::string out;
    ByteSink sink(&out);
    LmbcsWriter writer(sink);
    for (size_t i = 0; i < text.size(); ++i) {
        Char c = Single(text[i]);
        // A surrogate without its partner is passed on alone and keeps its value as an LMBCS
        // group.
        if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1])) {
            c.unit[1] = text[++i];
            c.count = 2;
        }
        writer.Put(c);
    }
    return out;
}

size_t LmbcsPrefix(std::string_view lmbcs, size_t maxBytes) {
    LmbcsReader reader(lmbcs.data(), lmbcs.size());
    size_t end = 0;
    Char c;
    // Position is tested after the character has been read, so one that passes the limit is left
    // out: "a" followed by 0x16 0xE9 with a limit of 2 gives 1.
    while (reader.Next(c) && reader.Position() <= maxBytes) {
        end = reader.Position();
    }
    return end;
}

} // namespace notesrt::codec
