// The link control without its window: text, demarcator pairs, implementor class ids and objects,
// the host's data table, and what activating a link does.
#pragma once
#include "LpImplementor.h"
#include "LpSettings.h"

#include <map>
#include <string>
#include <vector>

// What the control shows the user, owned by its window.
class LpUserNotice {
  public:
    virtual ~LpUserNotice() = default;
    virtual void Message(const std::u16string& text, const std::u16string& caption) = 0;
    virtual void Beep() = 0;
};

// Creates an implementor from its class id text; the caller owns the reference it gets.
class LpImplementorSource {
  public:
    virtual ~LpImplementorSource() = default;
    virtual HRESULT Create(const std::u16string& classId, IImplementor** object) = 0;
};

// CLSIDFromString and CoCreateInstance.
class LpComImplementorSource : public LpImplementorSource {
  public:
    HRESULT Create(const std::u16string& classId, IImplementor** object) override;
};

enum class LpActivation { Refused, Failed, Unchanged, TableWritten, TextChanged };

class LpControlModel {
  public:
    LpControlModel(LpUserNotice& notice, LpImplementorSource& source);
    ~LpControlModel();
    LpControlModel(const LpControlModel&) = delete;
    LpControlModel& operator=(const LpControlModel&) = delete;

    const LpText& Text() const { return settings.text; }
    void SetText(LpText text) { settings.text = std::move(text); }
    std::vector<LpPair>& Pairs() { return settings.pairs; }
    std::vector<LpText>& ClassIds() { return settings.classIds; }

    LpSettings settings;
    VARIANT controlData{};

    LpParse Parse() const { return LpParseText(settings.text, settings.pairs); }
    // Texts of every link in order; a link whose text cannot be taken gives "".
    std::vector<std::u16string> LinkTexts() const;

    void RegisterImplementor(const std::u16string& start, IImplementor* implementor);
    IImplementor* Registered(const std::u16string& start) const;
    // When the window comes up with createOnStartup set.
    void CreateImplementors();
    LpActivation Activate(int link);

    // The host's table, only when ControlData carries one by reference.
    ImplementorDataTable* Table() const;

  private:
    IImplementor* EnsureImplementor(const std::u16string& start, const std::u16string& id);
    std::u16string OldText(const std::u16string& id, int link, const std::u16string& linkText) const;
    void WriteSlot(IImplementor* implementor, const std::u16string& id, int link, BSTR newText);

    LpUserNotice& notice_;
    LpImplementorSource& source_;
    std::map<std::u16string, IImplementor*> implementors_; // keyed by the start folded to lower case
};
