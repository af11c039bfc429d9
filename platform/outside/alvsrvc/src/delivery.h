// Delivering one alert to one recipient: an E-Mail memo for the instance's router, an alert file for
// a CentralizedAlert recipient, an event-log record for Logging; other kinds go nowhere here.
#pragma once
#include <string>
#include "alert_message.h"
#include "alvsrvc/journal.h"

namespace alvsrvc {

struct ServiceSettings {
    std::string notesIni; // the instance whose router mails E-Mail recipients
    std::string alertDir; // the folder of CentralizedAlert files
};

// The settings the service's CurrentVersion key holds now.
ServiceSettings ReadSettings();

Delivery Deliver(const AlertMessage& message, const std::string& recipient, const ServiceSettings& settings);

// The subject of an alert memo: the recipient's Subject, else "Alert <id>: " and the first sentence
// of the text's first line (200 characters at most).
std::string MemoSubject(const AlertMessage& message, const std::string& recipient);

} // namespace alvsrvc
