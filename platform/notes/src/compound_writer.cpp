// The records a compound text writes: style definitions, paragraphs with their style, text runs and
// links, each in canonical form.
#include "compound_writer.h"
#include "notesrt/nsferr.h"
#include <algorithm>

namespace notesrt::richtext {

namespace {

// Text runs are cut so that a record stays well inside one item value.
constexpr size_t kMaxRun = 32000;
// The most a 16-bit record length can express; DefineStyle takes the fixed part off it to get the
// longest name.
constexpr size_t kMaxName = 0xFFFF;

// Writes the fixed part through the ODS layer and appends the variable part unchanged. The fixed
// part takes sizeof(Record) bytes, the size callers put into Header.Length. No pad byte is added
// here; Values does that.
template <typename Record>
std::string Canonical(WORD type, const Record& record, std::string_view tail = {}) {
    std::string out(sizeof(Record), '\0');
    void* p = out.data();
    ODSWriteMemory(&p, type, &record, 1);
    out.append(tail);
    return out;
}

} // namespace

STATUS CompoundWriter::DefineStyle(std::string_view name, const COMPOUNDSTYLE& style, DWORD* retStyleId) {
    // The name must leave room for the fixed part in the 16-bit length. The second test stops the
    // id counter before it would wrap to 0.
    if (name.size() > kMaxName - sizeof(CDPABDEFINITION) || styles_ == 0xFFFF) {
        return ERR_BAD_PARAM;
    }
    CDPABDEFINITION pab{};
    pab.Header.Signature = SIG_CD_PABDEFINITION;
    pab.Header.Length = static_cast<WORD>(sizeof pab + name.size());
    // Ids count up from 1 in order of definition, so every id up to styles_ is defined. AddText
    // and AddParagraph rely on this for their single range check.
    pab.PabId = ++styles_;
    pab.Justify = style.JustifyMode;
    pab.LeftMargin = style.LeftMargin;
    pab.RightMargin = style.RightMargin;
    pab.Flags = style.Flags;
    pab.StyleNameLength = static_cast<WORD>(name.size());
    records_.push_back(Canonical(_CDPABDEFINITION, pab, name));
    *retStyleId = pab.PabId;
    return NOERROR;
}

// Writes the paragraph record and, for any style but the default, a reference to the style right
// behind it. Callers must have checked styleId against styles_, which also makes the cast to WORD
// below lossless.
void CompoundWriter::BeginParagraph(DWORD styleId) {
    CDPARAGRAPH para{};
    para.Header.Signature = static_cast<BYTE>(SIG_CD_PARAGRAPH);
    para.Header.Length = sizeof para;
    records_.push_back(Canonical(_CDPARAGRAPH, para));
    if (styleId != STYLE_ID_DEFAULT) {
        CDPABREFERENCE ref{};
        ref.Header.Signature = static_cast<BYTE>(SIG_CD_PABREFERENCE);
        ref.Header.Length = sizeof ref;
        ref.PabId = static_cast<WORD>(styleId);
        records_.push_back(Canonical(_CDPABREFERENCE, ref));
    }
    // Remembered so that AddText can tell whether the next text may continue this paragraph.
    inParagraph_ = true;
    paragraphStyle_ = styleId;
}

// Cuts long text into several records of the same font: 70000 bytes become runs of 32000, 32000
// and 6000. Empty text adds no record.
void CompoundWriter::AddRun(FONTID font, std::string_view text) {
    while (!text.empty()) {
        std::string_view run = text.substr(0, kMaxRun);
        CDTEXT record{};
        record.Header.Signature = SIG_CD_TEXT;
        record.Header.Length = static_cast<WORD>(sizeof record + run.size());
        record.FontID = font;
        records_.push_back(Canonical(_CDTEXT, record, run));
        text.remove_prefix(run.size());
    }
}

STATUS CompoundWriter::AddParagraph(DWORD styleId) {
    if (styleId > styles_) {
        return ERR_BAD_PARAM;
    }
    BeginParagraph(styleId);
    return NOERROR;
}

STATUS CompoundWriter::AddText(DWORD styleId, FONTID font, std::string_view text, std::string_view delimiter,
                               DWORD flags) {
    if (styleId > styles_) {
        return ERR_BAD_PARAM;
    }
    // An empty delimiter must turn splitting off: it would be found at position 0 each time and
    // the loop below would never end.
    const bool splitLines = (flags & (COMP_PARA_LINE | COMP_PRESERVE_LINES)) != 0 && !delimiter.empty();
    // Text continues the open paragraph only if its style is the same and COMP_PARA_LINE is not
    // set.
    if ((flags & COMP_PARA_LINE) != 0 || !inParagraph_ || paragraphStyle_ != styleId) {
        BeginParagraph(styleId);
    }
    // Each delimiter found ends a run and opens a paragraph of the same style: "a\r\nb" gives run
    // "a", a paragraph, run "b". A delimiter at the very end leaves an empty paragraph behind.
    // Without splitting, the first pass takes the whole text, delimiters included.
    for (;;) {
        size_t end = splitLines ? text.find(delimiter) : std::string_view::npos;
        AddRun(font, text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + delimiter.size());
        BeginParagraph(styleId);
    }
    return NOERROR;
}

STATUS CompoundWriter::AddDocLink(const DBID& replica, const UNID& view, const UNID& note,
                                  std::string_view comment, DWORD flags) {
    // A comment cannot be cut into several records as text can, so a longer one is refused; this
    // also keeps Header.Length within 16 bits.
    if (comment.size() > kMaxRun) {
        return ERR_BAD_PARAM;
    }
    CDLINK link{};
    link.Header.Signature = SIG_CD_LINK;
    link.Header.Length = static_cast<WORD>(sizeof link + comment.size());
    link.Flags = static_cast<WORD>(flags);
    link.CommentLength = static_cast<WORD>(comment.size());
    link.ReplicaID = replica;
    link.ViewUNID = view;
    link.NoteUNID = note;
    // Adds the link alone. It opens no paragraph and leaves the paragraph state that AddText looks
    // at unchanged.
    records_.push_back(Canonical(_CDLINK, link, comment));
    return NOERROR;
}

// Packs the records in order, never splitting one between two values. The writer itself is not
// changed.
std::vector<std::string> CompoundWriter::Values() const {
    // Low byte first, the order in which WalkValue reads the type back.
    const std::string typeWord{static_cast<char>(TYPE_COMPOSITE & 0xFF),
                               static_cast<char>(TYPE_COMPOSITE >> 8)};
    std::vector<std::string> values;
    std::string current = typeWord;
    for (const std::string& record : records_) {
        // Room is reckoned with the pad byte: a record of 33 bytes takes 34.
        size_t padded = record.size() + (record.size() & 1);
        // The second test keeps a value that holds nothing but its type word from being pushed.
        if (current.size() + padded > MAXONESEGSIZE && current.size() > typeWord.size()) {
            values.push_back(std::move(current));
            current = typeWord;
        }
        current += record;
        if (record.size() & 1) {
            current += '\0';
        }
    }
    // With no records at all this still gives one value, just the type word, so the result is
    // never empty.
    if (current.size() > typeWord.size() || values.empty()) {
        values.push_back(std::move(current));
    }
    return values;
}

} // namespace notesrt::richtext
