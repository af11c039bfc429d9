// The start sequence's host over the real platform: message boxes of the resource library, the
// window registry and global atoms for the single-instance rule, the hidden window that runs the
// sheet, and the event client's message editor.
#pragma once
#include <functional>
#include "alerting/alertconfig/src/startup.h"
#include "winrt/libloader.h"

namespace talvexui {
class PropertySheet;
}

namespace alvcnfg {

class PlatformWindows : public InstanceWindows {
  public:
    Atom AddAtom(const std::u16string& name) override;
    std::u16string AtomName(Atom atom) override;
    void DeleteAtom(Atom atom) override;
    std::vector<Window> TopLevelWindows() override;
    std::u16string ClassName(Window window) override;
    intptr_t SendQuery(Window window, Atom atom) override;
};

class ProgramHost : public StartHost {
  public:
    ProgramHost(HMODULE resources, const PlatformLibraries& libraries)
        : resources_(resources), libraries_(libraries) {}
    void ShowMessage(unsigned textId, unsigned captionId) override;
    void RunSheet(Session& session) override;
    void EditMessages(const std::u16string& target, bool desktopOwner) override;
    InstanceWindows& Windows() override { return windows_; }
    // Tests drive the sheet while it runs.
    std::function<void(talvexui::PropertySheet&)> onSheetShown;

  private:
    HMODULE resources_;
    const PlatformLibraries& libraries_;
    PlatformWindows windows_;
};

} // namespace alvcnfg
