// The link control's property page without its windows: its own copies of the control's settings,
// taken from the page's first object, and the changed flag that the page site hears of. The page
// writes the copies to the control only on Apply, through IEWzLinkPane alone.
#pragma once
#include "LpInterfaces.h"
#include "LpSettings.h"

#include <array>
#include <vector>

struct LpPageValues {
    OLE_COLOR color = 255;
    LOGFONTW font{};
    std::vector<LpPair> pairs;
    std::vector<LpText> classIds;
    LONG createOnStartup = 0, valueOk = 0, valueCancel = 0;
};

class LpPageState {
  public:
    LpPageState() = default;
    ~LpPageState();
    LpPageState(const LpPageState&) = delete;
    LpPageState& operator=(const LpPageState&) = delete;

    void SetSite(IPropertyPageSite* site);
    // Keeps the first object's IEWzLinkPane and copies its settings; count 0 lets them go.
    HRESULT SetObjects(ULONG count, IUnknown** objects);
    HRESULT Apply();

    bool HasControl() const { return control_ != nullptr; }
    bool HasFont() const { return font_ != nullptr; }
    // The colour dialog only for a single control.
    bool CanChooseColor() const { return objects_ == 1 && control_; }
    bool Changed() const { return changed_; }
    const LpPageValues& Values() const { return values_; }

    // The editors of the page: each but the options marks the page changed.
    void SetColor(OLE_COLOR color);
    void SetFont(const LOGFONTW& font);
    void SetLinkTypes(std::vector<LpPair> pairs, std::vector<LpText> classIds);
    void SetOptions(LONG createOnStartup, LONG valueOk, LONG valueCancel);

  private:
    void Release();
    void Load();
    void MarkChanged(bool changed);

    IPropertyPageSite* site_ = nullptr;
    IEWzLinkPane* control_ = nullptr;
    IEWzFont* font_ = nullptr;
    ULONG objects_ = 0;
    bool changed_ = false;
    LpPageValues values_;
};

// The rows of the link types table: start, end and class id, one row per pair.
using LpTokenRow = std::array<std::u16string, 3>;
constexpr size_t kLpMaxCellText = 259;
std::vector<LpTokenRow> LpTokenRows(const std::vector<LpPair>& pairs, const std::vector<LpText>& classIds);
// Both lists get one entry per row, so that they stay the same length.
void LpFromTokenRows(const std::vector<LpTokenRow>& rows, std::vector<LpPair>* pairs,
                     std::vector<LpText>* classIds);
// A cell's committed text: at most 259 characters.
std::u16string LpCellText(const std::u16string& edited);
// A field read as "%d" reads it: leading blanks, a sign and digits; false when no number starts it.
bool LpReadDecimal(const std::u16string& text, LONG* value);
