// Parser of selection formulas.  It accepts exactly the documented forms and reports anything else,
// so that a formula is never run as a selection other than the one written.
#include "search_formula.h"
#include "notesrt/nsferr.h"
#include <cctype>
#include <strings.h>

namespace notesrt::store {

namespace {

// A recursive descent parser. Its methods take text from pos_ onwards and hand back the index of
// the node they made. On failure they record the error and return false, and callers pass that up
// at once, so the first error is the one reported.
class Parser {
  public:
    Parser(std::string_view text, Selection* selection, CompileError* error)
        : text_(text), selection_(selection), error_(error) {}

    bool Run() {
        SkipSpace();
        if (!Keyword("SELECT")) {
            return Fail(ERR_FORMULA_SYNTAX, 1);
        }
        SkipSpace();
        size_t root = 0;
        if (!Expression(&root)) {
            return false;
        }
        SkipSpace();
        // Text left after a complete expression is an error, as in "SELECT @All x", which fails at
        // the x.
        if (pos_ != text_.size()) {
            return Unexpected();
        }
        // The root has to be stored because it need not be the last node. A run of three
        // conditions joined by "&" makes nodes 0 and 1 for the first two, 2 for the operator and 3
        // for the third condition; the root is 2.
        selection_->root = root;
        return true;
    }

  private:
    static bool NameStart(char c) {
        // The cast is needed because isalpha is undefined for negative char values.
        return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    }
    static bool NameChar(char c) { return NameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }
    // Past the end this gives '\0', so a test for a wanted character fails there without a bounds
    // check of its own.
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool AtEnd() const { return pos_ >= text_.size(); }

    void SkipSpace() {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) {
            ++pos_;
        }
    }

    // A keyword (any case) not followed by a name character.
    bool Keyword(std::string_view word) {
        // The remaining length is tested first, as strncasecmp would otherwise read past the end
        // of the view. On failure pos_ stays put, so Term can try one keyword after another.
        if (text_.size() - pos_ < word.size() ||
            strncasecmp(text_.data() + pos_, word.data(), word.size()) != 0) {
            return false;
        }
        size_t end = pos_ + word.size();
        // Keeps "@Allowed" from being read as "@All" followed by more text.
        if (end < text_.size() && NameChar(text_[end])) {
            return false;
        }
        pos_ = end;
        return true;
    }

    // The error is placed at pos_, so a caller must set pos_ to the start of the faulty text
    // first. The result is false so that callers can return it directly.
    bool Fail(STATUS code, size_t length) {
        error_->code = code;
        error_->offset = pos_;
        error_->length = length;
        return false;
    }

    // Operators and functions outside the supported forms are told apart from plain syntax errors.
    bool Unexpected() {
        // For A = 5 the digit is reported as unsupported; a stray ")" is a syntax error.
        char c = Peek();
        if (c == '!' || c == '<' || c == '>' || c == ':' || c == '@' || c == '{' || c == '[' ||
            std::isdigit(static_cast<unsigned char>(c))) {
            return Fail(ERR_FORMULA_UNSUPPORTED, 1);
        }
        // At the end of the text there is no character to mark, so the length is 0.
        return Fail(ERR_FORMULA_SYNTAX, AtEnd() ? 0 : 1);
    }

    // Nodes refer to each other by index because this push may move the vector; a reference to a
    // node must not be used after it.
    size_t AddNode(SelectionNode node) {
        selection_->nodes.push_back(std::move(node));
        return selection_->nodes.size() - 1;
    }

    // "&" and "|" bind equally and are taken from left to right, as the formula language has it: a
    // run of one operator becomes one node, a change of operator wraps what came before.
    bool Expression(size_t* node) {
        if (!Term(node)) {
            return false;
        }
        // Without this flag, (A | B) | C would extend the node made inside the parentheses. With
        // it, a new node is made over that one and C. For A | B & C, the "|" node is wrapped by an
        // "&" node, which reads as (A | B) & C.
        bool ownRun = false; // *node is an operator node made by this loop
        for (;;) {
            SkipSpace();
            const char op = Peek();
            if (op != '&' && op != '|') {
                // What follows is left for the caller to judge: Term wants ")" there and Run wants
                // the end of the text.
                return true;
            }
            ++pos_;
            SkipSpace();
            size_t right = 0;
            if (!Term(&right)) {
                return false;
            }
            const auto kind = op == '&' ? SelectionNode::kAnd : SelectionNode::kOr;
            // This reference is taken after Term has added its nodes, which could have moved the
            // vector.
            SelectionNode& left = selection_->nodes[*node];
            if (ownRun && left.kind == kind) {
                left.operands.push_back(right);
            } else {
                *node = AddNode(SelectionNode{kind, 0, {*node, right}});
                ownRun = true;
            }
        }
    }

    bool Term(size_t* node) {
        // The "!" takes just the next term, so in !A = "x" & B = "y" it negates the first
        // comparison and not the second.
        if (Peek() == '!') {
            ++pos_;
            SkipSpace();
            size_t operand = 0;
            if (!Term(&operand)) {
                return false;
            }
            *node = AddNode(SelectionNode{SelectionNode::kNot, 0, {operand}});
            return true;
        }
        // Parentheses make no node; the index of the inner expression is passed through.
        if (Peek() == '(') {
            ++pos_;
            SkipSpace();
            if (!Expression(node)) {
                return false;
            }
            SkipSpace();
            if (Peek() != ')') {
                return Unexpected();
            }
            ++pos_;
            return true;
        }
        if (Peek() == '@') {
            if (Keyword("@All")) {
                *node = AddNode(SelectionNode{SelectionNode::kAll, 0, {}});
                return true;
            }
            if (Keyword("@IsAvailable")) {
                return Available(node);
            }
            if (Keyword("@UpperCase")) {
                return UpperCase(node);
            }
            // No keyword matched and pos_ still stands on "@", so the error points at the start of
            // the function's name.
            return Fail(ERR_FORMULA_UNSUPPORTED, 1);
        }
        if (!NameStart(Peek())) {
            return Unexpected();
        }
        Condition condition;
        while (!AtEnd() && NameChar(Peek())) {
            condition.name += text_[pos_++];
        }
        return Comparison(std::move(condition), node);
    }

    // After a function's name: "(" item name ")".
    bool ItemArgument(std::string* name) {
        // Spaces are allowed before and within the parentheses, but the argument must be one plain
        // item name; a string or a nested function is refused.
        SkipSpace();
        if (Peek() != '(') {
            return Unexpected();
        }
        ++pos_;
        SkipSpace();
        if (!NameStart(Peek())) {
            return Unexpected();
        }
        while (!AtEnd() && NameChar(Peek())) {
            *name += text_[pos_++];
        }
        SkipSpace();
        if (Peek() != ')') {
            return Unexpected();
        }
        ++pos_;
        return true;
    }

    // "@IsAvailable" was read.
    bool Available(size_t* node) {
        Condition condition;
        condition.presence = true;
        if (!ItemArgument(&condition.name)) {
            return false;
        }
        // The condition is stored first, so that its index is the new size less one.
        selection_->conditions.push_back(std::move(condition));
        *node = AddNode(SelectionNode{SelectionNode::kCondition, selection_->conditions.size() - 1, {}});
        return true;
    }

    // "@UpperCase" was read: its item, then "=" and the text compared.
    bool UpperCase(size_t* node) {
        Condition condition;
        // During the note scan just the item's entries are put in capitals, not the text written
        // in the formula, so @UpperCase(A) = "Abc" matches no entry.
        condition.upper = true;
        if (!ItemArgument(&condition.name)) {
            return false;
        }
        return Comparison(std::move(condition), node);
    }

    bool Comparison(Condition condition, size_t* node) {
        SkipSpace();
        if (Peek() != '=') {
            return Unexpected();
        }
        ++pos_;
        SkipSpace();
        if (!String(&condition.value)) {
            return false;
        }
        // The condition is added after its string was read in full, so a failed comparison adds
        // neither condition nor node.
        selection_->conditions.push_back(std::move(condition));
        *node = AddNode(SelectionNode{SelectionNode::kCondition, selection_->conditions.size() - 1, {}});
        return true;
    }

    bool String(std::string* value) {
        if (Peek() != '"') {
            return Unexpected();
        }
        size_t start = pos_++;
        while (!AtEnd()) {
            char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                // A backslash may stand before a quote or another backslash and drops out of the
                // value: "a\"b" gives a"b. Other pairs, such as \n, are errors.
                char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
                if (next != '"' && next != '\\') {
                    return Fail(ERR_FORMULA_STRING, 2);
                }
                *value += next;
                pos_ += 2;
                continue;
            }
            *value += c;
            ++pos_;
        }
        // The string was not closed. Going back to its quote makes the error cover the whole of
        // it: for SELECT A = "xy it is offset 11, length 3.
        pos_ = start;
        return Fail(ERR_FORMULA_STRING, text_.size() - start);
    }

    std::string_view text_;
    Selection* selection_;
    CompileError* error_;
    size_t pos_ = 0;
};

// Works down from the given node. The results need one entry per condition, in the order of
// selection.conditions, since they are indexed without a check.
bool EvaluateNode(const Selection& selection, size_t index, const std::vector<bool>& results) {
    const SelectionNode& node = selection.nodes[index];
    switch (node.kind) {
    case SelectionNode::kCondition:
        return results[node.condition];
    case SelectionNode::kAll:
        return true;
    case SelectionNode::kAnd:
        for (size_t operand : node.operands) {
            if (!EvaluateNode(selection, operand, results)) {
                return false;
            }
        }
        return true;
    case SelectionNode::kOr:
        for (size_t operand : node.operands) {
            if (EvaluateNode(selection, operand, results)) {
                return true;
            }
        }
        return false;
    case SelectionNode::kNot:
        // Term gives a "!" node exactly one operand, so front() has something to return.
        return !EvaluateNode(selection, node.operands.front(), results);
    }
    return false;
}

} // namespace

bool Selection::Evaluate(const std::vector<bool>& results) const {
    // With no nodes, root refers to nothing, so the empty case has to be tested first.
    return nodes.empty() || EvaluateNode(*this, root, results);
}

bool ParseSelection(std::string_view text, Selection* selection, CompileError* error) {
    *selection = Selection{};
    *error = CompileError{};
    // Both outputs were reset, so a used Selection can be passed again. After a failure the
    // Selection may hold the conditions and nodes read so far and must not be evaluated.
    return Parser(text, selection, error).Run();
}

} // namespace notesrt::store
