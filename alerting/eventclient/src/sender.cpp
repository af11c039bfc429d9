// The send path.
#include "sender.h"
#include <cstring>
#include "alert_file.h"
#include "alert_message.h"
#include "alerting/common/include/alvsystem.h"
#include "block_text.h"
#include "client_config.h"
#include "console_agent.h"
#include "definitions.h"
#include "destination.h"
#include "forwarding.h"
#include "variables.h"
#include "winrt/formatmessage.h"
#include "winrt/namedpipeapi.h"
#include "winrt/processenv.h"
#include "winrt/registry.h"
#include "winrt/resources.h"
#include "winrt/securitybase.h"

namespace kveventu {
namespace {

// Turns an event into an alert and delivers it. SendEvent finds the destination, loads the event's
// definition, fills the blocks through Populate, expands the message text and then either writes
// an alert file to a folder or sends a block over a named pipe. Forwarding follows as a separate
// step that depends on the event being enabled, not on delivery. Delivery failures go to
// ReportSendError with a text made by FormatResource; for a folder that report is the sole sign,
// while the pipe's outcome also sets the result.
std::u16string Expand(const std::u16string& text) {
    WCHAR expanded[260] = {};
    DWORD n = ExpandEnvironmentStringsW(reinterpret_cast<LPCWSTR>(text.c_str()), expanded, 260);
    // The returned count includes the terminator. Above 260 the result did not fit, and the
    // unexpanded text is used instead.
    return n > 0 && n <= 260 ? std::u16string(reinterpret_cast<const char16_t*>(expanded)) : text;
}

void SendToFolder(const std::u16string& folder, int eventId, const EventMessageInfo* m,
                  const EventDetailInfo* d, const std::u16string& text, const PopulationContext& context) {
    std::u16string message = text.empty() ? FieldText(m->wszLongDescript) : text;
    // The record borrows pointers into the blocks, folder and message, so these must stay alive
    // and unchanged until WriteAlertFile returns.
    AlertEventRecord r{};
    r.uFileVersion = 2;
    r.uStatus = d->dwEngineStatus;
    r.szVirusName = d->wszVirusName;
    r.szItemName = d->pwszFileName ? d->pwszFileName : d->wszFileName;
    r.szUserName = d->wszUserName;
    r.szSoftware = m->wszSoftwareName;
    r.szSoftwareVersion = m->wszSoftwareVersion;
    r.szComputerName = m->wszComputerName;
    r.uYear = m->adwGmt[2];
    r.uMonth = m->adwGmt[0];
    r.uDay = m->adwGmt[1];
    r.uHour = m->adwGmt[3];
    r.uMinute = m->adwGmt[4];
    r.uSecond = m->adwGmt[5];
    r.szAlertPath = folder.c_str();
    r.uSeverity = m->dwSeverity;
    r.szSourceIP = m->wszSourceIp;
    r.uMessageID = static_cast<uint32_t>(eventId);
    r.szTaskName = m->wszTaskId;
    r.szGMTTime = m->wszGmtTime;
    r.szOS = d->wszOs;
    r.szEngineVersion = d->wszEngineVersion;
    r.szDatVersion = d->wszDatVersion;
    r.dwWinStaClientID = d->dwTsClientId;
    r.pszWinStaClientName = d->wszClientComputer;
    r.uSpecificTrap = static_cast<uint32_t>(eventId);
    r.szActualMessage = message.c_str();
    int written = WriteAlertFile(r, folder, context.tick());
    if (written != kFileWritten)
        ReportSendError(
            FormatResource(context.resources, written == kFileNotCreated ? 140 : 141, folder, message));
}

} // namespace

bool SendToPipe(const std::u16string& server, const std::u16string& message,
                const PopulationContext& context) {
    std::u16string pipe = AlertPipeName(server);
    char reply[260];
    DWORD read = 0;
    // The length is in bytes and includes the terminator: a message of 3 characters sends 8. The
    // server's reply is received but not looked at.
    if (CallNamedPipeW(reinterpret_cast<LPCWSTR>(pipe.c_str()), const_cast<char16_t*>(message.c_str()),
                       static_cast<DWORD>((message.size() + 1) * sizeof(char16_t)), reply, sizeof reply,
                       &read, NMPWAIT_USE_DEFAULT_WAIT))
        return true;
    ReportSendError(FormatResource(context.resources, 24, pipe, SystemErrorText(GetLastError())));
    return false;
}

void ReportSendError(const std::u16string& text) {
    ReportAlertingError(reinterpret_cast<LPCWSTR>(u"Alvend Event Interface"),
                        reinterpret_cast<LPCWSTR>(text.c_str()));
}

std::u16string ResourceText(HMODULE resources, UINT id) {
    WCHAR text[1024];
    int n = resources ? LoadStringW(resources, id, text, 1024) : 0;
    return n > 0 ? std::u16string(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(n))
                 : std::u16string();
}

// Replaces the first two %s of the resource text. Only the format is scanned, so a %s inside an
// argument stays as text: with the fallback format, "a" and "b%s" give "a: b%s".
std::u16string FormatResource(HMODULE resources, UINT id, const std::u16string& first,
                              const std::u16string& second) {
    std::u16string format = ResourceText(resources, id);
    if (format.empty())
        format = u"%s: %s";
    std::u16string out;
    const std::u16string* args[] = {&first, &second};
    size_t used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && used < 2) {
            out += *args[used++];
            ++i;
        } else {
            out += format[i];
        }
    }
    return out;
}

// Returns before anything is filled or forwarded when no destination can be resolved. After that,
// a failed Populate blocks delivery but not forwarding, and its code becomes the result.
int SendEvent(int appType, int eventId, EventMessageInfo* message, EventDetailInfo* detail,
              EventExtraInfo* extra, bool alwaysAlertOnly, const PopulationContext& context) {
    Destination destination;
    if (!ResolveDestination(nullptr, appType, destination))
        return kSendNoConfig;
    bool enabled = ReadDefinition(eventId, message, detail, context.languageCode, context.resources);
    int result = Populate(appType, nullptr, message, detail, extra, context);
    if (detail->wszFileName[0])
        detail->pwszFileName = detail->wszFileName;
    detail->dwTrapId = static_cast<uint32_t>(eventId);
    VariableTable variables = BuildVariables(message, detail);
    std::u16string text = ExpandTemplate(FieldText(message->wszLongDescript), variables);
    // The expanded text goes back into the block for the variables rebuilt before a pipe message
    // and for the forwarders. An empty expansion leaves the template there.
    if (!text.empty())
        SetField(message->wszLongDescript, text);
    // A disabled event is not delivered, unless its definition always alerts.
    bool deliver = result == kPopulateOk && enabled && !(alwaysAlertOnly && detail->dwAlwaysAlert == 0) &&
                   !destination.target.empty();
    if (deliver && !destination.usePipe) {
        std::u16string folder = Expand(destination.target);
        if (!folder.empty() && folder.back() == '\\')
            folder.pop_back();
        SendToFolder(folder, eventId, message, detail, text, context);
    } else if (deliver) {
        std::u16string target = Expand(destination.target);
        // The prefix is added so that "SRV" and "\\SRV" are measured alike below, where 17 is two
        // backslashes and the 15 characters of a NetBIOS name.
        std::u16string server = target.rfind(u"\\\\", 0) == 0 ? target : u"\\\\" + target;
        // The result stays as Populate left it, so this case returns kPopulateOk.
        if (IsThisComputer(target.c_str()) && !AlertingServiceInstalledHere()) {
            // Nothing to send to: no alerting service here.
        } else if (server.size() > 17) {
            // No computer has so long a name: unreachable, as a configuration there would be.
            ReportSendError(FormatResource(context.resources, 24, AlertPipeName(target),
                                           SystemErrorText(ERROR_BAD_NETPATH)));
            result = kSendNoConfig;
        } else {
            variables = BuildVariables(message, detail);
            std::u16string block = CentralAlertBlock(variables, message->dwSeverity);
            std::u16string pipeMessage = PipeMessage(detail->pwszDevice, message->dwSeverity, block, text);
            // An empty text is not sent and counts as not delivered.
            result = !text.empty() && SendToPipe(target, pipeMessage, context) ? kSendOk : kSendNotDelivered;
        }
    }
    int forwardedId = eventId;
    if (OldConsoleAgent()) {
        // The number and status change only after delivery, so an alert file keeps the original
        // ones and the forwarders get the agent's.
        forwardedId = AgentEventId(eventId);
        detail->dwEngineStatus = AgentEngineStatus(forwardedId);
    }
    ModuleCopies& copies = Copies();
    // Delivery used the short version, while the forwarders get the full one: for "4.0.4400" the
    // alert file holds 4400 and Forward sees 4.0.4400.
    if (copies.savedDatVersion[0])
        std::memcpy(detail->wszDatVersion, copies.savedDatVersion, sizeof detail->wszDatVersion);
    // A disabled event goes nowhere; any other is offered to the forwarders whatever the transport did.
    if (enabled)
        Forward(appType, forwardedId, message, detail, extra);
    return result;
}

} // namespace kveventu
