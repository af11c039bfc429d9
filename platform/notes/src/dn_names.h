// Hierarchical names in their abbreviated ("Srv1/Org1") and canonical ("CN=Srv1/O=Org1") forms, on
// UTF-16 text so that the "/" and "=" of LMBCS groups are never mistaken for separators.
#pragma once
#include <string>
#include <string_view>

namespace notesrt::dn {

std::u16string Abbreviate(std::u16string_view name);
// First part CN, last O, those between OU; with three or more parts a last part of two letters is
// the country (C).  A name that already names a component keeps its parts (component names in
// capitals); a flat name stays as it is.
std::u16string Canonicalize(std::u16string_view name);
// Letters A-Z without regard to case; other characters exactly.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b);

} // namespace notesrt::dn
