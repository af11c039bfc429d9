// Mail messages: the message note and its header and recipients items.
#include "notesrt/mail.h"
#include "notesrt/nsfitem.h"
#include "notesrt/nsfnote.h"
#include "notesrt/nsferr.h"
#include "notesrt/osmem.h"

#include <cstring>

namespace {

// Fills a message note with its header and recipients items. A table ties each item code to an
// item name and a value type; MailAddHeaderItem uses the type to choose how raw bytes are stored,
// while MailAddHeaderItemByHandle takes only the name from it. The handle call and
// MailAddRecipientsItem both end in AppendList, which accepts a finished text list in a memory
// block. A message starts with MailCreateMessage, and the other calls work on the note it returns.
struct HeaderItem {
    WORD code;
    const char* name;
    WORD type;
};

constexpr HeaderItem kHeaderItems[] = {
    {MAIL_SENDTO_ITEM_NUM, "SendTo", TYPE_TEXT_LIST},
    {MAIL_COPYTO_ITEM_NUM, "CopyTo", TYPE_TEXT_LIST},
    {MAIL_FROM_ITEM_NUM, "From", TYPE_TEXT},
    {MAIL_SUBJECT_ITEM_NUM, "Subject", TYPE_TEXT},
    {MAIL_COMPOSEDDATE_ITEM_NUM, "ComposedDate", TYPE_TIME},
    {MAIL_POSTEDDATE_ITEM_NUM, "PostedDate", TYPE_TIME},
    {MAIL_FORM_ITEM_NUM, "Form", TYPE_TEXT},
    {MAIL_BLINDCOPYTO_ITEM_NUM, "BlindCopyTo", TYPE_TEXT_LIST},
    {MAIL_DELIVERYPRIORITY_ITEM_NUM, "DeliveryPriority", TYPE_TEXT},
    {MAIL_RETURNRECEIPT_ITEM_NUM, "ReturnReceipt", TYPE_TEXT},
};

// Returns nullptr for a code outside the table, which both callers turn into ERR_BAD_PARAM.
const HeaderItem* FindHeader(WORD code) {
    for (const HeaderItem& item : kHeaderItems) {
        if (item.code == code) {
            return &item;
        }
    }
    return nullptr;
}

// A list block handed to the message replaces any item of the name; the note frees the block.
STATUS AppendList(NOTEHANDLE message, const char* name, MEMHANDLE list, WORD listSize) {
    // The block must begin with its type word, as lists built with prefixDataType set do; the
    // smallest valid one is that word and an empty LIST.
    if (list == NULLHANDLE || listSize < sizeof(WORD) + sizeof(LIST)) {
        return ERR_BAD_PARAM;
    }
    const char* p = OSLock(const char, list);
    if (p == nullptr) {
        return ERR_BAD_HANDLE;
    }
    WORD type = 0;
    std::memcpy(&type, p, sizeof type);
    OSUnlock(list);
    if (type != TYPE_TEXT_LIST) {
        return ERR_ITEM_VALUE;
    }
    // All checks on the block come first, so a refused one leaves the present item in place and
    // still belongs to the caller. Appending alone would add a second item of the same name.
    if (NSFItemIsPresent(message, name, 0)) {
        NSFItemDelete(message, name, 0);
    }
    return NSFItemAppendByBLOCKID(message, ITEM_SUMMARY, name, 0, BLOCKID{list, 0}, listSize, nullptr);
}

} // namespace

STATUS MailCreateMessage(DBHANDLE mailbox, NOTEHANDLE* retMessage) {
    if (retMessage == nullptr) {
        return ERR_BAD_PARAM;
    }
    if (STATUS status = NSFNoteCreate(mailbox, retMessage); status != NOERROR) {
        return status;
    }
    WORD noteClass = NOTE_CLASS_DOCUMENT;
    NSFNoteSetInfo(*retMessage, _NOTE_CLASS, &noteClass);
    return NOERROR;
}

STATUS MailAddHeaderItem(NOTEHANDLE message, WORD itemCode, const void* value, WORD valueLength) {
    const HeaderItem* header = FindHeader(itemCode);
    if (header == nullptr || (value == nullptr && valueLength != 0)) {
        return ERR_BAD_PARAM;
    }
    const char* text = static_cast<const char*>(value);
    switch (header->type) {
    case TYPE_TIME: {
        // The exact size also rules out a null value, whose length can only be 0 here, before the
        // copy below reads it.
        if (valueLength != sizeof(TIMEDATE)) {
            return ERR_BAD_PARAM;
        }
        TIMEDATE time;
        std::memcpy(&time, value, sizeof time);
        return NSFItemSetTime(message, header->name, &time);
    }
    case TYPE_TEXT_LIST:
        // A null value of length 0 is stored as empty text.
        return NSFItemCreateTextList(message, header->name, text != nullptr ? text : "", valueLength);
    default:
        return NSFItemSetText(message, header->name, text != nullptr ? text : "", valueLength);
    }
}

STATUS MailAddHeaderItemByHandle(NOTEHANDLE message, WORD itemCode, MEMHANDLE value, WORD valueLength,
                                 WORD /*flags*/) {
    const HeaderItem* header = FindHeader(itemCode);
    if (header == nullptr) {
        return ERR_BAD_PARAM;
    }
    // The table's type is not consulted; AppendList goes by the type word in the block.
    return AppendList(message, header->name, value, valueLength);
}

STATUS MailAddRecipientsItem(NOTEHANDLE message, MEMHANDLE recipients, WORD listSize) {
    return AppendList(message, MAIL_RECIPIENTS_ITEM, recipients, listSize);
}
