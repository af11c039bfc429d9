// A compound text being written: its records in order, cut into item values when it is closed.
#pragma once
#include "notesrt/compound.h"
#include <string>
#include <string_view>
#include <vector>

namespace notesrt::richtext {

class CompoundWriter {
  public:
    CompoundWriter(NOTEHANDLE note, std::string itemName) : note_(note), itemName_(std::move(itemName)) {}

    STATUS DefineStyle(std::string_view name, const COMPOUNDSTYLE& style, DWORD* retStyleId);
    STATUS AddText(DWORD styleId, FONTID font, std::string_view text, std::string_view delimiter,
                   DWORD flags);
    STATUS AddParagraph(DWORD styleId);
    STATUS AddDocLink(const DBID& replica, const UNID& view, const UNID& note, std::string_view comment,
                      DWORD flags);
    // The records packed into values (type word first) of at most MAXONESEGSIZE bytes each.
    std::vector<std::string> Values() const;
    NOTEHANDLE Note() const { return note_; }
    const std::string& ItemName() const { return itemName_; }

  private:
    void BeginParagraph(DWORD styleId);
    void AddRun(FONTID font, std::string_view text);
    NOTEHANDLE note_;
    std::string itemName_;
    std::vector<std::string> records_;
    WORD styles_ = 0;
    bool inParagraph_ = false;
    DWORD paragraphStyle_ = STYLE_ID_DEFAULT;
};

} // namespace notesrt::richtext
