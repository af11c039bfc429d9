// Mail messages for the router: a message note in a router mailbox, its header items by code, its
// recipients item, and the text lists these take (with or without the value's type word in front).
#pragma once
#include "nsfdata.h"

// Header item codes and the items they write.
#define MAIL_SENDTO_ITEM_NUM 0            // "SendTo", text list
#define MAIL_COPYTO_ITEM_NUM 1            // "CopyTo", text list
#define MAIL_FROM_ITEM_NUM 2              // "From", text
#define MAIL_SUBJECT_ITEM_NUM 3           // "Subject", text
#define MAIL_COMPOSEDDATE_ITEM_NUM 4      // "ComposedDate", time
#define MAIL_POSTEDDATE_ITEM_NUM 5        // "PostedDate", time
#define MAIL_FORM_ITEM_NUM 11             // "Form", text
#define MAIL_BLINDCOPYTO_ITEM_NUM 13      // "BlindCopyTo", text list
#define MAIL_DELIVERYPRIORITY_ITEM_NUM 14 // "DeliveryPriority", text
#define MAIL_RETURNRECEIPT_ITEM_NUM 23    // "ReturnReceipt", text

#define MAIL_RECIPIENTS_ITEM "Recipients" // every address the router delivers to
#define MAIL_ROUTINGSTATE_ITEM "RoutingState"
#define MAIL_DEADFAILUREREASON_ITEM "DeadFailureReason"

// A new, empty mail document in the mailbox database, saved by the caller (NSFNoteUpdate).
STATUS MailCreateMessage(DBHANDLE mailbox, NOTEHANDLE* retMessage);
// A header item from a value: the text (LMBCS, valueLength bytes) of a text item, or the TIMEDATE of
// a time item.  ERR_BAD_PARAM for a code not listed above.
STATUS MailAddHeaderItem(NOTEHANDLE message, WORD itemCode, const void* value, WORD valueLength);
// A header item from a text list made with the type word (ListAllocate with prefixDataType TRUE); the
// message takes the block over.  flags are accepted and not used.
STATUS MailAddHeaderItemByHandle(NOTEHANDLE message, WORD itemCode, MEMHANDLE value, WORD valueLength,
                                 WORD flags);
// The recipients item from such a list; the message takes the block over.
STATUS MailAddRecipientsItem(NOTEHANDLE message, MEMHANDLE recipients, WORD listSize);

// Text lists in a runtime memory block: [type word] LIST, one WORD length per entry, the texts.
// Allocates a list of quantity empty entries with textSize bytes of room; retList (may be NULL)
// receives the block locked, to be unlocked by the caller; retListSize the list's size in bytes.
STATUS ListAllocate(WORD quantity, WORD textSize, BOOL prefixDataType, MEMHANDLE* retHandle, void** retList,
                    WORD* retListSize);
// Inserts an entry at entryNumber (the entry count appends); the block grows and keeps its handle.
// The list must be unlocked.  *listSize is updated; a list beyond 65535 bytes gives ERR_BAD_PARAM.
STATUS ListAddEntry(MEMHANDLE list, BOOL prefixDataType, WORD* listSize, WORD entryNumber, const char* text,
                    WORD textSize);
// An entry of a locked list: its address (not terminated) and length.
STATUS ListGetText(const void* list, BOOL prefixDataType, WORD entryNumber, char** retText,
                   WORD* retTextLength);
WORD ListGetNumEntries(const void* list, BOOL prefixDataType);
// The size in bytes of a locked list.
WORD ListGetSize(const void* list, BOOL prefixDataType);
