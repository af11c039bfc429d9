// The single-instance decision.
#include "single_instance.h"
#include "recipient_text.h"

namespace alvcnfg {

// Holds both sides of the instance question. The asking side sends the target name as an atom to
// each window of the instance class until one replies 1; the answering side turns the atom back
// into a name and compares. The atom is deleted only after the loop, because the receivers look it
// up while handling the query.
bool AnotherInstanceServes(InstanceWindows& windows, const std::u16string& target) {
    InstanceWindows::Atom atom = windows.AddAtom(target);
    if (atom == 0)
        return false;
    bool served = false;
    for (InstanceWindows::Window window : windows.TopLevelWindows()) {
        if (!EqualsIgnoringCase(windows.ClassName(window), kInstanceWindowClass))
            continue;
        if (windows.SendQuery(window, atom) == 1) {
            served = true;
            break;
        }
    }
    windows.DeleteAtom(atom);
    return served;
}

intptr_t AnswerInstanceQuery(InstanceWindows& windows, InstanceWindows::Atom atom,
                             const std::u16string& target, const std::u16string& localName) {
    std::u16string asked = windows.AtomName(atom).substr(0, 128);
    const std::u16string& own = target.empty() ? localName : target;
    return !asked.empty() && EqualsIgnoringCase(asked, own) ? 1 : 0;
}

} // namespace alvcnfg
