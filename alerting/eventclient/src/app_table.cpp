// The application table.  Rows the suite's own components use have fixed names; the others name
// further products of the family (product name and key alike).
#include "app_table.h"

namespace kveventu {
namespace {

struct Row {
    const char16_t* product;
    const char16_t* key;
};

const Row kRows[kAppCount] = {
    {u"-", u"-"},
    {u"RXC", u"RXC"},
    {u"Corvane", u"Corvane"},
    {u"Dunmore", u"Dunmore"},
    {u"Vorholt", u"Vorholt"},
    {u"Eskerby", u"Eskerby"},
    {u"Fallon", u"Fallon"},
    {u"Garrow", u"Garrow"},
    {u"Holvik", u"Holvik"},
    {u"Alvend", u"ALV"},
    {u"Isendal", u"Isendal"},
    {u"Jarrow", u"Jarrow"},
    {u"Pellix", u"Pellix"},
    {u"Kestrel", u"Kestrel"},
    {u"Lunder", u"Lunder"},
    {u"Marlow", u"Marlow"},
    {u"Norvik", u"Norvik"},
    {u"Osmund", u"Osmund"},
    {u"Pryor", u"Pryor"},
    {u"Quillon", u"Quillon"},
    {u"Rostam", u"Rostam"},
    {u"Ravelin", u"RXE"},
    {u"FaultTap", u"FaultTap"},
    {u"Ravelin Server", u"RXE"},
    {u"Sandor", u"Sandor"},
    {u"Zembla", u"Zembla"},
};

} // namespace

const char16_t* ProductName(unsigned appType) {
    return appType >= 1 && appType < kAppCount ? kRows[appType].product : nullptr;
}

const char16_t* AppKeyName(unsigned appType) {
    return appType >= 1 && appType < kAppCount ? kRows[appType].key : nullptr;
}

} // namespace kveventu
