// The start of the alert configuration program, in order, over the host that shows its messages,
// its sheet and the message editor: transfers, the single-instance rule, the target's registry and
// its recipients.  The program's main and its windows supply the host.
#pragma once
#include <string>
#include "platform_binding.h"
#include "recipient_list.h"
#include "single_instance.h"
#include "start_switches.h"
#include "winrt/registry.h"

namespace alvcnfg {

// Message and caption string ids of the start (caption 0: the program's own name).
inline constexpr unsigned kMsgTransferFailed = 1037;
inline constexpr unsigned kCaptionNoWriteAccess = 1036;
inline constexpr unsigned kMsgTargetUnreachable = 1051;
inline constexpr unsigned kCaptionStart = 1052;
inline constexpr unsigned kMsgArgumentsRefused = 1053;

// What the configuration of one computer holds while the program runs.
struct Session {
    StartPlan plan;
    std::u16string localName;
    HKEY targetRoot = nullptr;
    HKEY currentVersion = nullptr;
    bool writable = true;
    RecipientList recipients;
};

class StartHost {
  public:
    virtual ~StartHost() = default;
    virtual void ShowMessage(unsigned textId, unsigned captionId) = 0;
    // The modal sheet for the session; returns when it closes.
    virtual void RunSheet(Session& session) = 0;
    // The event client's message editor for the target; desktopOwner: over the desktop window.
    virtual void EditMessages(const std::u16string& target, bool desktopOwner) = 0;
    virtual InstanceWindows& Windows() = 0;
};

// Steps 6 to 16 of the start with libraries bound; the exit code (0).
int RunConfiguration(const PlatformLibraries& libraries, StartHost& host, const std::u16string& commandLine,
                     const std::u16string& localName);

} // namespace alvcnfg
