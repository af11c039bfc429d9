// A configuration document as a task holds its own copy (item names without the form's prefix, each
// with its text values), and the configuration client that serves alert and server-specific documents.
#pragma once
#include <map>
#include <vector>
#include "notesrt/global.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_AlertConfig {
  public:
    // Replaces the values of the item (names compare without regard to case).
    void SetItem(const CVH_UT_String& strName, std::vector<CVH_UT_String> values);
    // The item's values; VHERR_ITEM_NOT_FOUND when the document has no such item.
    STATUS GetItem(const CVH_UT_String& strName, std::vector<CVH_UT_String>* pValues) const;
    BOOL IsEmpty() const { return m_Items.empty(); }
    void Clear() { m_Items.clear(); }

  private:
    static CVH_UT_String Key(const CVH_UT_String& strName);
    std::map<CVH_UT_String, std::vector<CVH_UT_String>> m_Items;
};

// What the notification code asks of its configuration client.
class CVH_UT_AlertConfigSource {
  public:
    virtual ~CVH_UT_AlertConfigSource() = default;
    // The alert configuration document of the key (decimal text) into pConfig.
    virtual STATUS GetAlertConfig(const CVH_UT_String& strKey, CVH_UT_AlertConfig* pConfig) = 0;
    // This server's server-specific configuration document into pConfig.
    virtual STATUS GetServerSpecificConfig(CVH_UT_AlertConfig* pConfig) = 0;
};
