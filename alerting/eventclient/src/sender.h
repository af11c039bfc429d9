// The send path of every send operation: destination, definition, population, expansion, delivery.
#pragma once
#include "alerting/eventclient/include/kveventu.h"
#include "population.h"

namespace kveventu {

inline constexpr int kSendOk = 0;
inline constexpr int kSendNotDelivered = 1;
inline constexpr int kSendNoConfig = 2;
inline constexpr int kSendNoProduct = 3;

int SendEvent(int appType, int eventId, EventMessageInfo* message, EventDetailInfo* detail,
              EventExtraInfo* extra, bool alwaysAlertOnly, const PopulationContext& context);

// One message to the alert pipe of server (empty: this computer); on failure the event log says
// through which pipe and why.
bool SendToPipe(const std::u16string& server, const std::u16string& message,
                const PopulationContext& context);

// Writes one error entry of the event client to the event log.
void ReportSendError(const std::u16string& text);
// A string of the language library with its two %s replaced in turn.
std::u16string FormatResource(HMODULE resources, UINT id, const std::u16string& first,
                              const std::u16string& second);
// String id of the resource library; empty when it has none.
std::u16string ResourceText(HMODULE resources, UINT id);

} // namespace kveventu
