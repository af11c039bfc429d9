// Strings are read against a limit, so a damaged count cannot make the control allocate without
// bound; everything is read into a copy that replaces the settings only when all of it was read.
#include "LpPersist.h"

#include <algorithm>
#include <cstring>

namespace {

// A text of the control is at most 1023 characters; a class id or demarcator far less.
constexpr ULONG kMaxStringBytes = 2 * (1023 + 1);
// The most pairs or class ids that a stream may announce: 4096 is accepted, 4097 fails in
// ReadCount before a list of that size is made.
constexpr ULONG kMaxCount = 4096;

// A stream may report success and still take fewer bytes than it was given, so the count is
// compared as well.
HRESULT WriteAll(IStream* stream, const void* data, ULONG bytes) {
    ULONG written = 0;
    HRESULT hr = stream->Write(data, bytes, &written);
    if (FAILED(hr))
        return hr;
    return written == bytes ? S_OK : STG_E_MEDIUMFULL;
}

// Shifting out each byte fixes the order whatever the machine's own: 0x00000300 is written as 00
// 03 00 00.
HRESULT WriteLong(IStream* stream, DWORD value) {
    unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                              static_cast<unsigned char>(value >> 16),
                              static_cast<unsigned char>(value >> 24)};
    return WriteAll(stream, bytes, 4);
}

// Null and empty stay distinct in the stream: null is the count 0 with nothing after it, empty is
// the count 2 and a terminator. "ab" is the count 6 followed by six bytes.
HRESULT WriteString(IStream* stream, const LpText& text) {
    if (text.null)
        return WriteLong(stream, 0);
    ULONG bytes = static_cast<ULONG>(2 * (text.size() + 1));
    HRESULT hr = WriteLong(stream, bytes);
    std::u16string terminated = text;
    terminated.push_back(0);
    // hr still holds the result of writing the count, so no characters follow a count that failed.
    for (size_t i = 0; SUCCEEDED(hr) && i < terminated.size(); ++i) {
        unsigned char c[2] = {static_cast<unsigned char>(terminated[i]),
                              static_cast<unsigned char>(terminated[i] >> 8)};
        hr = WriteAll(stream, c, 2);
    }
    return hr;
}

// Reading past the end can succeed with fewer bytes than asked for; that becomes E_FAIL here, so
// callers need to test only the HRESULT.
HRESULT ReadAll(IStream* stream, void* data, ULONG bytes) {
    ULONG read = 0;
    HRESULT hr = stream->Read(data, bytes, &read);
    if (FAILED(hr))
        return hr;
    return read == bytes ? S_OK : E_FAIL;
}

HRESULT ReadLong(IStream* stream, DWORD& value) {
    unsigned char b[4];
    HRESULT hr = ReadAll(stream, b, 4);
    if (SUCCEEDED(hr))
        value = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
    return hr;
}

// Reads the same four bytes as the unsigned form, so FF FF FF FF gives -1. On failure value
// becomes 0, whereas the unsigned form leaves it alone.
HRESULT ReadLong(IStream* stream, LONG& value) {
    DWORD raw = 0;
    HRESULT hr = ReadLong(stream, raw);
    value = static_cast<LONG>(raw);
    return hr;
}

// Reverses WriteString: the count 0 gives a null text, the count 2 an empty one. Data without any
// NUL is kept whole, because find then returns npos and min picks the full length. text is
// assigned only on success.
HRESULT ReadString(IStream* stream, LpText& text) {
    DWORD bytes = 0;
    HRESULT hr = ReadLong(stream, bytes);
    if (FAILED(hr))
        return hr;
    if (bytes == 0) {
        text = LpText();
        return S_OK;
    }
    // An odd count cannot hold whole UTF-16 units. The limit is 2048 bytes, so 1023 characters and
    // their terminator still pass and 2050 bytes do not.
    if (bytes % 2 || bytes > kMaxStringBytes)
        return E_FAIL;
    std::string raw(bytes, '\0');
    if (FAILED(hr = ReadAll(stream, raw.data(), bytes)))
        return hr;
    std::u16string chars(bytes / 2, u'\0');
    for (size_t i = 0; i < chars.size(); ++i)
        chars[i] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * i]) |
                                         static_cast<unsigned char>(raw[2 * i + 1]) << 8);
    // The count includes the terminator; a text ends at its first NUL as a BSTR read back would.
    chars.resize(std::min(chars.find(u'\0'), chars.size()));
    text = LpText(std::move(chars));
    return S_OK;
}

// The limit is tested only after a successful read, so a stream failure keeps its own code and a
// count that is too large gives E_FAIL.
HRESULT ReadCount(IStream* stream, DWORD& count) {
    HRESULT hr = ReadLong(stream, count);
    return SUCCEEDED(hr) && count > kMaxCount ? E_FAIL : hr;
}

// LOGFONTW's fields in order, little-endian.
void FontBytes(const LOGFONTW& font, unsigned char out[92]) {
    // The record is 92 bytes: five 32-bit fields at 0 to 19, eight single bytes at 20 to 27, and
    // 32 UTF-16 units of face name at 28 to 91. FontFromBytes uses the same offsets, so the two
    // must change together.
    const LONG longs[5] = {font.lfHeight, font.lfWidth, font.lfEscapement, font.lfOrientation, font.lfWeight};
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            out[4 * i + b] = static_cast<unsigned char>(static_cast<DWORD>(longs[i]) >> (8 * b));
    const BYTE bytes[8] = {font.lfItalic,  font.lfUnderline,     font.lfStrikeOut,
                           font.lfCharSet, font.lfOutPrecision,  font.lfClipPrecision,
                           font.lfQuality, font.lfPitchAndFamily};
    std::memcpy(out + 20, bytes, 8);
    for (int i = 0; i < LF_FACESIZE; ++i) {
        out[28 + 2 * i] = static_cast<unsigned char>(font.lfFaceName[i]);
        out[29 + 2 * i] = static_cast<unsigned char>(font.lfFaceName[i] >> 8);
    }
}

LOGFONTW FontFromBytes(const unsigned char in[92]) {
    LOGFONTW font{};
    LONG* longs[5] = {&font.lfHeight, &font.lfWidth, &font.lfEscapement, &font.lfOrientation, &font.lfWeight};
    for (int i = 0; i < 5; ++i)
        *longs[i] = static_cast<LONG>(DWORD(in[4 * i]) | DWORD(in[4 * i + 1]) << 8 |
                                      DWORD(in[4 * i + 2]) << 16 | DWORD(in[4 * i + 3]) << 24);
    BYTE* bytes[8] = {&font.lfItalic,       &font.lfUnderline,     &font.lfStrikeOut, &font.lfCharSet,
                      &font.lfOutPrecision, &font.lfClipPrecision, &font.lfQuality,   &font.lfPitchAndFamily};
    for (int i = 0; i < 8; ++i)
        *bytes[i] = in[20 + i];
    // The name is taken unit by unit without looking for a terminator; LpLoadSettings overwrites
    // it straight afterwards with LpSetFaceName.
    for (int i = 0; i < LF_FACESIZE; ++i)
        font.lfFaceName[i] = static_cast<WCHAR>(in[28 + 2 * i] | in[29 + 2 * i] << 8);
    return font;
}

} // namespace

// The order of the writes is the format, and LpLoadSettings must read in the same order: eight
// integers, the pairs, the class id count, the class ids, the text, the font. A failure stops at
// once and leaves what was already written in the stream.
HRESULT LpSaveSettings(IStream* stream, const LpSettings& s) {
    // The number of pairs comes last because the pairs follow it directly.
    const DWORD head[] = {kLpStreamVersion,
                          s.cx,
                          s.cy,
                          static_cast<DWORD>(s.createOnStartup),
                          static_cast<DWORD>(s.valueOk),
                          static_cast<DWORD>(s.valueCancel),
                          s.linkColor,
                          static_cast<DWORD>(s.pairs.size())};
    HRESULT hr = S_OK;
    for (DWORD value : head)
        if (FAILED(hr = WriteLong(stream, value)))
            return hr;
    for (const LpPair& pair : s.pairs)
        if (FAILED(hr = WriteString(stream, pair.start)) || FAILED(hr = WriteString(stream, pair.end)))
            return hr;
    if (FAILED(hr = WriteLong(stream, static_cast<DWORD>(s.classIds.size()))))
        return hr;
    for (const LpText& id : s.classIds)
        if (FAILED(hr = WriteString(stream, id)))
            return hr;
    if (FAILED(hr = WriteString(stream, s.text)))
        return hr;
    unsigned char font[92];
    FontBytes(s.font, font);
    return WriteAll(stream, font, sizeof font);
}

HRESULT LpLoadSettings(IStream* stream, LpSettings& settings) {
    // Starting from the current settings lets any field that the stream does not carry keep its
    // value.
    LpSettings s = settings;
    DWORD version = 0, pairs = 0, ids = 0;
    HRESULT hr = S_OK;
    // The || chain fixes the order of the reads and stops at the first failure, whose code is then
    // in hr.
    if (FAILED(hr = ReadLong(stream, version)) || FAILED(hr = ReadLong(stream, s.cx)) ||
        FAILED(hr = ReadLong(stream, s.cy)) || FAILED(hr = ReadLong(stream, s.createOnStartup)) ||
        FAILED(hr = ReadLong(stream, s.valueOk)) || FAILED(hr = ReadLong(stream, s.valueCancel)) ||
        FAILED(hr = ReadLong(stream, s.linkColor)) || FAILED(hr = ReadCount(stream, pairs)))
        return hr;
    // Replaces the pairs copied from the current settings with empty ones, which the loop then
    // fills in place.
    s.pairs.assign(pairs, LpPair{});
    for (LpPair& pair : s.pairs)
        if (FAILED(hr = ReadString(stream, pair.start)) || FAILED(hr = ReadString(stream, pair.end)))
            return hr;
    if (FAILED(hr = ReadCount(stream, ids)))
        return hr;
    s.classIds.assign(ids, LpText());
    for (LpText& id : s.classIds)
        if (FAILED(hr = ReadString(stream, id)))
            return hr;
    unsigned char font[92];
    if (FAILED(hr = ReadString(stream, s.text)) || FAILED(hr = ReadAll(stream, font, sizeof font)))
        return hr;
    s.font = FontFromBytes(font);
    LpSetFaceName(s.font, u"MS Shell Dlg");
    settings = std::move(s);
    return S_OK;
}

// Clearing all 32 units first leaves no tail of a longer old name, which FontBytes would otherwise
// save. At most 31 units are copied, so the name always ends in a NUL: a name of 40 keeps its
// first 31.
void LpSetFaceName(LOGFONTW& font, const std::u16string& face) {
    std::memset(font.lfFaceName, 0, sizeof font.lfFaceName);
    size_t n = std::min<size_t>(face.size(), LF_FACESIZE - 1);
    std::memcpy(font.lfFaceName, face.data(), n * sizeof(WCHAR));
}

LOGFONTW LpDefaultLogFont() {
    LOGFONTW font{};
    // A positive height asks for the cell height; a negative one would mean the character height.
    font.lfHeight = 16;
    font.lfWidth = 8;
    font.lfWeight = 300;
    font.lfQuality = 1;
    font.lfPitchAndFamily = 0x20;
    return font;
}

void LpInitNewSettings(LpSettings& settings) {
    // Colours are laid out as 0x00BBGGRR, so this is pure blue.
    settings.linkColor = 0x00FF0000;
    settings.font = LpDefaultLogFont();
    LpSetFaceName(settings.font, u"MS Sans Serif");
}

// Shares the initialised flag with Load: once either has succeeded, both return E_UNEXPECTED.
HRESULT LpPersistState::InitNew(LpSettings& settings) {
    if (initialised)
        return E_UNEXPECTED;
    LpInitNewSettings(settings);
    initialised = true;
    return S_OK;
}

// The flag is tested before the stream, so an initialised control returns E_UNEXPECTED even for a
// null stream.
HRESULT LpPersistState::Load(IStream* stream, LpSettings& settings) {
    if (initialised)
        return E_UNEXPECTED;
    if (!stream)
        return E_POINTER;
    HRESULT hr = LpLoadSettings(stream, settings);
    // A failed load leaves the control as new, so that the container may initialise it still.
    if (SUCCEEDED(hr))
        initialised = true;
    return hr;
}

// The dirty mark goes only after everything was written, so a failed save still counts as unsaved.
// Without clearDirty, as when a copy is saved, the mark stays.
HRESULT LpPersistState::Save(IStream* stream, const LpSettings& settings, BOOL clearDirty) {
    if (!stream)
        return E_POINTER;
    HRESULT hr = LpSaveSettings(stream, settings);
    if (SUCCEEDED(hr) && clearDirty)
        dirty = false;
    return hr;
}
