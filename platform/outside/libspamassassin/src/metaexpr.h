// Expressions of meta rules and of conditional blocks: names, numbers, ! && || + - * / and comparisons.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace spamengine {

class Expression {
  public:
    struct Node;
    // Parses an expression; null (with `error` set) when it is not well formed or too deep.
    static std::unique_ptr<Expression> parse(std::string_view text, std::string& error);
    ~Expression();

    // The names in the order of their first appearance.
    const std::vector<std::string>& names() const { return names_; }
    // Evaluates with the value of each name by its index in names().
    double evaluate(const std::function<double(size_t)>& value) const;

  private:
    Expression();
    std::unique_ptr<Node> root_;
    std::vector<std::string> names_;
    friend class ExpressionParser;
};

} // namespace spamengine
