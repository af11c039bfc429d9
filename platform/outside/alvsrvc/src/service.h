// The alerting service "Alvend": its setup and its run under the service control manager.
#pragma once
#include <string>

namespace alvsrvc {

// Registers the auto-start service (program: self) and writes CurrentVersion, the mark of an
// installed alerting service, with the instance that mails E-Mail recipients.  0 or an error code.
unsigned long Install(const std::string& self, const std::string& notesIni);
unsigned long Remove();
// Starts or stops the installed service and waits (up to 20 s) until it runs or has stopped.
unsigned long Start();
unsigned long Stop();

// Handles one message of the pipe: parses, journals, delivers; the reply to send.
std::string HandleMessage(const std::string& root, const unsigned char* data, size_t size);

// The dispatcher's run: false when not started by the service control manager.
bool RunService();

} // namespace alvsrvc
