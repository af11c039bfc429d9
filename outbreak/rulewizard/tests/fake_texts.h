// Texts for the wizard's logic tests: each id reads as "<id>" unless given, and message boxes are
// recorded with their inserts and answered from a queue (OK when it is empty).
#pragma once
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>
#include "outbreak/rulewizard/RwTexts.h"
#include "winrt/winuser.h"

struct ShownMessage {
    unsigned id;
    std::vector<std::u16string> inserts;
    unsigned type;
    bool operator==(const ShownMessage& o) const {
        return id == o.id && inserts == o.inserts && type == o.type;
    }
};

inline void PrintTo(const ShownMessage& m, std::ostream* os) {
    *os << m.id << "(";
    for (const std::u16string& s : m.inserts)
        *os << std::string(s.begin(), s.end()) << ";";
    *os << ")" << m.type;
}

class FakeTexts : public rulewiz::RwTexts {
  public:
    std::u16string Text(unsigned id) const override {
        auto it = texts.find(id);
        if (it != texts.end())
            return it->second;
        std::string s = "<" + std::to_string(id) + ">";
        return std::u16string(s.begin(), s.end());
    }
    int Message(unsigned id, const std::vector<std::u16string>& inserts, unsigned type) override {
        shown.push_back({id, inserts, type});
        if (answers.empty())
            return IDOK;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    // Recorded as message 0 with the text.
    int ShowText(const std::u16string& text, unsigned type) override { return Message(0, {text}, type); }
    std::vector<unsigned> ShownIds() const {
        std::vector<unsigned> ids;
        for (const ShownMessage& m : shown)
            ids.push_back(m.id);
        return ids;
    }

    std::map<unsigned, std::u16string> texts{{139, u"<BN>"}, {144, u"<EN>"}, {165, u"<BH>"}, {166, u"<EH>"},
                                             {167, u"<BX>"}, {168, u"<EX>"}, {178, u"<BO>"}, {179, u"<EO>"},
                                             {138, u"<BM>"}, {142, u"<EM>"}};
    std::vector<ShownMessage> shown;
    std::deque<int> answers;
};
