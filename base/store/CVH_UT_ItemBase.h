// The base of the item wrapper: it declares the one operation that callers reach through the base.
#pragma once

class CVH_UT_ItemBase {
  public:
    virtual void Erase() = 0;

  protected:
    CVH_UT_ItemBase() = default;
    CVH_UT_ItemBase(const CVH_UT_ItemBase&) = default;
    CVH_UT_ItemBase& operator=(const CVH_UT_ItemBase&) = default;
    // Items are never deleted through the base.
    ~CVH_UT_ItemBase() = default;
};
