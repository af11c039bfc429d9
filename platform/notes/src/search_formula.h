// The selection formulas the store understands: a strict parser and the compiled form kept in a
// runtime memory block.
#pragma once
#include "notesrt/global.h"
#include <string>
#include <string_view>
#include <vector>

namespace notesrt::store {

struct Condition {
    std::string name;      // item name, matched without regard to case
    std::string value;     // text compared exactly
    bool presence = false; // @IsAvailable: true once the note has an item of the name
    bool upper = false;    // @UpperCase(name): the entry in capitals is compared
};

// One node of a selection's expression: a condition, @All, "&" / "|" over its operands, or "!" of
// its one operand.
struct SelectionNode {
    enum Kind { kCondition, kAll, kAnd, kOr, kNot } kind = kAll;
    size_t condition = 0;         // kCondition: index into the conditions
    std::vector<size_t> operands; // kAnd, kOr, kNot: node indexes, in the order written
};

// The conditions of a formula and its expression over them; no nodes selects every note.
struct Selection {
    std::vector<Condition> conditions;
    std::vector<SelectionNode> nodes;
    size_t root = 0;

    // Whether a note whose conditions came out as given is selected.
    bool Evaluate(const std::vector<bool>& results) const;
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
