// The service's products and the threads that drive their rules: the main loop (polls, the
// in-progress event, the periodic save, reloads) and the data feed (every record of the transport
// to every rule).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include "outbreak/service/ObProduct.h"
#include "outbreak/service/ObProductList.h"

// The menu id of the first rule; the others follow in order.
constexpr int kObFirstRuleMenuId = 5000;

class ObProductManager {
  public:
    static constexpr const char16_t* kReloadEvent = u"DOEVENT_OutbeakReloadEvent";
    static constexpr const char16_t* kInProgressEvent = u"Talvex_Outbreak_Inprogress";
    // Logged after each reload with the number of rules the products hold.
    static constexpr int kReloadedMessage = 1026;

    // Reads PollInterval once.
    ObProductManager(HMODULE keys, WORD language, ObRuleHost host);
    ~ObProductManager();
    ObProductManager(const ObProductManager&) = delete;
    ObProductManager& operator=(const ObProductManager&) = delete;

    // Deletes every product, then serves the first product of the catalogue that loads.
    void LoadCatalogue();
    // The main loop on its own thread until `stop` is set.
    void Start(HANDLE stop);
    // The data feed on its own thread until Shutdown.
    void StartFeed();
    // Ends the feed, then the main loop (the stop event set, their threads joined), and deletes
    // the products.
    void Shutdown();

    // Gives every rule its menu id, products in order and rules in order; their names.
    std::vector<std::u16string> NumberRules();
    // fn(rule) for the first rule with that menu id.  False when none has it, or when a reload holds
    // the rules: the caller (the GUI thread) must not wait for a reload, which may wait for it.
    bool TryWithRule(int menuId, const std::function<void(ObRule&)>& fn);
    // Called on the main loop after each reload; set before Start.
    void OnReload(std::function<void()> fn) { m_onReload = std::move(fn); }

    DWORD PollInterval() const { return m_pollInterval; }
    size_t ProductCount() { return m_products.Count(); }
    // The rules of every product.
    size_t RuleCount();
    // Records the feed has handed to every rule so far.
    uint64_t RecordsFed() const { return m_fed; }

  private:
    void MainLoop(HANDLE stop);
    void Feed();
    // One poll of every rule; whether any condition held.
    bool PollAll(bool save);

    HMODULE m_keys;
    WORD m_language;
    ObRuleHost m_host;
    DWORD m_pollInterval;
    ObProductList<ObProduct> m_products;
    HANDLE m_stop = nullptr;
    std::atomic<bool> m_shutdown{false};
    std::atomic<uint64_t> m_fed{0};
    std::thread m_main, m_feed;
    std::function<void()> m_onReload;
};
