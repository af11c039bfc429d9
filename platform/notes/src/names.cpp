// Names of the server and its ID, and the server list, from notes.ini.
#include "notesrt/names.h"
#include "notesrt/kfm.h"

#include "dn_names.h"
#include "ini_file.h"
#include "instance.h"
#include "notesrt/nstatus.h"
#include "notesrt/osmem.h"
#include "text_codec.h"

#include <cstring>
#include <vector>

using namespace notesrt;

namespace {

using Transform = std::u16string (*)(std::u16string_view);

// Converts names between their abbreviated and canonical forms, and finds the server's own name
// and the list of servers. ConvertName serves both DN calls: it takes LMBCS text to UTF-16,
// applies the given transform and converts back. Its size counts the ending zero, so a buffer of
// 10 takes at most 9 bytes of text, and a longer result leaves an empty string instead of a cut
// name. IdName supplies the own name to SECKFMGetUserName and NSGetServerList, and needs the
// runtime to be initialised.
STATUS ConvertName(Transform transform, const char* name, char* retName, WORD size, WORD* retLength) {
    if (retLength != nullptr) {
        *retLength = 0;
    }
    if (name == nullptr || retName == nullptr || size == 0) {
        return ERR_BAD_PARAM;
    }
    std::string out = codec::LmbcsFromUtf16(transform(codec::Utf16FromLmbcs(name)));
    if (out.size() >= size) {
        retName[0] = 0;
        return ERR_BUFFER_TOO_SMALL;
    }
    memcpy(retName, out.c_str(), out.size() + 1);
    if (retLength != nullptr) {
        *retLength = WORD(out.size());
    }
    return NOERROR;
}

// The ID name as UTF-16: that of the ID file KeyFilename names, else ServerName (canonical when
// notes.ini holds it abbreviated).
STATUS IdName(std::u16string& name) {
    if (!IsInitialised()) {
        return ERR_NOINIT;
    }
    // A KeyFilename of blanks counts as not set. Once it is set, a failure to read the ID file is
    // returned and ServerName is not tried.
    if (std::optional<std::string> key = GetIniVariable("KeyFilename"); key && !TrimBlanks(*key).empty()) {
        char idName[MAXUSERNAME + 1] = {};
        if (STATUS status = SECKFMGetIDFileName(nullptr, idName); status != NOERROR) {
            return status;
        }
        name = codec::Utf16FromLmbcs(idName);
        return NOERROR;
    }
    std::optional<std::string> value = GetIniVariable("ServerName");
    // A view into value, which must therefore outlive it.
    std::string_view trimmed = value ? TrimBlanks(*value) : std::string_view();
    if (trimmed.empty()) {
        return ERR_NO_USERNAME;
    }
    // The notes.ini text is in the native character set, so it goes through LMBCS on its way to
    // UTF-16.
    name = dn::Canonicalize(codec::Utf16FromLmbcs(codec::LmbcsFromNative(trimmed)));
    return NOERROR;
}

} // namespace

STATUS DNAbbreviate(DWORD /*flags*/, const char* /*templateName*/, const char* name, char* retName, WORD size,
                    WORD* retLength) {
    return ConvertName(dn::Abbreviate, name, retName, size, retLength);
}

STATUS DNCanonicalize(DWORD /*flags*/, const char* /*templateName*/, const char* name, char* retName,
                      WORD size, WORD* retLength) {
    return ConvertName(dn::Canonicalize, name, retName, size, retLength);
}

// Takes no buffer size: the caller must provide MAXUSERNAME + 1 bytes. The buffer is emptied
// first, so it holds an empty string after a later error.
STATUS SECKFMGetUserName(char* retUserName) {
    if (retUserName == nullptr) {
        return ERR_BAD_PARAM;
    }
    retUserName[0] = 0;
    std::u16string name;
    if (STATUS status = IdName(name); status != NOERROR) {
        return status;
    }
    std::string lmbcs = codec::LmbcsFromUtf16(name);
    if (lmbcs.size() > MAXUSERNAME) {
        return ERR_BUFFER_TOO_SMALL;
    }
    memcpy(retUserName, lmbcs.c_str(), lmbcs.size() + 1);
    return NOERROR;
}

// Returns a block that the caller owns: a WORD count, then a WORD length for each name, then the
// texts without ending zeros. For "A" and "BC" that is 2 + 4 + 3 = 9 bytes, with lengths 1 and 2
// and the text "ABC".
STATUS NSGetServerList(const char* /*portName*/, MEMHANDLE* retHandle) {
    if (retHandle == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retHandle = NULLHANDLE;
    if (!IsInitialised()) {
        return ERR_NOINIT;
    }
    // The server itself first, then the further servers notes.ini names; each name once.
    std::vector<std::u16string> names;
    // Compares without regard to case and keeps the spelling that came first.
    auto add = [&names](std::u16string name) {
        for (const std::u16string& known : names) {
            if (dn::EqualsIgnoreCase(known, name)) {
                return;
            }
        }
        names.push_back(std::move(name));
    };
    std::u16string self;
    // An own name that cannot be found is no error here; the list then holds just the ServerList
    // entries.
    if (IdName(self) == NOERROR) {
        add(self);
    }
    std::string list = GetIniVariable("ServerList").value_or("");
    // Splits at commas and skips blank entries, so "A, ,B" gives A and B. Without a further comma,
    // end is the list's size and start moves one past it, which ends the loop.
    for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        size_t end = comma == std::string::npos ? list.size() : comma;
        std::string_view entry = TrimBlanks(std::string_view(list).substr(start, end - start));
        if (!entry.empty()) {
            add(dn::Canonicalize(codec::Utf16FromLmbcs(codec::LmbcsFromNative(entry))));
        }
        start = end + 1;
    }

    std::vector<std::string> texts;
    size_t size = sizeof(WORD);
    for (const std::u16string& name : names) {
        texts.push_back(codec::LmbcsFromUtf16(name));
        // The block stores lengths and the count as WORDs, so larger values are refused instead of
        // being cut.
        if (texts.back().size() > 0xFFFF) {
            return ERR_BAD_PARAM;
        }
        size += sizeof(WORD) + texts.back().size();
    }
    if (texts.size() > 0xFFFF) {
        return ERR_BAD_PARAM;
    }
    MEMHANDLE handle;
    if (STATUS status = OSMemAlloc(0, DWORD(size), &handle); status != NOERROR) {
        return status;
    }
    BYTE* block = OSLock(BYTE, handle);
    if (block == nullptr) {
        OSMemFree(handle);
        return ERR_MEMORY;
    }
    WORD count = WORD(texts.size());
    memcpy(block, &count, sizeof count);
    BYTE* lengths = block + sizeof(WORD);
    // The texts start after the whole table of lengths, so both can be filled in one pass.
    BYTE* text = lengths + texts.size() * sizeof(WORD);
    for (size_t i = 0; i < texts.size(); ++i) {
        WORD length = WORD(texts[i].size());
        memcpy(lengths + i * sizeof(WORD), &length, sizeof length);
        memcpy(text, texts[i].data(), length);
        text += length;
    }
    OSUnlock(handle);
    *retHandle = handle;
    return NOERROR;
}
