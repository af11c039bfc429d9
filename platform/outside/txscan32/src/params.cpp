// Reads an engine parameter list: sizes checked, known ids taken, others passed over.
#include "params.h"

#include <cstring>
#include <limits>

namespace txscan {
namespace {

// The length bounds the read, so the text needs no closing zero; if there is one earlier, the text
// ends there. A length of 0 is accepted and gives an empty text.
bool ReadText(const AV_PARAM& p, std::string* text) {
    if (p.value == 0 || p.dwLength > kMaxEngineDirBytes)
        return false;
    const char* chars = reinterpret_cast<const char*>(p.value);
    text->assign(chars, strnlen(chars, p.dwLength));
    return true;
}

// A limit of 0 keeps the default; 32-bit limits take at most their range.
template <class T> void ReadLimit(const AV_PARAM& p, T* limit) {
    // A value of 0 leaves the limit as it stands, which after an earlier entry with the same id is
    // that entry's value. For a 32-bit limit, 5000000000 becomes 4294967295 instead of losing its
    // upper bits.
    if (p.value != 0)
        *limit = static_cast<uint64_t>(p.value) > std::numeric_limits<T>::max()
                     ? std::numeric_limits<T>::max()
                     : static_cast<T>(p.value);
}

} // namespace

// The options are reset first and then filled entry by entry, so after an error they hold what
// came before the bad entry and should not be used. When an id with a value is repeated, the last
// one counts.
uint16_t ReadParameters(const AV_PARAMETERS* list, CallOptions* options, int* badIndex) {
    *badIndex = -1;
    *options = CallOptions{};
    // The header is checked in full before any entry is touched; a null array is accepted only
    // with a count of 0.
    if (list == nullptr || list->wSize != AV_PARAMETERS_SIZE || list->wCount > kMaxParamEntries ||
        (list->wCount > 0 && list->pParams == nullptr))
        return AVERR_PARAMETER;
    for (uint16_t i = 0; i < list->wCount; ++i) {
        const AV_PARAM& p = list->pParams[i];
        *badIndex = i;
        // The size is checked before the id, so an entry with an unknown id must still be well
        // formed.
        if (p.wSize != AV_PARAM_SIZE)
            return AVERR_PARAMETER;
        switch (p.wId) {
        case AVP_CALLBACK:
            options->callback = reinterpret_cast<AV_CALLBACK>(p.value);
            break;
        case AVP_USER_VALUE:
            options->userValue = p.value;
            break;
        case AVP_IOOBJECT:
            options->ioObject = p.value;
            break;
        case AVP_ENGINE_DIR:
            if (!ReadText(p, &options->engineDir))
                return AVERR_PARAMETER;
            // The flag tells a directory that was given as empty text from one not given at all.
            options->hasEngineDir = true;
            break;
        case AVP_DATABASE_DIR:
            if (!ReadText(p, &options->databaseDir))
                return AVERR_PARAMETER;
            options->hasDatabaseDir = true;
            break;
        case AVP_MAX_DEPTH:
            ReadLimit(p, &options->limits.maxDepth);
            break;
        case AVP_MAX_BYTES:
            ReadLimit(p, &options->limits.maxBytes);
            break;
        case AVP_MAX_MEMBERS:
            ReadLimit(p, &options->limits.maxMembers);
            break;
        case AVP_MAX_SECONDS:
            ReadLimit(p, &options->limits.maxSeconds);
            break;
        case AVP_MAX_MEMBER_BYTES:
            ReadLimit(p, &options->limits.maxMemberBytes);
            break;
        case AVP_MAX_RATIO:
            ReadLimit(p, &options->limits.maxRatio);
            break;
        case AVP_MAX_MEMBER_SECONDS:
            ReadLimit(p, &options->limits.maxMemberSeconds);
            break;
        case AVP_LANGUAGE: {
            auto* record = reinterpret_cast<EngineLanguageRecord*>(p.value);
            // The null test comes first, and the record's size is checked before its magic is
            // read.
            if (record == nullptr || record->wSize != ENGINE_LANGUAGE_SIZE ||
                record->wMagic != ENGINE_LANGUAGE_MAGIC)
                return AVERR_PARAMETER;
            // Only the pointer is kept, so the caller's record must live as long as the options
            // are used.
            options->language = record;
            break;
        }
        case AVP_LIST_SIGNATURES:
            // For this and the other switches the entry's presence is enough: its value is not
            // looked at, and even 0 turns the switch on.
            options->listSignatures = true;
            break;
        case AVP_SIGNATURE_TYPE:
            options->signatureType = static_cast<uint32_t>(p.value);
            break;
        case AVP_REPAIR:
            options->repair = true;
            break;
        case AVP_FILE_HEURISTICS:
            options->fileHeuristics = true;
            break;
        case AVP_SCAN_ARCHIVES:
            options->archives = true;
            break;
        case AVP_DELETE_MACROS:
            options->deleteMacros = true;
            break;
        case AVP_SUSPICIOUS_PROGRAMS:
            options->suspicious = true;
            break;
        case AVP_NO_JOKES:
            options->noJokes = true;
            break;
        default: // accepted options that change nothing in this engine
            break;
        }
    }
    *badIndex = -1;
    // The index is back at -1 here, so a value of 0 or more always goes with an error in that
    // entry.
    return AVERR_OK;
}

} // namespace txscan
