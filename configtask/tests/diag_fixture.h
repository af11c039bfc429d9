// Shared pieces of the diagnostics tests: a recorder of console lines and memos in place of the
// manager's, with message texts the tests choose.
#pragma once
#include <map>
#include <string>
#include <vector>
#include "configtask/Include/CVH_CM_DiagReport.h"

namespace diagtest {

class RecordingReport : public CVH_CM_DiagReport {
  public:
    struct Memo {
        std::string subject;
        std::string text;
    };
    // Texts by number; any other number reads as "M" and its hexadecimal digits.
    std::map<WORD, std::string> texts;
    std::vector<std::string> lines;
    std::vector<Memo> memos;

    CVH_UT_String Message(WORD wNumber) override {
        auto it = texts.find(wNumber);
        if (it != texts.end())
            return CVH_UT_String(it->second.c_str());
        char sz[16];
        std::snprintf(sz, sizeof sz, "M%04X", unsigned(wNumber));
        return CVH_UT_String(sz);
    }
    void Console(const CVH_UT_String& strText) override {
        CVH_UT_String copy(strText);
        lines.push_back(copy.GetNative());
    }
    void Mail(WORD wSubject, const CVH_UT_String& strText) override {
        CVH_UT_String subject = Message(wSubject), text(strText);
        memos.push_back({subject.GetNative(), text.GetNative()});
    }
    void Clear() {
        lines.clear();
        memos.clear();
    }
};

} // namespace diagtest
