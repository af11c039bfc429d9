// Starting the alert configuration program for a server: its command line and the process.
#pragma once
#include <string>

namespace kveventu {

inline constexpr const char16_t* kAlertingProductKey =
    u"SOFTWARE\\Kelvara Group\\Trisk\\Shared Components\\Alvend\\CurrentVersion";

// The computer name a caller passes, normalised to at most 15 characters into *name: null, empty,
// "Local Computer" or a drive path ("X:...") is this computer; "\\server\..." its server part; any
// other text cut to 15.  False when a UNC name's server does not fit.
bool NormaliseComputer(const char16_t* computer, std::u16string* name);

// "<dir>\AlvCnfg.exe" quoted, then ` /SERVER "<server>"` (two leading backslashes dropped) when a
// server is given and ` /EDITMESSAGE` for message editing.  False for a server name holding a double
// quote: inside the quotes it would end them and add switches of its own.
bool ConfigProgramCommandLine(const std::u16string& installDir, const std::u16string& server,
                              bool editMessage, std::u16string* line);

// The server the program is started for: the computer when it names one, else the alerting server
// that the current application's destination on that computer gives when it uses the pipe.
std::u16string ServerToConfigure(const char16_t* computer);

// Starts the program as above (install directory from the alerting product's key); false with the
// thread's last error when the command line is refused or the process cannot be created.
bool StartConfigProgram(const std::u16string& server, bool editMessage);

} // namespace kveventu
