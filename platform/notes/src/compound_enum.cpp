// Walking the records of rich-text and action values: the three header forms and even alignment.
#include "compound_records.h"
#include "item_pool.h"
#include "notesrt/compound.h"
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"

namespace notesrt::richtext {

namespace {

// Low byte first, read byte by byte so that p needs no alignment: the bytes 0x34 0x12 give 0x1234.
WORD Word(const unsigned char* p) {
    return static_cast<WORD>(p[0] | (p[1] << 8));
}

// Each byte is widened before the shift, since a byte of 0x80 or more moved up by 24 would not fit
// a signed int.
DWORD Dword(const unsigned char* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// False when the value would run past the pool or block that holds it.
bool FitsBlock(BLOCKID value, DWORD length) {
    // The pool field names either a value pool or a memory block, and each kind reports its size
    // in its own way. An unknown one does not fit.
    size_t available = 0;
    if (store::IsValuePool(value.pool)) {
        store::ValueBytes bytes = store::FindValuePool(value.pool);
        if (bytes == nullptr) {
            return false;
        }
        available = bytes->size();
    } else {
        DWORD size = 0;
        if (OSMemGetSize(value.pool, &size) != NOERROR) {
            return false;
        }
        available = size;
    }
    // The offset is compared first so that the subtraction cannot wrap. With 100 bytes available
    // and offset 40, a length of 60 fits and 61 does not.
    return value.block <= available && length <= available - value.block;
}

} // namespace

STATUS WalkRecords(std::string_view records, const RecordVisitor& visit) {
    const auto* base = reinterpret_cast<const unsigned char*>(records.data());
    const size_t size = records.size();
    size_t offset = 0;
    while (offset < size) {
        // Even the shortest header needs this much, so a stray byte at the end is an error.
        if (size - offset < sizeof(BSIG)) {
            return ERR_ITEM_VALUE;
        }
        const unsigned char* p = base + offset;
        WORD stored = Word(p);
        WORD signature = stored;
        size_t header = 0;
        size_t length = 0;
        // The high byte of the first word selects the header form: 0x00 has a 32-bit length after
        // the word, 0xFF a 16-bit one, and anything else is itself the length. A word of 0x0A85 is
        // thus a record of 10 bytes with signature 0x85, while 0xFF85 keeps the whole word as its
        // signature.
        switch (stored >> 8) {
        case 0x00:
            header = sizeof(LSIG);
            if (size - offset < header) {
                return ERR_ITEM_VALUE;
            }
            length = Dword(p + 2);
            break;
        case 0xFF:
            header = sizeof(WSIG);
            if (size - offset < header) {
                return ERR_ITEM_VALUE;
            }
            length = Word(p + 2);
            break;
        default:
            header = sizeof(BSIG);
            length = stored >> 8;
            signature = stored & 0xFF;
            break;
        }
        // The length counts the header too. Refusing a smaller one also guarantees progress, as a
        // length of 0 would keep the loop at the same offset.
        if (length < header || length > size - offset) {
            return ERR_ITEM_VALUE;
        }
        // Records are handed over as they are met, so a visitor may have seen several before a
        // later one proves damaged.
        if (STATUS status = visit(records.data() + offset, signature, static_cast<DWORD>(length));
            status != NOERROR) {
            return status;
        }
        // Skips the pad byte after an odd length: 7 moves on by 8. If the last record lacks its
        // pad, offset ends one past size and the loop still stops.
        offset += length + (length & 1);
    }
    return NOERROR;
}

STATUS WalkValue(BLOCKID value, DWORD length, const RecordVisitor& visit) {
    if (ISNULLBLOCKID(value) || length < sizeof(WORD)) {
        return ERR_BAD_PARAM;
    }
    // Checked before locking, because the walk trusts length as the end of the readable bytes.
    if (!FitsBlock(value, length)) {
        return ERR_BAD_PARAM;
    }
    const char* p = OSLockBlock(const char, value);
    if (p == nullptr) {
        return ERR_BAD_HANDLE;
    }
    WORD type = Word(reinterpret_cast<const unsigned char*>(p));
    // Stays the result for any type other than the two that hold records.
    STATUS status = ERR_ITEM_VALUE;
    if (type == TYPE_COMPOSITE || type == TYPE_ACTION) {
        status = WalkRecords(std::string_view(p + sizeof(WORD), length - sizeof(WORD)), visit);
    }
    // The walk's result is kept in status rather than returned directly, so that a failed or
    // stopped walk also comes through this unlock.
    OSUnlockBlock(value);
    return status;
}

} // namespace notesrt::richtext

// Adapts the C callback to WalkValue. The routine gets a pointer into the locked value, not a
// copy, so it must not keep it after the walk. A non-zero status from it ends the walk and is
// returned here.
STATUS EnumCompositeBuffer(BLOCKID ItemValue, DWORD ItemValueLength, ActionRoutinePtr ActionRoutine,
                           void* Context) {
    if (ActionRoutine == nullptr) {
        return ERR_BAD_PARAM;
    }
    return notesrt::richtext::WalkValue(
        ItemValue, ItemValueLength, [&](const char* record, WORD signature, DWORD length) {
            return ActionRoutine(const_cast<char*>(record), signature, length, Context);
        });
}
