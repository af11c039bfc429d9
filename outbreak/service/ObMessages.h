// The service's texts: numbered strings of its language library, "%s" taking the inserted texts in
// turn (a missing insert is empty).
#pragma once
#include <string>
#include <vector>
#include "winrt/libloader.h"

std::u16string ObMessageText(HMODULE language, int id, const std::vector<std::u16string>& inserts = {});
std::u16string ObFormatMessage(const std::u16string& format, const std::vector<std::u16string>& inserts);
