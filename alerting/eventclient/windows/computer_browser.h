// Browsing for a computer: the computers this one knows, the chosen one returned as "\\NAME".
#pragma once
#include <QDialog>
#include <memory>
#include <string>

namespace kveventu {

// The dialog over the known computers, the first selected; on OK *chosen is "\\" and its name.
std::unique_ptr<QDialog> MakeComputerBrowser(std::u16string* chosen, QWidget* owner = nullptr);

// Shows it modally; true with the name in the buffer (cut to size - 1 characters) when one was chosen.
bool BrowseForComputer(QWidget* owner, char16_t* buffer, int size);

} // namespace kveventu
