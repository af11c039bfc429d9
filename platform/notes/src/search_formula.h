// The selection formulas the store understands: a strict parser and the compiled form kept in a
// runtime memory block.
#pragma once
#include "notesrt/global.h"
#include <string>
#include <string_view>
#include <vector>

namespace notesrt::store {

struct Condition {
    std::string name;  // item name, matched without regard to case
    std::string value; // text compared exactly
};

// A conjunction of conditions; none selects every note.
struct Selection {
    std::vector<Condition> conditions;
};

struct CompileError {
    STATUS code = NOERROR; // ERR_FORMULA_SYNTAX, ERR_FORMULA_STRING or ERR_FORMULA_UNSUPPORTED
    size_t offset = 0;
    size_t length = 0;
};

bool ParseSelection(std::string_view text, Selection* selection, CompileError* error);

// Compiled form: this header, then the formula text.
#pragma pack(push, 1)
struct CompiledFormulaHeader {
    DWORD magic;
    WORD textLength;
    WORD reserved;
};
#pragma pack(pop)
static_assert(sizeof(CompiledFormulaHeader) == 8);
constexpr DWORD kCompiledFormulaMagic = 0x31465854; // "TXF1"

} // namespace notesrt::store
