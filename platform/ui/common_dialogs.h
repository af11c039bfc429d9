// The colour and font dialogs of winrt (ChooseColorW, ChooseFontW) over QColorDialog and
// QFontDialog, and MessageBeep over the application's beep.  Tests answer the dialogs with a script.
#pragma once
#include "winrt/commdlg.h"

#include <QColor>
#include <QFont>
#include <functional>
#include <optional>

namespace talvexui {

void InstallCommonDialogs();

// A script gets what the dialog would start from and answers the choice, or nothing for Cancel.
using ColorDialogScript = std::function<std::optional<QColor>(const QColor& start)>;
using FontDialogScript = std::function<std::optional<QFont>(const QFont& start)>;
// Null: the dialogs ask the user.
void SetColorDialogScript(ColorDialogScript script);
void SetFontDialogScript(FontDialogScript script);
// Counts the beeps of the process, for tests.
int BeepCount();

// A font as its logical font record: a negative lfHeight of the pixel size at the screen's
// resolution, the weight, the effects and the face cut to 31 characters.
LOGFONTW LogFontOf(const QFont& font);

} // namespace talvexui
