// The help tables are made from the controls the templates hold, so a page and its topics never
// drift apart.
#include "sheet_help.h"
#include "alerting/common/include/alvresload.h"
#include "alerting/eventclient/windows/context_help.h"
#include "ui/property_sheet.h"

namespace alvcnfg {

std::u16string ConfigHelpFile() {
    static const std::u16string file = [] {
        std::u16string found = FindLocalizedFile(reinterpret_cast<LPCWSTR>(u"alv.chm"));
        return found.empty() ? std::u16string(u"alv.chm") : found;
    }();
    return file;
}

void AddWindowHelp(QWidget* window, unsigned templateId, const SheetContext& context) {
    if (window == nullptr)
        return;
    std::vector<int> controls;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        bool numbered = false;
        const int id = child->objectName().toInt(&numbered);
        // -1 (65535 in a template) names the static texts, which have no topic.
        if (numbered && id > 0 && id != 0xFFFF)
            controls.push_back(id);
    }
    kveventu::InstallContextHelp(window, kveventu::HelpTable(static_cast<int>(templateId), controls),
                                 ConfigHelpFile(), context.Text(1126));
}

void AddSheetHelp(talvexui::PropertySheet& sheet, const SheetContext& context) {
    for (int i = 0; i < sheet.PageCount(); ++i)
        AddWindowHelp(sheet.Page(i), sheet.Page(i)->TemplateId(), context);
}

} // namespace alvcnfg
