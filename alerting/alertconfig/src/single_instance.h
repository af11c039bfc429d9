// One AlvCnfg per configured computer: a new start asks the running ones, by their hidden window's
// class and a private message carrying an atom with the target name, whether one serves it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace alvcnfg {

inline constexpr char16_t kInstanceWindowClass[] = u"TxAlvendConfig";
inline constexpr unsigned kInstanceQueryMessage = 0x4FF;

// The window system as the decision uses it (atoms, top-level windows, messages).
class InstanceWindows {
  public:
    using Atom = uint16_t;
    using Window = void*;
    virtual ~InstanceWindows() = default;
    virtual Atom AddAtom(const std::u16string& name) = 0;
    // Up to 128 characters; empty when the atom is unknown.
    virtual std::u16string AtomName(Atom atom) = 0;
    virtual void DeleteAtom(Atom atom) = 0;
    virtual std::vector<Window> TopLevelWindows() = 0;
    virtual std::u16string ClassName(Window window) = 0;
    virtual intptr_t SendQuery(Window window, Atom atom) = 0;
};

// True when a running instance answered that it configures target (it has come to the front),
// so this start ends.  The rule is not atomic: two starts at once may both go on.
bool AnotherInstanceServes(InstanceWindows& windows, const std::u16string& target);
// The receiving side: 1 when the atom names this instance's target (its local computer name when
// the target is empty), without regard to case; 0 otherwise.
intptr_t AnswerInstanceQuery(InstanceWindows& windows, InstanceWindows::Atom atom,
                             const std::u16string& target, const std::u16string& localName);

} // namespace alvcnfg
