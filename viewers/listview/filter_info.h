// One filter item of a list column: operator, value in stored form, column and the operator's words.
#pragma once
#include <string>

namespace listview {

struct FilterInfo {
    FilterInfo();
    FilterInfo(std::string op, std::string value, std::string column, std::string label);

    std::string m_strOperator;
    std::string m_strValue;
    std::string m_strColumn;
    std::string m_strOperatorLabel;
    int m_nId;

    // Copies keep the identity; two items are the same filter when their identities are.
    bool operator==(const FilterInfo& other) const { return m_nId == other.m_nId; }
};

} // namespace listview
