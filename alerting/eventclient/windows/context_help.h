// F1 and the right-click "?" of the event client's dialogs (and of any window of the alerting
// programs: a dialog, a property page): the help viewer is asked for the topic of the control under
// them, from the window's table.
#pragma once
#include <QString>
#include <QWidget>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kveventu {

struct HelpTopic {
    int control;
    uint32_t topic;
};
// The table of a dialog template: each control's topic is 0x80000000 + template * 65536 + control.
std::vector<HelpTopic> HelpTable(int templateId, const std::vector<int>& controls);

// The help file of the event client ("RXE.CHM" by the localised search); empty turns help off.
std::u16string EventClientHelpFile();

// Installs the help on the window's listed controls (by their numeric object names); nothing when
// file is empty.  menuText is the right-click item's text.
void InstallContextHelp(QWidget* window, std::vector<HelpTopic> table, const std::u16string& file,
                        const QString& menuText = QStringLiteral("?"));

// The same with the dialog template's table and the event client's help file.
void AddContextHelp(QWidget* dialog, int templateId, std::initializer_list<int> controls);

} // namespace kveventu
