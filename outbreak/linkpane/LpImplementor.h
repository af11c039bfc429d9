// The implementor contract between the link control and the objects that edit a link's value, and
// the host's table in which those values live.
#pragma once
#include "winrt/oleauto.h"

extern "C" const IID IID_IImplementor;

struct IImplementor : IUnknown {
    // rc receives the host's ImplValueOk when the user confirmed.
    virtual HRESULT ProcessMessage(BSTR oldLinkName, LONG* rc) = 0;
    // The caller frees the text.
    virtual HRESULT GetNewText(BSTR* newLinkName) = 0;
    virtual HRESULT Initialize() = 0;
    // The value stays the implementor's: the caller copies out of it and does not clear it.
    virtual HRESULT GetVariant(VARIANT* value) = 0;

  protected:
    ~IImplementor() = default;
};

// The table stays inside the host's process, so its values are winrt's pointer-sized VARIANTs.
struct ImplementorDataSlot {
    WCHAR classId[100]; // "" = free slot
    VARIANT value;
};
static_assert(sizeof(ImplementorDataSlot) == 224);

constexpr int kImplementorSlots = 10;
struct ImplementorDataTable {
    ImplementorDataSlot entries[kImplementorSlots];
};
static_assert(sizeof(ImplementorDataTable) == 2240);

// The ControlData type under which a host hands over the address of its table.
constexpr VARTYPE kLpTableVarType = VT_BYREF | VT_VARIANT;

extern const char16_t kHoursActorClassId[];
extern const char16_t kMailActorClassId[];
