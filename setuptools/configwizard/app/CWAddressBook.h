// The people and groups of a Domino Directory that the address browser offers: persons by their
// common and full names, groups of the four listed kinds by their list names.
#pragma once
#include "notesrt/nsfdata.h"

#include <string>
#include <vector>

// Image indexes of the browser's icons, in the order its image list holds them.
enum CWAddressKind {
    CW_ADDR_PERSON = 0,
    CW_ADDR_ACL_GROUP = 1,
    CW_ADDR_GROUP = 2,
    CW_ADDR_MAIL_GROUP = 3,
    CW_ADDR_SERVER_GROUP = 4
};

struct CWAddressEntry {
    std::string fullName;    // returned to the caller
    std::string displayName; // shown in the list
    int nImage = CW_ADDR_PERSON;
    bool operator==(const CWAddressEntry&) const = default;
};

// Persons of "People" then groups of "Groups", in view order; a display name already listed (in any
// case) is left out, as are persons without a second "FullName" and groups of other kinds or without
// "ListName".
std::vector<CWAddressEntry> CW_ReadAddressBook(DBHANDLE hDb);
// The icon id of a kind: 140 person, 138 access control, 136 general, 137 mail-only, 139 servers.
unsigned CW_AddressIcon(int nImage);
