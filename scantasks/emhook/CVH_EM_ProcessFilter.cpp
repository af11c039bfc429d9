/*
 * Sorts programs by name and reads task lists. A program's path is reduced to a bare upper-case
 * name, which is compared without regard to case, first with fixed names and last with the entries
 * of a setting. The ServerTasks text is split twice, at commas into entries and at blanks into
 * words, because only an entry's first word names its task.
 */
#include "CVH_EM_ProcessFilter.h"
#include <strings.h>
#include <algorithm>
#include <cctype>
#include <vector>
#include "notesrt/osenv.h"
#include "base/diag/CVH_UT_SettingsTable.h"

namespace {

std::string Upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Views need not end in a zero, so equal sizes are required first and then bound the comparison.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The words of a text, split at any of the separators.
std::vector<std::string_view> Words(std::string_view text, std::string_view separators) {
    // The views point into the caller's text and live no longer than it. Adjoining separators give
    // no empty word: "a, b" split at blanks and commas gives a and b.
    std::vector<std::string_view> words;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of(separators, start);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > start)
            words.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return words;
}

// The task names as plain parts of a word ("ntalvexconfig" names the manager too).
bool Names(std::string_view word, std::string_view task) {
    return Upper(word).find(Upper(task)) != std::string::npos;
}

constexpr const char* kExcluded[] = {"nTalvexODScan", "nTalvexOAScan", "nTalvexConfig", "nTalvexUpdate",
                                     "nTalvexReport", "nRouter",       "nlnotes"};

} // namespace

std::string EMProgramName(std::string_view path) {
    // The directory goes first, so that a dot in it is not taken for the extension:
    // /opt/v1.2/nserver becomes NSERVER.
    std::string name(path);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (const size_t slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos)
        name.erase(dot);
    return Upper(name);
}

BOOL ListContains(std::string_view list, std::string_view name) {
    for (std::string_view word : Words(list, " \t,"))
        if (SameName(word, name))
            return TRUE;
    return FALSE;
}

BOOL IsExcludedProcess(const std::string& processName) {
    for (const char* pszName : kExcluded)
        if (SameName(processName, pszName))
            return TRUE;
    // Settled before the setting is read, so a list that names nServer has no effect on it.
    if (SameName(processName, "nServer"))
        return FALSE;
    if (SameName(processName, "ntalvexldi"))
        return TRUE;
    std::vector<char> list(MAXENVVALUE + 1);
    if (!OSGetEnvironmentString(TxSettingName(TxSetting::APPLNS_EXCLUDE), list.data(),
                                static_cast<WORD>(list.size())))
        return FALSE;
    return ListContains(list.data(), processName);
}

BOOL IsOnAccessExpected(std::string_view serverTasks) {
    bool bManager = false, bAll = false, bOnAccess = false;
    for (std::string_view entry : Words(serverTasks, ",")) {
        const std::vector<std::string_view> words = Words(entry, " \t");
        if (words.empty())
            continue;
        // "nTalvexConfig all" alone gives TRUE; "nTalvexOAScan" alone gives FALSE, as bManager
        // stays unset.
        if (Names(words[0], "talvexconfig")) {
            bManager = true;
            bAll = bAll || (words.size() > 1 && SameName(words[1], "all"));
        } else if (Names(words[0], "talvexoascan")) {
            bOnAccess = true;
        }
    }
    return bManager && (bOnAccess || bAll);
}
