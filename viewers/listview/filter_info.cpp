// Filter items take their identity from a process-wide counter.
#include "viewers/listview/filter_info.h"
#include <atomic>

namespace listview {

namespace {
std::atomic<int> nextId{0};
}

FilterInfo::FilterInfo() : m_nId(nextId++) {}

FilterInfo::FilterInfo(std::string op, std::string value, std::string column, std::string label)
    : m_strOperator(std::move(op)), m_strValue(std::move(value)), m_strColumn(std::move(column)),
      m_strOperatorLabel(std::move(label)), m_nId(nextId++) {}

} // namespace listview
