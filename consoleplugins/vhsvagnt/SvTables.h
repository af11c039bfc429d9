// The property tables of the anti-virus plug-in: which note items travel as which console
// properties, per kind of configuration document.
#pragma once
#include <string>
#include <vector>

enum class SvItem { Text, TextList, Number };

struct SvEntry {
    std::string section;
    unsigned short valueType; // 0 text, 1 number
    SvItem item;
    std::string name;
};

using SvTable = std::vector<SvEntry>;

// Kinds of configuration document.
enum SvKind {
    kSvOnAccess = 0,
    kSvOnDemand = 1,
    kSvAutoUpdate = 2,
    kSvContentRule = 3,
    kSvMailbox = 4,
    kSvEmailAlert = 5,
    kSvServer = 6
};

const SvTable& SvOnAccessTable();
const SvTable& SvOnDemandTable();
const SvTable& SvMailboxTable();
const SvTable& SvServerTable();
// These three take their section from the step that uses them.
SvTable SvAutoUpdateTable(const std::string& section);
SvTable SvContentRuleTable(const std::string& section);
SvTable SvEmailAlertTable(const std::string& section);

// The view that holds the kind's documents, keyed by the server's common name.
const char* SvKindView(int kind);
