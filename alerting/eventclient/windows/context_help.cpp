// Context help through the recorded help viewer.
#include "context_help.h"

#include "alerting/common/include/alvresload.h"
#include "winrt/shellhelp.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

namespace kveventu {
namespace {

// The topic of a widget or of the nearest listed control it belongs to; 0 when none is listed.
uint32_t TopicOf(const std::vector<HelpTopic>& table, QWidget* widget, QWidget* dialog) {
    for (; widget && widget != dialog; widget = widget->parentWidget()) {
        bool numbered = false;
        int id = widget->objectName().toInt(&numbered);
        if (!numbered)
            continue;
        for (const HelpTopic& entry : table)
            if (entry.control == id)
                return entry.topic;
    }
    return 0;
}

class HelpFilter : public QObject {
  public:
    HelpFilter(QDialog* dialog, std::vector<HelpTopic> table, const std::u16string& file)
        : QObject(dialog), dialog_(dialog), table_(std::move(table)), popup_(file + u"::/context.txt") {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
            uint32_t topic = TopicOf(table_, widget, dialog_);
            if (!topic)
                return false;
            Show(HH_TP_HELP_WM_HELP, topic);
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            uint32_t topic = TopicOf(table_, widget, dialog_);
            if (!topic)
                return false;
            auto* menu = new QMenu(dialog_);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            QAction* item = menu->addAction("?");
            item->setData(256);
            QObject::connect(item, &QAction::triggered, dialog_, [this, topic] {
                Show(HH_TP_HELP_CONTEXTMENU, topic);
                dialog_->update();
            });
            menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        return false;
    }

  private:
    void Show(UINT command, uint32_t topic) {
        HtmlHelpW(nullptr, reinterpret_cast<LPCWSTR>(popup_.c_str()), command, topic);
    }
    QDialog* dialog_;
    std::vector<HelpTopic> table_;
    std::u16string popup_;
};

} // namespace

std::vector<HelpTopic> HelpTable(int templateId, std::initializer_list<int> controls) {
    std::vector<HelpTopic> table;
    for (int control : controls)
        table.push_back({control, 0x80000000u + static_cast<uint32_t>(templateId) * 65536u +
                                      static_cast<uint32_t>(control)});
    return table;
}

std::u16string EventClientHelpFile() {
    return FindLocalizedFile(reinterpret_cast<LPCWSTR>(u"RXE.CHM"));
}

void InstallContextHelp(QDialog* dialog, std::vector<HelpTopic> table, const std::u16string& file) {
    if (!dialog || file.empty())
        return;
    auto* filter = new HelpFilter(dialog, std::move(table), file);
    dialog->installEventFilter(filter);
    for (QWidget* child : dialog->findChildren<QWidget*>())
        child->installEventFilter(filter);
}

void AddContextHelp(QDialog* dialog, int templateId, std::initializer_list<int> controls) {
    InstallContextHelp(dialog, HelpTable(templateId, controls), EventClientHelpFile());
}

} // namespace kveventu
