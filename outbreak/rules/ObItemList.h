// One of a rule's three lists: owned items, at most 256, each stored as a copy that the rule makes.
#pragma once
#include <functional>
#include <memory>
#include <vector>

namespace obrules {

constexpr size_t kMaxListItems = 256;

template <typename Item> class ItemList {
  public:
    using Copier = std::function<std::unique_ptr<Item>(const Item&)>;

    size_t Count() const { return m_items.size(); }
    // The new count, or -1 when the list is full (nothing is stored).
    int Add(const Item& item, const Copier& copy) {
        if (m_items.size() >= kMaxListItems)
            return -1;
        m_items.push_back(copy(item));
        return static_cast<int>(m_items.size());
    }
    // Assigns the stored item to `out`; false (and `out` untouched) when index is out of range.
    bool Get(size_t index, Item& out) const {
        if (index >= m_items.size() || !m_items[index])
            return false;
        out = *m_items[index];
        return true;
    }
    Item& At(size_t index) { return *m_items.at(index); }
    const Item& At(size_t index) const { return *m_items.at(index); }
    void Clear() { m_items.clear(); }

  private:
    std::vector<std::unique_ptr<Item>> m_items;
};

} // namespace obrules
