// Content rules as an administrator writes them into the anti-virus configuration database: rule
// documents of the form "ContentRules", and a scan configuration that names them in its banned-content
// list.
#pragma once
#include <string>
#include <vector>
#include "notesrt/nsfdata.h"

namespace testsupport {

struct ContentRuleSpec {
    std::string description;
    bool bSubject = false;
    bool bBody = false;
    bool bAttachment = false;
    std::vector<std::string> phrases;
    std::string attachmentName;
    bool bAllWords = false;
};

// A rule document saved in the open configuration database, as its form saves it: its UNID as text.
std::string WriteContentRule(DBHANDLE hDb, const ContentRuleSpec& rule, NOTEID* pId = nullptr);

// The configuration document (an on-access one with prefix "OA_", an on-demand one with "OD_") made
// to scan for content and to ban the rules of these UNIDs and note ids, with the action on a hit
// ("L" logs only); it scans files too.  Gives the status of its save.
STATUS BanContent(DBHANDLE hDb, NOTEID config, const std::string& prefix,
                  const std::vector<std::string>& unids, const std::vector<NOTEID>& ids,
                  const std::string& action);

} // namespace testsupport
