// The exception that carries a STATUS out of constructors and deep functions.
#pragma once
#include "notesrt/global.h"
#include "CVH_UT_Status.h"
#include "base/text/CVH_UT_String.h"

class CVH_UT_MsgString;

class CVH_UT_Exception {
  public:
    explicit CVH_UT_Exception(STATUS status) : m_Status(status) {}
    ~CVH_UT_Exception() {}

    STATUS GetStatus() const { return m_Status; }
    // The text of the carried status; an empty string without a message object.
    CVH_UT_String GetText(CVH_UT_MsgString* pMessages) const;

  private:
    STATUS m_Status;
};
