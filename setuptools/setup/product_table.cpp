/*
 * Finds a product's table row by its code, folding only the letters a to z for the comparison.
 */
#include "product_table.h"

namespace launcher {

namespace {

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool SameNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

} // namespace

const KnownProduct* FindKnownProduct(const std::u16string& code) {
    // The kind test keeps the closing row from being returned as a product.
    for (const KnownProduct& row : kKnownProducts)
        if (row.kind != 0 && SameNoCase(code, row.code))
            return &row;
    return nullptr;
}

} // namespace launcher
