// The service's icon in the desktop's notification area, apart from any widget: what it hands the
// shell, the check that brings it back after the shell restarted, and which clicks open its menu.
#pragma once
#include <string>
#include "winrt/wintypes.h"

// The first-version icon record: its id, flags (message, icon, tip) and callback message.
struct ObIconRecord {
    static constexpr UINT kId = 12771;
    static constexpr UINT kMessage = 1, kIcon = 2, kTip = 4;
    static constexpr UINT kCallbackMessage = 0x0400 + 69;
    static constexpr size_t kTipChars = 63;

    UINT id = kId;
    UINT flags = kMessage | kIcon | kTip;
    UINT callbackMessage = kCallbackMessage;
    std::u16string tip;
};

// The shell's side: each call false when the shell refused it (a modify of an icon it no longer has).
class ObShellPort {
  public:
    virtual ~ObShellPort() = default;
    virtual bool Add(const ObIconRecord& record) = 0;
    virtual bool Modify(const ObIconRecord& record) = 0;
    virtual bool Delete(const ObIconRecord& record) = 0;
};

class ObTrayIcon {
  public:
    // Without a shell every call does nothing.  The tip is cut as the record holds it.
    ObTrayIcon(ObShellPort* shell, const std::u16string& tip);
    // Deletes the icon from the shell.
    ~ObTrayIcon();
    ObTrayIcon(const ObTrayIcon&) = delete;
    ObTrayIcon& operator=(const ObTrayIcon&) = delete;

    bool Add();
    // The periodic check: a modify with only the callback message, and the icon added again when
    // the shell no longer knows it.
    void Check();
    const ObIconRecord& Record() const { return m_record; }

    // The tip a text gives: at most 100 characters loaded, 63 kept.
    static std::u16string TipOf(const std::u16string& text);
    // Whether a callback's mouse message opens the menu: a left or a right button press.
    static bool OpensMenu(UINT mouseMessage);

  private:
    ObShellPort* m_shell;
    ObIconRecord m_record;
};
