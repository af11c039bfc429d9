// A test double of txscan32 for the tests of its callers.  It behaves as the file fake_engine.txt
// in the engine directory says (key=value lines) and writes every call into fake_calls.txt there:
//   status cond1 cond2 handle revision(major.minor) version dat sigcount
//   files=<type>:<count>:<count>,...  extensions=A,B  extstatus=<n>  names=A,B
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "txscan32.h"

namespace {

// Set by _AVInitialise and used by every later Log call, so initialisation has to come first. This
// and the settings are shared by the whole library and have no lock.
std::string g_dir;
// The settings of the last initialisation. Reading a missing key with [] adds it with an empty
// value, which the callers here treat as nothing given.
std::map<std::string, std::string> g_conf;

// Empty parts are dropped, so "A,,B" gives A and B, and an empty or missing setting gives no parts
// at all.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// The fallback applies when the key is absent; a key with an empty value gives 0. Base 0 accepts
// prefixes, so "0x10" is 16 and "010" is 8.
unsigned long Num(const char* key, unsigned long fallback = 0) {
    auto it = g_conf.find(key);
    return it == g_conf.end() ? fallback : std::strtoul(it->second.c_str(), nullptr, 0);
}

// Opens the file for appending and closes it again for each line, so a test can read the calls so
// far while the library is still loaded.
void Log(const std::string& line) {
    std::ofstream out(g_dir + "/fake_calls.txt", std::ios::app);
    out << line << "\n";
}

// Writes each parameter as id, record size and length, such as 0x20/12/4. A value follows for
// numeric limits, the signature type and the database directory. Addresses are left out, as they
// differ from run to run and could not be compared.
std::string Describe(const AV_PARAMETERS* list) {
    std::ostringstream text;
    text << "header=" << list->wSize << " ids=";
    for (uint16_t i = 0; i < list->wCount; ++i) {
        const AV_PARAM& p = list->pParams[i];
        // The hex setting stays on a stream until it is changed, so dec is needed before the
        // sizes.
        text << (i ? "," : "") << std::hex << "0x" << p.wId << std::dec << "/" << p.wSize << "/"
             << p.dwLength;
        if (p.wId == AVP_SIGNATURE_TYPE || (p.wId >= AVP_MAX_DEPTH && p.wId <= AVP_MAX_SECONDS))
            text << "/" << p.value;
        if (p.wId == AVP_DATABASE_DIR)
            text << "/" << std::string(reinterpret_cast<const char*>(p.value), p.dwLength);
    }
    return text.str();
}

// Returns the first parameter with the id, or null if there is none.
const AV_PARAM* FindParam(const AV_PARAMETERS* list, uint16_t id) {
    for (uint16_t i = 0; i < list->wCount; ++i)
        if (list->pParams[i].wId == id)
            return &list->pParams[i];
    return nullptr;
}

} // namespace

extern "C" {

// The list must hold the engine directory and the language record, since both are used without a
// null check.
uint16_t _AVInitialise(AV_PARAMETERS* pParameters, EngineInitResult* pResult) {
    const AV_PARAM* dir = FindParam(pParameters, AVP_ENGINE_DIR);
    g_dir.assign(reinterpret_cast<const char*>(dir->value), dir->dwLength);
    // Settings of an earlier initialisation must not remain when the new file leaves them out.
    g_conf.clear();
    std::ifstream in(g_dir + "/fake_engine.txt");
    std::string line;
    while (std::getline(in, line)) {
        // The line is split at the first equals sign, so a value may contain more of them. A line
        // without one is skipped.
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            g_conf[line.substr(0, eq)] = line.substr(eq + 1);
    }
    auto* language = reinterpret_cast<EngineLanguageRecord*>(FindParam(pParameters, AVP_LANGUAGE)->value);
    std::ostringstream entry;
    // The entry is put together before any field is written, so it records what the caller passed
    // in.
    entry << "init " << Describe(pParameters) << " dir=" << g_dir << " lang=" << language->wLanguage
          << " langsize=" << language->wSize << " magic=" << language->wMagic << " result=" << pResult->wSize;
    Log(entry.str());
    language->wCondition1 = static_cast<uint16_t>(Num("cond1"));
    language->wCondition2 = static_cast<uint16_t>(Num("cond2"));
    // Without a setting the handle is 7, so a short file still gives a usable one; "handle=0" asks
    // for none.
    pResult->dwHandle = static_cast<uint32_t>(Num("handle", 7));
    // "4.3" becomes 4 << 16 | 3, or 0x40003. With any other number of parts the field keeps what
    // the caller had in it.
    std::vector<std::string> revision = Split(g_conf["revision"], '.');
    if (revision.size() == 2)
        pResult->dwRevision = static_cast<uint32_t>(std::stoul(revision[0]) << 16 | std::stoul(revision[1]));
    pResult->dwDatVersion = static_cast<uint32_t>(Num("dat"));
    // The last byte is not written, so a caller should pass a zeroed record to have a long version
    // text end there.
    std::strncpy(pResult->szEngineVersion, g_conf["version"].c_str(), sizeof pResult->szEngineVersion - 1);
    pResult->dwSignatureCount = static_cast<uint32_t>(Num("sigcount"));
    std::vector<std::string> files = Split(g_conf["files"], ',');
    for (size_t i = 0; i < files.size() && i < ENGINE_SIGFILE_RECORDS; ++i) {
        // An entry such as "1:5:4" needs all three numbers, because at() throws when one is
        // missing. Entries beyond the result's records are ignored.
        std::vector<std::string> f = Split(files[i], ':');
        pResult->SigFile(static_cast<int>(i))->wType = static_cast<uint16_t>(std::stoul(f.at(0)));
        pResult->SigFile(static_cast<int>(i))->wRepairable = static_cast<uint16_t>(std::stoul(f.at(1)));
        pResult->SigFile(static_cast<int>(i))->wOther = static_cast<uint16_t>(std::stoul(f.at(2)));
    }
    // The bytes for the entries without the list header. The caller sizes its buffer from this
    // before it asks for the list.
    pResult->dwExtensionListSize =
        static_cast<uint32_t>(Split(g_conf["extensions"], ',').size() * ENGINE_EXTENSION_ENTRY_SIZE);
    return static_cast<uint16_t>(Num("status"));
}

// Scans nothing: it logs the call and sends the configured names to the callback, whose answers
// are ignored. The callback parameter must be present, while the user value may be missing and is
// then 0.
uint16_t _AVScanObject(void* hEngine, AV_PARAMETERS* pParameters, AV_SCANRESULT* pResult) {
    std::ostringstream entry;
    // 65535 in the log stands for a call without a result record.
    entry << "scan handle=" << reinterpret_cast<uintptr_t>(hEngine) << " " << Describe(pParameters)
          << " result=" << (pResult != nullptr ? pResult->wSize : 0xFFFF);
    Log(entry.str());
    const AV_PARAM* callback = FindParam(pParameters, AVP_CALLBACK);
    const AV_PARAM* user = FindParam(pParameters, AVP_USER_VALUE);
    AV_CALLBACKRECORD record{0, user != nullptr ? user->value : 0};
    auto fn = reinterpret_cast<AV_CALLBACK>(callback->value);
    for (const std::string& name : Split(g_conf["names"], ','))
        fn(&record, AVM_SIGNATURE_NAME, 0, reinterpret_cast<uintptr_t>(name.c_str()));
    fn(&record, AVM_SIGNATURE_NAME, 0, reinterpret_cast<uintptr_t>("")); // an empty name adds nothing
    return 0;
}

#ifndef FAKE_NO_CLOSE
// With FAKE_NO_CLOSE defined the library has no such export, and a caller that looks it up finds
// none.
uint16_t _AVClose(void* hEngine) {
    Log("close handle=" + std::to_string(reinterpret_cast<uintptr_t>(hEngine)));
    return 0;
}
#endif

#ifndef FAKE_NO_EXTENSION_LIST
uint16_t RetrieveSingleExtensionList(EngineExtensionList* pList) {
    Log("extensions");
    std::vector<std::string> ext = Split(g_conf["extensions"], ',');
    // The entries go directly behind the header in the caller's buffer, which must have room for
    // the size given at initialisation.
    auto* entries =
        reinterpret_cast<EngineExtensionEntry*>(reinterpret_cast<uint8_t*>(pList) + sizeof *pList);
    for (size_t i = 0; i < ext.size(); ++i)
        std::strncpy(entries[i].szExtension, ext[i].c_str(), ENGINE_EXTENSION_ENTRY_SIZE - 1);
    pList->wCount = static_cast<uint16_t>(ext.size());
    pList->pEntries = entries;
    // The list is filled even when the configured status reports a failure.
    return static_cast<uint16_t>(Num("extstatus"));
}
#endif

} // extern "C"
