// The three Id triggers: counts per virus name, per attachment (name and size) and per file type,
// in the module's own memory, saved to a counter file in the host program's directory.
#include <locale.h>
#include <sys/stat.h>
#include <wctype.h>
#include <cstring>
#include <memory>
#include <string>
#include "IdCountState.h"
#include "outbreak/ObContract.h"
#include "outbreak/ObDetectionRecord.h"
#include "TriggerModule.h"
#include "TriggerStrings.h"
#include "TriggerText.h"
#include "plclock.h"

// Turns detection records into counts per key and answers whether a key has reached its limit.
// Initialize parses the trigger text, takes over an earlier counter file if it qualifies and
// registers the state under a handle, which the other calls use to find it again. NewData adds
// hits, IsTriggered judges the window and then steps it, and ShowYourData only reads. The table
// lock is released before a state's own lock is taken, and the shared pointer keeps the state
// alive during a call even if its handle is removed meanwhile.
#define OB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum class IdKind { Virus, Att, Types };

// The prefix of the counter file's name. Initialize looks for the earlier file under the same
// prefix that AddIdInstance uses for new ones, so a changed prefix would leave existing files
// unread.
const char* BaseName(IdKind kind) {
    switch (kind) {
    case IdKind::Virus:
        return "obivirs";
    case IdKind::Att:
        return "obiatts";
    default:
        return "obitypes";
    }
}

// Five minutes. NewData saves at most this often while saving works, so a crash can lose the hits
// counted since the last save.
constexpr DWORD kSaveEveryMs = 300000;

// The locale's upper case; given back when the module is unloaded, which the service does per rule.
class Utf8Locale {
  public:
    // If the locale cannot be made, m_locale is null and Upper falls back to the process's current
    // locale.
    Utf8Locale() : m_locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0))) {}
    ~Utf8Locale() {
        if (m_locale != static_cast<locale_t>(0))
            freelocale(m_locale);
    }
    // A copy would free the same locale_t a second time.
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;
    wint_t Upper(wint_t c) const {
        return m_locale != static_cast<locale_t>(0) ? towupper_l(c, m_locale) : towupper(c);
    }

  private:
    locale_t m_locale;
};

// Works unit by unit, so the length stays the same. Surrogate halves are left alone, because half
// of a pair is not a character that could be mapped.
std::u16string Upper(std::u16string text) {
    static const Utf8Locale utf8;
    for (char16_t& c : text)
        if (c < 0xD800 || c > 0xDFFF)
            c = static_cast<char16_t>(utf8.Upper(c));
    return text;
}

std::u16string Decimal(long value) {
    std::u16string out;
    for (char c : std::to_string(value))
        out.push_back(static_cast<char16_t>(c));
    return out;
}

// The key a record counts under; false when it does not count for this kind.
bool KeyOf(IdKind kind, const ObDetection& d, std::u16string& key) {
    switch (kind) {
    case IdKind::Virus:
        if (d.found == 0 && d.cleaned == 0)
            return false;
        key = d.virusName;
        return true;
    case IdKind::Att:
        if (!d.hasObjectName)
            return false;
        // "a.doc" with size 1200 gives "A.DOC#1200", so the same name with another size is counted
        // apart. The signed cast makes a size of 0xFFFFFFFF read "-1".
        key = Upper(d.objectName) + u"#" + Decimal(static_cast<int32_t>(d.objectSize));
        return true;
    default: {
        // The type is all that follows the first dot: "report.tar.gz" counts as "TAR.GZ". A name
        // without a dot is not counted, while one that ends at its first dot counts under the
        // empty key.
        size_t dot = d.hasObjectName ? d.objectName.find(u'.') : std::u16string::npos;
        if (dot == std::u16string::npos)
            return false;
        key = Upper(d.objectName.substr(dot + 1));
        return true;
    }
    }
}

// Whole minutes, rounded down: 150 seconds give 2. A missing file gives 0, which does no harm as
// Restore then fails to open it, and a write time in the future also gives 0.
DWORD FileAgeMinutes(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    int64_t written = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    int64_t age = plclock::NowUnixNanos() - written;
    return age > 0 ? static_cast<DWORD>(age / 60000000000LL) : 0;
}

DWORD Initialize(IdKind kind, OutbreakModuleContext* context, LPCWSTR name, LPCWSTR data, DWORD saved) {
    // The handle 0 means failure here, as AddIdInstance never gives it out. The null tests stand
    // before the reads through the same pointers.
    if (context == nullptr || context->host == nullptr || name == nullptr || *name == 0 || data == nullptr ||
        *data == 0 || context->magic != OB_CONTEXT_MAGIC)
        return 0;
    auto settings = ParseTriggerText(data, context->timeStep);
    if (!settings)
        return 0;
    auto state = std::make_shared<IdCountState>(settings->limit, settings->bucketCount);
    std::string dir = obtrg::ProgramDir();
    // saved is the handle of an earlier instance, printed as a signed number just as AddIdInstance
    // does when it names the file. With saved 3, the virus trigger looks for obivirs_3.lst.
    std::string old = dir + "/" + BaseName(kind) + "_" + std::to_string(static_cast<int32_t>(saved)) + ".lst";
    {
        std::lock_guard guard(state->Lock());
        // The result is not needed: without a usable file the counts start empty. A file that was
        // not taken stays on disk, and AddIdInstance then passes over its handle.
        state->Restore(old, obtrg::Now(), FileAgeMinutes(old));
        // Restore sets the limit found in the file, so the limit from the current trigger text has
        // to be put back after it.
        state->SetLimit(settings->limit);
    }
    return obtrg::AddIdInstance(std::move(state), BaseName(kind));
}

DWORD NewData(IdKind kind, OutbreakModuleContext* context, DWORD instance, void* record, DWORD size) {
    DWORD check = ObCheckCall(instance == 0 || record == nullptr || size == 0, context);
    if (check != OB_RESULT_OK)
        return check;
    auto state = obtrg::IdInstance(instance);
    if (state == nullptr)
        return OB_RESULT_MISSING_ARGUMENT;
    auto d = ObReadDetection(record, size);
    std::u16string key;
    // A record that cannot be read, or that this kind does not count, is no error for the caller.
    if (!d || !KeyOf(kind, *d, key))
        return OB_RESULT_OK;
    std::lock_guard guard(state->Lock());
    DWORD now = obtrg::Now();
    state->Hit(std::move(key), now);
    // The unsigned difference stays right when the tick count wraps. LastSave starts at 0 and
    // changes only when a save succeeds, so after a failed save the next hit tries again.
    if (now - state->LastSave() > kSaveEveryMs)
        state->Save(obtrg::ProgramDir(), now);
    return OB_RESULT_OK;
}

// Needs a host and a result pointer, which IsTriggered has checked. If no item can be allocated or
// locked, *context->result keeps its value and the trigger still fires.
void WriteFinding(IdKind kind, OutbreakModuleContext* context, const std::u16string& key) {
    std::u16string name = key;
    DWORD itemSize = 0;
    ObFindingKind finding = kind == IdKind::Virus ? ObFindingKind::Virus
                            : kind == IdKind::Att ? ObFindingKind::Attachment
                                                  : ObFindingKind::FileType;
    if (kind == IdKind::Att) {
        // The last '#' is the one KeyOf added, as a file name may hold its own: "A#B.DOC#1200"
        // splits into "A#B.DOC" and 1200. A key cut to its maximum length may have lost the mark,
        // and then the whole key is the name and the size stays 0.
        size_t hash = key.rfind(u'#');
        if (hash != std::u16string::npos) {
            name = key.substr(0, hash);
            itemSize = static_cast<DWORD>(LeadingNumber(key.substr(hash + 1)));
        }
    }
    OutbreakHostServices* host = context->host;
    DWORD size = ObFindingRecordSize(name);
    DWORD item = host->Allocate(0, size);
    void* p = item != 0 ? host->LockPointer(item) : nullptr;
    if (p == nullptr)
        return;
    std::memset(p, 0, size);
    ObWriteFindingRecord(p, finding, name, itemSize);
    host->UnlockPointer(item);
    *context->result = item;
}

// These texts take the total, the key and the limit, in that order.
int FiredTextId(IdKind kind) {
    return kind == IdKind::Virus ? 11 : kind == IdKind::Att ? 13 : 15;
}

DWORD IsTriggered(IdKind kind, OutbreakModuleContext* context, DWORD instance, DWORD* textHandle) {
    DWORD check = ObCheckCall(instance == 0 || textHandle == nullptr || context == nullptr ||
                                  context->host == nullptr || context->result == nullptr,
                              context);
    if (check != OB_RESULT_OK)
        return check;
    auto state = obtrg::IdInstance(instance);
    if (state == nullptr)
        return 0;
    std::u16string key;
    DWORD total = 0, limit = 0;
    {
        std::lock_guard guard(state->Lock());
        const IdCountEntry* over = state->NewestOverLimit();
        // The window advances once per call, whether or not a key is over the limit, so the
        // caller's pace sets its length in time. The limit is tested first, while the oldest
        // bucket still counts. Stepping changes only the buckets, so the entry that over points to
        // stays in place.
        state->StepAll();
        if (over == nullptr)
            return 0;
        // Key and numbers are copied because a hit from another thread may drop the entry once the
        // lock is released. The host calls below then run without the lock.
        key = over->key;
        total = over->Total(); // after the step
        limit = state->Limit();
    }
    WriteFinding(kind, context, key);
    std::u16string text = FormatTriggerText(TriggerString(context->language, FiredTextId(kind)),
                                            {Num(total), Txt(key), Num(limit)});
    // Without a text item *textHandle is left as it was, and the answer is still 1.
    if (DWORD item = obtrg::PutText(context->host, text))
        *textHandle = item;
    return 1;
}

// Reads the counts without stepping, so asking for the text does not shorten the window. An
// unknown instance gets OB_RESULT_OK with the request's fields untouched.
DWORD ShowYourData(IdKind kind, ShowYourDataRequest* request) {
    if (request == nullptr || request->context == nullptr)
        return OB_RESULT_MISSING_ARGUMENT;
    if (request->context->magic != OB_CONTEXT_MAGIC)
        return OB_RESULT_BAD_MAGIC;
    auto state = request->instance != 0 ? obtrg::IdInstance(request->instance) : nullptr;
    if (state == nullptr)
        return OB_RESULT_OK;
    WORD language = request->context->language;
    std::lock_guard guard(state->Lock());
    const IdCountEntry* over = state->NewestOverLimit();
    if (over == nullptr) {
        int id = kind == IdKind::Virus ? 12 : kind == IdKind::Att ? 14 : 16;
        obtrg::ShowText(request, TriggerString(language, id));
        request->notFired = 1;
        return OB_RESULT_OK;
    }
    request->notFired = 0;
    DWORD total = over->Total(), limit = state->Limit();
    // The keys of both these kinds are in upper case, so the marker is searched in upper case. The
    // texts 17 and 18 have no place for a name, which is why only the two numbers are passed.
    bool body = kind != IdKind::Virus && over->key.find(u"SMTP_MESSAGEPART:CRC") != std::u16string::npos;
    std::u16string text = body ? FormatTriggerText(TriggerString(language, kind == IdKind::Att ? 18 : 17),
                                                   {Num(total), Num(limit)})
                               : FormatTriggerText(TriggerString(language, FiredTextId(kind)),
                                                   {Num(total), Txt(over->key), Num(limit)});
    obtrg::ShowText(request, text);
    return OB_RESULT_OK;
}

DWORD ResetData(OutbreakModuleContext* context, DWORD instance) {
    DWORD check = ObCheckCall(instance == 0 || context == nullptr || context->host == nullptr, context);
    if (check != OB_RESULT_OK)
        return check;
    auto state = obtrg::IdInstance(instance);
    if (state == nullptr)
        return 0;
    std::lock_guard guard(state->Lock());
    state->ResetAll();
    // Saved at once, so that a later restore does not bring back the counts just cleared. The
    // entries themselves stay, with their keys and order.
    state->Save(obtrg::ProgramDir(), obtrg::Now());
    return OB_RESULT_OK;
}

DWORD Uninitialize(OutbreakModuleContext* context, DWORD instance, DWORD* userDataOut) {
    DWORD check = ObCheckCall(instance == 0, context);
    if (check != OB_RESULT_OK)
        return check;
    auto state = obtrg::IdInstance(instance);
    if (state == nullptr)
        return 0;
    {
        std::lock_guard guard(state->Lock());
        // The save has to come before the removal, and its file is named after this instance's
        // handle.
        state->Save(obtrg::ProgramDir(), obtrg::Now());
    }
    obtrg::RemoveIdInstance(instance);
    // Passed to a later Initialize as saved, this value leads it to the file just written.
    if (userDataOut != nullptr)
        *userDataOut = instance;
    return OB_RESULT_OK;
}

} // namespace

// Defines the seven exports of one trigger, with the kind fixed in each call that needs it.
// ResetData and Uninitialize take no kind, since the state already carries its file name. PreInit
// asks for a state size of 0, as the counts live in the module's memory.
#define OB_ID_TRIGGER(Name, kind)                                                                            \
    OB_EXPORT DWORD Service_Trigger_##Name##_PreInit(OutbreakModuleContext* c, OutbreakModuleCaps* caps) {   \
        return obtrg::PreInit(c, caps, 0);                                                                   \
    }                                                                                                        \
    OB_EXPORT DWORD Service_Trigger_##Name##_Initialize(OutbreakModuleContext* c, LPCWSTR n, LPCWSTR d,      \
                                                        DWORD s) {                                           \
        return Initialize(kind, c, n, d, s);                                                                 \
    }                                                                                                        \
    OB_EXPORT DWORD Service_Trigger_##Name##_NewData(OutbreakModuleContext* c, DWORD i, void* r, DWORD n) {  \
        return NewData(kind, c, i, r, n);                                                                    \
    }                                                                                                        \
    OB_EXPORT DWORD Service_Trigger_##Name##_IsTriggered(OutbreakModuleContext* c, DWORD i, DWORD* t) {      \
        return IsTriggered(kind, c, i, t);                                                                   \
    }                                                                                                        \
    OB_EXPORT DWORD Service_Trigger_##Name##_ShowYourData(ShowYourDataRequest* r) {                          \
        return ShowYourData(kind, r);                                                                        \
    }                                                                                                        \
    OB_EXPORT DWORD Service_Trigger_##Name##_ResetData(OutbreakModuleContext* c, DWORD i) {                  \
        return ResetData(c, i);                                                                              \
    }                                                                                                        \
    OB_EXPORT DWORD Service_Trigger_##Name##_Uninitialize(OutbreakModuleContext* c, DWORD i, DWORD* o) {     \
        return Uninitialize(c, i, o);                                                                        \
    }

OB_ID_TRIGGER(IdVirusCountInTime, IdKind::Virus)
OB_ID_TRIGGER(IdAttCountInTime, IdKind::Att)
OB_ID_TRIGGER(IdTypesCountInTime, IdKind::Types)
