// Formula compilation and the search of a database's notes with a compiled selection.
#include "db_database.h"
#include "item_value.h"
#include "note_object.h"
#include "search_formula.h"
#include "search_scan.h"
#include "notesrt/nsferr.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "notesrt/ostime.h"
#include <cstring>
#include <optional>

using namespace notesrt::store;

namespace {

// A null out parameter is skipped, so callers can hand on optional results without testing them.
void Set(WORD* out, size_t value) {
    if (out != nullptr) {
        *out = static_cast<WORD>(value);
    }
}

// Line and column (both from 1) of an offset in the text.
void Place(std::string_view text, size_t offset, WORD* line, WORD* column) {
    size_t l = 1, c = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++l;
            c = 1;
        } else {
            ++c;
        }
    }
    Set(line, l);
    Set(column, c);
}

// The block holds the formula's source text and not its tree, so it is parsed again for each
// search. A null handle leaves the caller's Selection as it came, and a default one has no nodes
// and so selects all notes.
STATUS LoadSelection(FORMULAHANDLE formula, Selection* selection) {
    if (formula == NULLHANDLE) {
        return NOERROR; // every note
    }
    DWORD size = 0;
    // The size is checked before the block is read, as the header is copied out of it whole.
    if (OSMemGetSize(formula, &size) != NOERROR || size < sizeof(CompiledFormulaHeader)) {
        return ERR_FORMULA_HANDLE;
    }
    const char* p = OSLock(const char, formula);
    if (p == nullptr) {
        return ERR_FORMULA_HANDLE;
    }
    CompiledFormulaHeader header;
    std::memcpy(&header, p, sizeof header);
    STATUS status = ERR_FORMULA_HANDLE;
    // The text length comes from the block itself, so it must fit in the block: 11 bytes of text
    // need a size of at least 19. A larger block is accepted.
    if (header.magic == kCompiledFormulaMagic && sizeof header + header.textLength <= size) {
        CompileError error;
        std::string_view text(p + sizeof header, header.textLength);
        // The text is a view into the locked block, so the parse has to end before OSUnlock. The
        // Selection keeps its own copies of names and values.
        status = ParseSelection(text, selection, &error) ? NOERROR : ERR_FORMULA_HANDLE;
    }
    OSUnlock(formula);
    return status;
}

// A null time, the minimum and the wildcard all mean no lower limit. They become INT64_MIN, which
// every stored modification time passes in the query of SelectNotes.
int64_t SinceValue(const TIMEDATE* since) {
    if (since == nullptr) {
        return INT64_MIN;
    }
    TIMEDATE minimum, wildcard;
    TimeConstant(TIMEDATE_MINIMUM, &minimum);
    TimeConstant(TIMEDATE_WILDCARD, &wildcard);
    if (TimeDateCompare(since, &minimum) == 0 || TimeDateCompare(since, &wildcard) == 0) {
        return INT64_MIN;
    }
    return TimeValue(*since);
}

} // namespace

STATUS NSFFormulaCompile(const char* /*formulaName*/, WORD /*formulaNameLength*/, const char* formulaText,
                         WORD formulaTextLength, FORMULAHANDLE* retFormula, WORD* retFormulaLength,
                         STATUS* retCompileError, WORD* retCompileErrorLine, WORD* retCompileErrorColumn,
                         WORD* retCompileErrorOffset, WORD* retCompileErrorLength) {
    if (retFormula == nullptr || formulaText == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retFormula = NULLHANDLE;
    if (retCompileError != nullptr) {
        *retCompileError = NOERROR;
    }
    std::string_view text(formulaText, formulaTextLength);
    Selection selection;
    CompileError error;
    // The parse here serves to check the formula and to place its error; its tree is dropped, and
    // LoadSelection builds it anew from the stored text.
    if (!ParseSelection(text, &selection, &error)) {
        if (retCompileError != nullptr) {
            *retCompileError = error.code;
        }
        Place(text, error.offset, retCompileErrorLine, retCompileErrorColumn);
        Set(retCompileErrorOffset, error.offset);
        Set(retCompileErrorLength, error.length);
        return ERR_FORMULA_COMPILATION;
    }
    const DWORD size = static_cast<DWORD>(sizeof(CompiledFormulaHeader) + text.size());
    MEMHANDLE block = NULLHANDLE;
    if (STATUS status = OSMemAlloc(0, size, &block); status != NOERROR) {
        return status;
    }
    char* p = OSLock(char, block);
    if (p == nullptr) {
        // The handle has not been given to the caller yet, so the block must be freed here.
        OSMemFree(block);
        return ERR_MEMORY;
    }
    CompiledFormulaHeader header{kCompiledFormulaMagic, formulaTextLength, 0};
    std::memcpy(p, &header, sizeof header);
    std::memcpy(p + sizeof header, text.data(), text.size());
    OSUnlock(block);
    *retFormula = block;
    Set(retFormulaLength, size);
    return NOERROR;
}

STATUS NSFSearch(DBHANDLE db, FORMULAHANDLE formula, const char* /*viewTitle*/, WORD searchFlags,
                 WORD noteClassMask, const TIMEDATE* since, NSFSEARCHPROC routine, void* parameter,
                 TIMEDATE* retUntil) {
    // A directory handle is tried first and searched by file; any other handle goes on to
    // LookupDatabase, whose status is returned when it fails.
    if (std::shared_ptr<Database> dir = DatabaseHandles().Get(db); dir != nullptr && dir->IsDirectory()) {
        Selection selection;
        if (routine == nullptr) {
            return ERR_BAD_PARAM;
        }
        if (STATUS status = LoadSelection(formula, &selection); status != NOERROR) {
            return status;
        }
        // For a directory the class mask is read as file types, from which SearchDirectory takes
        // FILE_RECURSE.
        return SearchDirectory(*dir, selection, searchFlags, noteClassMask, routine, parameter);
    }
    std::shared_ptr<Database> database;
    if (STATUS status = LookupDatabase(db, &database); status != NOERROR) {
        return status;
    }
    if (routine == nullptr) {
        return ERR_BAD_PARAM;
    }
    Selection selection;
    if (STATUS status = LoadSelection(formula, &selection); status != NOERROR) {
        return status;
    }
    // Gathered before any callback runs, so that callbacks may use the database freely.
    std::vector<Selected> matches;
    int64_t until = 0;
    {
        // The lock covers the scan alone. It is released at the end of this block, before the
        // first callback is called.
        std::lock_guard lock(database->Mutex());
        if (STATUS status = SelectNotes(database->Conn(), selection, noteClassMask, SinceValue(since), {},
                                        &matches, &until);
            status != NOERROR) {
            return status;
        }
    }
    if (retUntil != nullptr) {
        *retUntil = TimeOf(until);
    }
    for (Selected& selected : matches) {
        // A callback stops the search by returning a status other than NOERROR, and that status
        // becomes the result. The until time has been stored by then. Matches from notes carry no
        // summary.
        if (STATUS status = routine(parameter, &selected.match, nullptr); status != NOERROR) {
            return status;
        }
    }
    return NOERROR;
}
