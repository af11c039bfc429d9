/*
 * Drives the rules of the served products from two threads: the main loop polls them at an
 * interval, saves them from time to time and rebuilds them on the reload event, while the feed
 * hands them the transport's records. Both reach the products through m_products, whose lock is
 * shared for a walk and exclusive for a rebuild, so a reload waits for walks in progress and holds
 * up later ones. Shutdown ends the feed, then the main loop, and deletes the products last.
 */
#include "outbreak/service/ObProductManager.h"
#include "KVGShMem.h"
#include "outbreak/rules/ObRecordText.h"
#include "winrt/registry.h"
#include "winrt/synchapi.h"

namespace {

// Gives no value when the key or the entry is missing or the entry is not a REG_DWORD; the host's
// timing then settles the interval.
std::optional<DWORD> ReadPollInterval() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      u"Software\\Kelvara Group\\Trisk\\Shared Components\\Pellix\\CurrentVersion", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0, value = 0, size = sizeof value;
    bool ok = RegQueryValueExW(key, u"PollInterval", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                               &size) == ERROR_SUCCESS &&
              type == REG_DWORD;
    RegCloseKey(key);
    return ok ? std::optional<DWORD>(value) : std::nullopt;
}

} // namespace

// m_pollInterval is computed from m_host, so m_host must stay declared before it in the class.
ObProductManager::ObProductManager(HMODULE keys, WORD language, ObRuleHost host)
    : m_keys(keys), m_language(language), m_host(std::move(host)),
      m_pollInterval(m_host.timing.PollInterval(ReadPollInterval())) {}

ObProductManager::~ObProductManager() {
    Shutdown();
}

void ObProductManager::LoadCatalogue() {
    // Rebuild destroys the old products before it runs this lambda, so their rules have written
    // the state files that the new rules read back.
    m_products.Rebuild([this] {
        ObProductList<ObProduct>::Products products;
        ::LoadCatalogue([&](const ObProductLocation& location) {
            auto product = std::make_unique<ObProduct>();
            if (!product->Load(location, m_keys, m_language, m_host))
                return false;
            products.push_back(std::move(product));
            return true;
        });
        return products;
    });
}

void ObProductManager::Start(HANDLE stop) {
    m_stop = stop;
    m_main = std::thread([this, stop] { MainLoop(stop); });
}

void ObProductManager::StartFeed() {
    m_feed = std::thread([this] { Feed(); });
}

void ObProductManager::Shutdown() {
    m_shutdown = true;
    if (m_feed.joinable())
        m_feed.join();
    // After the first call neither thread is joinable, so the destructor can run this again
    // without touching m_stop.
    if (m_main.joinable()) {
        SetEvent(m_stop);
        m_main.join();
    }
    m_products.Rebuild([] { return ObProductList<ObProduct>::Products(); });
}

size_t ObProductManager::RuleCount() {
    size_t count = 0;
    m_products.ForEach([&](ObProduct& product) { count += product.Rules().size(); });
    return count;
}

// With two products of 2 and 3 rules the ids run from 5000 to 5004, and an id less
// kObFirstRuleMenuId is the index into the returned names.
std::vector<std::u16string> ObProductManager::NumberRules() {
    std::vector<std::u16string> names;
    m_products.ForEach([&](ObProduct& product) {
        for (auto& rule : product.Rules()) {
            rule->SetMenuId(kObFirstRuleMenuId + static_cast<int>(names.size()));
            names.push_back(rule->DisplayName());
        }
    });
    return names;
}

bool ObProductManager::TryWithRule(int menuId, const std::function<void(ObRule&)>& fn) {
    bool found = false;
    m_products.TryForEach([&](ObProduct& product) {
        for (auto& rule : product.Rules())
            if (!found && rule->MenuId() == menuId) {
                found = true;
                fn(*rule);
            }
    });
    return found;
}

bool ObProductManager::PollAll(bool save) {
    bool any = false;
    m_products.ForEach([&](ObProduct& product) {
        // Poll() stands left of the || so that each rule is still polled once another one has
        // held.
        for (auto& rule : product.Rules())
            any = rule->Poll() || any;
        if (save)
            for (auto& rule : product.Rules())
                rule->Save();
    });
    return any;
}

void ObProductManager::MainLoop(HANDLE stop) {
    DWORD lastSave = GetTickCount();
    HANDLE reload = CreateEventW(nullptr, FALSE, FALSE, kReloadEvent);
    HANDLE inProgress = CreateEventW(nullptr, TRUE, FALSE, kInProgressEvent);
    // The stop event comes first because the wait reports the lowest signalled index, so a stop
    // wins over a reload pending at the same moment.
    HANDLE waits[] = {stop, reload};
    for (;;) {
        DWORD which = WaitForMultipleObjects(reload != nullptr ? 2 : 1, waits, FALSE, m_pollInterval);
        if (which == WAIT_OBJECT_0 + 1) {
            LoadCatalogue();
            m_host.log(kReloadedMessage, false, {obrules::Decimal(static_cast<long>(RuleCount()))});
            if (m_onReload)
                m_onReload();
            continue;
        }
        if (which != WAIT_TIMEOUT)
            break; // the stop event, or a failed wait
        // Unsigned subtraction stays right when the tick count wraps: 0x10 less 0xFFFFFFF0 is
        // 0x20, or 32 ms.
        bool saveDue = GetTickCount() - lastSave >= m_host.timing.saveEvery;
        if (saveDue) {
            m_host.log(980, false, {});
            lastSave = GetTickCount();
        }
        bool any = PollAll(saveDue);
        if (inProgress != nullptr)
            any ? SetEvent(inProgress) : ResetEvent(inProgress);
        if (saveDue)
            m_host.log(1012, false, {});
    }
    if (inProgress != nullptr)
        CloseHandle(inProgress);
    if (reload != nullptr)
        CloseHandle(reload);
}

void ObProductManager::Feed() {
    while (!m_shutdown) {
        void* data = nullptr;
        unsigned int size = 0, token = 0;
        if (!Svc_Wait4NewData(m_host.timing.feedWait, &data, &size, &token))
            continue;
        m_products.ForEach([&](ObProduct& product) {
            for (auto& rule : product.Rules())
                rule->NewData(data, size);
        });
        Svc_ReleaseData(token);
        ++m_fed;
    }
}
