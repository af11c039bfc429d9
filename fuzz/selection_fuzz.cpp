// Fuzzes the selection formula parser that views and searches compile: every text either parses
// into an expression whose operands all exist, or is refused with a place inside the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>
#include "platform/notes/src/search_formula.h"

using notesrt::store::CompileError;
using notesrt::store::ParseSelection;
using notesrt::store::Selection;
using notesrt::store::SelectionNode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Selection selection;
    CompileError error;
    if (!ParseSelection(text, &selection, &error)) {
        if (error.code == NOERROR || error.offset > text.size())
            abort();
        return 0;
    }
    for (const SelectionNode& node : selection.nodes) {
        if (node.kind == SelectionNode::kCondition && node.condition >= selection.conditions.size())
            abort();
        if (node.kind == SelectionNode::kNot && node.operands.size() != 1)
            abort();
        for (size_t operand : node.operands)
            if (operand >= selection.nodes.size())
                abort();
    }
    if (!selection.nodes.empty() && selection.root >= selection.nodes.size())
        abort();
    // Both outcomes of every condition evaluate without fault.
    selection.Evaluate(std::vector<bool>(selection.conditions.size(), true));
    selection.Evaluate(std::vector<bool>(selection.conditions.size(), false));
    return 0;
}
