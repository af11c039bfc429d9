// txarchiv's entry points: archives opened into the caller's context, members found in order and
// unpacked one at a time to the paths the caller gives.
#include "txarchiv.h"

#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <string>

#include "archive_reader.h"
#include "output_file.h"
#include "txutil32.h"

namespace {

// Implements the archive entry points on top of ArchiveReader. An open context owns one
// ArchiveState through pState, from txArcOpenArch until txArcCloseArch; it holds the reader and
// the text that entry names point at. Finds move the reader forward, and extraction moves the same
// reader to the wanted member before streaming it into WriteOutputFile. A find after an extraction
// therefore continues behind the extracted member.
struct ArchiveState {
    std::unique_ptr<txarc::ArchiveReader> reader;
    std::string name; // what the caller's entry points at
};

// A null, empty or overlong path comes back from txUtlPosixPath as 0 and fails here; the longest
// accepted has PATH_MAX - 1 bytes.
bool PosixPath(const char* native, std::string& path) {
    char buffer[PATH_MAX];
    if (txUtlPosixPath(native, buffer, sizeof buffer) == 0)
        return false;
    path = buffer;
    return true;
}

// A zero-filled or closed context has no signature and gives null, which the entry points turn
// into their error results.
ArchiveState* StateOf(TXARC_CONTEXT* context) {
    if (!context || context->dwSignature != TXARC_CONTEXT_SIGNATURE || !context->pState)
        return nullptr;
    return static_cast<ArchiveState*>(context->pState);
}

// Whether the first header reads: an archive without members counts as readable.
bool Readable(txarc::ArchiveReader& reader) {
    txarc::Member member;
    // A refused first member counts as readable: an archive starting with "../x" opens, and the
    // refusal shows up in the walk.
    return reader.Next(member) != TXARC_ERR_DAMAGED;
}

void Describe(ArchiveState& state, const txarc::Member& member, TXARC_ENTRY* entry) {
    // The name is copied into the state because the caller's pointer must outlive the local Member
    // in Find. The next find overwrites it.
    state.name = member.name;
    std::memset(entry, 0, sizeof *entry);
    entry->dwIndex = member.index;
    entry->pszName = state.name.c_str();
    entry->dwKind = member.kind;
    entry->qwSize = member.size;
}

int Find(ArchiveState& state, TXARC_ENTRY* entry) {
    txarc::Member member;
    int result = state.reader->Next(member);
    // At the end or on damage the entry is left alone and still describes the member before.
    if (result == TXARC_FOUND || result == TXARC_ERR_UNSAFE_NAME || result == TXARC_ERR_MEMBER_TYPE)
        Describe(state, member, entry);
    return result;
}

// The name is checked again because a refused member stays current with its data unread, so
// SeekTo's short way can reach it.
bool Extractable(const txarc::Member& member) {
    return member.kind == TXARC_KIND_FILE && txUtlCheckMemberName(member.name.c_str()) == TXUTL_NAME_OK;
}

// Puts the reader on the file member with that index, before its data.
bool SeekTo(txarc::ArchiveReader& reader, uint32_t index) {
    const txarc::Member* current = reader.Current();
    // Right after a find no reopening is needed. Extracting the same entry twice makes the second
    // call rewind, since its data is used up.
    if (current && current->index == index && reader.DataAvailable())
        return Extractable(*current);
    if (!reader.Rewind())
        return false;
    txarc::Member member;
    for (;;) {
        int result = reader.Next(member);
        // Refused members on the way are stepped over; the end of the archive or damage stops the
        // search.
        if (result != TXARC_FOUND && result != TXARC_ERR_UNSAFE_NAME && result != TXARC_ERR_MEMBER_TYPE)
            return false;
        if (member.index == index)
            return result == TXARC_FOUND && Extractable(member);
    }
}

} // namespace

int txArcGetTypeInfo(const char* pszArchive) {
    std::string path;
    if (!PosixPath(pszArchive, path))
        return TXARC_TYPE_NO_FILE;
    // libarchive refuses an unknown format and a missing file alike when it opens.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return TXARC_TYPE_NO_FILE;
    close(fd);
    auto reader = txarc::ArchiveReader::FromFile(path);
    return reader && Readable(*reader) ? TXARC_TYPE_READABLE : TXARC_TYPE_UNKNOWN;
}

int txArcOpenArch(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszArchive) {
    std::string path;
    // A context that is already open is refused, since overwriting it would lose the ArchiveState
    // it owns.
    if (!pContext || pContext->dwSignature == TXARC_CONTEXT_SIGNATURE || !PosixPath(pszArchive, path))
        return 0;
    auto reader = txarc::ArchiveReader::FromFile(path);
    // Readable has used up the first header; without the rewind, a txArcFindNext right after
    // opening would begin at the second member.
    if (!reader || !Readable(*reader) || !reader->Rewind())
        return 0;
    auto state = std::make_unique<ArchiveState>();
    state->reader = std::move(reader);
    // Touched only after everything that can fail in reading the archive, so a refused open leaves
    // the context as it was.
    std::memset(pContext, 0, sizeof *pContext);
    pContext->dwSignature = TXARC_CONTEXT_SIGNATURE;
    pContext->pState = state.release();
    if (pEntry)
        std::memset(pEntry, 0, sizeof *pEntry);
    return 1;
}

int txArcCloseArch(TXARC_CONTEXT* pContext) {
    ArchiveState* state = StateOf(pContext);
    if (!state)
        return 0;
    delete state;
    // Wiping the signature makes later calls fail cleanly and lets the context be opened again.
    std::memset(pContext, 0, sizeof *pContext);
    return 1;
}

int txArcFindFirst(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry) {
    ArchiveState* state = StateOf(pContext);
    if (!state || !pEntry)
        return TXARC_ERR_CONTEXT;
    if (state->reader->Started() && !state->reader->Rewind())
        return TXARC_ERR_DAMAGED;
    return Find(*state, pEntry);
}

int txArcFindNext(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry) {
    ArchiveState* state = StateOf(pContext);
    if (!state || !pEntry)
        return TXARC_ERR_CONTEXT;
    return Find(*state, pEntry);
}

int txArcExtract(TXARC_CONTEXT* pContext, TXARC_ENTRY* pEntry, const char* pszTarget) {
    ArchiveState* state = StateOf(pContext);
    std::string target;
    // The entry's name is not consulted, only its kind and index, so a copy of an entry still
    // works after later finds.
    if (!state || !pEntry || pEntry->dwKind != TXARC_KIND_FILE || !PosixPath(pszTarget, target))
        return 0;
    txarc::ArchiveReader& reader = *state->reader;
    if (!SeekTo(reader, pEntry->dwIndex))
        return 0;
    bool written = txarc::WriteOutputFile(target, [&](const auto& write) { return reader.ReadData(write); });
    return written ? 1 : 0;
}

int txArcSetWorkSpace(const char*) {
    return 0;
}

int txArcReplace(TXARC_CONTEXT*, TXARC_ENTRY*, const char*) {
    return 0;
}

int txArcDelete(TXARC_CONTEXT*, TXARC_ENTRY*) {
    return 0;
}

int txArcExtract2File(TXARC_CONTEXT*, TXARC_ENTRY*, const char*) {
    return 0;
}
