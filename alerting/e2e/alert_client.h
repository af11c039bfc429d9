// The real alert event library as a sender in a test process loads it: the application's blocks
// populated and sent, the virus variables set.
#pragma once
#include <memory>
#include <string>
#include <tuple>
#include "alerting/eventclient/include/kveventu.h"
#include "alerting/eventclient/src/block_text.h"
#include "winrt/libloader.h"

namespace alerte2e {

class AlertClient {
  public:
    explicit AlertClient(const std::string& dir) : library_(LoadLibraryA((dir + "/KVEventU.dll").c_str())) {
        if (!library_)
            return;
        setApp_ = reinterpret_cast<int (*)(int)>(GetProcAddress(library_, "EVENT_SetAppID"));
        populate_ = reinterpret_cast<PFN_EVENT_PopulateEventStructures>(
            GetProcAddress(library_, KVEVENTU_POPULATE_NAME));
        send_ =
            reinterpret_cast<PFN_EVENT_SendKVGMessage>(GetProcAddress(library_, KVEVENTU_SEND_MESSAGE_NAME));
    }
    ~AlertClient() {
        if (library_)
            FreeLibrary(library_);
    }
    AlertClient(const AlertClient&) = delete;
    AlertClient& operator=(const AlertClient&) = delete;
    bool Loaded() const { return setApp_ && populate_ && send_; }

    // Sends event id of the suite's application with a virus and a file name: the send's result.
    int SendVirus(int eventId, const std::u16string& virus, const std::u16string& file) {
        auto blocks = std::make_unique<std::tuple<EventMessageInfo, EventDetailInfo, EventExtraInfo>>();
        auto& [message, detail, extra] = *blocks;
        setApp_(4);
        populate_(4, u"E2E", &message, &detail, &extra);
        kveventu::SetField(detail.wszVirusName, virus);
        kveventu::SetField(detail.wszFileName, file);
        return send_(4, eventId, &message, &detail, &extra);
    }

  private:
    HMODULE library_;
    int (*setApp_)(int) = nullptr;
    PFN_EVENT_PopulateEventStructures populate_ = nullptr;
    PFN_EVENT_SendKVGMessage send_ = nullptr;
};

} // namespace alerte2e
