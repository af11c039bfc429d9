// The link control's persisted form: 32-bit little-endian integers, counted UTF-16 strings with
// their terminator (a null string has the count 0), and the LOGFONTW record.
#pragma once
#include "LpSettings.h"
#include "winrt/objbase.h"

constexpr DWORD kLpStreamVersion = 0x00000300;

HRESULT LpSaveSettings(IStream* stream, const LpSettings& settings);
// A short or malformed stream gives a failure and leaves settings as they were.  The face name
// always becomes "MS Shell Dlg".
HRESULT LpLoadSettings(IStream* stream, LpSettings& settings);

// What InitNew gives a control: blue links and its 8-by-16 font.
void LpInitNewSettings(LpSettings& settings);
// The logical font of a new font object: as InitNew's, without a face name.
LOGFONTW LpDefaultLogFont();
void LpSetFaceName(LOGFONTW& font, const std::u16string& face);

// InitNew or Load, exactly once; Save clears the changes mark when asked.
class LpPersistState {
  public:
    HRESULT InitNew(LpSettings& settings);
    HRESULT Load(IStream* stream, LpSettings& settings);
    HRESULT Save(IStream* stream, const LpSettings& settings, BOOL clearDirty);
    bool initialised = false;
    bool dirty = false;
};
