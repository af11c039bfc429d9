// QuarDesk's numbered texts.
#pragma once
#include "winrt/libloader.h"
#include <string>

namespace quardesk {

enum StringId : unsigned {
    kIdsListQuery = 10000,
    kIdsFieldName = 21000,
    kIdsDetails = 21001,
    kIdsLogonFailed = 32776,
    kIdsMailBody = 32778,
    kIdsActionHeading = 32781,
    kIdsInfected = 32782,
    kIdsBlocked = 32783,
    kIdsAskDeleteItems = 32786,
    kIdsFilterInvalid = 40100,
    kIdsOpenFailed = 50000,
    kIdsMailSubject = 50001,
    kIdsDatabaseFiles = 50002,
    kIdsLabAddress = 50003,
    kIdsAskDeleteAll = 50004,
    kIdsAskDeleteFiltered = 50005,
    kIdsNoFilter = 50007,
    kIdsItemCount = 61447,
};

// The module the texts come from: the language library when one was loaded, else (null) the
// program's own resources.
void SetQuarResourceModule(HMODULE module);
HMODULE QuarResourceModule();

// The text of a string id in UTF-8; empty for an unknown id.
std::string LoadQuarString(unsigned id);

} // namespace quardesk
