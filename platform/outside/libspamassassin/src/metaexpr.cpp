// Expressions of meta rules and of conditional blocks: names, numbers, ! && || + - * / and comparisons.
#include "metaexpr.h"

#include <cctype>
#include <cstdlib>

namespace spamengine {

namespace {
// Turns the text of an expression into a tree of nodes and works out its value as a double.
// Parsing checks the length first, then descends through one method per precedence level: || binds
// loosest, then &&, a single comparison, + and -, * and /, and last the unary operators and
// primaries. Names are collected in the Expression being built and the tree holds their indexes,
// so the caller supplies values by index when evaluating. The first error is kept and makes the
// whole parse give null. Evaluation leaves the tree unchanged, so one parse can serve many
// evaluations.
constexpr size_t kMaxLength = 16384;
// Bounds nesting by parentheses and unary operators, and with it the parser's recursion. A chain
// such as 1+1+1 stays at one depth but adds a tree level per operator, so there the length limit
// is what bounds the recursion of eval().
constexpr int kMaxDepth = 64;

enum class Op { Number, Name, Not, Negate, And, Or, Add, Sub, Mul, Div, Lt, Gt, Le, Ge, Eq, Ne };
} // namespace

// Leaves have no children, Not and Negate have a left child only, and the other operators need
// both. `name` is an index into names().
struct Expression::Node {
    Op op = Op::Number;
    double number = 0;
    size_t name = 0;
    std::unique_ptr<Node> left, right;
};

// Must stay outside the unnamed namespace: Expression befriends spamengine::ExpressionParser, and
// a class declared in the unnamed one would have no access to names_.
class ExpressionParser {
  public:
    ExpressionParser(std::string_view text, Expression& expr) : text_(text), expr_(expr) {}

    std::unique_ptr<Expression::Node> parseAll(std::string& error) {
        auto node = parseOr(0);
        skipSpace();
        // A valid tree with text left over is an error as well: "A B" parses A, then stops at B.
        if (node && pos_ != text_.size())
            fail("unexpected '" + std::string(text_.substr(pos_, 10)) + "'");
        if (!error_.empty()) {
            error = error_;
            return nullptr;
        }
        return node;
    }

  private:
    using NodePtr = std::unique_ptr<Expression::Node>;

    // Keeps the first message, so a level that carries on after a failure cannot replace it.
    void fail(std::string message) {
        if (error_.empty())
            error_ = std::move(message);
    }
    void skipSpace() {
        while (pos_ < text_.size() && isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    bool take(std::string_view token) {
        skipSpace();
        // Near the end of the text substr() gives a shorter piece, which cannot equal the token.
        if (text_.substr(pos_, token.size()) != token)
            return false;
        pos_ += token.size();
        return true;
    }
    static NodePtr binary(Op op, NodePtr left, NodePtr right) {
        auto node = std::make_unique<Expression::Node>();
        node->op = op;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    NodePtr parseOr(int depth) {
        NodePtr left = parseAnd(depth);
        while (left && take("||"))
            left = binary(Op::Or, std::move(left), parseAnd(depth));
        // A right operand that failed leaves a node with a null child. Checking the error here
        // drops that tree before eval() could follow the null.
        return error_.empty() ? std::move(left) : nullptr;
    }
    NodePtr parseAnd(int depth) {
        NodePtr left = parseCompare(depth);
        while (left && take("&&"))
            left = binary(Op::And, std::move(left), parseCompare(depth));
        return error_.empty() ? std::move(left) : nullptr;
    }
    NodePtr parseCompare(int depth) {
        NodePtr left = parseSum(depth);
        if (!left)
            return nullptr;
        // The two-character tokens come first, or ">=" would be taken as ">" with "=" left behind.
        static const std::pair<std::string_view, Op> ops[] = {{">=", Op::Ge}, {"<=", Op::Le}, {"==", Op::Eq},
                                                              {"!=", Op::Ne}, {">", Op::Gt},  {"<", Op::Lt}};
        // At most one comparison is taken per level, so "A < B < C" stops before the second "<"
        // and is refused; "(A < B) < C" parses.
        for (const auto& [token, op] : ops)
            if (take(token))
                return binary(op, std::move(left), parseSum(depth));
        return left;
    }
    NodePtr parseSum(int depth) {
        NodePtr left = parseProduct(depth);
        // Folding each result into `left` groups from the left: 8-3-2 becomes (8-3)-2, which is 3.
        while (left) {
            skipSpace();
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
                Op op = text_[pos_++] == '+' ? Op::Add : Op::Sub;
                left = binary(op, std::move(left), parseProduct(depth));
            } else
                break;
        }
        return error_.empty() ? std::move(left) : nullptr;
    }
    NodePtr parseProduct(int depth) {
        NodePtr left = parseUnary(depth);
        while (left) {
            skipSpace();
            if (pos_ < text_.size() && (text_[pos_] == '*' || text_[pos_] == '/')) {
                Op op = text_[pos_++] == '*' ? Op::Mul : Op::Div;
                left = binary(op, std::move(left), parseUnary(depth));
            } else
                break;
        }
        return error_.empty() ? std::move(left) : nullptr;
    }
    NodePtr parseUnary(int depth) {
        // Every nested parenthesis or unary operator comes through here one level deeper, so this
        // one check covers both.
        if (depth > kMaxDepth) {
            fail("expression nested too deeply");
            return nullptr;
        }
        skipSpace();
        // Unary operators bind tighter than comparisons: "!A == 0" means (!A) == 0. An operand
        // cannot begin with "!=", so that falls through to parsePrimary() and fails there.
        if (pos_ < text_.size() && text_[pos_] == '!' && text_.substr(pos_, 2) != "!=") {
            ++pos_;
            NodePtr operand = parseUnary(depth + 1);
            return operand ? binary(Op::Not, std::move(operand), nullptr) : nullptr;
        }
        if (pos_ < text_.size() && text_[pos_] == '-') {
            ++pos_;
            NodePtr operand = parseUnary(depth + 1);
            return operand ? binary(Op::Negate, std::move(operand), nullptr) : nullptr;
        }
        return parsePrimary(depth);
    }
    NodePtr parsePrimary(int depth) {
        skipSpace();
        if (pos_ >= text_.size()) {
            fail("expression ends too early");
            return nullptr;
        }
        char c = text_[pos_];
        if (c == '(') {
            ++pos_;
            NodePtr inner = parseOr(depth + 1);
            if (inner && !take(")"))
                fail("missing ')'");
            return error_.empty() ? std::move(inner) : nullptr;
        }
        auto node = std::make_unique<Expression::Node>();
        if (isdigit(static_cast<unsigned char>(c)) || c == '.') {
            std::string number;
            while (pos_ < text_.size() &&
                   (isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.'))
                number += text_[pos_++];
            node->op = Op::Number;
            node->number = strtod(number.c_str(), nullptr);
            return node;
        }
        if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t start = pos_;
            while (pos_ < text_.size() &&
                   (isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
                ++pos_;
            std::string name(text_.substr(start, pos_ - start));
            node->op = Op::Name;
            size_t i = 0;
            // A repeated name reuses its index: "A && B || A" stores A and B, and its nodes hold
            // 0, 1 and 0.
            while (i < expr_.names_.size() && expr_.names_[i] != name)
                ++i;
            if (i == expr_.names_.size())
                expr_.names_.push_back(std::move(name));
            node->name = i;
            return node;
        }
        fail(std::string("unexpected '") + c + "'");
        return nullptr;
    }

    std::string_view text_;
    Expression& expr_;
    size_t pos_ = 0;
    std::string error_;
};

// Constructor and destructor are defined here because unique_ptr can destroy a Node only where its
// type is complete, which it is not in the header.
Expression::Expression() = default;
Expression::~Expression() = default;

std::unique_ptr<Expression> Expression::parse(std::string_view text, std::string& error) {
    if (text.size() > kMaxLength) {
        error = "expression too long";
        return nullptr;
    }
    // The constructor is private, so make_unique cannot be used. On failure this object goes away
    // together with the names gathered so far.
    std::unique_ptr<Expression> expr(new Expression());
    ExpressionParser parser(text, *expr);
    expr->root_ = parser.parseAll(error);
    if (!expr->root_)
        return nullptr;
    return expr;
}

namespace {
double eval(const Expression::Node& n, const std::function<double(size_t)>& value) {
    switch (n.op) {
    case Op::Number:
        return n.number;
    case Op::Name:
        return value(n.name);
    case Op::Not:
        return eval(*n.left, value) == 0 ? 1 : 0;
    case Op::Negate:
        return -eval(*n.left, value);
    case Op::And:
        // Yields 1 or 0, not an operand's value, and asks for no values on the right once the left
        // side has decided.
        return eval(*n.left, value) != 0 && eval(*n.right, value) != 0 ? 1 : 0;
    case Op::Or:
        return eval(*n.left, value) != 0 || eval(*n.right, value) != 0 ? 1 : 0;
    default:
        break;
    }
    double a = eval(*n.left, value), b = eval(*n.right, value);
    switch (n.op) {
    case Op::Add:
        return a + b;
    case Op::Sub:
        return a - b;
    case Op::Mul:
        return a * b;
    case Op::Div:
        // Division by zero gives 0, so no infinity or NaN arises from it.
        return b == 0 ? 0 : a / b;
    case Op::Lt:
        return a < b;
    case Op::Gt:
        return a > b;
    case Op::Le:
        return a <= b;
    case Op::Ge:
        return a >= b;
    case Op::Eq:
        return a == b;
    case Op::Ne:
        return a != b;
    default:
        return 0;
    }
}
} // namespace

double Expression::evaluate(const std::function<double(size_t)>& value) const {
    // parse() hands out only objects with a root, so root_ is not null here.
    return eval(*root_, value);
}

} // namespace spamengine
