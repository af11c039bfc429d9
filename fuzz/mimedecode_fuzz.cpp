// Fuzzes the MIME decoders: transfer encodings, encoded words, comments and charsets, on bodies and
// header texts exactly as long as the input, in both language modes.  Each result must be one line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "base/mime/CVH_UT_Mime.h"
#include "notesrt/nsfdata.h"

namespace {

// The rendered text is one line: a line break or NUL in it is a fault.
void CheckOneLine(const CVH_UT_String& str) {
    for (UINT i = 0; i < str.GetLength(); ++i) {
        WCHAR c = str.GetAt(i);
        if (c == 0 || c == u'\r' || c == u'\n')
            abort();
    }
}

void RenderPart(const std::string& headers, const std::string& body) {
    VH_MIME_PART_REC rec{};
    rec.wByteCount = static_cast<WORD>(headers.size() + body.size());
    rec.wHeadersLen = static_cast<WORD>(headers.size());
    std::vector<BYTE> value(sizeof(WORD) + sizeof(rec) + headers.size() + body.size());
    WORD type = TYPE_MIME_PART;
    std::memcpy(value.data(), &type, sizeof(type));
    std::memcpy(value.data() + sizeof(type), &rec, sizeof(rec));
    std::memcpy(value.data() + sizeof(type) + sizeof(rec), headers.data(), headers.size());
    std::memcpy(value.data() + sizeof(type) + sizeof(rec) + headers.size(), body.data(), body.size());
    CVH_UT_String out;
    CVH_UT_Mime::ValueToText(value.data(), static_cast<DWORD>(value.size()), &out);
    CheckOneLine(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x8000)
        return 0;
    static bool japanese = false;
    // The language mode is process-wide: switch it only when the input asks for the other one.
    bool wantJapanese = (data[0] & 0x80) != 0;
    if (wantJapanese != japanese) {
        setenv("LC_ALL", wantJapanese ? "ja_JP.UTF-8" : "en_US.UTF-8", 1);
        InitLanguageMode();
        japanese = wantJapanese;
    }
    const int kind = data[0] & 0x07;
    // An exact-size heap copy, so that a read past the end is caught.
    std::vector<char> text(reinterpret_cast<const char*>(data) + 1,
                           reinterpret_cast<const char*>(data) + size);
    const DWORD length = static_cast<DWORD>(text.size());
    std::string out;
    DWORD pos = 0;
    switch (kind) {
    case 0:
        CVH_UT_Mime::DecodeBase64(FALSE, CVH_UT_String("utf-8"), text.data(), length, &pos, &out);
        break;
    case 1:
        CVH_UT_Mime::DecodeQuotedPrintable(FALSE, CVH_UT_String("windows-1252"), text.data(), length, &pos,
                                           &out);
        break;
    case 2: {
        // A header text: every "=?" as an encoded word, as the RFC822 rendering walks it.
        for (pos = 0; pos < length; ++pos) {
            if (text[pos] == '=' && pos + 1 < length && text[pos + 1] == '?') {
                DWORD before = pos;
                MimeDecodeHeaderWord(text.data(), length, &pos, &out);
                if (pos < before)
                    abort();
            }
        }
        break;
    }
    case 3: {
        // Header-mode decoders from a "?" anywhere in the text.
        const char* q = static_cast<const char*>(std::memchr(text.data(), '?', text.size()));
        pos = q != nullptr ? static_cast<DWORD>(q - text.data()) : 0;
        DWORD pos2 = pos;
        CVH_UT_Mime::DecodeBase64(TRUE, CVH_UT_String("shift_jis"), text.data(), length, &pos, &out);
        CVH_UT_Mime::DecodeQuotedPrintable(TRUE, CVH_UT_String("euc-jp"), text.data(), length, &pos2, &out);
        break;
    }
    case 4: {
        std::string headers(text.data(), text.size());
        MimeRemoveComments(&headers);
        CVH_UT_String charset;
        CVH_UT_Mime::GetMimeCharset(text.data(), length, &charset);
        break;
    }
    default: {
        // A whole value: headers up to the first blank line, the body after it.
        std::string all(text.data(), text.size());
        size_t split = all.find("\r\n\r\n");
        split = split == std::string::npos ? all.size() / 2 : split + 4;
        RenderPart(all.substr(0, split), all.substr(split));
        std::vector<BYTE> raw(data + 1, data + size);
        CVH_UT_String str;
        CVH_UT_Mime::ValueToText(raw.data(), static_cast<DWORD>(raw.size()), &str);
        CheckOneLine(str);
        break;
    }
    }
    CVH_UT_String wide;
    CVH_UT_Mime::SystemTextToWide(out, &wide);
    CheckOneLine(wide);
    return 0;
}
