// Formulas stored as text: the compiled form of any text, and the text of a compiled formula.
#include "notesrt/nsferr.h"
#include "notesrt/nsfsearch.h"
#include "notesrt/osmem.h"
#include "search_formula.h"
#include <cstring>

using notesrt::store::CompiledFormulaHeader;
using notesrt::store::kCompiledFormulaMagic;

namespace {

STATUS NewBlock(const void* head, size_t headLength, const char* text, size_t textLength, MEMHANDLE* ret) {
    MEMHANDLE block = NULLHANDLE;
    const size_t size = headLength + textLength;
    // Empty text without a header still gets a block of one byte, so the caller has a real handle
    // to free.
    if (STATUS status = OSMemAlloc(0, static_cast<DWORD>(size > 0 ? size : 1), &block); status != NOERROR) {
        return status;
    }
    char* p = OSLock(char, block);
    if (p == nullptr) {
        OSMemFree(block);
        return ERR_MEMORY;
    }
    if (headLength > 0) {
        std::memcpy(p, head, headLength);
    }
    if (textLength > 0) {
        std::memcpy(p + headLength, text, textLength);
    }
    OSUnlock(block);
    *ret = block;
    return NOERROR;
}

} // namespace

STATUS NSFFormulaStoreText(const char* formulaText, WORD formulaTextLength, FORMULAHANDLE* retFormula,
                           WORD* retFormulaLength) {
    // Header and text together must fit in a WORD, since that is the type of the length reported
    // below.
    if (retFormula == nullptr || (formulaText == nullptr && formulaTextLength > 0) ||
        formulaTextLength > MAXWORD - sizeof(CompiledFormulaHeader)) {
        return ERR_BAD_PARAM;
    }
    *retFormula = NULLHANDLE;
    CompiledFormulaHeader header{kCompiledFormulaMagic, formulaTextLength, 0};
    if (STATUS status = NewBlock(&header, sizeof header, formulaText, formulaTextLength, retFormula);
        status != NOERROR) {
        return status;
    }
    if (retFormulaLength != nullptr) {
        *retFormulaLength = static_cast<WORD>(sizeof header + formulaTextLength);
    }
    return NOERROR;
}

STATUS NSFFormulaDecompile(const char* formula, WORD formulaLength, BOOL /*selectionFormula*/,
                           MEMHANDLE* retFormulaText, WORD* retFormulaTextLength) {
    if (retFormulaText == nullptr || formula == nullptr) {
        return ERR_BAD_PARAM;
    }
    *retFormulaText = NULLHANDLE;
    CompiledFormulaHeader header{};
    if (formulaLength < sizeof header) {
        return ERR_FORMULA_COMPILATION;
    }
    // Copied out because the caller's bytes may not be aligned for the header type.
    std::memcpy(&header, formula, sizeof header);
    // The size check above keeps this subtraction from wrapping. Bytes beyond textLength are
    // accepted and ignored.
    if (header.magic != kCompiledFormulaMagic || header.textLength > formulaLength - sizeof header) {
        return ERR_FORMULA_COMPILATION;
    }
    // The text gets no terminating NUL, so the caller needs the returned length to find its end.
    if (STATUS status = NewBlock(nullptr, 0, formula + sizeof header, header.textLength, retFormulaText);
        status != NOERROR) {
        return status;
    }
    if (retFormulaTextLength != nullptr) {
        *retFormulaTextLength = header.textLength;
    }
    return NOERROR;
}
