// LogDesk's numbered texts.
#pragma once
#include "winrt/libloader.h"
#include <string>

namespace logdesk {

enum StringId : unsigned {
    kIdsVersionNumbers = 20000,
    kIdsVersionLine = 20001,
    kIdsLevelBase = 42000, // + level code 100..103
    kIdsCsvFiles = 50000,
    kIdsTextFiles = 50001,
    kIdsDatabaseFiles = 50002,
    kIdsAskDeleteAll = 50003,
    kIdsAskDeleteFiltered = 50004,
    kIdsListQuery = 50005,
    kIdsSupportAddress = 50006,
    kIdsNoFilter = 50007,
    kIdsTitle = 57344,
    kIdsOpenFailed = 57605,
    kIdsNotice = 61025,
    kIdsItemCount = 61204,
};

// The language library when one was loaded, else (null) the program's own resources.
void SetLogResourceModule(HMODULE module);
HMODULE LogResourceModule();
std::string LoadLogString(unsigned id);

} // namespace logdesk
