// A forwarding library with the UTF-16 entry point: appends "W <app> <event> <virus>" to the file
// that FORWARDER_LOG names.
#include <cstdio>
#include <cstdlib>
#include <string>
#include "alerting/eventclient/include/kveventu.h"

extern "C" __attribute__((visibility("default"))) void
ForwardKVGMessageW(int appType, int eventId, EventMessageInfo*, EventDetailInfo* detail, EventExtraInfo*) {
    std::string virus;
    for (const char16_t* p = detail->wszVirusName; *p; ++p)
        virus += static_cast<char>(*p);
    if (FILE* f = std::fopen(std::getenv("FORWARDER_LOG"), "a")) {
        std::fprintf(f, "W %d %d %s\n", appType, eventId, virus.c_str());
        std::fclose(f);
    }
}
