// Abbreviating and canonicalising hierarchical names.
#include "dn_names.h"

#include <vector>

namespace notesrt::dn {
namespace {

// Converts slash-separated names between a short form and one with labelled components. Both
// conversions split the name with Parts into trimmed views, ask Component whether a part carries a
// known label, and put the result together with Join. The views point into the caller's text, so
// they are copied into owned strings before the result is built. Label matching folds A to Z only.
char16_t Fold(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Yields at least one part: an empty name gives a single empty part, and "A//B" gives three with
// the middle one empty. Canonicalize relies on this when it uses parts.size() - 1 and out[0].
std::vector<std::u16string_view> Parts(std::u16string_view name) {
    std::vector<std::u16string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = name.find(u'/', start);
        parts.push_back(Trim(name.substr(start, slash == name.npos ? name.npos : slash - start)));
        if (slash == name.npos) {
            return parts;
        }
        start = slash + 1;
    }
}

// The component and value of a part that names its component ("o = Org1" gives "O" and "Org1");
// false for a bare part.
bool Component(std::u16string_view part, std::u16string_view& key, std::u16string_view& value) {
    size_t eq = part.find(u'=');
    if (eq == part.npos) {
        return false;
    }
    std::u16string_view given = Trim(part.substr(0, eq));
    for (std::u16string_view known : {u"CN", u"OU", u"O", u"C"}) {
        // The key takes the table's spelling, so "cn=x" comes out as "CN=x". An unlisted label
        // such as "L=x" matches nothing and the whole text counts as a bare part.
        if (EqualsIgnoreCase(given, known)) {
            key = known;
            value = Trim(part.substr(eq + 1));
            return true;
        }
    }
    return false;
}

bool IsCountryCode(std::u16string_view part) {
    auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    return part.size() == 2 && letter(part[0]) && letter(part[1]);
}

std::u16string Join(const std::vector<std::u16string>& parts) {
    std::u16string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += u'/';
        }
        out += parts[i];
    }
    return out;
}

} // namespace

bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

std::u16string Abbreviate(std::u16string_view name) {
    std::vector<std::u16string> out;
    for (std::u16string_view part : Parts(name)) {
        std::u16string_view key, value;
        out.emplace_back(Component(part, key, value) ? value : part);
    }
    return Join(out);
}

std::u16string Canonicalize(std::u16string_view name) {
    std::vector<std::u16string_view> parts = Parts(name);
    std::vector<std::u16string> out;
    bool canonical = false;
    for (std::u16string_view part : parts) {
        std::u16string_view key, value;
        if (Component(part, key, value)) {
            canonical = true;
            out.push_back(std::u16string(key) + u"=" + std::u16string(value));
        } else {
            out.emplace_back(part);
        }
    }
    // One recognised label anywhere turns off labelling by position, so bare parts beside it stay
    // bare.
    if (canonical || parts.size() == 1) {
        return Join(out);
    }
    size_t last = parts.size() - 1;
    size_t org = last;
    // "Srv1/Sales/Org1/US" has last 3 and org 2, giving "CN=Srv1/OU=Sales/O=Org1/C=US". "Srv1/US"
    // has too few parts for a country and becomes "CN=Srv1/O=US".
    if (parts.size() >= 3 && IsCountryCode(parts[last])) {
        out[last] = u"C=" + out[last];
        org = last - 1;
    }
    out[0] = u"CN=" + out[0];
    for (size_t i = 1; i < org; ++i) {
        out[i] = u"OU=" + out[i];
    }
    out[org] = u"O=" + out[org];
    return Join(out);
}

} // namespace notesrt::dn
