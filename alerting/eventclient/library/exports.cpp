// The exports of KVEventU that this build offers: population and the client configuration.
#include <cstring>
#include "block_text.h"
#include "client_config.h"
#include "kveventu.h"
#include "population.h"

#define KVEVENTU_EXPORT extern "C" __attribute__((visibility("default")))

KVEVENTU_EXPORT int EVENT_PopulateEventStructures(int iAppType, const char16_t* pwszTaskName,
                                                  EventMessageInfo* pMessage, EventDetailInfo* pDetail,
                                                  EventExtraInfo* pExtra) {
    return kveventu::Populate(iAppType, pwszTaskName, pMessage, pDetail, pExtra, kveventu::LibraryContext());
}

KVEVENTU_EXPORT int EVENT_SetAppID(int iAppType) {
    return static_cast<int>(kveventu::SelectApp(iAppType));
}

KVEVENTU_EXPORT int EVENT_HasEventClientBeenConfigured() {
    kveventu::AlertClientConfig config;
    return kveventu::ReadConfig(nullptr, config) && !config.noValue ? 1 : 0;
}

KVEVENTU_EXPORT int EVENT_IsRemoteEventClientConfigurable(const char16_t* pwszComputer) {
    kveventu::AlertClientConfig config;
    return kveventu::ReadConfig(pwszComputer, config) ? 1 : 0;
}

KVEVENTU_EXPORT int EVENT_IsEventClientConfigurable() {
    return EVENT_IsRemoteEventClientConfigurable(nullptr);
}
