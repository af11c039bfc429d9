// The served products, walked by the data feed for every record and replaced on a reload.  The feed
// holds the list shared for one record; a reload holds it alone while it destroys the products
// (their rules save their state) and builds the new ones, so the feed never walks a freed rule.
#pragma once
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

template <typename Product> class ObProductList {
  public:
    using Products = std::vector<std::unique_ptr<Product>>;

    // fn(product) for each product, with no reload in between.
    template <typename Fn> void ForEach(Fn&& fn) {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        for (const std::unique_ptr<Product>& product : m_products)
            fn(*product);
    }

    // The same unless a reload holds the list: then nothing is called and the answer is false.
    template <typename Fn> bool TryForEach(Fn&& fn) {
        std::shared_lock<std::shared_mutex> hold(m_lock, std::try_to_lock);
        if (!hold.owns_lock())
            return false;
        for (const std::unique_ptr<Product>& product : m_products)
            fn(*product);
        return true;
    }

    // Destroys the products in order, then stores what build gives.
    void Rebuild(const std::function<Products()>& build) {
        std::unique_lock<std::shared_mutex> hold(m_lock);
        while (!m_products.empty())
            m_products.erase(m_products.begin());
        m_products = build();
    }

    size_t Count() {
        std::shared_lock<std::shared_mutex> hold(m_lock);
        return m_products.size();
    }

  private:
    std::shared_mutex m_lock;
    Products m_products;
};
