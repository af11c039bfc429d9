// The products the launcher installs; the table ends with an empty row.
#pragma once
#include <string>

namespace launcher {

struct KnownProduct {
    int kind; // 1 the anti-virus product, 2 the anti-spam product, 0 the end
    const char16_t* code;
    const char16_t* logFile;
};

inline constexpr KnownProduct kKnownProducts[] = {
    {1, u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A01}", u"vhx53inst.log"},
    {2, u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A02}", u"zbx21inst.log"},
    {0, u"", u""},
};
inline constexpr const char16_t* kDefaultAlvendProductCode = u"{7A4D0F52-3C1B-4E8A-9B21-5D6E7F801A03}";

// The row whose code matches without regard to case; null when none does.
const KnownProduct* FindKnownProduct(const std::u16string& code);

} // namespace launcher
