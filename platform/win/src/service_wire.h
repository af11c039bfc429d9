// The messages between the service calls, winscm and a service's dispatcher: one SOCK_SEQPACKET
// packet each, a list of fields separated by zero bytes.  Requests to winscm begin with their verb;
// replies with the error code.  On a control channel winscm sends "start" and "control"; the
// dispatcher sends "hello", "status" and "done".
#pragma once
#include "winrt/winsvc.h"

#include <string>
#include <vector>

namespace winrt::services {

using Fields = std::vector<std::string>;

// 0 or errno.
int Send(int fd, const Fields& fields);
// false at the peer's end or on an error.
bool Receive(int fd, Fields& fields);

std::string StatusText(const SERVICE_STATUS& status);
bool StatusFrom(const std::string& text, SERVICE_STATUS& status);

// The directory and file of winscm's socket under the root (of this computer, or the one given).
std::string ScmDirectory(const std::string& root = "");
constexpr const char* kScmSocket = "control";
// The environment variable that gives a service program its channel's descriptor.
constexpr const char* kChannelVariable = "TALVEX_SCM_CHANNEL";
constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services";

// Connects to winscm of this computer or of the computer whose root is given: a descriptor, or -1.
int ConnectScm(const std::string& root = "");

} // namespace winrt::services
