// The user's interface language as a LANGID, from the environment's locale (LC_ALL, LC_MESSAGES,
// LANG); English (United States) when none names a language we know.
#pragma once
#include <cstdint>

namespace langchooser {

uint16_t UserUiLanguage();

} // namespace langchooser
