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
uint32_t TopicOf(const std::vector<HelpTopic>& table, QWidget* widget, QWidget* window) {
    // Climbs from the widget towards the window, so an inner part of a combo box finds the combo's
    // topic. The window itself is not looked up. A name that is not a number, or a number missing
    // from the table, moves the search on to the parent.
    for (; widget && widget != window; widget = widget->parentWidget()) {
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

// One filter serves the window and its children. It is a child of the window, so it lives as long
// as the widgets it watches.
class HelpFilter : public QObject {
  public:
    HelpFilter(QWidget* window, std::vector<HelpTopic> table, const std::u16string& file, QString menuText)
        : QObject(window), window_(window), table_(std::move(table)), popup_(file + u"::/context.txt"),
          menuText_(std::move(menuText)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
            uint32_t topic = TopicOf(table_, widget, window_);
            // Returning false lets the key go on to its normal handling when there is no topic to
            // show.
            if (!topic)
                return false;
            Show(HH_TP_HELP_WM_HELP, topic);
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            uint32_t topic = TopicOf(table_, widget, window_);
            if (!topic)
                return false;
            auto* menu = new QMenu(window_);
            // popup returns at once, so the menu cannot be a local object; it deletes itself when
            // it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            QAction* item = menu->addAction(menuText_);
            item->setData(256);
            // The topic is captured by value because the item is chosen after eventFilter has
            // returned.
            QObject::connect(item, &QAction::triggered, window_, [this, topic] {
                Show(HH_TP_HELP_CONTEXTMENU, topic);
                window_->update();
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
    QWidget* window_;
    std::vector<HelpTopic> table_;
    std::u16string popup_;
    QString menuText_;
};

} // namespace

std::vector<HelpTopic> HelpTable(int templateId, const std::vector<int>& controls) {
    std::vector<HelpTopic> table;
    // For template 108 and control 1034 the sum is 0x80000000 + 0x6C0000 + 0x40A = 0x806C040A.
    for (int control : controls)
        table.push_back({control, 0x80000000u + static_cast<uint32_t>(templateId) * 65536u +
                                      static_cast<uint32_t>(control)});
    return table;
}

std::u16string EventClientHelpFile() {
    return FindLocalizedFile(reinterpret_cast<LPCWSTR>(u"RXE.CHM"));
}

void InstallContextHelp(QWidget* window, std::vector<HelpTopic> table, const std::u16string& file,
                        const QString& menuText) {
    if (!window || file.empty())
        return;
    auto* filter = new HelpFilter(window, std::move(table), file, menuText);
    window->installEventFilter(filter);
    // Only children that exist now get the filter, so the call belongs after the dialog's controls
    // have been created.
    for (QWidget* child : window->findChildren<QWidget*>())
        child->installEventFilter(filter);
}

void AddContextHelp(QWidget* dialog, int templateId, std::initializer_list<int> controls) {
    InstallContextHelp(dialog, HelpTable(templateId, controls), EventClientHelpFile());
}

} // namespace kveventu
