/*
 * Lets the user name the rule and read its summary before finishing. initializePage() fills both
 * fields from the sheet's rule when the wizard enters the page, and validatePage() writes the name
 * back only once it passes the check.
 */
#include "outbreak/rulewizard/windows/RwNamePage.h"
#include "outbreak/rulewizard/RwNames.h"
#include "ui/resource_windows.h"
#include "winrt/winuser.h"

namespace rulewiz {

RwNamePage::RwNamePage(RwSheet& sheet) : RwPage(sheet, 136) {
    m_name = talvexui::Control<QLineEdit>(this, 1053);
    m_name->setMaxLength(56);
    // The summary runs over several lines, which the template's one-line edit cannot show.
    QLineEdit* place = talvexui::Control<QLineEdit>(this, 1054);
    m_summary = new QPlainTextEdit(place->parentWidget());
    m_summary->setGeometry(place->geometry());
    m_summary->setReadOnly(true);
    // The old edit gives up its name before the new one takes it, so only one widget is called
    // 1054.
    place->setObjectName(QString());
    place->hide();
    m_summary->setObjectName("1054");
}

void RwNamePage::initializePage() {
    ObCatalog& catalog = m_sheet.Catalog();
    // An edited rule keeps its name; a new one gets a default built from the counter and the names
    // in use.
    std::u16string name = m_sheet.Editing() ? m_sheet.Rule().displayName
                                            : DefaultRuleName(catalog.Texts().Text(183),
                                                              catalog.NameCounter(), m_sheet.Names());
    m_name->setText(QString::fromStdU16String(name));
    m_summary->setPlainText(QString::fromStdU16String(catalog.DescribeRule(m_sheet.Rule(), true)));
}

bool RwNamePage::validatePage() {
    obrules::RuleItem& rule = m_sheet.Rule();
    std::u16string name;
    unsigned problem = SheetNameProblem(!m_sheet.Editing(), rule.displayName, m_name->text().toStdU16String(),
                                        m_sheet.Names(), name);
    if (problem != 0) {
        std::vector<std::u16string> inserts;
        // Only this message gets the entered name as an insert.
        if (problem == kNameTaken)
            inserts.push_back(TrimBlanks(m_name->text().toStdU16String()));
        m_sheet.Catalog().Texts().Message(problem, inserts, MB_OK | MB_ICONERROR);
        return false;
    }
    // Reached only with an accepted name, so a refused one never gets into the rule.
    rule.displayName = name;
    return true;
}

} // namespace rulewiz
