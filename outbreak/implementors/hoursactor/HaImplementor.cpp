// The own value, once set, is what the grid opens with, whatever text the control hands over.
#include "HaImplementor.h"
#include "HaHoursDialog.h"
#include "HaTexts.h"

#include <QApplication>
#include <QLocale>
#include <QString>

HaLocale HaUserLocale() {
    QLocale locale;
    HaLocale out;
    // Qt writes the AM/PM mark of a time format as AP or ap, so a format without it is a 24-hour
    // one.
    out.twentyFour = !locale.timeFormat(QLocale::ShortFormat).contains("AP", Qt::CaseInsensitive);
    out.am = locale.amText().toStdString();
    out.pm = locale.pmText().toStdString();
    out.japanese = QLocale::system().language() == QLocale::Japanese;
    return out;
}

// The default dialog runs modally and writes to cells only after OK.
HaImplementor::HaImplementor()
    : HaImplementor([](ObOfficeHours& cells) {
          HaHoursDialog dialog(cells, HaUserLocale(), QApplication::activeWindow());
          if (dialog.exec() != QDialog::Accepted)
              return false;
          cells = dialog.Grid().Cells();
          return true;
      }) {}

// Cancel is no error: it returns S_OK with *rc 0 and leaves the held value alone. OK stores the
// new hours as the value and sets *rc to 1.
HRESULT HaImplementor::ProcessMessage(BSTR oldLinkName, LONG* rc) {
    if (!rc)
        return E_POINTER;
    // A null name gives an empty text_ but is still passed on as null below, where HaTextToShow
    // tests for it.
    text_ = oldLinkName ? std::u16string(oldLinkName, SysStringLen(oldLinkName)) : std::u16string();
    std::u16string shown = HaTextToShow(HaveValue(), Value(), oldLinkName ? text_.c_str() : nullptr,
                                        QString::fromUtf8(HaText().hours).toStdU16String());
    ObOfficeHours cells = ObReadOfficeHours(QString::fromStdU16String(shown).toStdString());
    if (!dialog_(cells)) {
        *rc = 0;
        return S_OK;
    }
    std::u16string written = QString::fromStdString(ObWriteOfficeHours(cells)).toStdU16String();
    SetValue(written);
    *rc = 1;
    return S_OK;
}

extern "C" const CLSID CLSID_HoursActor = {
    0x7015BD7C, 0xC0C3, 0x40ab, {0x8A, 0x47, 0x0A, 0xAC, 0x3F, 0x75, 0x05, 0x81}};
