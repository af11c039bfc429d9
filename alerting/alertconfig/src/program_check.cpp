// Program page validation.
#include "program_check.h"
#include "registry_text.h"
#include "recipient_text.h"
#include "winrt/fileapi.h"

namespace alvcnfg {
namespace {

// Validates the command line of the Program page and rewrites it for a remote target. The text is
// trimmed, compared with the target's server name, converted to a UNC path when the target is
// remote, and then its first file name is checked by the utility library. Findings do not end the
// check except for an empty line, so the last one decides the code.
bool IsDrivePath(const std::u16string& path) {
    return path.size() >= 2 && path[1] == u':' &&
           ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z'));
}

} // namespace

std::u16string ConvertPathForTarget(const std::u16string& path, const std::u16string& target) {
    // Strips the leading backslashes of the target. The min turns "not found" into the text's
    // length, so an empty target gives an empty server instead of an exception from substr.
    std::u16string server = target.substr(std::min(target.size(), target.find_first_not_of(u'\\')));
    if (path.compare(0, 2, u"\\\\") == 0)
        return path;
    if (IsDrivePath(path)) {
        std::u16string rest = path.substr(2);
        // For target HOST, "C:\dir\a.exe" becomes "\\HOST\C$\dir\a.exe", and "C:a.exe" gets the
        // missing backslash and becomes "\\HOST\C$\a.exe".
        if (rest.empty() || rest[0] != u'\\')
            rest.insert(0, 1, u'\\');
        return u"\\\\" + server + u"\\" + path.substr(0, 1) + u"$" + rest;
    }
    return u"\\\\" + server + u"\\" + path;
}

unsigned CheckProgram(const std::u16string& commandLine, const std::u16string& target, bool remote,
                      const UtilityCalls& utility, std::u16string& converted) {
    size_t first = commandLine.find_first_not_of(u" \t");
    std::u16string line = first == std::u16string::npos
                              ? std::u16string()
                              : commandLine.substr(first, commandLine.find_last_not_of(u" \t") - first + 1);
    // Set before the first return, so the field receives the trimmed text even when the line is
    // refused.
    converted = line;
    if (line.empty())
        return kProgramEmpty;
    unsigned code = 0;
    WCHAR server[1025] = {0};
    // Looks at the line as typed, because after the conversion a local path would name the target
    // itself.
    if (utility.UTIL_NameReturnServerName(W(line), 1025, server) &&
        !EqualsIgnoringCase(reinterpret_cast<const char16_t*>(server),
                            target.substr(std::min(target.size(), target.find_first_not_of(u'\\')))))
        code = kProgramBadServer;
    if (remote) {
        // The opening quote is set aside, since the conversion looks for the drive letter in the
        // first character. The rest, with the closing quote and arguments, passes through
        // unchanged.
        bool quoted = line[0] == u'"';
        converted = quoted ? u"\"" + ConvertPathForTarget(line.substr(1), target)
                           : ConvertPathForTarget(line, target);
    }
    WCHAR file[1025] = {0};
    bool named = utility.UTIL_NameReturnFirstFile(W(converted), file) != 0;
    // Accepts a drive letter, or a UNC path that still has a backslash after its server name is
    // taken off.
    bool absolute =
        named &&
        (utility.UTIL_NameHasDriveLetter(file) ||
         (utility.UTIL_NameIsUNCPath(file) && *utility.UTIL_NameStripServerNameFromUNCPath(file) == u'\\'));
    if (!named || !utility.UTIL_NameValidateItem(file, UTIL_NAME_PROGRAM) || !absolute)
        code = kProgramBadServer;
    // Existence is tested on this computer, so it is asked for a local target alone.
    if (!remote && named && GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES)
        code = kProgramMissing;
    return code;
}

} // namespace alvcnfg
