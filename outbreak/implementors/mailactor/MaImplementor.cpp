// The own value keeps the last confirmed text across activations; the own text is emptied by
// every activation, so a cancelled one gives an empty new text.
#include "MaImplementor.h"
#include "MaMailDialog.h"

#include <QApplication>

extern "C" const CLSID CLSID_MailActor = {
    0xC5212337, 0x6E84, 0x45c6, {0x92, 0xB0, 0xF0, 0xC3, 0xC0, 0x30, 0x28, 0xFC}};

MaImplementor::MaImplementor()
    : MaImplementor([](const MaMailFields& fields, std::u16string* result) {
          MaMailDialog dialog(fields, QApplication::activeWindow());
          if (dialog.exec() != QDialog::Accepted)
              return false;
          *result = dialog.Result();
          return true;
      }) {}

HRESULT MaImplementor::ProcessMessage(BSTR oldLinkName, LONG* rc) {
    if (!rc)
        return E_POINTER;
    text_.clear();
    std::u16string old =
        oldLinkName ? std::u16string(oldLinkName, SysStringLen(oldLinkName)) : std::u16string();
    std::u16string result;
    if (!dialog_(MaFieldsFromOldText(old), &result)) {
        *rc = 0;
        return S_OK;
    }
    text_ = result;
    SetValue(result);
    *rc = 1;
    return S_OK;
}
